#pragma once

#include "pages/report/patient_session_picker/patient_session_picker_state.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <vector>

class QVBoxLayout;
class QVariantAnimation;

namespace qv {

class ElidedLabel;
class PatientSessionPickerController;
class PickerDialogActionBar;

// The picker's card: the title row, the page area that slides between the patient and the session
// page, and the action bar of the shown page.
class SwitchFrameWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SwitchFrameWidget(PatientSessionPickerController& controller, QWidget* parent = nullptr);
    ~SwitchFrameWidget() override;

    // The page being shown (the incoming one during a switch).
    [[nodiscard]] QWidget* currentPage() const
    {
        return m_current;
    }

    [[nodiscard]] PickerDialogActionBar* actionBar() const
    {
        return m_actionBar;
    }

    [[nodiscard]] bool isSwitching() const;

    // 300 ms; tests shorten it.
    void setSwitchDuration(std::chrono::milliseconds duration);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPage(PickerPage page, SlideDirection direction);
    void rebuildActionBar(PickerPage page);
    void layoutPages(double progress);

    PatientSessionPickerController& m_controller;
    ElidedLabel* m_title;
    QWidget* m_pageArea;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_outgoing;
    QVariantAnimation* m_switch;
    SlideDirection m_direction = SlideDirection::none;
    QVBoxLayout* m_layout;
    PickerDialogActionBar* m_actionBar = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
