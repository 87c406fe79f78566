#pragma once

#include "toolkit/controller.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

// A pending one-shot timer; destroying it cancels it.
class IdleTimer
{
public:
    virtual ~IdleTimer() = default;

    // Starts this timer again, its callback kept, to fire once after delay; false for a timer that
    // cannot, which the caller replaces by a new one.
    virtual bool restart(std::chrono::milliseconds delay)
    {
        (void)delay;
        return false;
    }
};

// Signs a signed-in user out after an idle time. Every activity, suppressor change and idle-time
// change restarts the full idle time from that moment; when it runs out while a user is signed in,
// nothing suppresses the logout and the current route is not exempt, the user is logged out (with
// the server told), sent to the sign-in page and warned. It counts while nobody is signed in as well; an
// expiry then just starts the next countdown.
class SessionIdleTimeoutService : public Controller
{
    Q_OBJECT

public:
    using TimerFactory = std::function<std::unique_ptr<IdleTimer>(std::chrono::milliseconds, std::function<void()>)>;
    using Predicate = std::function<bool()>;

    // What the service acts on: who is signed in, the pages, the logout and the warning. The
    // start-up code sets the station's own once; a service takes those present when it is made.
    // Without them nobody counts as signed in, so the countdown never logs anyone out.
    struct Collaborators
    {
        std::function<bool()> isLoggedIn;
        std::function<QString()> currentRoute;
        std::function<QCoro::Task<>()> logout;
        std::function<void()> navigateToSignIn;
        std::function<void(const QString&)> notify;
        // Routes on which the logout never fires.
        QStringList exemptRoutes;
    };

    static void setDefaultCollaborators(Collaborators collaborators);

    // One-shot timers on the Qt event loop; destroying one (also from its own callback) cancels it.
    [[nodiscard]] static TimerFactory qtTimerFactory();

    static constexpr std::chrono::minutes kDefaultIdleTimeout{30};
    static constexpr std::chrono::minutes kMinIdleTimeout{5};
    static constexpr std::chrono::minutes kMaxIdleTimeout{90};
    inline static const QString kIdleLogoutText = QStringLiteral("长时间未操作，已自动退出，请重新登录");

    SessionIdleTimeoutService();
    ~SessionIdleTimeoutService() override;

    // The registered service; made and registered (permanent) on first use.
    static SessionIdleTimeoutService& ensureRegistered();
    static std::shared_ptr<SessionIdleTimeoutService> ensureRegisteredShared();

    // Routes on which the logout never fires.
    const QStringList exemptRoutes;

    void start();
    void stop();
    void recordActivity();

    // Whole minutes of the timeout (fractions dropped), kept within 5 to 90. The same value without
    // restartFromNow leaves the running countdown alone.
    void updateIdleTimeout(std::chrono::milliseconds timeout, bool restartFromNow = false);
    [[nodiscard]] static std::chrono::minutes normalizeIdleTimeout(std::chrono::milliseconds timeout);

    // One predicate per owner (a later one replaces the owner's earlier one in its place); the
    // logout is held off while any of them answers true. Owners are only compared, never used.
    void registerLogoutSuppressor(const void* owner, Predicate predicate);
    void unregisterLogoutSuppressor(const void* owner);
    void updateLogoutSuppressed(bool value);

    [[nodiscard]] std::chrono::minutes idleTimeout() const
    {
        return m_idleTimeout;
    }

    [[nodiscard]] bool isStarted() const
    {
        return m_isStarted;
    }

    void onClose() override;

    // Collaborators; each starts at its default (a plain timer, the rest from the defaults).
    void setTimerFactory(TimerFactory factory);
    void setIsLoggedIn(std::function<bool()> isLoggedIn);
    void setCurrentRoute(std::function<QString()> currentRoute);
    void setLogout(std::function<QCoro::Task<>()> logout);
    void setNavigateToSignIn(std::function<void()> navigateToSignIn);
    void setNotify(std::function<void(const QString&)> notify);

private:
    void scheduleNextCheck();
    QCoro::Task<> handleTimer();
    QCoro::Task<> handleTimeout();
    [[nodiscard]] bool shouldLogoutForIdleTimeout() const;
    [[nodiscard]] bool isLogoutSuppressed() const;

    std::chrono::minutes m_idleTimeout = kDefaultIdleTimeout;
    bool m_isStarted = false;
    std::unique_ptr<IdleTimer> m_timer;
    bool m_isHandlingTimeout = false;
    bool m_logoutSuppressed = false;
    std::vector<std::pair<const void*, Predicate>> m_logoutSuppressors; // insertion order

    TimerFactory m_timerFactory;
    std::function<bool()> m_isLoggedIn;
    std::function<QString()> m_currentRoute;
    std::function<QCoro::Task<>()> m_logout;
    std::function<void()> m_navigateToSignIn;
    std::function<void(const QString&)> m_notify;
};

} // namespace qv
