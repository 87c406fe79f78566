/*
 * Frames the picker with a title, an area that holds the current page, and an action bar that
 * belongs to that page. When the controller's current page changes, showPage() builds the new page
 * and bar, then lets the new page slide in while the old one fades out. One animation drives both
 * movements through layoutPages(), which also places the pages when the area is resized. The
 * outgoing page lives until the animation finishes or the next switch begins.
 */
#include "switch_frame_widget.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/dialog_style.h"
#include "common/widgets/elided_label.h"
#include "pages/report/patient_session_picker/patient_session_picker_controller.h"
#include "patient_widget.h"
#include "picker_dialog_action_bar.h"
#include "session_widget.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace qv {

namespace {

// The short vertical accent bar before the title.
class TitleMarker : public QWidget
{
public:
    TitleMarker()
    {
        setFixedSize(px(AppScale::balanced(6, 4)), px(AppScale::balanced(30, 18)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dialog_style::accentGradient(QRectF(rect()), dialog_style::GradientDirection::TopToBottom));
        // A radius of half the width rounds the bar's ends into half circles.
        painter.drawRoundedRect(QRectF(rect()), width() / 2.0, width() / 2.0);
    }
};

} // namespace

SwitchFrameWidget::SwitchFrameWidget(PatientSessionPickerController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_pageArea(new QWidget)
    , m_switch(new QVariantAnimation(this))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("switchFrameWidget"));
    const int padding = px(AppScale::gap(32, 16));
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(px(AppScale::gap(24, 12)));

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(px(AppScale::gap(12, 6)));
    titleRow->addWidget(new TitleMarker);
    m_title = new ElidedLabel(controller.state().title.get(),
                              AppTheme::font(AppScale::font(28, 16, 28), QFont::Bold),
                              dialog_style::kTitleText);
    m_title->setObjectName(QStringLiteral("pickerTitle"));
    titleRow->addWidget(m_title, 1);
    m_layout->addLayout(titleRow);

    m_pageArea->setObjectName(QStringLiteral("pickerPageArea"));
    // The page area has no layout because pages must be able to slide outside it. Its resizes are
    // caught in eventFilter() so the pages can follow.
    m_pageArea->installEventFilter(this);
    m_layout->addWidget(m_pageArea, 1);

    m_switch->setStartValue(0.0);
    m_switch->setEndValue(1.0);
    m_switch->setDuration(300);
    m_switch->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_switch, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { layoutPages(v.toDouble()); });
    // Runs when the animation reaches its end, not when stop() cuts it short, so showPage() does
    // the same clean-up for an interrupted switch.
    connect(m_switch, &QVariantAnimation::finished, this, [this] {
        if (m_outgoing) {
            m_outgoing->deleteLater();
        }
        m_outgoing = nullptr;
        layoutPages(1);
    });

    PatientSessionPickerState& state = controller.state();
    m_subscriptions.push_back(state.title.listen([this](const QString& title) { m_title->setText(title); }));
    // The direction is read at the moment the page changes, so the controller has to set
    // slideDirection before currentPage.
    m_subscriptions.push_back(state.currentPage.listen(
        [this](PickerPage page) { showPage(page, m_controller.state().slideDirection.get()); }));
    // The first page appears in place, without a slide.
    showPage(state.currentPage.get(), SlideDirection::none);
}

SwitchFrameWidget::~SwitchFrameWidget() = default;

void SwitchFrameWidget::setSwitchDuration(std::chrono::milliseconds duration)
{
    m_switch->setDuration(static_cast<int>(duration.count()));
}

bool SwitchFrameWidget::isSwitching() const
{
    return m_switch->state() == QAbstractAnimation::Running;
}

// Makes the current page the outgoing one and puts a newly built page in its place. If a switch is
// still running, its outgoing page is dropped first, so at most two pages take part.
void SwitchFrameWidget::showPage(PickerPage page, SlideDirection direction)
{
    m_switch->stop();
    if (m_outgoing) {
        m_outgoing->deleteLater();
    }
    m_outgoing = m_current;
    // Each entry builds its page anew: the calendar starts without a picked range.
    QWidget* incoming = page == PickerPage::patient ? static_cast<QWidget*>(new PatientWidget(m_controller))
                                                    : static_cast<QWidget*>(new SessionWidget(m_controller));
    incoming->setParent(m_pageArea);
    m_current = incoming;
    m_direction = direction;
    rebuildActionBar(page);
    // setParent() leaves a widget hidden, so the page has to be shown explicitly.
    incoming->show();
    // With no direction, or no earlier page, there is nothing to animate: the old page is released
    // and the new one fills the area at once.
    if (direction == SlideDirection::none || !m_outgoing) {
        if (m_outgoing) {
            m_outgoing->deleteLater();
            m_outgoing = nullptr;
        }
        layoutPages(1);
        return;
    }
    // The widget takes ownership of the effect, which is deleted along with the page.
    m_outgoing->setGraphicsEffect(new QGraphicsOpacityEffect);
    // Moves the new page to its starting point outside the area before the animation begins.
    layoutPages(0);
    m_switch->start();
}

void SwitchFrameWidget::layoutPages(double progress)
{
    const QRect area(QPoint(0, 0), m_pageArea->size());
    if (m_current) {
        // The session page comes in from the right, the patient page from the left.
        const double from = m_direction == SlideDirection::rightToLeft ? -area.width() : area.width();
        // In an area 800 wide at progress 0.25, the new page is at x 600, or at -600 for
        // rightToLeft, while the old one has opacity 0.75. At progress 1 the offset is 0.
        const int x = m_direction == SlideDirection::none ? 0 : px(from * (1 - progress));
        m_current->setGeometry(area.translated(x, 0));
    }
    if (m_outgoing) {
        m_outgoing->setGeometry(area);
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_outgoing->graphicsEffect())) {
            fade->setOpacity(1 - progress);
        }
    }
}

bool SwitchFrameWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pageArea && event->type() == QEvent::Resize) {
        // A resize during a switch keeps the current progress; otherwise the page is laid out at
        // its final place.
        layoutPages(isSwitching() ? m_switch->currentValue().toDouble() : 1);
    }
    return QWidget::eventFilter(watched, event);
}

// The two pages give the buttons different meanings. On the patient page cancel closes the dialog;
// on the session page it goes back to the patients.
void SwitchFrameWidget::rebuildActionBar(PickerPage page)
{
    if (m_actionBar != nullptr) {
        m_layout->removeWidget(m_actionBar);
        m_actionBar->hide();
        // The click that led here may have come from a button of this very bar, so it is hidden
        // now and deleted later.
        m_actionBar->deleteLater();
    }
    const QPointer<PatientSessionPickerController> controller(&m_controller);
    const QPointer<SwitchFrameWidget> self(this);
    if (page == PickerPage::patient) {
        m_actionBar = new PickerDialogActionBar(
            QStringLiteral("取消"),
            QStringLiteral("确认"),
            [self] {
                if (self) {
                    AppModalDialog::closeEnclosing(self);
                }
            },
            [controller] {
                if (controller) {
                    controller->confirmSelectedPatient();
                }
            },
            new PatientPager(m_controller));
    } else {
        m_actionBar = new PickerDialogActionBar(
            QStringLiteral("取消"),
            QStringLiteral("确认"),
            [controller] {
                if (controller) {
                    controller->showPatientPage();
                }
            },
            [controller] {
                if (controller) {
                    controller->confirmSelectedSessions();
                }
            });
    }
    // The old bar has left the layout, so adding at the end puts the new one below the page area
    // again.
    m_layout->addWidget(m_actionBar);
}

void SwitchFrameWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double radius = AppScale::r(24);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

} // namespace qv
