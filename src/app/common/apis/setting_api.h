#pragma once

#include "common/entities/settings/setting_records.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace qv {

// The system settings the server holds for all stations, and the MQTT and live-media server
// configuration. A failure of the HTTP client reaches the caller of every operation; what a reply
// that is not a success gives is said per operation.
class SettingAPI
{
public:
    SettingAPI() = delete;

    // Silent; the built-in default for a reply that is not a success.
    static QCoro::Task<AutoLogoutSettingModel> getAutoLogoutSetting();
    // Fails with the reply's message, else "保存失败".
    static QCoro::Task<AutoLogoutSettingModel> updateAutoLogoutSetting(std::int64_t timeoutMinutes, QString reason);

    // Silent; the built-in default for a reply that is not a success.
    static QCoro::Task<PasswordLifecycleSettingModel> getPasswordLifecycleSetting();
    static QCoro::Task<PasswordLifecycleSettingModel>
    updatePasswordLifecycleSetting(std::int64_t passwordExpireDays,
                                   std::int64_t passwordExpireWarningDays,
                                   std::int64_t inactiveDisableDays,
                                   std::int64_t passwordHistoryCount,
                                   QString reason);

    // The global limits (ward 0) or one ward's; refuses child-product limits and another ward's.
    static QCoro::Task<VitalSignAlarmThresholdSettingModel>
    getVitalSignAlarmThresholdSetting(std::int64_t wardId = 0, bool silentErrorToast = false);
    // Silent; the limits of the ward the device belongs to.
    static QCoro::Task<VitalSignAlarmThresholdSettingModel> getDeviceVitalSignAlarmThresholdSetting(QString sn);
    static QCoro::Task<VitalSignAlarmThresholdSettingModel>
    updateVitalSignAlarmThresholdSetting(std::int64_t wardId,
                                         bool useGlobalThresholds,
                                         std::int64_t heartRateLower,
                                         std::int64_t heartRateUpper,
                                         std::int64_t respirationRateLower,
                                         std::int64_t respirationRateUpper,
                                         QString reason);

    // The reply unchanged: "data" holds "mqtturl", "mqttport", "livekiturl" and "livekitport".
    static QCoro::Task<nlohmann::ordered_json> getLivekitMqtt(bool silentErrorToast = false);
};

} // namespace qv
