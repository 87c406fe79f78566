/*
 * Reduces the state of a device and of the station's message link to at most one notice for staff.
 * Heartbeat age is first graded as online, weak or offline, and DeviceStatusInput::from combines
 * that grade with the device's last report. The two resolvers then test conditions in a fixed
 * order and return at the first match: disconnected, weak network, protection mode, detached box.
 * The display variant puts firmware updates and MQTT trouble ahead of these; nullopt means there
 * is nothing to show.
 */
#include "device_connection_status.h"

#include "common/entities/device/device_info_mqtt.h"
#include "toolkit/clock.h"

#include <QStringList>

namespace qv {

namespace {

// Both limits are inclusive: a heartbeat exactly 3 s old is online, anything beyond that up to
// exactly 10 s is weak, and older ones are offline.
constexpr std::int64_t onlineMaxAgeMicros = 3'000'000;
constexpr std::int64_t weakNetworkMaxAgeMicros = 10'000'000;
// Both thresholds are strict: 24 % counts as low and 25 % does not, 76 °C counts as high and 75 °C
// does not.
constexpr std::int64_t lowBatteryBelowPercent = 25;
constexpr std::int64_t highTemperatureAboveC = 75;

// Shared by the display objects and the plain messages so that both show the same wording. Objects
// in one source file are initialised in order of definition, so these texts must stay above the
// displays built from them.
const QString disconnectedTitle = QStringLiteral("设备未连接...");
const QString weakNetworkTitle = QStringLiteral("网络不稳定...");
const QString weakNetworkDetail = QStringLiteral("心跳延迟，正在等待恢复");
const QString protectionTitle = QStringLiteral("保护模式中...");
const QString boxDetachedTitle = QStringLiteral("信号板未接入...");

const DeviceConnectionStatusDisplay deviceDisconnectedDisplay{
    DeviceConnectionStatusKind::deviceDisconnected,
    disconnectedTitle,
    QStringLiteral("等待设备重新上线"),
};
const DeviceConnectionStatusDisplay networkUnstableDisplay{
    DeviceConnectionStatusKind::networkUnstable,
    weakNetworkTitle,
    weakNetworkDetail,
};
const DeviceConnectionStatusDisplay boxDisconnectedDisplay{
    DeviceConnectionStatusKind::boxDisconnected,
    boxDetachedTitle,
    QStringLiteral("请检查信号板连接状态"),
};

// An unknown reading shows as "--" without its unit.
QString readingOrDashes(const std::optional<std::int64_t>& value, const QString& unit)
{
    return value ? QString::number(*value) + unit : QStringLiteral("--");
}

// A cause counts when the device flagged it or when its reading crosses the threshold, and both
// can apply at once: 20 % and 80 °C give "低电保护：电量 20%；高温保护：温度 80℃". A flag without a reading still
// names the cause, with "--" in place of the value.
QString buildProtectionModeDetail(const DeviceStatusInput& device)
{
    const bool isLowBattery =
        device.isProtectionByLowBattery || (device.batteryPercent && *device.batteryPercent < lowBatteryBelowPercent);
    const bool isHighTemperature =
        device.isProtectionByHighTemperature || (device.temperatureC && *device.temperatureC > highTemperatureAboveC);
    QStringList causes;
    if (isLowBattery) {
        causes << QStringLiteral("低电保护：电量 ") + readingOrDashes(device.batteryPercent, QStringLiteral("%"));
    }
    if (isHighTemperature) {
        causes << QStringLiteral("高温保护：温度 ") + readingOrDashes(device.temperatureC, QStringLiteral("℃"));
    }
    if (!causes.isEmpty()) {
        return causes.join(QStringLiteral("；"));
    }

    // No cause reported yet: show what the device measured so staff can judge for themselves.
    QStringList readings;
    if (device.batteryPercent) {
        readings << QStringLiteral("电量 ") + QString::number(*device.batteryPercent) + QStringLiteral("%");
    }
    if (device.temperatureC) {
        readings << QStringLiteral("温度 ") + QString::number(*device.temperatureC) + QStringLiteral("℃");
    }
    // With 60 % and 40 °C and no flag set, the text is "保护原因待上报：电量 60%；温度 40℃"; without readings
    // only the part before the colon remains.
    const QString pending = QStringLiteral("保护原因待上报");
    if (readings.isEmpty()) {
        return pending;
    }
    return pending + QStringLiteral("：") + readings.join(QStringLiteral("；"));
}

// Either sign is enough, so an input whose two fields disagree is treated as disconnected.
bool isDisconnected(const DeviceStatusInput& device)
{
    return !device.isDeviceConnected || device.heartbeatStatus == DeviceHeartbeatStatus::offline;
}

bool isBoxReportedDetached(const DeviceStatusInput& device)
{
    // Only an explicit false counts; an unknown attachment state raises no notice.
    return device.isBoxAttached.has_value() && !*device.isBoxAttached;
}

} // namespace

DeviceStatusInput DeviceStatusInput::from(const DeviceInfoMqtt* info, DeviceHeartbeatStatus heartbeatStatus)
{
    DeviceStatusInput input;
    input.heartbeatStatus = heartbeatStatus;
    // A weak network still counts as connected; otherwise isDisconnected would hide the
    // weak-network notice.
    input.isDeviceConnected = heartbeatStatus != DeviceHeartbeatStatus::offline;
    // Without a report only the heartbeat grade is known, so the other fields keep their defaults.
    if (info == nullptr) {
        return input;
    }
    input.batteryPercent = info->batteryPercent;
    input.temperatureC = info->temperatureC;
    // Every value other than 1 counts as detached, so once a report exists the state is no longer
    // unknown.
    input.isBoxAttached = info->boxAttached == 1;
    // Only the lowest bit decides: 1 and 3 mean protection mode, 0 and 2 do not.
    input.isProtectionMode = (info->protectionModeStatus & 1) != 0;
    input.isProtectionByLowBattery = info->protectionTriggeredByLowBattery();
    input.isProtectionByHighTemperature = info->protectionTriggeredByHighTemperature();
    return input;
}

DeviceHeartbeatStatus resolveDeviceHeartbeatAgeStatus(std::optional<DateTime> lastHeartbeat,
                                                      std::optional<DateTime> now)
{
    if (!lastHeartbeat) {
        return DeviceHeartbeatStatus::offline;
    }
    // Callers may pass their own time, for instance to grade several devices against one instant;
    // otherwise the process clock is read.
    const DateTime current = now ? *now : clock().now();
    const std::int64_t ageMicros = current.microsSinceEpoch() - lastHeartbeat->microsSinceEpoch();
    if (ageMicros <= onlineMaxAgeMicros) {
        return DeviceHeartbeatStatus::online; // includes heartbeats stamped ahead of our clock
    }
    if (ageMicros <= weakNetworkMaxAgeMicros) {
        return DeviceHeartbeatStatus::suspectWeakNetwork;
    }
    return DeviceHeartbeatStatus::offline;
}

DeviceHeartbeatStatus resolveDeviceHeartbeatStatus(std::optional<bool> isAlive,
                                                   std::optional<DateTime> lastHeartbeat,
                                                   std::optional<DateTime> now)
{
    // Comparing the optional with true also rejects an unknown state, so only an explicit true
    // lets the heartbeat's age decide.
    if (isAlive != true) {
        return DeviceHeartbeatStatus::offline;
    }
    return resolveDeviceHeartbeatAgeStatus(lastHeartbeat, now);
}

std::optional<DeviceConnectionStatusDisplay> resolveDeviceConnectionStatusDisplay(const DeviceStatusInput& device,
                                                                                  const StationLinkInput& link)
{
    // The station's own conditions come first and hide whatever the device reports. The order is
    // the priority, so moving a block changes which notice wins when several apply.
    if (link.isFirmwareUpdating) {
        const QString progress = link.firmwareProgressText.trimmed();
        return DeviceConnectionStatusDisplay{
            DeviceConnectionStatusKind::firmwareUpdating,
            QStringLiteral("固件更新中..."),
            progress.isEmpty() ? std::nullopt : std::optional(progress),
        };
    }
    // Tested before the connecting flag, so with both set the reconnecting text is shown.
    if (link.isMqttReconnecting) {
        return DeviceConnectionStatusDisplay{
            DeviceConnectionStatusKind::mqttUnavailable,
            QStringLiteral("MQTT 连接异常..."),
            QStringLiteral("正在重新连接消息服务"),
        };
    }
    if (link.isMqttConnecting) {
        return DeviceConnectionStatusDisplay{
            DeviceConnectionStatusKind::mqttUnavailable,
            QStringLiteral("MQTT 连接中..."),
            QStringLiteral("正在建立消息服务连接"),
        };
    }
    if (isDisconnected(device)) {
        return deviceDisconnectedDisplay;
    }
    if (device.heartbeatStatus == DeviceHeartbeatStatus::suspectWeakNetwork) {
        return networkUnstableDisplay;
    }
    if (device.isProtectionMode) {
        return DeviceConnectionStatusDisplay{
            DeviceConnectionStatusKind::protectionMode,
            protectionTitle,
            buildProtectionModeDetail(device),
        };
    }
    if (isBoxReportedDetached(device)) {
        return boxDisconnectedDisplay;
    }
    return std::nullopt;
}

// Device conditions only, in the same order as the display variant; keep the two in step, or
// message and display can name different problems. Weak network and protection mode add their
// detail on a second line, while disconnected and detached give the title alone.
std::optional<QString> resolveDeviceConnectionStatusMessage(const DeviceStatusInput& device)
{
    if (isDisconnected(device)) {
        return disconnectedTitle;
    }
    if (device.heartbeatStatus == DeviceHeartbeatStatus::suspectWeakNetwork) {
        return weakNetworkTitle + QLatin1Char('\n') + weakNetworkDetail;
    }
    if (device.isProtectionMode) {
        return protectionTitle + QLatin1Char('\n') + buildProtectionModeDetail(device);
    }
    if (isBoxReportedDetached(device)) {
        return boxDetachedTitle;
    }
    return std::nullopt;
}

} // namespace qv
