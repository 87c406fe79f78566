#pragma once

#include "core/display_data/display_data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv {

// Length of one upload sample frame of a raw ECG file: 20-byte header, 6409-byte payload, CRC and
// tail magic. Every reader of raw ECG files (the time-bounds scan and the cache builder) uses it.
inline constexpr std::size_t kFrameLen = uploadFrameLength;
// Where the tail magic of such a frame starts.
inline constexpr std::size_t kFrameTailOffset = kFrameLen - 10;
inline constexpr double replaySampleRate = 500.0;
inline constexpr double replaySecondsPerPacket = 0.2;
// A package-index jump above this fails a cache build: no sane recording loses that much.
inline constexpr std::int64_t maxPackageIndexGap = 30000;

// Whether pattern stands in bytes at index; false for a negative index or a pattern that would run
// past the end.
[[nodiscard]] bool
matchAt(std::span<const std::uint8_t> bytes, std::int64_t index, std::span<const std::uint8_t> pattern);

// Head magic at 0, tail magic at 6433, type 2 and payload length 6409; nothing else.
[[nodiscard]] bool isUploadSampleFrameEnvelope(std::span<const std::uint8_t> frame);

// The time anchor of a frame, read from its own trailer: timestamp index (255 reads as 0) and the
// signed timestamp (-1 reads as 0).
struct RawFrameAnchor
{
    int timestampIndex = 0;
    std::int64_t timestamp = 0;

    [[nodiscard]] bool isAnchor() const
    {
        return timestamp > 0 && timestampIndex > 0;
    }

    // Unix seconds of the frame's first sample.
    [[nodiscard]] double packetStartTs() const
    {
        return static_cast<double>(timestamp) - (timestampIndex - 1) / replaySampleRate;
    }
};

[[nodiscard]] RawFrameAnchor readRawFrameAnchor(std::span<const std::uint8_t> frame);

// A frame counts when it is exactly kFrameLen bytes with the envelope above, converts, and its
// package index equals its sequence number. The CRC is not tested. out receives the conversion.
[[nodiscard]] bool tryParseRawFrame(std::span<const std::uint8_t> bytes, DisplayDataBio& out);
[[nodiscard]] std::optional<DisplayDataBio> tryParseRawFrame(std::span<const std::uint8_t> bytes);

struct RawEcgTimeBounds
{
    double startTs = 0;
    double endTs = 0;
    std::int64_t processedPackets = 0;
    std::int64_t firstAnchorFrameIndex = -1;
    std::int64_t lastAnchorFrameIndex = -1;
};

// Reads a raw file's time span frame by frame with the cache builder's own rules, so a cache can be
// checked against (and its meta recovered from) this scan: a repeated or backward package index is
// refused, a jump is taken only with a good CRC and pads the missing packets, times count the packets
// taken from frames. processedPackets counts taken and padded packets, as the cache file does.
class RawEcgTimeBoundsScan
{
public:
    // frameIndex: the frame's position in the file, counting every frame.
    void addFrame(std::span<const std::uint8_t> frame, std::int64_t frameIndex);

    [[nodiscard]] std::optional<RawEcgTimeBounds> result() const;

    [[nodiscard]] std::int64_t processedPackets() const
    {
        return m_validPackets + m_paddedPackets;
    }

    [[nodiscard]] std::int64_t droppedFrames() const
    {
        return m_droppedFrames;
    }

    [[nodiscard]] std::int64_t firstAnchorFrameIndex() const
    {
        return m_firstAnchorFrameIndex;
    }

    [[nodiscard]] std::int64_t lastAnchorFrameIndex() const
    {
        return m_lastAnchorFrameIndex;
    }

    [[nodiscard]] std::optional<double> startTs() const
    {
        return m_startTs;
    }

    // A gap the builder would refuse: no cache can exist for this file.
    [[nodiscard]] bool hasAbnormalGap() const
    {
        return m_hasAbnormalGap;
    }

private:
    std::int64_t m_validPackets = 0;
    std::int64_t m_paddedPackets = 0;
    std::int64_t m_droppedFrames = 0;
    std::optional<std::uint32_t> m_lastPackageIndex;
    std::optional<double> m_startTs;
    double m_lastAnchorTs = 0;
    std::int64_t m_lastAnchorValidPackets = 0;
    std::int64_t m_firstAnchorFrameIndex = -1;
    std::int64_t m_lastAnchorFrameIndex = -1;
    bool m_hasAbnormalGap = false;
};

// The scan over a whole file held in memory; nothing for a length that is not a positive multiple of
// kFrameLen.
[[nodiscard]] std::optional<RawEcgTimeBounds> scanRawEcgTimeBounds(std::span<const std::uint8_t> bytes);

} // namespace qv
