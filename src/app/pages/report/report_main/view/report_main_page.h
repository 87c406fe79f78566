#pragma once

#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;

namespace qv {

class DebouncedInkWell;
class EcgReviewHeaderBar;
class PatientInfoWidget;
class ReportMainController;
class StagedReportPanel;

// Page 3 of the frame, "在线分析". Building it registers the page's one ReportMainController;
// destroying it removes the controller again, which closes it.
class ReportMainPage : public QWidget
{
    Q_OBJECT

public:
    explicit ReportMainPage(QWidget* parent = nullptr);
    ~ReportMainPage() override;

    [[nodiscard]] ReportMainController& controller() const
    {
        return *m_controller;
    }

    // "点此选择病人", or the chosen patient's name and number.
    [[nodiscard]] QString patientButtonText() const;
    // The one line of state under the buttons.
    [[nodiscard]] QString stateLineText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // One "下载" button per chosen session (full edition).
    void rebuildDownloadRow();

    QPointer<ReportMainController> m_controller;
    QLabel* m_patientLabel;
    DebouncedInkWell* m_patientButton;
    std::vector<DebouncedInkWell*> m_moduleButtons;
    std::vector<QLabel*> m_moduleLabels;
    QLabel* m_stateLine;
    QWidget* m_downloadRow = nullptr;
    // The patient and the chosen sessions, shown in the replay module.
    PatientInfoWidget* m_patientInfo = nullptr;
    // The review of the replayed session: its selection is shared by the review views.
    EcgTimeSelectionNotifier m_reviewSelection;
    EcgReviewHeaderBar* m_reviewHeader;
    // The staged report's body and its "生成报告" button.
    StagedReportPanel* m_stagedPanel = nullptr;
    QWidget* m_exportRow = nullptr;
    DebouncedInkWell* m_exportButton = nullptr;
    QLabel* m_exportLabel = nullptr;
    QWidget* m_bottomStretch = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
