#pragma once

#include "pages/frame/sign_in/sign_in_state.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace qv {

class AppButton;
class BusySpinner;

// The server line of the sign-in form: nothing while idle, a spinner while checking, the offline
// notice with "重试" while unreachable.
class SignInServerStatusPanel : public QWidget
{
    Q_OBJECT

public:
    SignInServerStatusPanel(const Observable<SignInServerStatus>& status,
                            std::function<void()> retry,
                            QWidget* parent = nullptr);

    [[nodiscard]] SignInServerStatus shownStatus() const
    {
        return m_shown;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show(SignInServerStatus status);

    SignInServerStatus m_shown = SignInServerStatus::idle;
    QWidget* m_iconSlot;
    BusySpinner* m_spinner;
    QLabel* m_text;
    AppButton* m_retryButton;
    Subscription m_subscription;
};

} // namespace qv
