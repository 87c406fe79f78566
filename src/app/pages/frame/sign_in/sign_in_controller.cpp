/*
 * Takes a user from typed credentials to the application page, or into emergency mode without
 * them. handleSignIn() runs its checks, logs in through UserAPI and hands the profile to
 * continueAfterLogin(), which stores the session, then either demands a new password or starts the
 * runtime and changes route. The page follows along through state, where isSigningIn and
 * serverStatus also keep a second run from starting. Coroutines that touch members after an await
 * test a QPointer first, since the controller can be gone by then.
 */
#include "sign_in_controller.h"

#include "common/apis/user_api.h"
#include "common/routers/app_routes.h"
#include "common/store/user_store.h"
#include "common/utils/login_performance_trace.h"
#include "common/widgets/dialogs/change_password_dialog.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/frame/entry_hooks.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

#include <QPointer>
#include <QStackedWidget>

namespace qv {

namespace {

UserStore& ensureUserStore()
{
    if (!registry().isRegistered<UserStore>()) {
        registry().put(std::make_shared<UserStore>(), {}, true);
    }
    return UserStore::to();
}

} // namespace

bool SignInRouteArguments::shouldRecheckServer(const QVariantMap& arguments)
{
    const QVariant value = arguments.value(QStringLiteral("recheckServer"));
    // The type is checked first because toBool() alone would also accept the string "true" or the
    // number 1; a missing key yields an invalid QVariant and so false.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

void SignInController::onReady()
{
    EntryPageHooks::markReadyAfterFirstFrame(AppRoutes::signIn);
    if (SignInRouteArguments::shouldRecheckServer(router().currentArguments())) {
        detach(checkServerConnection());
    }
}

void SignInController::onClose()
{
    // The texts go with the controller; nothing outlives the route.
}

QCoro::Task<> SignInController::checkServerConnection()
{
    if (state.serverStatus.get() == SignInServerStatus::checking) {
        co_return;
    }
    // Set before the first await, so a second call returns above and handleSignIn() refuses to
    // start until the check has ended.
    state.serverStatus.set(SignInServerStatus::checking);
    const QPointer<SignInController> self(this);
    ServerAvailability availability = ServerAvailability::offline;
    try {
        availability = co_await UserAPI::checkServer();
    } catch (...) {
        availability = ServerAvailability::offline; // a failed check counts as unreachable
    }
    // self must be tested first: isClosed() is a member call and needs a living controller. A
    // closed one gets no late status.
    if (!self || isClosed()) {
        co_return;
    }
    state.serverStatus.set(availability == ServerAvailability::online ? SignInServerStatus::idle
                                                                      : SignInServerStatus::offline);
}

QCoro::Task<> SignInController::handleSignIn()
{
    if (state.isSigningIn.get()) {
        co_return;
    }
    if (const auto* store = registry().tryFind<UserStore>(); store && store->isLoggingOut()) {
        ToastService::info(QStringLiteral("正在清理上一次登录会话，请稍候"));
        co_return;
    }
    switch (state.serverStatus.get()) {
    case SignInServerStatus::offline:
        ToastService::error(QStringLiteral("无法连接服务器，请检查网络后重试"));
        co_return;
    case SignInServerStatus::checking:
        ToastService::info(QStringLiteral("正在检查服务器连接，请稍候"));
        co_return;
    case SignInServerStatus::idle:
        break;
    }
    // The password is sent as typed: blanks are part of it.
    const QString userName = userNameText.get().trimmed();
    const QString password = passwordText.get();
    if (userName.isEmpty() || password.isEmpty()) {
        ToastService::warning(QStringLiteral("用户名和密码不能为空"));
        co_return;
    }

    // Locks out a second sign-in before the first await. The paths below that end the attempt each
    // have to clear it again, or the form stays locked.
    state.isSigningIn.set(true);
    const int trace = LoginPerformanceTrace::begin();
    const QPointer<SignInController> self(this);
    const auto started = clock().monotonic();
    UserLoginResponseEntity profile;
    try {
        // Named first: temporaries inside a co_await expression can be destroyed twice (GCC 12).
        QCoro::Task<UserLoginResponseEntity> login = UserAPI::login(UserLoginRequestEntity{userName, password});
        profile = co_await std::move(login);
    } catch (...) {
        LoginPerformanceTrace::markAuthApiCompleted(trace, millisecondsSince(started), false);
        LoginPerformanceTrace::finishWithoutApplication(trace, QStringLiteral("auth_api_error"));
        // The trace is closed even when the controller is gone; only the member access depends on
        // self. The exception goes on to whoever awaits this task.
        if (self) {
            state.isSigningIn.set(false);
        }
        throw;
    }
    LoginPerformanceTrace::markAuthApiCompleted(trace, millisecondsSince(started), !profile.token.isEmpty());
    // An empty token means the login was rejected, although the call itself didn't throw.
    if (profile.token.isEmpty()) {
        LoginPerformanceTrace::finishWithoutApplication(trace, QStringLiteral("authentication_rejected"));
        if (self) {
            state.isSigningIn.set(false);
        }
        co_return;
    }
    try {
        QCoro::Task<> rest = continueAfterLogin(std::move(profile), password, trace);
        co_await std::move(rest);
    } catch (...) {
        LoginPerformanceTrace::finishWithoutApplication(trace, QStringLiteral("login_flow_error"));
        if (self) {
            state.isSigningIn.set(false);
        }
        throw;
    }
}

QCoro::Task<> SignInController::continueAfterLogin(UserLoginResponseEntity profile, QString password, int trace)
{
    const QPointer<SignInController> self(this);
    Global::exitEmergencyMode();
    UserStore& store = ensureUserStore();
    // What is needed later is copied out here, because the profile is moved into saveProfile()
    // below.
    const std::optional<bool> requireChangeFlag = profile.requireChangePassword;
    const QString expiryWarning = profile.passwordExpiryWarning.trimmed();
    const QString token = profile.token;
    QCoro::Task<> saving = store.saveProfile(std::move(profile));
    co_await std::move(saving);
    QCoro::Task<> storingToken = store.setToken(token);
    co_await std::move(storingToken);
    // Runs only after profile and token are stored; an exception from either await skips it.
    EntryPageHooks::flushPendingEmergencyAudit();

    bool requireChange = false;
    // The flag from the login response decides when present, even if false; the server is asked
    // only when it is missing.
    if (requireChangeFlag) {
        requireChange = *requireChangeFlag;
    } else {
        requireChange = co_await UserAPI::requireChangePassword();
    }
    if (requireChange) {
        LoginPerformanceTrace::finishWithoutApplication(trace, QStringLiteral("password_change_required"));
        if (self) {
            // Cleared before the dialog is awaited; the wait overlay follows this flag and would
            // otherwise stay up meanwhile.
            state.isSigningIn.set(false);
        }
        ToastService::warning(QStringLiteral("该账号需先修改密码后再继续使用"));
        QWidget* context = router().view() ? static_cast<QWidget*>(router().view()) : ToastService::host();
        ChangePasswordDialogOptions options;
        options.requireOldPassword = false;
        options.oldPassword = password;
        options.forceCompletion = true;
        QCoro::Task<bool> dialog = showChangePasswordDialog(context, options, false);
        const bool changed = co_await std::move(dialog);
        if (changed && self && !isClosed()) {
            // The user signs in again with the new password.
            passwordText.set({});
            emit focusRequested(SignInField::userName);
        } else if (!changed) {
            // Runs even if the controller is gone: profile and token are already stored and must
            // not outlast a refused password change.
            co_await UserStore::to().onLogout(true);
        }
        co_return;
    }

    if (!expiryWarning.isEmpty()) {
        ToastService::warning(expiryWarning);
    }
    EntryPageHooks::startRuntimeInitialization(true, trace);
    router().offNamed(AppRoutes::application);
    LoginPerformanceTrace::markNavigationDispatched(trace);
    // The route change above can end this controller, so self is tested again before the flag is
    // cleared.
    if (self) {
        state.isSigningIn.set(false);
    }
}

void SignInController::handleFogotPassword()
{
    if (!state.isSigningIn.get()) {
        ToastService::warning(QStringLiteral("请联系管理员重置密码"));
    }
}

void SignInController::handleEmergencyLogin()
{
    if (!state.isSigningIn.get()) {
        detach(openEmergencyLogin());
    }
}

QCoro::Task<> SignInController::openEmergencyLogin()
{
    Global::enterEmergencyMode();
    if (auto* store = registry().tryFind<UserStore>()) {
        // Nothing after this await touches a member, so no QPointer is held here.
        co_await store->onLogout(false);
    }
    router().offNamed(AppRoutes::bluetoothPreview, {{AppRoutes::returnRouteArgument, AppRoutes::signIn}});
}

void SignInController::focusPasswordInput()
{
    emit focusRequested(SignInField::password);
}

} // namespace qv
