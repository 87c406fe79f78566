#pragma once

#include "common/entities/ops/audit_records.h"
#include "common/entities/settings/setting_records.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "system_setting_history.h"
#include "toolkit/controller.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"
#include "user_setting_section.h"
#include "user_setting_state.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

class AppUpdateStatusService;
class UserSettingAudit;
class UserSettingFirmware;
class UserSettingProvisioning;
class UserStore;
class VitalSignAlarmThresholdService;

// The text behind one input of a settings form; the form's field and the controller share it.
using TextFieldController = Observable<QString>;

// The settings page's one controller: the state every section reads, the life cycle, the role
// rule and the operations of the account, system, logs and about sections. The firmware,
// provisioning and audit sections live in parts of their own that this controller owns.
class UserSettingController : public Controller
{
    Q_OBJECT

public:
    // What the controller asks of the window: a yes/no question, the change-password dialog and
    // the move to the sign-in page. The defaults are the station's own dialogs and router.
    struct Dialogs
    {
        std::function<QCoro::Task<bool>(QWidget* context, QString title, QString message, ConfirmDialogOptions options)>
            confirm;
        std::function<void(QWidget* context)> changePassword;
        std::function<void()> navigateToSignIn;
    };

    // Address lookup of a host name; the station's resolver by default.
    using HostLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

    UserSettingController();
    ~UserSettingController() override;

    void setDialogs(Dialogs dialogs);
    void setHostLookup(HostLookup lookup);

    void onInit() override;
    void onReady() override;
    void onClose() override;
    void onResume();

    UserSettingState state;

    // Text fields of the forms.
    TextFieldController autoLogoutMinutesController;
    TextFieldController autoLogoutReasonController;
    TextFieldController passwordExpireDaysController;
    TextFieldController passwordExpireWarningDaysController;
    TextFieldController inactiveDisableDaysController;
    TextFieldController passwordHistoryCountController;
    TextFieldController passwordLifecycleReasonController;
    TextFieldController heartRateLowerController;
    TextFieldController heartRateUpperController;
    TextFieldController respirationRateLowerController;
    TextFieldController respirationRateUpperController;
    TextFieldController vitalSignThresholdReasonController;

    // Bumped by every threshold load and every session change: an older load drops its result.
    std::uint64_t thresholdLoadGeneration = 0;
    // The global (ward 0) limits loaded beside a ward's.
    std::optional<VitalSignAlarmThresholdSettingModel> globalThresholdSetting;

    [[nodiscard]] UserSettingFirmware& firmware() const
    {
        return *m_firmware;
    }

    [[nodiscard]] UserSettingProvisioning& provisioning() const
    {
        return *m_provisioning;
    }

    [[nodiscard]] UserSettingAudit& audit() const
    {
        return *m_audit;
    }

    [[nodiscard]] AppUpdateStatusService& appUpdateStatusService() const
    {
        return *m_appUpdateStatusService;
    }

    // Roles and sections ----------------------------------------------------------------------
    [[nodiscard]] bool canAccessPrivilegedSettings() const;
    [[nodiscard]] std::vector<UserSettingSection> visibleSections() const;
    [[nodiscard]] bool canAccessSection(UserSettingSection section) const;
    // The section to show: the selected one when accessible, else the account section.
    [[nodiscard]] UserSettingSection shownSection() const;
    void selectSection(UserSettingSection section);

    // Account ---------------------------------------------------------------------------------
    QCoro::Task<> logout(QWidget* context);
    void changePassword(QWidget* context);

    // Ready hook parts, local switches, cache and version ------------------------------------
    QCoro::Task<> setPerformanceLogEnabled(bool value);
    QCoro::Task<> setHttpLogEnabled(bool value);
    QCoro::Task<> refreshCacheUsage();
    QCoro::Task<> clearCache(QWidget* context);
    void loadAppVersion();
    QCoro::Task<> checkLatestAppVersion(bool silent = false);
    QCoro::Task<> confirmAndDownloadAppUpdate(QWidget* context);
    QCoro::Task<> startDownloadedAppUpdate();
    [[nodiscard]] static QString
    appUpdateConfirmMessage(const QString& currentVersion, const QString& latestVersion, const QString& releaseNotes);

    // Exception counts ------------------------------------------------------------------------
    QCoro::Task<> onGetErrorLogs();
    // The exception statistics dialog; the counts are loaded again once it has closed.
    QCoro::Task<> showExceptionDailyDialog(QWidget* context,
                                           std::optional<int> initialHandleStatusFilter = std::nullopt);
    QCoro::Task<> openDeviceAbnormalLogs(QWidget* context);

    // About -----------------------------------------------------------------------------------
    QCoro::Task<> refreshAboutAppSn(bool force = false);
    QCoro::Task<> refreshAboutServerInfo(bool force = false);
    [[nodiscard]] static QString normalizeEndpointHost(const QString& text);
    QCoro::Task<QString> resolveEndpointIp(QString host);
    // Every address the resolver gives for the name.
    QCoro::Task<QList<QHostAddress>> lookupHost(QString host);
    [[nodiscard]] static QString currentApiBaseUrl();

    // Server-held settings --------------------------------------------------------------------
    [[nodiscard]] bool isWardThresholdSetting() const;
    [[nodiscard]] std::int64_t thresholdSettingWardId() const;
    [[nodiscard]] QString thresholdSettingWardName() const;
    [[nodiscard]] bool canEditVitalSignAlarmThresholdSetting() const;
    [[nodiscard]] std::int64_t minConfigurableHeartRateLower() const;
    [[nodiscard]] std::int64_t maxConfigurableHeartRateLower() const;
    // The inputs of the auto-logout and password cards: privileged and editable by the server.
    [[nodiscard]] bool canEditAutoLogoutSetting() const;
    [[nodiscard]] bool canEditPasswordLifecycleSetting() const;

    QCoro::Task<> loadVitalSignAlarmThresholdSetting();
    QCoro::Task<> loadAutoLogoutSetting();
    QCoro::Task<> loadPasswordLifecycleSetting();
    void syncVitalSignAlarmThresholdControllers(const VitalSignAlarmThresholdSettingModel& setting);
    void setVitalSignAlarmThresholdFields(const VitalSignAlarmThresholdSettingModel& setting);
    void setVitalSignUseGlobalThresholds(std::optional<bool> value);

    QCoro::Task<> saveAutoLogoutSetting();
    QCoro::Task<> savePasswordLifecycleSetting();
    QCoro::Task<> saveVitalSignAlarmThresholdSetting();

    QCoro::Task<AuditLogQueryResultDto> loadAutoLogoutHistory(std::int64_t pageIndex = 0, std::int64_t pageSize = 10);
    QCoro::Task<AuditLogQueryResultDto> loadPasswordLifecycleHistory(std::int64_t pageIndex = 0,
                                                                     std::int64_t pageSize = 10);
    QCoro::Task<AuditLogQueryResultDto> loadVitalSignAlarmThresholdHistory(std::int64_t pageIndex = 0,
                                                                           std::int64_t pageSize = 10);
    // Fails when the search fails, so the history dialog can tell a failure from no changes.
    QCoro::Task<AuditLogQueryResultDto>
    loadSystemSettingHistory(QString actionKey, std::int64_t pageIndex, std::int64_t pageSize, QString resourceId);

private:
    [[nodiscard]] UserStore* userStore() const;
    [[nodiscard]] QStringList roles() const;
    [[nodiscard]] bool isThresholdLoadCurrent(std::uint64_t generation, quint64 sessionCounter) const;
    void onThresholdSessionChanged();
    QCoro::Task<> reloadThresholdsIfSignedIn(quint64 sessionCounter);
    QCoro::Task<> refreshAuditAfterSave();
    QCoro::Task<bool> confirm(QWidget* context, QString title, QString message, ConfirmDialogOptions options);
    QCoro::Task<> measureCacheUsage();

    std::unique_ptr<UserSettingFirmware> m_firmware;
    std::unique_ptr<UserSettingProvisioning> m_provisioning;
    std::unique_ptr<UserSettingAudit> m_audit;
    AppUpdateStatusService* m_appUpdateStatusService = nullptr;
    VitalSignAlarmThresholdService* m_thresholdService = nullptr;
    Subscription m_thresholdSessionWorker;
    Dialogs m_dialogs;
    HostLookup m_hostLookup;
    // Only the latest measurement of the cache may show: one still running when the cache is
    // cleared counted the files the clearing removed.
    std::uint64_t m_cacheMeasureGeneration = 0;
};

// A setting's allowed range as its hint and its range warning write it: "min-max".
[[nodiscard]] inline QString settingRangeText(std::int64_t min, std::int64_t max)
{
    return QString::number(min) + QLatin1Char('-') + QString::number(max);
}

} // namespace qv
