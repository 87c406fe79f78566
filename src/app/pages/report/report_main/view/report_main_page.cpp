#include "report_main_page.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_view_header.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/frame/staged_report_panel.h"
#include "pages/report/report_main/widgets/patitent_info/patient_info_widget.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

namespace qv {

namespace {

// A filled, rounded button face for the stand-in body.
class ButtonFace : public QLabel
{
public:
    explicit ButtonFace(QColor fill)
        : m_fill(std::move(fill))
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(24, 10, 24, 10);
    }

    void setFill(QColor fill)
    {
        m_fill = std::move(fill);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

const QColor kAccent(0x47, 0x8C, 0xFC);
const QColor kIdle(0xE5, 0xE7, 0xEB);

QString moduleName(ReportModule module)
{
    return module == ReportModule::replay ? QStringLiteral("replay") : QStringLiteral("stagedReport");
}

} // namespace

ReportMainPage::ReportMainPage(QWidget* parent)
    : QWidget(parent)
    , m_patientLabel(new ButtonFace(kAccent))
    , m_stateLine(new QLabel)
{
    setObjectName(QStringLiteral("reportMainPage"));
    if (auto* existing = registry().tryFind<ReportMainController>()) {
        m_controller = existing;
    } else {
        m_controller = &registry().put(std::make_shared<ReportMainController>());
    }
    // The switch overlay only needs to know the window it will cover; it looks it up when shown.
    m_controller->bindDownloadOverlayOnce(this);

    m_patientLabel->setObjectName(QStringLiteral("reportPatientButtonLabel"));
    m_patientLabel->setFont(AppTheme::font(18, QFont::Bold));
    m_patientLabel->setStyleSheet(QStringLiteral("color: white;"));
    m_patientButton = new DebouncedInkWell(
        m_patientLabel, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(600), .radius = 10});
    m_patientButton->setObjectName(QStringLiteral("reportPatientButton"));
    const QPointer<ReportMainPage> page(this);
    m_patientButton->setOnTap([page] {
        if (page && page->m_controller) {
            detach(page->m_controller->showPatientSessionDialog(page));
        }
    });

    auto* modules = new QHBoxLayout;
    modules->setSpacing(12);
    for (const ReportModule module : kReportModules) {
        if (module == ReportModule::replay && Global::isSimpleEdition()) {
            continue; // the simple edition has no replay
        }
        auto* label = new ButtonFace(kIdle);
        label->setText(reportModuleLabel(module));
        label->setFont(AppTheme::font(16));
        label->setObjectName(QStringLiteral("reportModuleLabel-") + moduleName(module));
        auto* button = new DebouncedInkWell(
            label, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(200), .radius = 10});
        button->setObjectName(QStringLiteral("reportModuleButton-") + moduleName(module));
        button->setOnTap([page, module] {
            if (page && page->m_controller) {
                page->m_controller->switchModule(module);
            }
        });
        m_moduleButtons.push_back(button);
        m_moduleLabels.push_back(label);
        modules->addWidget(button);
    }
    modules->addStretch(1);

    m_stateLine->setObjectName(QStringLiteral("reportStateLine"));
    m_stateLine->setTextFormat(Qt::PlainText);
    m_stateLine->setFont(AppTheme::font(15));
    m_stateLine->setStyleSheet(QStringLiteral("color: #4B5563;"));
    m_stateLine->setWordWrap(true);

    auto* header = new QHBoxLayout;
    header->addWidget(m_patientButton);
    header->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addLayout(header);
    column->addLayout(modules);
    column->addWidget(m_stateLine);
    if (!Global::isSimpleEdition()) {
        m_downloadRow = new QWidget;
        m_downloadRow->setObjectName(QStringLiteral("reportDownloadRow"));
        new QVBoxLayout(m_downloadRow);
        m_downloadRow->layout()->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_downloadRow);
        m_patientInfo = new PatientInfoWidget;
        m_patientInfo->setFixedWidth(qRound(AppScale::w(640)));
        m_patientInfo->setMinimumHeight(qRound(AppScale::h(700)));
        m_patientInfo->setVisible(false);
        column->addWidget(m_patientInfo, 0, Qt::AlignLeft);
    }
    m_reviewHeader =
        new EcgReviewHeaderBar(m_controller->reviewController(), m_reviewSelection, AppScale::h(120), 10, this);
    m_reviewHeader->setVisible(false);
    // The header does not listen to the replay cache itself: every change of it is a refresh.
    connect(&m_controller->reviewController(),
            &ReplayCacheController::changed,
            m_reviewHeader,
            &EcgReviewHeaderBar::refresh);
    column->addWidget(m_reviewHeader);

    m_exportRow = new QWidget;
    auto* exportLine = new QHBoxLayout(m_exportRow);
    exportLine->setContentsMargins(0, 0, 0, 0);
    auto* exportFace = new ButtonFace(kAccent);
    exportFace->setText(QStringLiteral("生成报告"));
    exportFace->setFont(AppTheme::font(16, QFont::Bold));
    exportFace->setStyleSheet(QStringLiteral("color: white;"));
    m_exportLabel = exportFace;
    m_exportButton = new DebouncedInkWell(
        exportFace, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(600), .radius = 10});
    m_exportButton->setObjectName(QStringLiteral("reportExportPdfButton"));
    m_exportButton->setOnTap([page] {
        if (page && page->m_controller && !page->m_controller->state().exportingPdf.get()) {
            detach(page->m_controller->exportReportPdf(page));
        }
    });
    exportLine->addStretch(1);
    exportLine->addWidget(m_exportButton);
    column->addWidget(m_exportRow);
    m_stagedPanel = new StagedReportPanel(m_controller->state());
    column->addWidget(m_stagedPanel, 1);
    m_bottomStretch = new QWidget;
    column->addWidget(m_bottomStretch, 1);

    ReportMainState& state = m_controller->state();
    const auto redraw = [this](const auto&) { refresh(); };
    m_subscriptions.push_back(state.selectedPatient.listen(redraw));
    m_subscriptions.push_back(state.selectedSessions.listen(redraw));
    m_subscriptions.push_back(state.currentReplaySession.listen(redraw));
    m_subscriptions.push_back(state.module_.listen(redraw));
    m_subscriptions.push_back(state.sessionSwitching.listen(redraw));
    m_subscriptions.push_back(state.switchStage.listen(redraw));
    m_subscriptions.push_back(state.metricsLoading.listen(redraw));
    m_subscriptions.push_back(state.exportingPdf.listen(redraw));
    m_subscriptions.push_back(state.selectedSessions.listen([this](const auto&) { rebuildDownloadRow(); }));
    refresh();
    rebuildDownloadRow();
}

void ReportMainPage::rebuildDownloadRow()
{
    if (m_downloadRow == nullptr || !m_controller) {
        return;
    }
    QLayout* rows = m_downloadRow->layout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    const QPointer<ReportMainPage> page(this);
    for (const StorageSessionModel& session : m_controller->state().selectedSessions.get()) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* name = new QLabel(session.sessionName.trimmed().isEmpty() ? session.sessionId : session.sessionName);
        name->setTextFormat(Qt::PlainText);
        name->setFont(AppTheme::font(15));
        auto* face = new ButtonFace(kAccent);
        face->setText(QStringLiteral("下载"));
        face->setFont(AppTheme::font(15));
        face->setStyleSheet(QStringLiteral("color: white;"));
        auto* button = new DebouncedInkWell(
            face, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(600), .radius = 10});
        button->setObjectName(QStringLiteral("reportDownloadButton-") + session.sessionId);
        const StorageSessionModel target = session;
        button->setOnTap([page, target] {
            if (page && page->m_controller) {
                detach(page->m_controller->getSessionFiles(target));
            }
        });
        line->addWidget(name);
        line->addWidget(button);
        line->addStretch(1);
        rows->addWidget(row);
    }
}

ReportMainPage::~ReportMainPage()
{
    m_subscriptions.clear();
    delete m_reviewHeader; // before the selection it shares
    delete m_stagedPanel;  // it listens to the controller's state
    // The page goes with the frame: so does its controller, closed on its way out.
    if (m_controller && registry().tryFind<ReportMainController>() == m_controller.data()) {
        registry().remove<ReportMainController>();
    }
}

QString ReportMainPage::patientButtonText() const
{
    const std::optional<PatientModel>& patient = m_controller->state().selectedPatient.get();
    if (!patient) {
        return QStringLiteral("点此选择病人");
    }
    const QString name = patient->name.isEmpty() ? QStringLiteral("点此选择病人") : patient->name;
    const QString number = patient->patientNumber.isEmpty() ? QStringLiteral("--") : patient->patientNumber;
    return name + QStringLiteral("  ") + number;
}

QString ReportMainPage::stateLineText() const
{
    const ReportMainState& state = m_controller->state();
    QStringList parts;
    const std::vector<StorageSessionModel>& sessions = state.selectedSessions.get();
    parts << QStringLiteral("数据 %1 条").arg(sessions.size());
    QStringList names;
    for (const StorageSessionModel& session : sessions) {
        names << (session.sessionName.trimmed().isEmpty() ? session.sessionId : session.sessionName);
    }
    if (!names.isEmpty()) {
        parts << names.join(QStringLiteral("、"));
    }
    parts << reportModuleLabel(state.module_.get());
    if (const std::optional<StorageSessionModel>& replay = state.currentReplaySession.get()) {
        parts << QStringLiteral("回放 ") + replay->sessionId;
    }
    if (state.sessionSwitching.get()) {
        parts << state.switchStage.get();
    }
    if (state.metricsLoading.get()) {
        parts << QStringLiteral("指标计算中...");
    }
    return parts.join(QStringLiteral(" · "));
}

void ReportMainPage::refresh()
{
    if (!m_controller) {
        return;
    }
    m_patientLabel->setText(patientButtonText());
    m_stateLine->setText(stateLineText());
    const ReportModule shown = m_controller->state().module_.get();
    const bool reviewing =
        shown == ReportModule::replay && m_controller->state().currentReplaySession.get().has_value();
    if (m_patientInfo != nullptr) {
        m_patientInfo->setVisible(shown == ReportModule::replay);
    }
    if (reviewing != m_reviewHeader->isVisibleTo(this)) {
        m_reviewHeader->setVisible(reviewing);
        if (reviewing) {
            m_reviewHeader->refresh();
        }
    }
    const bool staged = shown == ReportModule::stagedReport;
    m_stagedPanel->setVisible(staged);
    m_exportRow->setVisible(staged);
    m_bottomStretch->setVisible(!staged);
    const bool exporting = m_controller->state().exportingPdf.get();
    m_exportButton->setEnabled(!exporting);
    static_cast<ButtonFace*>(m_exportLabel)->setFill(exporting ? kIdle : kAccent);
    std::size_t index = 0;
    for (const ReportModule module : kReportModules) {
        if (module == ReportModule::replay && Global::isSimpleEdition()) {
            continue;
        }
        auto* label = static_cast<ButtonFace*>(m_moduleLabels[index++]);
        const bool selected = module == shown;
        label->setFill(selected ? kAccent : kIdle);
        label->setStyleSheet(selected ? QStringLiteral("color: white;") : QStringLiteral("color: #374151;"));
    }
}

void ReportMainPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF5, 0xF7, 0xFA));
}

} // namespace qv
