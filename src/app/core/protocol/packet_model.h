#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// One decoded device frame. payload is a view into the received message, which owns the bytes.
struct PacketModel
{
    std::uint32_t idx = 0;
    std::uint16_t type = 0;
    std::uint16_t baseType = 0; // type without the reply bit 0x8000
    std::uint16_t ver = 0;
    std::span<const std::uint8_t> payload;

    // "PacketModel(idx=7, type=0x8084, baseType=0x0084, ver=1, payloadLen=32)"
    [[nodiscard]] QString toString() const;
};

} // namespace qv
