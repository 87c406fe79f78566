/*
 * Runs one countdown at a time and logs the user out when it expires with no reason to hold back.
 * Activity and changed settings go through recordActivity, which drops the pending timer and
 * starts a full new one while the service is started. An expiry runs handleTimer, which asks the
 * collaborators, awaits the logout if it is due, and then schedules the next countdown. Because
 * the service may be destroyed during that wait, the coroutines check a QPointer before touching
 * members again.
 */
#include "session_idle_timeout_service.h"

#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace qv {

namespace {

// Holds a QTimer on the heap without a parent, so that the QTimer can outlive this object until
// the event loop deletes it.
class QtIdleTimer final : public IdleTimer
{
public:
    QtIdleTimer(std::chrono::milliseconds duration, std::function<void()> callback)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
        m_timer->start(duration);
    }

    ~QtIdleTimer() override
    {
        // With no application left, a deferred deletion might never run, so the timer is deleted
        // at once.
        if (!QCoreApplication::instance()) {
            delete m_timer;
            return;
        }
        // Often destroyed from inside its own timeout: the QTimer must outlive that emission.
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        m_timer->deleteLater();
    }

    bool restart(std::chrono::milliseconds delay) override
    {
        m_timer->start(delay);
        return true;
    }

    QtIdleTimer(const QtIdleTimer&) = delete;
    QtIdleTimer& operator=(const QtIdleTimer&) = delete;

private:
    QTimer* m_timer;
};

SessionIdleTimeoutService::Collaborators& defaultCollaborators()
{
    static SessionIdleTimeoutService::Collaborators collaborators;
    return collaborators;
}

template <typename Fn>
Fn orNothing(const Fn& fn, Fn fallback)
{
    return fn ? fn : fallback;
}

} // namespace

// Affects only services made afterwards, since the constructor copies these values.
void SessionIdleTimeoutService::setDefaultCollaborators(Collaborators collaborators)
{
    defaultCollaborators() = std::move(collaborators);
}

SessionIdleTimeoutService::TimerFactory SessionIdleTimeoutService::qtTimerFactory()
{
    return [](std::chrono::milliseconds duration, std::function<void()> callback) {
        return std::unique_ptr<IdleTimer>(std::make_unique<QtIdleTimer>(duration, std::move(callback)));
    };
}

// Empty defaults are replaced by harmless functions, so the members can be called without a test;
// the one for isLoggedIn answers false.
SessionIdleTimeoutService::SessionIdleTimeoutService()
    : exemptRoutes(defaultCollaborators().exemptRoutes)
    , m_timerFactory(qtTimerFactory())
    , m_isLoggedIn(orNothing<std::function<bool()>>(defaultCollaborators().isLoggedIn, [] { return false; }))
    , m_currentRoute(orNothing<std::function<QString()>>(defaultCollaborators().currentRoute, [] { return QString(); }))
    , m_logout(orNothing<std::function<QCoro::Task<>()>>(defaultCollaborators().logout,
                                                         []() -> QCoro::Task<> { co_return; }))
    , m_navigateToSignIn(orNothing<std::function<void()>>(defaultCollaborators().navigateToSignIn, [] {}))
    , m_notify(orNothing<std::function<void(const QString&)>>(defaultCollaborators().notify, [](const QString&) {}))
{
}

SessionIdleTimeoutService::~SessionIdleTimeoutService() = default;

SessionIdleTimeoutService& SessionIdleTimeoutService::ensureRegistered()
{
    return *ensureRegisteredShared();
}

std::shared_ptr<SessionIdleTimeoutService> SessionIdleTimeoutService::ensureRegisteredShared()
{
    if (!registry().isRegistered<SessionIdleTimeoutService>()) {
        registry().put(std::make_shared<SessionIdleTimeoutService>(), {}, true);
    }
    return registry().findShared<SessionIdleTimeoutService>();
}

void SessionIdleTimeoutService::start()
{
    m_isStarted = true;
    scheduleNextCheck();
}

// Cancels the countdown but not a logout already under way; when that ends, scheduleNextCheck sees
// m_isStarted false and starts nothing.
void SessionIdleTimeoutService::stop()
{
    m_isStarted = false;
    m_timer.reset();
}

void SessionIdleTimeoutService::recordActivity()
{
    if (m_isStarted) {
        scheduleNextCheck();
    }
}

// Whole minutes first, then the limits: 7 min 59 s gives 7, 90 s gives 1 and so 5, and two hours
// give 90.
std::chrono::minutes SessionIdleTimeoutService::normalizeIdleTimeout(std::chrono::milliseconds timeout)
{
    return std::clamp(std::chrono::duration_cast<std::chrono::minutes>(timeout), kMinIdleTimeout, kMaxIdleTimeout);
}

void SessionIdleTimeoutService::updateIdleTimeout(std::chrono::milliseconds timeout, bool restartFromNow)
{
    const std::chrono::minutes normalized = normalizeIdleTimeout(timeout);
    // Compares the normalized values: with 5 minutes set, a request for 3 also becomes 5 and
    // changes nothing.
    if (normalized == m_idleTimeout && !restartFromNow) {
        return;
    }
    m_idleTimeout = normalized;
    recordActivity();
}

void SessionIdleTimeoutService::registerLogoutSuppressor(const void* owner, Predicate predicate)
{
    const auto it = std::ranges::find(m_logoutSuppressors, owner, &std::pair<const void*, Predicate>::first);
    if (it != m_logoutSuppressors.end()) {
        it->second = std::move(predicate);
    } else {
        m_logoutSuppressors.emplace_back(owner, std::move(predicate));
    }
    recordActivity();
}

void SessionIdleTimeoutService::unregisterLogoutSuppressor(const void* owner)
{
    const auto it = std::ranges::find(m_logoutSuppressors, owner, &std::pair<const void*, Predicate>::first);
    if (it == m_logoutSuppressors.end()) {
        return;
    }
    // Restarts the full idle time, so work done under the suppressor is not followed by an
    // immediate logout.
    m_logoutSuppressors.erase(it);
    recordActivity();
}

void SessionIdleTimeoutService::updateLogoutSuppressed(bool value)
{
    if (value == m_logoutSuppressed) {
        return;
    }
    m_logoutSuppressed = value;
    recordActivity();
}

void SessionIdleTimeoutService::onClose()
{
    stop();
}

// Takes effect with the next countdown; a pending timer stays as it is.
void SessionIdleTimeoutService::setTimerFactory(TimerFactory factory)
{
    m_timerFactory = std::move(factory);
}

// The function must not be empty: unlike the constructor, the setters put no fallback in its
// place.
void SessionIdleTimeoutService::setIsLoggedIn(std::function<bool()> isLoggedIn)
{
    m_isLoggedIn = std::move(isLoggedIn);
}

void SessionIdleTimeoutService::setCurrentRoute(std::function<QString()> currentRoute)
{
    m_currentRoute = std::move(currentRoute);
}

void SessionIdleTimeoutService::setLogout(std::function<QCoro::Task<>()> logout)
{
    m_logout = std::move(logout);
}

void SessionIdleTimeoutService::setNavigateToSignIn(std::function<void()> navigateToSignIn)
{
    m_navigateToSignIn = std::move(navigateToSignIn);
}

void SessionIdleTimeoutService::setNotify(std::function<void(const QString&)> notify)
{
    m_notify = std::move(notify);
}

// Destroys the old timer first, so at most one is pending. When reached from handleTimer, that can
// be the timer whose callback is still running.
void SessionIdleTimeoutService::scheduleNextCheck()
{
    m_timer.reset();
    if (!m_isStarted) {
        return;
    }
    m_timer = m_timerFactory(m_idleTimeout, [this] { detach(handleTimer()); });
}

// Asks for the reasons to hold back only at expiry. If one applies, a full countdown follows: with
// 30 minutes set, the next check comes 30 minutes later.
QCoro::Task<> SessionIdleTimeoutService::handleTimer()
{
    if (!m_isStarted) {
        co_return;
    }
    if (shouldLogoutForIdleTimeout()) {
        const QPointer<SessionIdleTimeoutService> self(this);
        // A failed logout leaves here before the next countdown; the next activity starts one.
        co_await handleTimeout();
        if (!self) {
            co_return;
        }
    }
    scheduleNextCheck();
}

QCoro::Task<> SessionIdleTimeoutService::handleTimeout()
{
    // Activity during a slow logout starts a new countdown; if that expires too, this keeps a
    // second logout from running beside the first.
    if (m_isHandlingTimeout) {
        co_return;
    }
    m_isHandlingTimeout = true;
    const QPointer<SessionIdleTimeoutService> self(this);
    // Copied: a collaborator replaced during the logout must not be destroyed while it runs.
    const auto logout = m_logout;
    try {
        co_await logout();
        if (self) {
            m_navigateToSignIn();
            m_notify(kIdleLogoutText);
        }
    } catch (...) {
        // Cleared on failure as well, or no later expiry could try the logout again.
        if (self) {
            m_isHandlingTimeout = false;
        }
        throw;
    }
    if (self) {
        m_isHandlingTimeout = false;
    }
}

bool SessionIdleTimeoutService::shouldLogoutForIdleTimeout() const
{
    // Stops at the first no, so suppressors are not asked while nobody is signed in. Routes must
    // match an exempt entry exactly.
    return m_isLoggedIn() && !isLogoutSuppressed() && !exemptRoutes.contains(m_currentRoute());
}

bool SessionIdleTimeoutService::isLogoutSuppressed() const
{
    if (m_logoutSuppressed) {
        return true;
    }
    // A copy: a predicate may register or unregister suppressors while it is asked.
    const auto suppressors = m_logoutSuppressors;
    for (const auto& [owner, predicate] : suppressors) {
        try {
            // An empty predicate counts as not suppressing, and the search goes on with the next
            // owner.
            if (predicate && predicate()) {
                return true;
            }
        } catch (...) {
            // A faulty predicate must never keep a station signed in: it counts as not suppressing.
        }
    }
    return false;
}

} // namespace qv
