/*
 * Turns a recording of upload frames into a cache of filtered float32 packets, with optional
 * per-channel pieces. A file whose length is a whole number of frames is read in large blocks; at
 * the first wrong envelope, or at once if the length does not fit, a search for frame heads takes
 * over. Both routes feed processUploadFrame(), which drops bad or repeated frames, fills gaps in
 * the package index with zero packets, notes timestamps and writes the filtered packet. Frames
 * must come in file order, because filter baselines, the last index and packet counts carry over
 * from one to the next.
 */
#include "afe8_cache_builder.h"

#include "common/utils/unit_share.h"
#include "core/display_data/display_data.h"
#include "core/filter/dc_baseline_filter_manager.h"
#include "core/protocol/byte_order.h"
#include "core/protocol/comand.h"
#include "core/protocol/frame_codec.h"
#include "replay_raw_frame.h"
#include "toolkit/exception.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace qv {

static_assert(std::endian::native == std::endian::little, "cache files are written as the host's float32");

namespace {

constexpr std::size_t samplesPerPacket = 100;
// 100 samples of 8 channels at 4 bytes each make the 3200-byte packet; one channel's share of it
// is 400 bytes.
constexpr std::size_t afePacketSize = 3200;
constexpr std::size_t channelPacketSize = 400;
constexpr std::size_t scannerReadBytes = 524288;
constexpr std::size_t zeroChunkPackets = 128;
constexpr std::size_t packageIndexOffset = 6425;
constexpr auto progressInterval = std::chrono::milliseconds(149);

// The eight channels' DC baseline filters side by side. One channel's updates wait for each other
// (each needs the baseline the one before left), the eight channels' updates of one sample do not,
// so running them together lets them overlap. Every channel's values are exactly its own
// DcBaselineFilter's: the same operations on the same values in the same order.
class SideBySideBaselines
{
public:
    explicit SideBySideBaselines(double alpha)
        : m_alpha(alpha)
    {
    }

    [[nodiscard]] bool allStarted() const
    {
        return m_allStarted;
    }

    // Until every channel has seen its first finite sample: one channel's block at a time.
    void processChannel(std::size_t c, std::span<const float> input, std::span<float> output)
    {
        // The first finite sample becomes the baseline, so its output is zero. Gaps before it give
        // NaN and start nothing.
        std::size_t i = 0;
        for (; !m_started[c] && i < input.size(); ++i) {
            const double x = input[i];
            if (!std::isfinite(x)) {
                output[i] = gap;
                continue;
            }
            m_baseline[c] = x;
            m_started[c] = true;
            output[i] = static_cast<float>(-(x - x));
        }
        double baseline = m_baseline[c];
        for (; i < input.size(); ++i) {
            const double x = input[i];
            // A gap leaves the baseline as it was, so the next finite sample goes on from the
            // value before the gap.
            if (!std::isfinite(x)) {
                output[i] = gap;
                continue;
            }
            // The output is the sample's distance from the updated baseline with its sign turned:
            // with a baseline of 100, an alpha of 0.01 and a sample of 110, the baseline becomes
            // 100.1 and the output -9.9.
            baseline += (x - baseline) * m_alpha;
            output[i] = static_cast<float>(-(x - baseline));
        }
        m_baseline[c] = baseline;
        m_allStarted = std::all_of(m_started.begin(), m_started.end(), [](bool started) { return started; });
    }

    // One sample of all eight channels, once every channel has started.
    void processSample(const double* values, float* output)
    {
        for (std::size_t c = 0; c < 8; ++c) {
            // Narrowed to float first, because the block route stores its input as float; without
            // this the two routes could round differently.
            const double x = static_cast<float>(values[c]);
            const double updated = m_baseline[c] + (x - m_baseline[c]) * m_alpha;
            const bool finite = std::isfinite(x);
            output[c] = finite ? static_cast<float>(-(x - updated)) : gap;
            m_baseline[c] = finite ? updated : m_baseline[c];
        }
    }

private:
    static constexpr float gap = std::numeric_limits<float>::quiet_NaN();

    double m_alpha;
    std::array<double, 8> m_baseline{};
    std::array<bool, 8> m_started{};
    bool m_allStarted = false;
};

} // namespace

std::vector<int> afe8ChannelList(const std::optional<std::vector<std::int64_t>>& requested)
{
    // No list and an empty list both mean all eight channels. Otherwise order and duplicates are
    // kept and values outside 0..7 are dropped: {3, 9, 3} gives {3, 3}, and {9} gives an empty
    // list, not all eight.
    if (!requested || requested->empty()) {
        return {0, 1, 2, 3, 4, 5, 6, 7};
    }
    std::vector<int> channels;
    for (const std::int64_t c : *requested) {
        if (c >= 0 && c <= 7) {
            channels.push_back(static_cast<int>(c));
        }
    }
    return channels;
}

struct Afe8CacheBuilder::Impl
{
    std::int64_t fileIndex;
    int fs;
    std::vector<int> channels;
    // Reader, outputs and port are borrowed and must outlive the builder.
    Afe8ByteReader& reader;
    Afe8ByteWriter& afeOut;
    std::vector<Afe8ByteWriter*> fragmentOuts;
    Afe8WorkerPort& port;

    AfeFrameIssueStats stats;
    std::int64_t processedPackets = 0;
    std::optional<std::uint32_t> lastPackageIndex;
    std::optional<double> fileStartTs;
    std::optional<double> lastAnchorTs;
    // The value of stats.validPackets when the last anchor was seen, not yet counting the anchor's
    // own packet.
    std::optional<std::int64_t> lastAnchorValidPackets;
    // At a rate of 500 a packet lasts 0.2 seconds.
    double secondsPerPacket;
    std::int64_t frameIndex = -1;
    std::int64_t totalFrames = 0;
    std::int64_t fileLength = 0;
    std::chrono::steady_clock::time_point progressSince;

    // Grows into the fast path's block buffer of up to 80 frames.
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kFrameLen);
    std::vector<std::uint8_t> afePacket = std::vector<std::uint8_t>(afePacketSize);
    std::vector<std::uint8_t> zeros = std::vector<std::uint8_t>(afePacketSize * zeroChunkPackets);
    std::vector<std::uint8_t> scanBuffer;
    std::vector<std::vector<std::uint8_t>> channelPackets;
    std::array<std::array<float, samplesPerPacket>, 8> inputBlocks{};
    std::array<std::array<float, samplesPerPacket>, 8> outputBlocks{};
    SideBySideBaselines filters{createEcgDcBaselineFilterManager().filter(0)->alpha()};
    DisplayDataBio data;

    Impl(std::int64_t index,
         int rate,
         std::vector<int> channelList,
         Afe8ByteReader& in,
         Afe8ByteWriter& afe,
         std::vector<Afe8ByteWriter*> fragments,
         Afe8WorkerPort& workerPort)
        : fileIndex(index)
        , fs(rate)
        , channels(std::move(channelList))
        , reader(in)
        , afeOut(afe)
        , fragmentOuts(std::move(fragments))
        , port(workerPort)
        , secondsPerPacket(100.0 / rate)
        , channelPackets(channels.size(), std::vector<std::uint8_t>(channelPacketSize))
    {
    }

    void checkStop() const
    {
        // Thrown rather than returned, so that it leaves run() from any depth; the worker then
        // ends without a message.
        if (port.stopRequested()) {
            throw Stopped{};
        }
    }

    std::size_t readFully(std::uint8_t* into, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            checkStop();
            const std::size_t got = reader.read(into + done, size - done);
            if (got == 0) {
                break;
            }
            done += got;
        }
        return done;
    }

    Afe8WorkerMessage progressMessage(double p01) const
    {
        Afe8WorkerMessage message;
        message.type = Afe8WorkerMessage::Type::Progress;
        message.fileIndex = fileIndex;
        message.p01 = p01;
        message.processedPackets = processedPackets;
        message.stats = stats;
        message.fileStartTs = fileStartTs;
        return message;
    }

    void sendBuildProgress(double p01, bool force = false)
    {
        const auto now = std::chrono::steady_clock::now();
        // The interval is counted from the last message sent here, or from the beginning of run();
        // a skipped message is not kept for later.
        if (!force && now - progressSince <= progressInterval) {
            return;
        }
        const double clamped = clamp01(p01);
        port.send(progressMessage(clamped));
        progressSince = now;
    }

    void observeTimestampAnchor(const RawFrameAnchor& anchor)
    {
        // A timestamp or index of zero or less is treated as a frame without an anchor.
        if (anchor.timestamp <= 0 || anchor.timestampIndex <= 0) {
            return;
        }
        // timestampIndex counts from 1, so this is the time of the packet's first sample:
        // timestamp 1000 with index 51 at a rate of 500 gives 1000 - 50 / 500 = 999.9. If five
        // packets were written before the first anchor, the file start becomes 999.9 - 5 * 0.2 =
        // 998.9.
        const double t = static_cast<double>(anchor.timestamp) - (anchor.timestampIndex - 1) / static_cast<double>(fs);
        if (!fileStartTs) {
            // Zero packets written for frames lost before the first anchor sit in the cache ahead of
            // it too, so the start counts them: the cache's first sample lies at startTs.
            fileStartTs = t - static_cast<double>(processedPackets) * secondsPerPacket;
        }
        lastAnchorTs = t;
        lastAnchorValidPackets = stats.validPackets;
    }

    std::optional<double> resolveDataEndTs() const
    {
        if (!lastAnchorTs || !lastAnchorValidPackets) {
            return std::nullopt;
        }
        // The anchor's own packet counts, as it was written after the note was taken: an anchor of
        // 999.9 at 10 valid packets, with 15 at the end, gives 999.9 + 5 * 0.2 = 1000.9. Zero
        // packets are not counted here.
        return *lastAnchorTs + static_cast<double>(stats.validPackets - *lastAnchorValidPackets) * secondsPerPacket;
    }

    void writeAfePacket()
    {
        // Both branches fill the packet with the same values. The block route is needed until each
        // channel has a baseline, since processSample() assumes one.
        if (filters.allStarted() && data.channelCount == 8) {
            // Sample by sample, straight from the converted rows into the packet's rows.
            std::array<float, 8> row{};
            for (std::size_t s = 0; s < samplesPerPacket; ++s) {
                filters.processSample(data.values.data() + 8 * s, row.data());
                std::memcpy(afePacket.data() + 32 * s, row.data(), 32);
                for (std::size_t k = 0; k < channels.size(); ++k) {
                    std::memcpy(channelPackets[k].data() + 4 * s, &row[static_cast<std::size_t>(channels[k])], 4);
                }
            }
        } else {
            for (std::size_t c = 0; c < 8; ++c) {
                for (std::size_t s = 0; s < samplesPerPacket; ++s) {
                    inputBlocks[c][s] = static_cast<float>(data.at(s, c));
                }
                filters.processChannel(c, inputBlocks[c], outputBlocks[c]);
            }
            for (std::size_t s = 0; s < samplesPerPacket; ++s) {
                for (std::size_t c = 0; c < 8; ++c) {
                    // Sample s of channel c sits at 32 * s + 4 * c, so sample 2 of channel 3
                    // begins at byte 76.
                    std::memcpy(afePacket.data() + 32 * s + 4 * c, &outputBlocks[c][s], 4);
                }
                for (std::size_t k = 0; k < channels.size(); ++k) {
                    std::memcpy(
                        channelPackets[k].data() + 4 * s, &outputBlocks[static_cast<std::size_t>(channels[k])][s], 4);
                }
            }
        }
        afeOut.write(afePacket.data(), afePacket.size());
        // Pieces are filled for each listed channel but written only where there is an output;
        // output k takes channels[k], so there must not be more outputs than channels.
        for (std::size_t k = 0; k < fragmentOuts.size(); ++k) {
            fragmentOuts[k]->write(channelPackets[k].data(), channelPackets[k].size());
        }
        ++processedPackets;
        ++stats.validPackets;
    }

    void writeZeroPackets(std::int64_t count)
    {
        while (count > 0) {
            // 300 packets go out as 128, 128 and 44. They count as processed and padded but not as
            // valid, and the filters do not see them.
            const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, zeroChunkPackets));
            afeOut.write(zeros.data(), chunk * afePacketSize);
            for (Afe8ByteWriter* out : fragmentOuts) {
                out->write(zeros.data(), chunk * channelPacketSize);
            }
            processedPackets += static_cast<std::int64_t>(chunk);
            stats.paddedPackets += static_cast<std::int64_t>(chunk);
            count -= static_cast<std::int64_t>(chunk);
        }
    }

    bool processUploadFrame(std::span<const std::uint8_t> bytes, std::int64_t index, double p01)
    {
        frameIndex = index;
        try {
            getDisplayDataAFE(bytes, data);
        } catch (const std::exception&) {
            ++stats.droppedFrames;
            return false;
        }
        if (data.values.size() != samplesPerPacket * data.channelCount || data.channelCount != 8) {
            ++stats.droppedFrames;
            return false;
        }
        const std::uint32_t current = loadLe32(bytes, packageIndexOffset);
        if (lastPackageIndex) {
            const std::uint32_t previous = *lastPackageIndex;
            // A repeated or lower index would put a packet out of order; the frame is dropped and
            // the index to compare with stays as it was.
            if (current <= previous) {
                ++stats.droppedFrames;
                return false;
            }
            if (current > previous + 1ull) {
                // A jump is believed only if the whole frame parses, since a damaged index would
                // otherwise put false padding into the cache.
                if (!FrameCodec::tryParseWholeFrame(bytes)) {
                    ++stats.droppedFrames;
                    return false;
                }
                // Previous 10 and current 14 give 3 lost packets.
                const std::int64_t gap = static_cast<std::int64_t>(current) - previous - 1;
                if (gap > maxPackageIndexGap) {
                    throw StateError(QStringLiteral("Abnormal ECG packageIndex gap: previous=%1 current=%2 gap=%3 "
                                                    "max=%4 fileIndex=%5 frameIndex=%6")
                                         .arg(previous)
                                         .arg(current)
                                         .arg(gap)
                                         .arg(maxPackageIndexGap)
                                         .arg(fileIndex)
                                         .arg(index));
                }
                writeZeroPackets(gap);
            }
        }
        // The order matters: the zeros above are already counted when the file start is worked out
        // from the anchor, and the anchor is noted before the frame's own packet is counted.
        observeTimestampAnchor(readRawFrameAnchor(bytes));
        writeAfePacket();
        lastPackageIndex = current;
        sendBuildProgress(p01);
        return true;
    }

    void runResyncScanner(std::int64_t startOffsetBytes, std::int64_t startFrameIndex)
    {
        stats.usedResyncScanner = true;
        // Pending bytes stay at the front of the buffer and each read lands right behind them, so a
        // frame that straddles two reads is seen whole without copying the read.
        scanBuffer.resize(scannerReadBytes + kFrameLen);
        std::size_t pending = 0;
        std::int64_t frameNumber = startFrameIndex;
        std::int64_t offset = startOffsetBytes;
        const std::span<const std::uint8_t> head(comand::head);
        const std::span<const std::uint8_t> tail(comand::tail);
        while (true) {
            checkStop();
            // `pending` stays below one frame, so a full read still fits behind it in the buffer.
            const std::size_t got = reader.read(scanBuffer.data() + pending, scannerReadBytes);
            if (got == 0) {
                break;
            }
            offset += static_cast<std::int64_t>(got);
            const std::span<const std::uint8_t> whole(scanBuffer.data(), pending + got);
            std::size_t at = 0;
            pending = 0;
            while (true) {
                const std::span<const std::uint8_t> view = whole.subspan(at);
                if (view.empty()) {
                    break;
                }
                std::int64_t h = -1;
                if (view.size() >= head.size()) {
                    const auto found = std::search(view.begin(), view.end(), head.begin(), head.end());
                    if (found != view.end()) {
                        h = found - view.begin();
                    }
                }
                if (h < 0) {
                    // Up to 9 bytes are kept, as they may be the beginning of a head that the next
                    // read completes. Of 1000 bytes without a head, 991 are skipped.
                    const std::size_t keep = std::min<std::size_t>(9, view.size());
                    stats.skippedBytes += static_cast<std::int64_t>(view.size() - keep);
                    at += view.size() - keep;
                    pending = keep;
                    break;
                }
                if (h > 0) {
                    stats.skippedBytes += h;
                    at += static_cast<std::size_t>(h);
                    continue;
                }
                if (view.size() < uploadFrameHeaderLength) {
                    pending = view.size();
                    break;
                }
                if (loadLe16(view, 12) == uploadSampleFrameType && loadLe16(view, 18) == sampleBlockLength) {
                    if (view.size() < kFrameLen) {
                        pending = view.size();
                        break;
                    }
                    if (matchAt(view, static_cast<std::int64_t>(kFrameTailOffset), tail)) {
                        checkStop();
                        const double p01 =
                            fileLength == 0 ? 1.0 : static_cast<double>(offset) / static_cast<double>(fileLength);
                        // The frame is passed over whole even if processUploadFrame() drops it,
                        // because its envelope was right; the drop is counted there.
                        processUploadFrame(view.first(kFrameLen), frameNumber, p01);
                        ++frameNumber;
                        at += kFrameLen;
                        continue;
                    }
                }
                // A head without a matching frame behind it: moving on by one byte lets the search
                // find a true head inside these bytes.
                ++stats.droppedFrames;
                ++stats.skippedBytes;
                ++stats.resyncCount;
                at += 1;
            }
            if (pending > 0) {
                std::memmove(scanBuffer.data(), scanBuffer.data() + at, pending);
            }
        }
        if (pending > 0) {
            stats.skippedBytes += static_cast<std::int64_t>(pending);
            const std::span<const std::uint8_t> rest(scanBuffer.data(), pending);
            // The leftover counts as a lost frame only if it is at least a header long or has a
            // head in it; other remains are just skipped bytes.
            if (pending >= uploadFrameHeaderLength
                || std::search(rest.begin(), rest.end(), head.begin(), head.end()) != rest.end()) {
                ++stats.droppedFrames;
            }
        }
    }

    void runFixedFrameFastPath()
    {
        // Whole frames are read many at a time: one read per frame costs more than the conversion.
        constexpr std::int64_t framesPerBlock = 80;
        std::vector<std::uint8_t>& block = frame;
        for (std::int64_t first = 0; first < totalFrames;) {
            checkStop();
            // 200 frames are read as 80, 80 and 40.
            const std::int64_t wanted = std::min(framesPerBlock, totalFrames - first);
            block.resize(static_cast<std::size_t>(wanted) * kFrameLen);
            const std::size_t got = readFully(block.data(), block.size());
            const auto whole = static_cast<std::int64_t>(got / kFrameLen);
            for (std::int64_t k = 0; k < whole; ++k) {
                checkStop();
                const std::int64_t i = first + k;
                const auto bytes =
                    std::span<const std::uint8_t>(block).subspan(static_cast<std::size_t>(k) * kFrameLen, kFrameLen);
                if (!isUploadSampleFrameEnvelope(bytes)) {
                    const std::int64_t offset = i * static_cast<std::int64_t>(kFrameLen);
                    // The reader already stands behind the whole block, so it goes back to the bad
                    // frame; the scanner then takes the rest of the file, with filters and
                    // counters going on. Entry 5 of the second block, for example, is frame 85.
                    reader.seek(offset);
                    runResyncScanner(offset, i);
                    return;
                }
                processUploadFrame(bytes, i, static_cast<double>(i + 1) / static_cast<double>(totalFrames));
            }
            if (whole < wanted) {
                stats.skippedBytes += static_cast<std::int64_t>(got % kFrameLen);
                return; // the file ended early
            }
            first += whole;
        }
    }

    Outcome run()
    {
        fileLength = reader.length();
        progressSince = std::chrono::steady_clock::now();
        // An empty file also fits: it has no frames, so no start time comes out and the worker
        // reports a missing anchor.
        if (fileLength % static_cast<std::int64_t>(kFrameLen) == 0) {
            totalFrames = fileLength / static_cast<std::int64_t>(kFrameLen);
            // Reads from where the reader stands, which must be the beginning of the file; only
            // the other branch seeks there.
            runFixedFrameFastPath();
        } else {
            totalFrames = 0;
            reader.seek(0);
            runResyncScanner(0, 0);
        }
        // Sent without the interval check, so that the last progress is 1 however recent the one
        // before.
        port.send(progressMessage(1.0));
        return {fileStartTs, resolveDataEndTs(), processedPackets, stats};
    }
};

Afe8CacheBuilder::Afe8CacheBuilder(std::int64_t fileIndex,
                                   int fs,
                                   std::vector<int> channels,
                                   Afe8ByteReader& reader,
                                   Afe8ByteWriter& afeOut,
                                   std::vector<Afe8ByteWriter*> fragmentOuts,
                                   Afe8WorkerPort& port)
    : m_impl(std::make_unique<Impl>(fileIndex, fs, std::move(channels), reader, afeOut, std::move(fragmentOuts), port))
{
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
Afe8CacheBuilder::~Afe8CacheBuilder() = default;

Afe8CacheBuilder::Outcome Afe8CacheBuilder::run()
{
    return m_impl->run();
}

std::int64_t Afe8CacheBuilder::frameIndex() const
{
    // Stays readable after run() has thrown, which is when the worker needs it for its error text;
    // it is -1 until the first frame is processed.
    return m_impl->frameIndex;
}

} // namespace qv
