#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// One checked device frame as a view over its bytes; nothing is copied, so the view lives only as
// long as the buffer it was made from.
struct FrameView
{
    std::span<const std::uint8_t> bytes;
    std::uint16_t ver = 0;
    std::uint16_t type = 0;
    std::uint32_t idx = 0;
    std::uint16_t payloadLen = 0;

    [[nodiscard]] std::span<const std::uint8_t> payload() const
    {
        return bytes.subspan(20, payloadLen);
    }
};

// The checksum function a frame is built and checked with (CRC32::compute).
using FrameCrcFunction = std::uint32_t (*)(std::span<const std::uint8_t> bytes, std::uint32_t seed);

// Layout: head magic (10), version (2), type (2), sequence (4), payload length N (2), payload (N),
// CRC-32 over bytes 10 to 19 + N (4), tail magic (10); numbers little-endian.
class FrameCodec
{
public:
    static constexpr std::size_t magicLength = 10;
    static constexpr std::size_t headerLength = 20;
    static constexpr std::size_t overhead = 34;
    static constexpr std::size_t minFrameLength = overhead;
    static constexpr std::size_t maxPayloadLength = 65535;
    static constexpr std::size_t maxFrameLength = maxPayloadLength + overhead;

    // Throws ArgumentError "payloadLen must be <= 65535" for a longer payload and when head or
    // tail hold fewer than 10 bytes (only their first 10 bytes are used).
    [[nodiscard]] static std::vector<std::uint8_t> buildFrame(FrameCrcFunction crc,
                                                              std::span<const std::uint8_t> head,
                                                              std::uint32_t sequence,
                                                              std::span<const std::uint8_t> payload,
                                                              std::span<const std::uint8_t> tail,
                                                              std::uint16_t type);

    // The same with CRC32::compute and the standard magics.
    [[nodiscard]] static std::vector<std::uint8_t>
    buildFrame(std::uint32_t sequence, std::span<const std::uint8_t> payload, std::uint16_t type);

    // bytes must be exactly one frame; nothing when any check fails (the version is not checked).
    [[nodiscard]] static std::optional<FrameView> tryParseWholeFrame(FrameCrcFunction crc,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::span<const std::uint8_t> head,
                                                                     std::span<const std::uint8_t> tail);

    [[nodiscard]] static std::optional<FrameView> tryParseWholeFrame(std::span<const std::uint8_t> bytes);

    // Position of the first head magic at or after from, or nothing.
    [[nodiscard]] static std::optional<std::size_t>
    findHead(std::span<const std::uint8_t> bytes, std::size_t from, std::span<const std::uint8_t> head);

    // The payload length field of a frame starting at 0; bytes must hold at least 20 bytes.
    [[nodiscard]] static std::uint16_t readPayloadLength(std::span<const std::uint8_t> bytes);
};

} // namespace qv
