/*
 * Hands the lower layers the callbacks through which they reach the user store, router, toasts and
 * global state. installAppHooks only registers functions; their bodies run later, when a service
 * calls them. The store, the settings and the emergency mode are therefore looked up at the time
 * of each call, and a change in them needs no second installation.
 */
#include "app_hooks.h"

#include "app_routes.h"
#include "common/apis/http_util.h"
#include "common/apis/user_api.h"
#include "common/services/app_update_status_service.h"
#include "common/services/certificate_file_protection.h"
#include "common/services/emergency_audit_service.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/services/storage_service.h"
#include "common/services/windows_update_ready_reporter.h"
#include "common/store/app_sn_service.h"
#include "common/store/user_store.h"
#include "common/utils/common_util.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "common/widgets/toast_service.h"
#include "core/bluetooth/ble_protocol_service.h"
#include "core/mqtt/mqtt_service.h"
#include "engine/app_host.h"
#include "global/global.h"
#include "http_failure_reaction.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

namespace qv {

namespace {

// The service is a local of the coroutine, so it stays alive in the coroutine's frame while the id
// is awaited.
QCoro::Task<QString> installationId()
{
    AppSnService service;
    co_return co_await service.ensureInstallId();
}

// Takes the profile by value: the coroutine may be suspended after the caller's own object is
// gone.
QCoro::Task<> saveValidatedProfile(UserLoginResponseEntity profile)
{
    co_await UserStore::to().saveProfile(std::move(profile));
}

// A store that is not registered counts as signed out.
bool isSignedIn()
{
    const auto* store = registry().tryFind<UserStore>();
    return store && store->isLogin.get();
}

// Without a registered store the task simply finishes, as there is no session to end.
QCoro::Task<> idleLogout()
{
    if (auto* store = registry().tryFind<UserStore>()) {
        co_await store->onLogout(true);
    }
}

// Does nothing when the sign-in page is already current, so that page is not replaced by a new
// one.
void toSignIn()
{
    if (router().currentRoute() != AppRoutes::signIn) {
        router().offAllNamed(AppRoutes::signIn);
    }
}

void showUpdateToast(UpdateToastKind kind, const QString& text)
{
    // There is no default branch, so a kind added to the enum shows no toast until it gets its own
    // case.
    switch (kind) {
    case UpdateToastKind::info:
        ToastService::info(text);
        break;
    case UpdateToastKind::warning:
        ToastService::warning(text);
        break;
    case UpdateToastKind::error:
        ToastService::error(text);
        break;
    }
}

// The switch of the settings page decides at every request, so it takes effect at once.
void writeHttpRequestLog(const HttpRequestLogEntry& entry)
{
    // With no storage service registered, the entry is dropped just as if the switch were off.
    const auto* storage = registry().tryFind<StorageService>();
    if (!storage || !storage->getBool(QStringLiteral("http_log_enabled"))) {
        return;
    }
    // A path may name a device or a patient record: it passes the log redaction like every line.
    LoggerFile::writeFile(LogRedaction::sanitizeText(QStringLiteral("%1 %2 %3 %4ms")
                                                         .arg(entry.method, entry.path, QString::number(entry.status))
                                                         .arg(entry.elapsedMs)),
                          QStringLiteral("http_"),
                          QStringLiteral("http"));
}

} // namespace

AppSm4Headers appAuthHeaders()
{
    AppSm4Headers headers;
    // Authorization is left out altogether, not sent empty, in emergency mode, without a store or
    // without a token. The two device headers are added in every case.
    if (!Global::isEmergencyMode()) {
        if (const UserStore* store = registry().tryFind<UserStore>(); store && store->hasToken()) {
            headers.append({"Authorization", "Bearer " + store->token().toUtf8()});
        }
    }
    headers.append({"X-DeviceType", getPlatformName().toUtf8()});
    headers.append({"X-DeviceName", Global::clientKey().toUtf8()});
    return headers;
}

void installAppHooks()
{
    MqttService::setPrivateKeyReader(&CertificateFileProtection::readPrivateKeyBytes);
    // The request gate asks for the same emergency mode that appAuthHeaders checks, so the two
    // change together.
    HttpUtil::setHooks(HttpHooks{
        .refuseRequests = [] { return Global::isEmergencyMode(); },
        .authHeaders = appAuthHeaders,
        .failureObserver = [](const HttpFailureNotice& notice) { HttpFailureReaction::instance().onFailure(notice); },
        .clientId = installationId,
        .requestLog = writeHttpRequestLog,
    });
    UserAPI::setHooks(UserApiHooks{
        .warn = [](const QString& text) { ToastService::warning(text); },
        .saveProfile = saveValidatedProfile,
    });
    EmergencyAuditService::setHooks(EmergencyAuditHooks{
        .isEmergencyMode = [] { return Global::isEmergencyMode(); },
        .clientKey = [] { return Global::clientKey(); },
    });
    // The exempt routes are the three that the route table registers without a guard. When a page
    // is added that opens without sign-in, look at both lists.
    SessionIdleTimeoutService::setDefaultCollaborators(SessionIdleTimeoutService::Collaborators{
        .isLoggedIn = isSignedIn,
        .currentRoute = [] { return router().currentRoute(); },
        .logout = idleLogout,
        .navigateToSignIn = toSignIn,
        .notify = [](const QString& text) { ToastService::warning(text); },
        .exemptRoutes = {AppRoutes::welcome, AppRoutes::signIn, AppRoutes::bluetoothPreview},
    });
    BleProtocolService::setHooks(BleProtocolHooks{
        .publishDeviceInfo = [](const DeviceInfoMqtt& info) { Global::publishDeviceInfo(info); },
        .publishStartEnd = [](const StartEndMqtt& startEnd) { Global::publishStartEnd(startEnd); },
        .isSimpleEdition = [] { return Global::isSimpleEdition(); },
    });
    AppUpdateStatusService::setToastSink(showUpdateToast);
    WindowsUpdateReadyReporter::setPostFrameScheduler([](std::function<void()> callback) {
        // Without a host the callback is discarded, not kept for a later frame.
        if (auto* host = Global::host()) {
            host->addPostFrameCallback(std::move(callback));
        }
    });
}

} // namespace qv
