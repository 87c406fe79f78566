#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Answer to the preview, impedance and recording commands (types 67 to 71, exactly 33 bytes).
struct StartEndMqtt
{
    static constexpr std::size_t length = 33;

    QString sn;
    int code = 0; // 0 = success, else the device's reason for refusing
    int type = 0; // 0 from the parser; the caller sets the packet type without the reply bit

    [[nodiscard]] static StartEndMqtt fromPayload(std::span<const std::uint8_t> payload);

    friend bool operator==(const StartEndMqtt&, const StartEndMqtt&) = default;
};

} // namespace qv
