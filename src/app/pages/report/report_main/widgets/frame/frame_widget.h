#pragma once

#include "toolkit/subscription.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QStackedLayout;

namespace qv {

class ClearSelectionFace;
class DebouncedInkWell;
class FramePlaceholder;
class GenerateReportFace;
class PatientButtonFace;
class ReplayLayout;
class ReportMainController;
class ReportModuleSwitcher;
class StagedReportPanel;

// The whole visible content of the report page: one white card holding the header row (patient
// button, module switcher, "生成报告" and "清空") over the body of the current module: the
// no-patient placeholder, the staged report, or in the full edition the replay layout. It keeps no
// state of its own: it shows the page state and calls the page controller. Each region follows
// only the state it shows, and a region that follows a change keeps its child views.
class FrameWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FrameWidget(ReportMainController& controller, QWidget* parent = nullptr);
    ~FrameWidget() override;

    // "点此选择病人", or the chosen patient's name (or "点此选择病人"), two blanks and number (or "--").
    [[nodiscard]] QString patientButtonText() const;

    [[nodiscard]] DebouncedInkWell* patientButton() const
    {
        return m_patientButton;
    }

    [[nodiscard]] PatientButtonFace* patientButtonFace() const
    {
        return m_patientFace;
    }

    [[nodiscard]] ReportModuleSwitcher* moduleSwitcher() const
    {
        return m_switcher;
    }

    [[nodiscard]] QWidget* actionGroup() const
    {
        return m_actionGroup;
    }

    [[nodiscard]] DebouncedInkWell* generateButton() const
    {
        return m_generateButton;
    }

    [[nodiscard]] GenerateReportFace* generateFace() const
    {
        return m_generateFace;
    }

    [[nodiscard]] DebouncedInkWell* clearButton() const
    {
        return m_clearButton;
    }

    [[nodiscard]] ClearSelectionFace* clearFace() const
    {
        return m_clearFace;
    }

    // The module body's content as shown now.
    [[nodiscard]] QWidget* moduleBody() const;

    [[nodiscard]] FramePlaceholder* noPatientPlaceholder() const
    {
        return m_noPatient;
    }

    [[nodiscard]] StagedReportPanel* stagedReportPanel() const
    {
        return m_staged;
    }

    // Made the first time the replay module shows, then kept.
    [[nodiscard]] ReplayLayout* replayLayout() const
    {
        return m_replay;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildPatientSelectionHeader();
    void rebuildHeader();
    void rebuildActionButtons();
    void rebuildModuleBody();
    void bindOverlaysAfterNextFrame();

    QPointer<ReportMainController> m_controller;
    PatientButtonFace* m_patientFace = nullptr;
    DebouncedInkWell* m_patientButton = nullptr;
    ReportModuleSwitcher* m_switcher = nullptr;
    QWidget* m_actionGroup = nullptr;
    GenerateReportFace* m_generateFace = nullptr;
    DebouncedInkWell* m_generateButton = nullptr;
    ClearSelectionFace* m_clearFace = nullptr;
    DebouncedInkWell* m_clearButton = nullptr;
    QWidget* m_body = nullptr;
    QStackedLayout* m_bodyStack = nullptr;
    FramePlaceholder* m_noPatient = nullptr;
    StagedReportPanel* m_staged = nullptr;
    ReplayLayout* m_replay = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
