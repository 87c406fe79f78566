#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv {

// The head of one live-media data chunk; every number big-endian.
struct ChunkHeader
{
    static constexpr std::size_t size = 10;
    static constexpr std::size_t maxChunkCount = 4096;

    std::uint32_t frameId = 0;
    std::uint16_t chunkIndex = 0;
    std::uint16_t chunkCount = 0;
    std::uint16_t dataLength = 0;

    // nullopt when fewer than ten bytes are given.
    [[nodiscard]] static std::optional<ChunkHeader> read(std::span<const std::uint8_t> chunk);

    [[nodiscard]] QString toString() const;
};

// The head of a frame, at the start of chunk 0's data.
struct FrameHeader
{
    static constexpr std::size_t size = 19;

    std::uint32_t frameId = 0;
    std::uint16_t frameLength = 0;
    std::uint32_t crc = 0;

    [[nodiscard]] static std::optional<FrameHeader> read(std::span<const std::uint8_t> data);
};

[[nodiscard]] inline std::uint16_t loadBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

[[nodiscard]] inline std::uint32_t loadBe32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace qv
