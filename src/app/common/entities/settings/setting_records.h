#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

// The server-held system settings, each with its own allowed range, and the pure half of the
// settings operations: request bodies and the reading of replies. Numbers are read forgivingly
// (number or numeric text, whole part); flags are true only for the JSON value true.
//
// A reply whose limits contradict themselves (a minimum above its maximum, a lower alarm limit above
// the upper one, no room left for the password warning below the expiry) is refused like a reply
// that is not a success: it would otherwise flag every value or be pushed to the devices.
namespace qv {

struct AutoLogoutSettingModel
{
    std::int64_t timeoutMinutes = 30;
    std::int64_t minMinutes = 5;
    std::int64_t maxMinutes = 90;
    bool canEdit = false;
    // Only a record read from a success reply; the built-in default is not the server's setting.
    bool loadedFromServer = false;
    // The default given for a refused reply: the reply's message (else "服务端未返回设置").
    QString refusalMessage;

    // nullopt when the reply's minimum lies above its maximum.
    [[nodiscard]] static std::optional<AutoLogoutSettingModel> fromMap(const nlohmann::ordered_json& data);

    // The read operation's result: the record of a success reply, else the built-in default.
    [[nodiscard]] static AutoLogoutSettingModel fromReply(const nlohmann::ordered_json& reply);

    // The save operation's result; throws Exception with the reply's message (else "保存失败")
    // when the reply is not a success, and "保存失败" when its limits are refused.
    [[nodiscard]] static AutoLogoutSettingModel fromUpdateReply(const nlohmann::ordered_json& reply);

    // {"timeoutMinutes", "reason"}, sent as given.
    [[nodiscard]] static nlohmann::ordered_json updateBody(std::int64_t timeoutMinutes, const QString& reason);
    friend bool operator==(const AutoLogoutSettingModel&, const AutoLogoutSettingModel&) = default;
};

struct PasswordLifecycleSettingModel
{
    std::int64_t passwordExpireDays = 90;
    std::int64_t minPasswordExpireDays = 1;
    std::int64_t maxPasswordExpireDays = 3650;
    std::int64_t passwordExpireWarningDays = 14;
    std::int64_t minPasswordExpireWarningDays = 0;
    std::int64_t maxPasswordExpireWarningDays = 365;
    std::int64_t inactiveDisableDays = 60;
    std::int64_t minInactiveDisableDays = 1;
    std::int64_t maxInactiveDisableDays = 3650;
    std::int64_t passwordHistoryCount = 3;
    std::int64_t minPasswordHistoryCount = 0;
    std::int64_t maxPasswordHistoryCount = 24;
    bool canEdit = false;
    // Only a record read from a success reply; the built-in default is not the server's setting.
    bool loadedFromServer = false;
    // The default given for a refused reply: the reply's message (else "服务端未返回设置").
    QString refusalMessage;

    // nullopt when a minimum lies above its maximum, or the warning must be lowered below the
    // expiry but its minimum leaves no room for it.
    [[nodiscard]] static std::optional<PasswordLifecycleSettingModel> fromMap(const nlohmann::ordered_json& data);
    [[nodiscard]] static PasswordLifecycleSettingModel fromReply(const nlohmann::ordered_json& reply);
    [[nodiscard]] static PasswordLifecycleSettingModel fromUpdateReply(const nlohmann::ordered_json& reply);

    [[nodiscard]] static nlohmann::ordered_json updateBody(std::int64_t passwordExpireDays,
                                                           std::int64_t passwordExpireWarningDays,
                                                           std::int64_t inactiveDisableDays,
                                                           std::int64_t passwordHistoryCount,
                                                           const QString& reason);
    friend bool operator==(const PasswordLifecycleSettingModel&, const PasswordLifecycleSettingModel&) = default;
};

// Heart-rate and respiration alarm limits of the global setting (ward 0) or of one ward. The
// defaults are the built-in record held before any limits are known; it flags no value.
struct VitalSignAlarmThresholdSettingModel
{
    std::int64_t heartRateLower = 60;
    std::int64_t minHeartRateLower = 30;
    std::int64_t maxHeartRateLower = 100;
    std::int64_t defaultHeartRateLower = 60;
    std::int64_t heartRateUpper = 100;
    std::int64_t minHeartRateUpper = 100;
    std::int64_t maxHeartRateUpper = 200;
    std::int64_t defaultHeartRateUpper = 100;
    std::int64_t respirationRateLower = 12;
    std::int64_t minRespirationRateLower = 8;
    std::int64_t maxRespirationRateLower = 12;
    std::int64_t defaultRespirationRateLower = 12;
    std::int64_t respirationRateUpper = 20;
    std::int64_t minRespirationRateUpper = 20;
    std::int64_t maxRespirationRateUpper = 30;
    std::int64_t defaultRespirationRateUpper = 20;
    bool canEdit = false;
    std::int64_t wardId = 0;   // 0: the global limits
    bool korlithChild = false; // limits of the child product: the operations refuse them
    bool loadedFromServer = false;
    bool useGlobalThresholds = false;

    // loadedFromServer is true. nullopt when a minimum lies above its maximum or a lower limit
    // above its upper limit.
    [[nodiscard]] static std::optional<VitalSignAlarmThresholdSettingModel> fromMap(const nlohmann::ordered_json& data);

    // A valid value (above 1) outside [lower, upper]; never while not loaded from the server.
    [[nodiscard]] bool isHeartRateOutOfRange(std::optional<std::int64_t> value) const;
    [[nodiscard]] bool isRespirationRateOutOfRange(std::optional<std::int64_t> value) const;

    // The global or one ward's limits (wardId 0 = global). Throws Exception with the reply's
    // message (else "加载科室报警阈值失败") for a reply that is not a success or whose limits are
    // refused; StateError for child-product limits and for another ward than the one asked for.
    [[nodiscard]] static VitalSignAlarmThresholdSettingModel fromWardReply(const nlohmann::ordered_json& reply,
                                                                           std::int64_t wardId);

    // A device's limits: throws StateError "无法确认设备所属科室阈值" for a reply that is not a
    // success or whose limits are refused, for child-product limits, and "设备没有有效的科室阈值"
    // when they belong to no ward.
    [[nodiscard]] static VitalSignAlarmThresholdSettingModel fromDeviceReply(const nlohmann::ordered_json& reply);

    // The save's result: as fromWardReply with "保存失败" and "服务端返回的科室不匹配".
    [[nodiscard]] static VitalSignAlarmThresholdSettingModel fromUpdateReply(const nlohmann::ordered_json& reply,
                                                                             std::int64_t wardId);

    // "useGlobalThresholds" only for a ward above 0, then the four limits and the reason.
    [[nodiscard]] static nlohmann::ordered_json updateBody(std::int64_t wardId,
                                                           bool useGlobalThresholds,
                                                           std::int64_t heartRateLower,
                                                           std::int64_t heartRateUpper,
                                                           std::int64_t respirationRateLower,
                                                           std::int64_t respirationRateUpper,
                                                           const QString& reason);

    // Path of one device's limits below the API base, the SN encoded as a URI component.
    [[nodiscard]] static QString devicePath(const QString& sn);
    friend bool operator==(const VitalSignAlarmThresholdSettingModel&,
                           const VitalSignAlarmThresholdSettingModel&) = default;
};

namespace settingreply {

// "code" is the number 0 or the text "0".
[[nodiscard]] bool isSuccess(const nlohmann::ordered_json& reply);

// The first of "message", "Message", "msg" that is not null, as trimmed text; fallback when empty.
[[nodiscard]] QString message(const nlohmann::ordered_json& reply, const QString& fallback);

} // namespace settingreply

} // namespace qv
