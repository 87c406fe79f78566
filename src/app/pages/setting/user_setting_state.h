/*
 * Holds the values the settings page shows, grouped by section, with the defaults that apply
 * before anything has loaded. It has no logic of its own: whoever sets a field must keep related
 * ones, such as a loading flag and its error text, in step. UserSettingProvisioning works on this
 * same state through the controller.
 */
#pragma once

#include "common/entities/ops/audit_records.h"
#include "common/entities/org/org_records.h"
#include "common/entities/settings/setting_records.h"
#include "pages/setting/models/local_wifi_credential.h"
#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "toolkit/observable.h"
#include "user_setting_section.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qv {

// The resolved address of the API server shown in the about section ("" while unresolved).
struct AboutServerInfo
{
    QString ip;

    // Memberwise comparison, so a field added later takes part in equality without further code.
    friend bool operator==(const AboutServerInfo&, const AboutServerInfo&) = default;
};

// The observable state of the settings page; every section view reads it and calls the controller.
struct UserSettingState
{
    // Starts on a section that visibleSectionsFor lists for privileged and other users alike.
    Observable<UserSettingSection> selectedSection{UserSettingSection::account};

    // A flag of its own, because an empty address alone cannot tell a lookup in progress from one
    // that found nothing.
    Observable<bool> aboutServerInfoLoading{false};
    Observable<AboutServerInfo> aboutServerInfo;
    Observable<bool> aboutAppSnLoading{false};
    Observable<QString> aboutAppSn;

    Observable<bool> httpLogEnabled{false};
    Observable<bool> performanceLogEnabled{false};

    // Loading and saving are tracked apart, so a view can tell which of the two is running.
    Observable<bool> autoLogoutLoading{false};
    Observable<bool> autoLogoutSaving{false};
    Observable<QString> autoLogoutError;
    Observable<AutoLogoutSettingModel> autoLogoutSetting;

    Observable<bool> passwordLifecycleLoading{false};
    Observable<bool> passwordLifecycleSaving{false};
    Observable<QString> passwordLifecycleError;
    Observable<PasswordLifecycleSettingModel> passwordLifecycleSetting;

    Observable<bool> vitalSignAlarmThresholdLoading{false};
    Observable<bool> vitalSignAlarmThresholdSaving{false};
    Observable<QString> vitalSignAlarmThresholdError;
    Observable<bool> vitalSignUseGlobalThresholds{false};
    Observable<VitalSignAlarmThresholdSettingModel> vitalSignAlarmThresholdSetting;

    // 64 bits wide, so sizes beyond 2 GiB do not overflow.
    Observable<std::int64_t> cacheSizeBytes{0};
    Observable<bool> cacheLoading{false};
    Observable<bool> cacheClearing{false};
    Observable<QString> cacheError;

    Observable<bool> firmwareDevicesLoading{false};
    Observable<QString> firmwareDevicesError;
    Observable<std::vector<DeviceModel>> firmwareDevices;
    Observable<QString> latestFirmwareVersion;
    Observable<bool> latestFirmwareLoading{false};
    Observable<QString> latestFirmwareError;
    Observable<bool> noPublishedFirmware{false};
    Observable<QString> latestFirmwareDownloadUrl;
    Observable<bool> firmwareBatchUpdating{false};
    Observable<bool> firmwareCommandSending{false};
    // These three maps start empty and are filled independently: a key found in one may be absent
    // from the others, so readers must handle a missing entry.
    Observable<std::map<QString, QString>> firmwareStatusTexts;
    Observable<std::map<QString, QString>> firmwareStatusTones;
    Observable<std::map<QString, QStringList>> firmwareDeviceLogs;

    Observable<bool> isBluetoothRefreshing{false};
    Observable<bool> isBluetoothScanning{false};
    Observable<QString> bluetoothMessage;
    Observable<std::vector<LocalWifiCredential>> bluetoothWifiOptions;
    // None stands for the manual entry. A network held here may no longer be among
    // bluetoothWifiOptions, in which case shownBluetoothWifi falls back to the manual one.
    Observable<std::optional<LocalWifiCredential>> selectedBluetoothWifi;
    // Change entries through upsertBluetoothDevice, which merges them and keeps the name order;
    // setting the list directly bypasses both.
    Observable<std::vector<BluetoothProvisioningDevice>> bluetoothDevices;

    // None until the statistics have arrived once: the counts card shows "-" rather than a number
    // nobody counted. A failed load keeps what is shown.
    Observable<std::optional<std::int64_t>> todayExceptionCount;
    Observable<std::optional<std::int64_t>> unhandledExceptionCount;
    Observable<std::optional<std::int64_t>> todayAffectedDeviceCount;

    Observable<bool> auditLoading{false};
    Observable<QString> auditError;
    Observable<QString> auditActionKey;
    Observable<QStringList> auditActionKeyOptions;
    Observable<std::vector<AuditActionKeyItemDto>> auditActionKeyItems;
    Observable<std::map<QString, QString>> auditActionNames;
    // Optional, so that no operator chosen stays distinct from any real id, zero included.
    Observable<std::optional<std::int64_t>> auditOperatorUserId;
    Observable<QString> auditOperatorUserName;
    // Starts as the word "all" rather than empty, so code that tests for an unfiltered category
    // must compare with that word.
    Observable<QString> auditCategory{QStringLiteral("all")};
    // Each date may be none without the other, so a range can be open at either end.
    Observable<std::optional<QDate>> auditStartDate;
    Observable<std::optional<QDate>> auditEndDate;
    Observable<std::int64_t> auditPageIndex{0};
    Observable<std::int64_t> auditPageSize{10};
    Observable<std::int64_t> auditTotal{0};
    Observable<std::vector<AuditLogListItemDto>> auditLogs;
};

} // namespace qv
