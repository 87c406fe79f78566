/*
 * Ties the settings page together: it creates the page's parts, drives them from its ready and
 * close hooks, decides by the user's roles which sections open, and starts the loads a section
 * needs when it is selected. onInit has to run before the threshold code, since it finds the
 * threshold service and listens to its session counter; a change there resets the thresholds and
 * queues a reload. Roles are read from the user store at each check, so access follows the current
 * profile. Loads started by the hooks are detached and do not hold them up.
 */
#include "user_setting_controller.h"

#include "common/routers/app_routes.h"
#include "common/services/app_update_status_service.h"
#include "common/services/storage_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/user_store.h"
#include "common/utils/role_display.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/change_password_dialog.h"
#include "toolkit/detach.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"
#include "toolkit/worker_pool.h"
#include "user_setting_audit.h"
#include "user_setting_firmware.h"
#include "user_setting_provisioning.h"

#include <QHostInfo>
#include <QTimer>

#include <QCoroFuture>

#include <algorithm>

namespace qv {

namespace {

UserSettingController::Dialogs stationDialogs()
{
    UserSettingController::Dialogs dialogs;
    dialogs.confirm =
        [](QWidget* context, QString title, QString message, ConfirmDialogOptions options) -> QCoro::Task<bool> {
        // showConfirmDialog takes the message before the title, the reverse of this function's
        // order. Both are QString, so a mix-up would compile.
        co_return co_await showConfirmDialog(context, std::move(message), std::move(title), std::move(options));
    };
    dialogs.changePassword = [](QWidget* context) { detach(showChangePasswordDialog(context)); };
    dialogs.navigateToSignIn = [] { router().offAllNamed(AppRoutes::signIn); };
    return dialogs;
}

// The system resolver blocks: it runs on a worker.
QCoro::Task<QList<QHostAddress>> stationHostLookup(QString host)
{
    // A failed lookup gives an empty address list, not an exception, so callers have to treat
    // empty as unresolved.
    QFuture<QList<QHostAddress>> lookup =
        runInBackground([](const QString& name) { return QHostInfo::fromName(name).addresses(); }, host);
    co_return co_await lookup;
}

} // namespace

// The parts receive *this while it is still being built. That works for the state because it is
// declared before them and so already exists; it is also destroyed after them.
UserSettingController::UserSettingController()
    : m_firmware(std::make_unique<UserSettingFirmware>(*this))
    , m_provisioning(std::make_unique<UserSettingProvisioning>(*this))
    , m_audit(std::make_unique<UserSettingAudit>(*this))
    , m_appUpdateStatusService(&AppUpdateStatusService::ensureRegistered())
    , m_dialogs(stationDialogs())
    , m_hostLookup(stationHostLookup)
{
}

// Defined here because the header only forward-declares the parts, and unique_ptr needs their full
// types to delete them.
UserSettingController::~UserSettingController() = default;

// Replaces the whole set. A member left empty is tolerated: confirm then counts as a "no", and the
// other two do nothing.
void UserSettingController::setDialogs(Dialogs dialogs)
{
    m_dialogs = std::move(dialogs);
}

void UserSettingController::setHostLookup(HostLookup lookup)
{
    m_hostLookup = std::move(lookup);
}

void UserSettingController::onInit()
{
    m_thresholdService = &VitalSignAlarmThresholdService::ensureRegistered();
    // The callback captures `this`; onClose cancels the subscription.
    m_thresholdSessionWorker =
        m_thresholdService->sessionCounter.listen([this](const quint64&) { onThresholdSessionChanged(); });
}

void UserSettingController::onThresholdSessionChanged()
{
    // Makes threshold loads already running outdated, so an answer for the previous session cannot
    // overwrite the defaults set below.
    ++thresholdLoadGeneration;
    globalThresholdSetting.reset();
    state.vitalSignUseGlobalThresholds.set(false);
    state.vitalSignAlarmThresholdSaving.set(false);
    state.vitalSignAlarmThresholdSetting.set(VitalSignAlarmThresholdService::builtInDefault());
    vitalSignThresholdReasonController.set(QString());
    state.vitalSignAlarmThresholdLoading.set(false);
    // Remembered so that only the last of several quick changes reloads: if the counter goes to 4
    // and then 5, the first timer finds 5 instead of 4 and does nothing.
    const quint64 counter = m_thresholdService->sessionCounter.get();
    // After the current event: a saved profile clears the session before it marks the user signed in.
    QTimer::singleShot(0, this, [this, counter] { detach(reloadThresholdsIfSignedIn(counter)); });
}

QCoro::Task<> UserSettingController::reloadThresholdsIfSignedIn(quint64 sessionCounter)
{
    // Checked when the timer fires, not when it was set, since the page may have closed or the
    // user signed out in between.
    const UserStore* store = userStore();
    if (isClosed() || m_thresholdService->sessionCounter.get() != sessionCounter || store == nullptr
        || !store->isLogin.get() || store->isLoggingOut()) {
        co_return;
    }
    co_await loadVitalSignAlarmThresholdSetting();
}

void UserSettingController::onReady()
{
    loadAppVersion();
    // Without a storage service the two switches keep the values they have in the state.
    if (auto* storage = registry().tryFind<StorageService>()) {
        state.httpLogEnabled.set(storage->getBool(QStringLiteral("http_log_enabled")));
        state.performanceLogEnabled.set(storage->getBool(QStringLiteral("performance_log_enabled")));
    }
    detach(refreshCacheUsage());
    // What follows is for administrators; the version, log switches and cache size above are for
    // everyone.
    if (!canAccessPrivilegedSettings()) {
        return;
    }
    detach(onGetErrorLogs());
    detach(m_audit->refreshAuditPanel());
    m_firmware->onReady();
}

void UserSettingController::onClose()
{
    // Outdates running threshold loads, so they do not write their results after the page has
    // closed.
    ++thresholdLoadGeneration;
    m_thresholdSessionWorker.cancel();
    m_firmware->onClose();
    m_provisioning->onClose();
    m_audit->onClose();
}

void UserSettingController::onResume()
{
    if (state.selectedSection.get() == UserSettingSection::system) {
        detach(refreshCacheUsage());
    }
}

// Null when no store is registered; roles() then returns an empty list, which denies privileged
// access.
UserStore* UserSettingController::userStore() const
{
    return registry().tryFind<UserStore>();
}

QStringList UserSettingController::roles() const
{
    const UserStore* store = userStore();
    return store ? store->profile.get().roles : QStringList();
}

bool UserSettingController::canAccessPrivilegedSettings() const
{
    // Exact membership: a role spelled otherwise is no administrator.
    const QStringList held = roles();
    return held.contains(superAdminRole) || held.contains(adminRole);
}

std::vector<UserSettingSection> UserSettingController::visibleSections() const
{
    return visibleSectionsFor(canAccessPrivilegedSettings());
}

bool UserSettingController::canAccessSection(UserSettingSection section) const
{
    const auto sections = visibleSections();
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

// Leaves selectedSection as it is: if the roles change while a privileged section is selected, the
// account section shows, and the selection counts again once access returns.
UserSettingSection UserSettingController::shownSection() const
{
    const UserSettingSection selected = state.selectedSection.get();
    return canAccessSection(selected) ? selected : UserSettingSection::account;
}

void UserSettingController::selectSection(UserSettingSection section)
{
    if (!canAccessSection(section)) {
        state.selectedSection.set(UserSettingSection::account);
        return;
    }
    state.selectedSection.set(section);
    switch (section) {
    case UserSettingSection::firmware:
        // Devices and audit rows load on selection only while their list is empty, so returning to
        // a filled section keeps what it shows. The system and about sections refresh at each
        // selection.
        if (state.firmwareDevices.get().empty()) {
            detach(m_firmware->loadFirmwareDevices());
        }
        break;
    case UserSettingSection::audit:
        if (state.auditLogs.get().empty()) {
            detach(m_audit->refreshAuditPanel());
        }
        break;
    case UserSettingSection::system:
        detach(refreshCacheUsage());
        break;
    case UserSettingSection::about:
        loadAppVersion();
        detach(checkLatestAppVersion(true));
        detach(ignoreFailure(refreshAboutServerInfo()));
        break;
    default:
        break;
    }
}

QCoro::Task<bool>
UserSettingController::confirm(QWidget* context, QString title, QString message, ConfirmDialogOptions options)
{
    if (!m_dialogs.confirm) {
        co_return false;
    }
    co_return co_await m_dialogs.confirm(context, std::move(title), std::move(message), std::move(options));
}

QCoro::Task<> UserSettingController::logout(QWidget* context)
{
    if (context == nullptr) {
        co_return;
    }
    // Signing out may destroy this controller while the coroutine waits, so members are reached
    // only through this check afterwards.
    const QPointer<UserSettingController> self(this);
    const bool confirmed = co_await confirm(context,
                                            QStringLiteral("退出登录"),
                                            QStringLiteral("退出后将清除本地会话信息，是否继续？"),
                                            {.confirmText = QStringLiteral("退出")});
    if (!confirmed) {
        co_return;
    }
    if (auto* store = registry().tryFind<UserStore>()) {
        co_await store->onLogout(true);
    }
    // With the controller gone, the station's own navigation still brings the user to the sign-in
    // page. The function is a copy, so it stays valid even if navigating destroys the controller.
    const auto navigate = self ? m_dialogs.navigateToSignIn : stationDialogs().navigateToSignIn;
    if (navigate) {
        navigate();
    }
}

void UserSettingController::changePassword(QWidget* context)
{
    if (context != nullptr && m_dialogs.changePassword) {
        m_dialogs.changePassword(context);
    }
}

QCoro::Task<> UserSettingController::refreshAuditAfterSave()
{
    // With another section selected nothing is reloaded, and audit rows already held stay as they
    // are.
    if (state.selectedSection.get() == UserSettingSection::audit) {
        co_await m_audit->refreshAuditPanel();
    }
}

} // namespace qv
