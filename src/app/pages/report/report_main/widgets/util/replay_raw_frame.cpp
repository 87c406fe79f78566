/*
 * Recognises raw ECG upload frames, converts them on request and works out the time span of a
 * recording without converting its samples. matchAt and isUploadSampleFrameEnvelope are the shared
 * gate that both tryParseRawFrame and the scan pass a frame through. scanRawEcgTimeBounds cuts a
 * whole file into fixed-length frames and feeds them in file order to addFrame, whose counters and
 * anchor fields result() turns into start and end times. Order matters, because each frame is
 * judged against the package index of the last one taken.
 */
#include "replay_raw_frame.h"

#include "core/protocol/byte_order.h"
#include "core/protocol/comand.h"
#include "core/protocol/frame_codec.h"

#include <exception>

namespace qv {

namespace {

// The payload opens with 6400 bytes of samples; behind them the trailer holds the timestamp index
// at +0, the timestamp at +1 and the package index at +5, 9 bytes that complete the 6409.
constexpr std::size_t trailerOffset = uploadFrameHeaderLength + 6400;

} // namespace

bool matchAt(std::span<const std::uint8_t> bytes, std::int64_t index, std::span<const std::uint8_t> pattern)
{
    if (index < 0) {
        return false;
    }
    const auto start = static_cast<std::uint64_t>(index);
    // Testing start first keeps the unsigned subtraction from wrapping when the index lies past
    // the end.
    if (start > bytes.size() || bytes.size() - start < pattern.size()) {
        return false;
    }
    return std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
}

bool isUploadSampleFrameEnvelope(std::span<const std::uint8_t> frame)
{
    // The length test must come first, since the loads behind it read fixed offsets. A longer span
    // passes too, so callers that need exactly one frame compare the length themselves.
    return frame.size() >= kFrameLen && matchAt(frame, 0, comand::head)
           && matchAt(frame, kFrameTailOffset, comand::tail) && loadLe16(frame, 12) == uploadSampleFrameType
           && loadLe16(frame, 18) == sampleBlockLength;
}

RawFrameAnchor readRawFrameAnchor(std::span<const std::uint8_t> frame)
{
    RawFrameAnchor anchor;
    // Five bytes cover the timestamp index and the timestamp. A shorter frame returns zeros, for
    // which isAnchor() is false.
    if (frame.size() < trailerOffset + 5) {
        return anchor;
    }
    const std::uint8_t position = frame[trailerOffset];
    anchor.timestampIndex = position == 255 ? 0 : position;
    const auto timestamp = static_cast<std::int32_t>(loadLe32(frame, trailerOffset + 1));
    anchor.timestamp = timestamp == -1 ? 0 : timestamp;
    return anchor;
}

bool tryParseRawFrame(std::span<const std::uint8_t> bytes, DisplayDataBio& out)
{
    if (bytes.size() != kFrameLen || !isUploadSampleFrameEnvelope(bytes)) {
        return false;
    }
    try {
        getDisplayData(bytes, uploadFrameHeaderLength, out);
    } catch (const std::exception&) {
        return false; // a frame that does not convert is simply not a packet
    }
    // By now out has been overwritten, so its content counts only when this returns true.
    return out.frameCounter == loadLe32(bytes, 14);
}

std::optional<DisplayDataBio> tryParseRawFrame(std::span<const std::uint8_t> bytes)
{
    DisplayDataBio out;
    if (!tryParseRawFrame(bytes, out)) {
        return std::nullopt;
    }
    return out;
}

void RawEcgTimeBoundsScan::addFrame(std::span<const std::uint8_t> frame, std::int64_t frameIndex)
{
    // The conversion of a whole-length frame at offset 20 cannot fail, so the scan checks only what
    // acceptance needs (envelope, index against sequence) and never converts the samples.
    if (m_hasAbnormalGap || frame.size() != kFrameLen || !isUploadSampleFrameEnvelope(frame)
        || loadLe32(frame, trailerOffset + 5) != loadLe32(frame, 14)) {
        // Once an abnormal gap is found, later frames all end here and only raise this count.
        ++m_droppedFrames;
        return;
    }
    const std::uint32_t current = loadLe32(frame, trailerOffset + 5);
    if (m_lastPackageIndex) {
        const std::uint32_t previous = *m_lastPackageIndex;
        if (current <= previous) {
            ++m_droppedFrames;
            return;
        }
        if (current > previous + 1ull) {
            if (!FrameCodec::tryParseWholeFrame(frame)) {
                ++m_droppedFrames;
                return;
            }
            // Index 14 after 10 gives a gap of 3, the packets 11 to 13.
            const std::int64_t gap = static_cast<std::int64_t>(current) - previous - 1;
            if (gap > maxPackageIndexGap) {
                m_hasAbnormalGap = true;
                return;
            }
            m_paddedPackets += gap;
        }
    }
    const RawFrameAnchor anchor = readRawFrameAnchor(frame);
    if (anchor.isAnchor()) {
        const double t = anchor.packetStartTs();
        // m_validPackets does not include this frame yet. With 3 packets taken and 2 padded before
        // an anchor at 1000 s, the start is 1000 - 5 * 0.2 = 999 s.
        if (!m_startTs) {
            // Packets padded for frames lost before the first anchor lie ahead of it in the cache,
            // so they count: startTs is the time of the cache's first sample.
            m_startTs = t - static_cast<double>(processedPackets()) * replaySecondsPerPacket;
            m_firstAnchorFrameIndex = frameIndex;
        }
        m_lastAnchorTs = t;
        // Stored before the increment below, so result() adds this frame's own 0.2 s: if the
        // anchor is the last packet taken, the end lies 0.2 s after it.
        m_lastAnchorValidPackets = m_validPackets;
        m_lastAnchorFrameIndex = frameIndex;
    }
    m_lastPackageIndex = current;
    ++m_validPackets;
}

std::optional<RawEcgTimeBounds> RawEcgTimeBoundsScan::result() const
{
    if (!m_startTs || m_validPackets <= 0 || m_hasAbnormalGap) {
        return std::nullopt;
    }
    return RawEcgTimeBounds{
        *m_startTs,
        m_lastAnchorTs + static_cast<double>(m_validPackets - m_lastAnchorValidPackets) * replaySecondsPerPacket,
        processedPackets(),
        m_firstAnchorFrameIndex,
        m_lastAnchorFrameIndex};
}

std::optional<RawEcgTimeBounds> scanRawEcgTimeBounds(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kFrameLen || bytes.size() % kFrameLen != 0) {
        return std::nullopt;
    }
    RawEcgTimeBoundsScan scan;
    const std::size_t frames = bytes.size() / kFrameLen;
    for (std::size_t i = 0; i < frames; ++i) {
        scan.addFrame(bytes.subspan(i * kFrameLen, kFrameLen), static_cast<std::int64_t>(i));
    }
    return scan.result();
}

} // namespace qv
