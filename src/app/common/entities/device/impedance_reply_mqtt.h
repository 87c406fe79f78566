#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <span>

namespace qv {

// Electrode impedances in ohms, channels 1 to 8 (packet types 7 and 129, exactly 64 bytes).
struct ImpedanceReplyMqtt
{
    static constexpr std::size_t length = 64;

    QString sn;
    std::array<double, 8> impedances{};

    [[nodiscard]] static ImpedanceReplyMqtt fromPayload(std::span<const std::uint8_t> payload);

    friend bool operator==(const ImpedanceReplyMqtt&, const ImpedanceReplyMqtt&) = default;
};

} // namespace qv
