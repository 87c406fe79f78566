#pragma once

#include "common/entities/user/user_login_entities.h"
#include "toolkit/controller.h"
#include "welcome_state.h"

#include <QMetaObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace qv {

// The start-up state machine of "/welcome": waits for the server (a check every 12 s), validates
// the stored token, starts the session and navigates to "/application", or sends the user to
// "/sign_in"; offers the emergency login. One per visit of the route.
class WelcomeController : public Controller
{
    Q_OBJECT

public:
    static constexpr int kRetrySeconds = 12;

    // What a new controller starts with; tests shorten the durations and catch the log lines.
    struct Settings
    {
        std::chrono::milliseconds tickInterval{1000};
        std::chrono::milliseconds navigationDelay{200};
        std::function<void(const QString&)> startupLog;
    };

    static Settings& defaults();

    WelcomeController();
    ~WelcomeController() override;

    void onInit() override;
    void onClose() override;

    QCoro::Task<> checkServer();
    QCoro::Task<> onManualCheck();
    QCoro::Task<> openEmergencyLogin();
    QCoro::Task<TokenValidationStatus> validateToken();
    void revealWelcome();

    WelcomeState state;
    Observable<bool> splashRevealed{false};

    // The countdown tick and the navigation delay; tests shorten them.
    std::chrono::milliseconds tickInterval{1000};
    std::chrono::milliseconds navigationDelay{200};
    // Where the "[WELCOME] " lines go; the start-up log by default.
    std::function<void(const QString&)> startupLog;
    // Performs a navigation; false when the navigator did not take it. The app router by default.
    std::function<bool(const QString& target, bool clearStack)> navigator;

private:
    void startReconnectTimer(bool immediateCheck = false);
    void setRetryCountdown(int seconds);
    void tick();
    QCoro::Task<> checkTokenAndContinue();
    QCoro::Task<> runStartupAfterLogin();
    void redirectToSignIn(AuthStatus status);
    void scheduleNavigation(const QString& target);
    void dispatchNavigation(const QString& target, bool clearStack = false);
    void handleNavigationFailure(const QString& target, const QString& reason);
    void markStartupElapsed();
    void writeStartupLog(const QString& text);
    void stopReconnectTimer();

    QTimer* m_reconnectTimer = nullptr;
    QTimer* m_navigationTimer = nullptr;
    bool m_closed = false;
    bool m_checkingServer = false;
    bool m_startupDone = false;
    bool m_emergencyLoginOpen = false;
    // Set while this controller's own navigation runs, which closes it by replacing its route.
    bool m_dispatching = false;
    bool m_closedByOwnNavigation = false;
    std::optional<std::chrono::microseconds> m_startupStartedAt;
    std::optional<qint64> m_startupElapsed;
    QMetaObject::Connection m_revealConnection;
};

} // namespace qv
