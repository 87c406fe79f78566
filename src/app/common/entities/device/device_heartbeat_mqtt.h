#pragma once

#include "toolkit/date_time.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

namespace qv {

// A device's heartbeat (packet type 132, 33 to 35 bytes).
struct DeviceHeartbeatMqtt
{
    QString sn;
    int code = 0;        // 0 = normal
    int alarmStatus = 0; // light state in the two low bits
    int alarmReason = 0; // reason bits
    DateTime receivedAt; // local time of reception, given by the caller

    // Throws PacketError for a payload of another length than 33, 34 or 35 bytes.
    [[nodiscard]] static DeviceHeartbeatMqtt fromPayload(std::span<const std::uint8_t> payload, DateTime receivedAt);

    [[nodiscard]] bool redAlarmActive() const
    {
        return (alarmStatus & 3) == 1;
    }

    [[nodiscard]] bool yellowBlinkAlarmActive() const
    {
        return (alarmStatus & 3) == 2;
    }

    [[nodiscard]] bool yellowSteadyAlarmActive() const
    {
        return (alarmStatus & 3) == 3;
    }

    // The labels of the set reason bits in table order; without any, the light state's label.
    [[nodiscard]] QStringList alarmReasonLabels() const;

    [[nodiscard]] QString toString() const;

    friend bool operator==(const DeviceHeartbeatMqtt&, const DeviceHeartbeatMqtt&) = default;
};

} // namespace qv
