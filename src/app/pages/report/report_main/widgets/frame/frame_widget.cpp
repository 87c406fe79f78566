/*
 * Builds the report page's card: a header row with the patient button, module switcher and action
 * buttons, above a stack that shows one body page at a time. Listeners on the controller's state
 * call three rebuild methods, which read the current state afresh instead of using the passed
 * value, so they can be repeated safely in any order once the widgets exist. Taps go the other
 * way, to the controller, whose state changes then come back through the listeners.
 */
#include "frame_widget.h"

#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "frame_buttons.h"
#include "frame_placeholder.h"
#include "global/global.h"
#include "module_switcher.h"
#include "pages/frame/next_frame.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "replay_layout.h"
#include "staged_report_panel.h"
#include "toolkit/detach.h"
#include "toolkit/router.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace qv {

namespace {

// Room around the card for its shadow.
constexpr int kShadow = 6;

// The surface takes the face as its content and limits taps to one per 600 ms. Its radius equals
// that of the faces' own rounded fill, so the two outlines match.
DebouncedInkWell* tapSurface(QWidget* face, const char* name)
{
    auto* surface = new DebouncedInkWell(
        face, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(600), .radius = AppScale::r(16)});
    surface->setObjectName(QString::fromLatin1(name));
    return surface;
}

} // namespace

FrameWidget::FrameWidget(ReportMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("reportFrameWidget"));
    auto* column = new QVBoxLayout(this);
    const int padding = px(AppScale::w(28));
    // kShadow is added on each side because paintEvent insets the card by the same amount; the
    // padding thus counts from the card's edge, not the widget's.
    column->setContentsMargins(kShadow + padding, kShadow + px(AppScale::h(24)), kShadow + padding, kShadow + padding);
    column->setSpacing(12);
    // This also creates the faces, the buttons and the switcher that the rebuild methods use
    // without a null check, so it must come before them.
    column->addWidget(buildPatientSelectionHeader());

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("reportModuleBody"));
    m_bodyStack = new QStackedLayout(m_body);
    m_bodyStack->setContentsMargins(0, 0, 0, 0);
    m_noPatient = new FramePlaceholder(QStringLiteral("暂未选择病人"), QStringLiteral("请先点击上方“点此选择病人”"));
    m_noPatient->setObjectName(QStringLiteral("noPatientPlaceholder"));
    m_bodyStack->addWidget(m_noPatient);
    m_staged = new StagedReportPanel(controller.state());
    m_bodyStack->addWidget(m_staged);
    column->addWidget(m_body, 1);

    ReportMainState& state = controller.state();
    // The patient decides both the header's text and visibility and which body page shows, hence
    // two rebuilds.
    m_subscriptions.push_back(state.selectedPatient.listen([this](const auto&) {
        rebuildHeader();
        rebuildModuleBody();
    }));
    m_subscriptions.push_back(state.selectedSessions.listen([this](const auto&) { rebuildHeader(); }));
    m_subscriptions.push_back(state.exportingPdf.listen([this](const bool&) { rebuildActionButtons(); }));
    m_subscriptions.push_back(state.module_.listen([this](const ReportModule&) { rebuildModuleBody(); }));
    // Brings the new widgets in line with the state as it is now. The generate and clear buttons
    // have no tap handler until rebuildActionButtons has run.
    rebuildHeader();
    rebuildActionButtons();
    rebuildModuleBody();
    bindOverlaysAfterNextFrame();
}

FrameWidget::~FrameWidget()
{
    // The listeners capture a bare this, so the subscriptions are dropped before the other members
    // and the child widgets go.
    m_subscriptions.clear();
}

QWidget* FrameWidget::buildPatientSelectionHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("reportHeaderRow"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_patientFace = new PatientButtonFace;
    m_patientButton = tapSurface(m_patientFace, "reportPatientButton");
    m_patientButton->setFixedSize(px(AppScale::w(480)), px(AppScale::h(68)));
    // The tap handler holds a guarded pointer, which turns null when this widget is destroyed; a
    // tap that arrives later then does nothing.
    const QPointer<FrameWidget> self(this);
    m_patientButton->setOnTap([self] {
        if (self && self->m_controller) {
            detach(self->m_controller->showPatientSessionDialog(self));
        }
    });
    row->addWidget(m_patientButton);
    // The two equal stretches share the free width around the switcher. When the switcher is
    // hidden they still push the action group to the right end.
    row->addStretch(1);

    m_switcher = new ReportModuleSwitcher(*m_controller);
    row->addWidget(m_switcher);
    row->addStretch(1);

    // One parent for both action buttons lets rebuildHeader show or hide them together.
    m_actionGroup = new QWidget;
    m_actionGroup->setObjectName(QStringLiteral("reportActionGroup"));
    auto* actions = new QHBoxLayout(m_actionGroup);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(px(AppScale::w(10)));
    m_generateFace = new GenerateReportFace;
    m_generateButton = tapSurface(m_generateFace, "reportGenerateButton");
    m_generateButton->setFixedSize(px(AppScale::w(250)), px(AppScale::h(64)));
    m_clearFace = new ClearSelectionFace;
    m_clearButton = tapSurface(m_clearFace, "reportClearButton");
    m_clearButton->setFixedSize(px(AppScale::w(176)), px(AppScale::h(64)));
    actions->addWidget(m_generateButton);
    actions->addWidget(m_clearButton);
    row->addWidget(m_actionGroup);
    return header;
}

QString FrameWidget::patientButtonText() const
{
    const std::optional<PatientModel>& patient = m_controller->state().selectedPatient.get();
    if (!patient) {
        return QStringLiteral("点此选择病人");
    }
    // A patient without a name still gets the prompt, followed by the number; a missing number
    // shows as "--".
    const QString name = patient->name.isEmpty() ? QStringLiteral("点此选择病人") : patient->name;
    const QString number = patient->patientNumber.isEmpty() ? QStringLiteral("--") : patient->patientNumber;
    return name + QStringLiteral("  ") + number;
}

void FrameWidget::rebuildHeader()
{
    if (!m_controller) {
        return;
    }
    const ReportMainState& state = m_controller->state();
    const bool hasPatient = state.selectedPatient.get().has_value();
    m_patientFace->setText(patientButtonText());
    m_switcher->setVisible(hasPatient);
    // The review may still hold a session after the choice went: "清空" must stay reachable then.
    m_actionGroup->setVisible(hasPatient || !state.selectedSessions.get().empty()
                              || m_controller->reviewController().session().has_value());
}

void FrameWidget::rebuildActionButtons()
{
    if (!m_controller) {
        return;
    }
    const bool exporting = m_controller->state().exportingPdf.get();
    m_generateFace->setBusy(exporting);
    m_clearFace->setActive(!exporting);
    // Empty handlers keep a tap from starting a second export or clearing the data during an
    // export. When exportingPdf changes back, its listener runs this method again and the handlers
    // below return.
    if (exporting) {
        m_generateButton->setOnTap({});
        m_clearButton->setOnTap({});
        return;
    }
    const QPointer<FrameWidget> self(this);
    m_generateButton->setOnTap([self] {
        if (self && self->m_controller) {
            detach(self->m_controller->exportReportPdf(self));
        }
    });
    m_clearButton->setOnTap([self] {
        if (self && self->m_controller) {
            self->m_controller->clearSelectedPatientAndData();
        }
    });
}

void FrameWidget::rebuildModuleBody()
{
    if (!m_controller) {
        return;
    }
    const ReportMainState& state = m_controller->state();
    if (!state.selectedPatient.get().has_value()) {
        m_bodyStack->setCurrentWidget(m_noPatient);
        return;
    }
    // The simple edition gets the staged panel even when the state's module is replay.
    if (Global::isSimpleEdition() || state.module_.get() != ReportModule::replay) {
        m_bodyStack->setCurrentWidget(m_staged);
        return;
    }
    // The replay page is built the first time it is needed and then kept in the stack, which gives
    // it m_body as its parent. On later calls it is rebuilt before it is shown, while a new one is
    // shown as constructed.
    if (m_replay == nullptr) {
        m_replay = new ReplayLayout(*m_controller);
        m_bodyStack->addWidget(m_replay);
    } else {
        m_replay->rebuild();
    }
    m_bodyStack->setCurrentWidget(m_replay);
}

QWidget* FrameWidget::moduleBody() const
{
    return m_bodyStack->currentWidget();
}

void FrameWidget::bindOverlaysAfterNextFrame()
{
    const QPointer<FrameWidget> self(this);
    // The constructor calls this when the page may not yet be placed in its final window, which
    // the window comparison below depends on. The page may also be gone by the time the callback
    // runs, so the guard is checked first.
    runAfterNextFrame(this, [self] {
        if (!self || !self->m_controller) {
            return;
        }
        // The overlays cover the whole application: bind them to its root view when this page is in it.
        QWidget* root = router().view();
        // Without a root view, or with this page in a different window, the overlays are bound to
        // this widget instead.
        QWidget* context = root != nullptr && root->window() == self->window() ? root : self.data();
        self->m_controller->bindDownloadOverlayOnce(context);
    });
}

void FrameWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    const double radius = AppScale::r(20);
    // Six nested shapes, each with an alpha of 4 out of 255, add up to a soft edge: the outermost
    // band gets one layer, while the area next to the card gets up to six. The radius grows with
    // the ring to keep the corners parallel, and the shift of 2 drops the shadow slightly
    // downwards.
    for (int ring = kShadow; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.adjusted(-ring, -ring + 2, ring, ring + 2), radius + ring, radius + ring);
        painter.fillPath(shadow, QColor(0x1F, 0x25, 0x33, 4));
    }
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    // The card is filled last, so it covers the shadow layers that also lie beneath it.
    painter.fillPath(shape, Qt::white);
}

} // namespace qv
