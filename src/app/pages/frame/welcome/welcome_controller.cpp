/*
 * Takes the application from launch to its first real page: it pings the server, validates the
 * stored token and then navigates to the application or to sign-in. onInit() starts a countdown
 * timer and the first check; checkServer() leads on to checkTokenAndContinue(), and both outcomes
 * set m_startupDone, stop the timer, prepare the splash and schedule the navigation. A navigation
 * that fails clears m_startupDone and starts the countdown again. The controller can be closed or
 * destroyed while a coroutine is suspended, so members are used afterwards only once a QPointer
 * has been checked.
 */
#include "welcome_controller.h"

#include "common/apis/user_api.h"
#include "common/routers/app_routes.h"
#include "common/store/user_store.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "global/global.h"
#include "pages/frame/entry_hooks.h"
#include "pages/frame/next_frame.h"
#include "pages/frame/splash/startup_splash.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qv {

namespace {

QString availabilityName(ServerAvailability availability)
{
    return availability == ServerAvailability::online ? QStringLiteral("online") : QStringLiteral("offline");
}

QString validationName(TokenValidationStatus status)
{
    switch (status) {
    case TokenValidationStatus::valid:
        return QStringLiteral("valid");
    case TokenValidationStatus::invalid:
        return QStringLiteral("invalid");
    case TokenValidationStatus::networkFailed:
        return QStringLiteral("networkFailed");
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when one is added.
    return {};
}

QString typeName(const std::type_info& type)
{
    int status = 0;
    // The demangler returns a buffer made with malloc, so it must be released with free and not
    // delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    // If demangling fails the raw name is logged, such as St13runtime_error instead of
    // std::runtime_error.
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

bool navigateWithRouter(const QString& target, bool clearStack)
{
    if (clearStack) {
        router().offAllNamed(target);
    } else {
        router().offNamed(target);
    }
    // Acceptance here only means that the router call did not throw; dispatchNavigation() compares
    // the route after the next frame to see whether it took effect.
    return true;
}

} // namespace

QString toText(AuthStatus status)
{
    switch (status) {
    case AuthStatus::checking:
        return QStringLiteral("checking");
    case AuthStatus::success:
        return QStringLiteral("success");
    case AuthStatus::failed:
        return QStringLiteral("failed");
    case AuthStatus::needLogin:
        return QStringLiteral("needLogin");
    }
    return {};
}

WelcomeController::Settings& WelcomeController::defaults()
{
    // One shared object, returned by reference: a change reaches controllers constructed
    // afterwards, as the constructor copies the values.
    static Settings settings{.startupLog = [](const QString& line) { LoggerFile::startup(line); }};
    return settings;
}

WelcomeController::WelcomeController()
    : tickInterval(defaults().tickInterval)
    , navigationDelay(defaults().navigationDelay)
    , startupLog(defaults().startupLog)
    , navigator(navigateWithRouter)
{
    // The splash may have uncovered the page before this controller was made, and revealed() is
    // not sent a second time.
    splashRevealed.set(StartupSplashTransition::instance().isRevealed());
}

WelcomeController::~WelcomeController() = default;

void WelcomeController::writeStartupLog(const QString& text)
{
    if (startupLog) {
        startupLog(QStringLiteral("[WELCOME] ") + text);
    }
}

void WelcomeController::onInit()
{
    m_revealConnection = connect(&StartupSplashTransition::instance(),
                                 &StartupSplashTransition::revealed,
                                 this,
                                 &WelcomeController::revealWelcome);
    writeStartupLog(QStringLiteral("controller initialized route=") + router().currentRoute());
    startReconnectTimer(true);
}

void WelcomeController::startReconnectTimer(bool immediateCheck)
{
    // Any earlier timer goes first, so that two never count down together.
    stopReconnectTimer();
    setRetryCountdown(kRetrySeconds);
    m_reconnectTimer = new QTimer(this);
    connect(m_reconnectTimer, &QTimer::timeout, this, &WelcomeController::tick);
    m_reconnectTimer->start(tickInterval);
    if (immediateCheck) {
        detach(checkServer());
    }
}

void WelcomeController::stopReconnectTimer()
{
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        // tick() can call this from the timer's own timeout signal, where deleting the timer
        // directly would destroy the sender during its emission.
        m_reconnectTimer->deleteLater();
        m_reconnectTimer = nullptr;
    }
}

void WelcomeController::setRetryCountdown(int seconds)
{
    state.retryCountdown.set(std::clamp(seconds, 0, kRetrySeconds));
}

void WelcomeController::tick()
{
    if (m_startupDone) {
        stopReconnectTimer();
        return;
    }
    // With the server reachable, the token check or navigation is in charge, so the countdown
    // rests at its full value.
    if (state.isServerReachable.get()) {
        setRetryCountdown(kRetrySeconds);
        return;
    }
    // The step after 1 returns to the full value and checks, so 0 is not shown here. A count of 3
    // would go 3, 2, 1, check.
    if (state.retryCountdown.get() <= 1) {
        setRetryCountdown(kRetrySeconds);
        detach(checkServer());
        return;
    }
    setRetryCountdown(state.retryCountdown.get() - 1);
}

QCoro::Task<> WelcomeController::checkServer()
{
    // One check at a time, and none once start-up is done or emergency login is open. The timer
    // and manual retry may both call freely because of this.
    if (m_closed || m_checkingServer || m_startupDone || m_emergencyLoginOpen) {
        writeStartupLog(QStringLiteral("server check skipped checkingServer=%1 startupDone=%2 emergencyLoginOpen=%3")
                            .arg(boolText(m_checkingServer), boolText(m_startupDone), boolText(m_emergencyLoginOpen)));
        co_return;
    }
    m_checkingServer = true;
    state.isCheckingServer.set(true);
    state.errorMessage.set({});
    // Kept across retries, so the elapsed time counts from the first check and not from the one
    // that succeeded.
    if (!m_startupStartedAt) {
        m_startupStartedAt = clock().monotonic();
    }
    const auto pingStarted = clock().monotonic();
    bool pingRunning = true;
    writeStartupLog(QStringLiteral("server ping start"));
    const QPointer<WelcomeController> self(this);

    // The flags are cleared however the check ends; a failure then goes on to the caller.
    struct ClearFlags
    {
        QPointer<WelcomeController> controller;
        // Points to a local of the same coroutine, declared before clearFlags and therefore
        // destroyed after it.
        const bool* pingRunning;
        std::chrono::microseconds pingStarted;

        ~ClearFlags()
        {
            if (!controller) {
                return;
            }
            // Still true when the ping ended without a result, for instance through an exception.
            if (*pingRunning) {
                controller->writeStartupLog(QStringLiteral("server ping finished without availability elapsedMs=")
                                            + QString::number(millisecondsSince(pingStarted)));
            }
            controller->state.isCheckingServer.set(false);
            controller->m_checkingServer = false;
        }
    } clearFlags{self, &pingRunning, pingStarted};

    const ServerCheckResult check = co_await UserAPI::checkServerWithReason();
    const ServerAvailability availability = check.availability;
    pingRunning = false;
    if (!self) {
        co_return;
    }
    writeStartupLog(QStringLiteral("server ping end availability=%1 elapsedMs=%2")
                        .arg(availabilityName(availability))
                        .arg(millisecondsSince(pingStarted)));
    if (!check.logDetail.isEmpty()) {
        writeStartupLog(QStringLiteral("server offline reason=") + check.logDetail);
    }
    // The page was closed or emergency login opened during the ping, so the result is dropped and
    // the page state stays as it is.
    if (m_closed || m_emergencyLoginOpen) {
        co_return;
    }
    state.offlineReason.set(check.reason);
    if (availability == ServerAvailability::offline) {
        // The countdown timer keeps running, and its next expiry repeats the check.
        state.isServerReachable.set(false);
        co_return;
    }
    state.isServerReachable.set(true);
    // Awaited inside the scope of clearFlags, so m_checkingServer stays set and no second ping
    // starts during token validation.
    co_await checkTokenAndContinue();
}

QCoro::Task<TokenValidationStatus> WelcomeController::validateToken()
{
    const TokenValidationStatus status = co_await UserAPI::validateToken();
    co_return status;
}

QCoro::Task<> WelcomeController::checkTokenAndContinue()
{
    if (m_startupDone) {
        writeStartupLog(QStringLiteral("token validation skipped because startup is already done"));
        co_return;
    }
    state.authStatus.set(AuthStatus::checking);
    // UserStore::to() below needs a registered store, and this can be the first code to use one.
    if (!registry().isRegistered<UserStore>()) {
        registry().put(std::make_shared<UserStore>(), {}, true);
    }
    const QString token = UserStore::to().token();
    writeStartupLog(QStringLiteral("local token loaded present=") + boolText(!token.isEmpty()));
    if (token.isEmpty()) {
        writeStartupLog(QStringLiteral("local token missing; redirecting to sign-in"));
        // needLogin stands for no stored token; a token the server rejects leads to failed
        // instead.
        redirectToSignIn(AuthStatus::needLogin);
        co_return;
    }
    writeStartupLog(QStringLiteral("token validation start"));
    const QPointer<WelcomeController> self(this);
    const TokenValidationStatus status = co_await validateToken();
    // Emergency login may have opened during validation; it does its own logout and navigation, so
    // this path must stop.
    if (!self || m_closed || m_emergencyLoginOpen) {
        co_return;
    }
    writeStartupLog(QStringLiteral("token validation end status=") + validationName(status));
    switch (status) {
    case TokenValidationStatus::networkFailed:
        writeStartupLog(QStringLiteral("token validation failed as network error; scheduling retry"));
        state.errorMessage.set(QStringLiteral("网络不稳定，正在重试"));
        // The ping succeeded, but tick() counts down only while the server is marked unreachable.
        // Without this line no automatic retry would follow. The token is kept.
        state.isServerReachable.set(false);
        setRetryCountdown(kRetrySeconds);
        co_return;
    case TokenValidationStatus::invalid:
        writeStartupLog(QStringLiteral("token invalid; local logout start"));
        // The logout is awaited before the redirect, so the sign-in page is not scheduled until it
        // has ended.
        co_await UserStore::to().onLogout(false);
        if (!self) {
            co_return;
        }
        writeStartupLog(QStringLiteral("token invalid; local logout end"));
        redirectToSignIn(AuthStatus::failed);
        co_return;
    case TokenValidationStatus::valid:
        writeStartupLog(QStringLiteral("token valid; continuing authenticated startup"));
        co_await runStartupAfterLogin();
        co_return;
    }
}

QCoro::Task<> WelcomeController::runStartupAfterLogin()
{
    if (m_closed || m_startupDone) {
        writeStartupLog(QStringLiteral("authenticated startup skipped because startup is already done"));
        co_return;
    }
    writeStartupLog(QStringLiteral("background runtime initialization dispatch"));
    EntryPageHooks::startRuntimeInitialization();
    EntryPageHooks::flushPendingEmergencyAudit();
    state.authStatus.set(AuthStatus::success);
    // Blocks further checks during the navigation delay; handleNavigationFailure() clears it if
    // the navigation does not work.
    m_startupDone = true;
    stopReconnectTimer();
    markStartupElapsed();
    writeStartupLog(QStringLiteral("application navigation scheduled after 200ms"));
    // Must come before the navigation: the splash observer acts only on a push that matches the
    // prepared route.
    StartupSplashTransition::instance().prepare(AppRoutes::application);
    scheduleNavigation(AppRoutes::application);
}

void WelcomeController::redirectToSignIn(AuthStatus status)
{
    // The logout before this call can outlast the page, and a closed controller must not navigate.
    if (m_closed) {
        return;
    }
    writeStartupLog(QStringLiteral("sign-in redirect prepared authStatus=") + toText(status));
    state.authStatus.set(status);
    Global::exitEmergencyMode();
    m_startupDone = true;
    stopReconnectTimer();
    markStartupElapsed();
    writeStartupLog(QStringLiteral("sign-in navigation scheduled after 200ms"));
    StartupSplashTransition::instance().prepare(AppRoutes::signIn);
    scheduleNavigation(AppRoutes::signIn);
}

void WelcomeController::scheduleNavigation(const QString& target)
{
    // A navigation still waiting is replaced, so the last target wins.
    if (m_navigationTimer) {
        m_navigationTimer->stop();
        m_navigationTimer->deleteLater();
    }
    // As a child of the controller the timer dies with it, so the captured this cannot be used too
    // late.
    m_navigationTimer = new QTimer(this);
    m_navigationTimer->setSingleShot(true);
    connect(m_navigationTimer, &QTimer::timeout, this, [this, target] { dispatchNavigation(target); });
    m_navigationTimer->start(navigationDelay);
}

void WelcomeController::dispatchNavigation(const QString& target, bool clearStack)
{
    if (m_closed) {
        return;
    }
    const QString from = router().currentRoute();
    const QPointer<WelcomeController> self(this);
    // A replacement closes and releases this controller while the navigator runs: everything after
    // it works on copies and touches members only while the controller still exists.
    const auto log = [writer = startupLog](const QString& text) {
        if (writer) {
            writer(QStringLiteral("[WELCOME] ") + text);
        }
    };
    // Called through a copy, because destroying the controller during the call would also destroy
    // the member function object that is running.
    const auto navigate = navigator;
    bool accepted = false;
    QString failure;
    // onClose() reads this flag to tell a close caused by this navigation from one with another
    // cause.
    m_dispatching = true;
    try {
        accepted = navigate(target, clearStack);
    } catch (const std::exception& error) {
        // typeid on a reference to a polymorphic type gives the thrown type, not std::exception.
        failure = typeName(typeid(error));
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    if (self) {
        m_dispatching = false;
    }
    if (!failure.isEmpty()) {
        log(QStringLiteral("navigation dispatch failed target=%1 from=%2 errorType=%3").arg(target, from, failure));
        if (self) {
            handleNavigationFailure(target, QStringLiteral("navigation threw ") + failure);
        }
        return;
    }
    log(QStringLiteral("navigation dispatched target=%1 from=%2 clearStack=%3 accepted=%4")
            .arg(target, from, boolText(clearStack), boolText(accepted)));
    if (!accepted) {
        if (self) {
            handleNavigationFailure(target, QStringLiteral("navigation was not accepted"));
        }
        return;
    }
    // The check of this navigation runs after the next frame, also when the navigation closed
    // the controller; only a controller closed for another reason skips it.
    runAfterNextFrame(QCoreApplication::instance(), [self, log, target] {
        if (self && self->m_closed && !self->m_closedByOwnNavigation) {
            return;
        }
        const QString current = router().currentRoute();
        log(QStringLiteral("navigation check target=%1 currentRoute=%2").arg(target, current));
        // If the navigation closed the controller, the result is only logged, as there is no page
        // left to recover.
        if (current != target && self && !self->m_closed) {
            self->handleNavigationFailure(target, QStringLiteral("route remained at ") + current);
        }
    });
}

void WelcomeController::handleNavigationFailure(const QString& target, const QString& reason)
{
    // Ends the splash's hold, so that the error message is not left behind the cover.
    StartupSplashTransition::instance().finish();
    writeStartupLog(QStringLiteral("navigation recovery enabled target=%1 reason=%2").arg(target, reason));
    // tick() and checkServer() both stop while this is set, so a retry needs it cleared.
    m_startupDone = false;
    state.isServerReachable.set(false);
    state.errorMessage.set(QStringLiteral("页面跳转失败，请点击重试"));
    // No immediate check: the next attempt comes from the user or after a full countdown, which
    // avoids a tight loop of failing navigations.
    startReconnectTimer(false);
}

void WelcomeController::markStartupElapsed()
{
    if (!m_startupStartedAt) {
        return;
    }
    // Measured once; a second navigation after a recovery reports the first value again.
    if (!m_startupElapsed) {
        m_startupElapsed = millisecondsSince(*m_startupStartedAt);
    }
    state.startupElapsedMs.set(*m_startupElapsed);
    writeStartupLog(QStringLiteral("startup elapsedMs=") + QString::number(*m_startupElapsed));
}

QCoro::Task<> WelcomeController::openEmergencyLogin()
{
    if (m_emergencyLoginOpen || m_startupDone) {
        co_return;
    }
    // Both flags are set before the first suspension, so a ping or validation already under way
    // drops its result when it returns.
    m_emergencyLoginOpen = true;
    m_startupDone = true;
    stopReconnectTimer();
    Global::enterEmergencyMode();
    const QPointer<WelcomeController> self(this);
    // Looks the store up without creating it, since this can run before any token check has
    // registered one.
    if (auto* store = registry().tryFind<UserStore>()) {
        co_await store->onLogout(false);
    }
    if (!self || m_closed) {
        co_return;
    }
    markStartupElapsed();
    // The welcome route goes along as an argument, naming the page to return to.
    router().offNamed(AppRoutes::bluetoothPreview, {{AppRoutes::returnRouteArgument, AppRoutes::welcome}});
}

QCoro::Task<> WelcomeController::onManualCheck()
{
    const QPointer<WelcomeController> self(this);
    co_await checkServer();
    if (self) {
        // Gives the user a full countdown after a manual check, even if that check was skipped.
        setRetryCountdown(kRetrySeconds);
    }
}

void WelcomeController::revealWelcome()
{
    if (!m_closed) {
        splashRevealed.set(true);
    }
}

void WelcomeController::onClose()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    // Stays false for a close from outside, which makes the queued route check skip its work.
    m_closedByOwnNavigation = m_dispatching;
    if (m_navigationTimer) {
        // An active timer means the splash was prepared but the push will not come, so the hold
        // ends now and not at the fallback. A timer that has fired is inactive, so a close by the
        // navigation itself leaves the splash up until the target has drawn.
        if (m_navigationTimer->isActive()) {
            StartupSplashTransition::instance().finish();
        }
        m_navigationTimer->stop();
    }
    disconnect(m_revealConnection);
    writeStartupLog(QStringLiteral("controller closing startupDone=%1 checkingServer=%2 route=%3")
                        .arg(boolText(m_startupDone), boolText(m_checkingServer), router().currentRoute()));
    stopReconnectTimer();
}

} // namespace qv
