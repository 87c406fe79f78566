#pragma once

#include "toolkit/date_time.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

struct DeviceInfoMqtt;

enum class DeviceHeartbeatStatus
{
    online,
    suspectWeakNetwork,
    offline,
};

// Declared in the panel's order of priority.
enum class DeviceConnectionStatusKind
{
    firmwareUpdating,
    mqttUnavailable,
    deviceDisconnected,
    networkUnstable,
    protectionMode,
    boxDisconnected,
};

// What covers a device card or live preview while the device cannot show measurements.
struct DeviceConnectionStatusDisplay
{
    DeviceConnectionStatusKind kind;
    QString title;
    std::optional<QString> detail;

    friend bool operator==(const DeviceConnectionStatusDisplay&, const DeviceConnectionStatusDisplay&) = default;
};

// The device's own part of the status decision.
struct DeviceStatusInput
{
    std::optional<std::int64_t> batteryPercent;
    // Absent when the device has not described itself; only a reported false covers the card.
    std::optional<bool> isBoxAttached;
    DeviceHeartbeatStatus heartbeatStatus = DeviceHeartbeatStatus::offline;
    bool isDeviceConnected = false;
    bool isProtectionMode = false;
    bool isProtectionByHighTemperature = false;
    bool isProtectionByLowBattery = false;
    std::optional<std::int64_t> temperatureC;

    // The inputs as the screens derive them: values from the device information (absent or false
    // without it), connected unless the heartbeat status is offline.
    [[nodiscard]] static DeviceStatusInput from(const DeviceInfoMqtt* info, DeviceHeartbeatStatus heartbeatStatus);
};

// The station's side: a firmware campaign on the device and the state of the MQTT link.
struct StationLinkInput
{
    bool isFirmwareUpdating = false;
    QString firmwareProgressText;
    bool isMqttConnecting = false;
    bool isMqttReconnecting = false;
};

// Up to 3 s online (also a heartbeat stamped ahead of the clock), up to 10 s weak network, older
// or none offline. Without `now` the process clock is read.
[[nodiscard]] DeviceHeartbeatStatus resolveDeviceHeartbeatAgeStatus(std::optional<DateTime> lastHeartbeat,
                                                                    std::optional<DateTime> now = std::nullopt);

// Offline unless the alive flag is set, whatever the heartbeat's age.
[[nodiscard]] DeviceHeartbeatStatus resolveDeviceHeartbeatStatus(std::optional<bool> isAlive,
                                                                 std::optional<DateTime> lastHeartbeat,
                                                                 std::optional<DateTime> now = std::nullopt);

// The panel over a device card, or none when the measurements can be shown.
[[nodiscard]] std::optional<DeviceConnectionStatusDisplay>
resolveDeviceConnectionStatusDisplay(const DeviceStatusInput& device, const StationLinkInput& link = {});

// The one-line message over a live preview (which has no firmware or MQTT case), or none.
[[nodiscard]] std::optional<QString> resolveDeviceConnectionStatusMessage(const DeviceStatusInput& device);

} // namespace qv
