#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Firmware-update progress (packet type 8, at least 33 bytes): SN, free text, code in the last byte.
struct OtaProgressMqtt
{
    static constexpr std::size_t minLength = 33;

    QString sn;
    QString reportedText;
    int progressCode = 0;

    [[nodiscard]] static OtaProgressMqtt fromPayload(std::span<const std::uint8_t> payload);

    friend bool operator==(const OtaProgressMqtt&, const OtaProgressMqtt&) = default;
};

} // namespace qv
