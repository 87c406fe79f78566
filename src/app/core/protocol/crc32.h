#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qv {

// CRC-32/ISO-HDLC (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
class CRC32
{
public:
    // seed 0 gives the standard value; a previous result as seed continues that checksum.
    [[nodiscard]] static std::uint32_t compute(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0);

    // The 256-entry byte table, built once on first use.
    [[nodiscard]] static const std::array<std::uint32_t, 256>& table();
};

} // namespace qv
