#pragma once

#include <array>
#include <cstdint>

// The frame magics of every device frame; every builder and decoder compares exactly these bytes.
namespace qv::comand {

inline constexpr std::array<std::uint8_t, 10> head = {0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
inline constexpr std::array<std::uint8_t, 10> tail = {0xA1, 0x92, 0x83, 0x74, 0x65, 0x56, 0x47, 0x38, 0x29, 0x1A};

} // namespace qv::comand
