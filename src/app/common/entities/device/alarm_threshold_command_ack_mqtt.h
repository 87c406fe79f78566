#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Acknowledgement of the alarm-threshold command (reply 0x804B, exactly 33 bytes).
struct AlarmThresholdCommandAckMqtt
{
    static constexpr std::size_t length = 33;

    QString sn;
    int status = 0;

    // Throws PacketError for another length or an empty SN.
    [[nodiscard]] static AlarmThresholdCommandAckMqtt fromPayload(std::span<const std::uint8_t> payload);

    [[nodiscard]] QString statusText() const;

    friend bool operator==(const AlarmThresholdCommandAckMqtt&, const AlarmThresholdCommandAckMqtt&) = default;
};

} // namespace qv
