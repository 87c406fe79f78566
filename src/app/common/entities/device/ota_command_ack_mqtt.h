#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Acknowledgement of the firmware-update command (type 74 with the reply bit, at least 33 bytes).
struct OtaCommandAckMqtt
{
    static constexpr std::size_t minLength = 33;

    QString sn;
    int ackCode = 0;

    [[nodiscard]] static OtaCommandAckMqtt fromPayload(std::span<const std::uint8_t> payload);

    friend bool operator==(const OtaCommandAckMqtt&, const OtaCommandAckMqtt&) = default;
};

} // namespace qv
