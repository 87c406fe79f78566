/*
 * Converts raw sample frames into rows of scaled doubles plus the trailer's counter and timestamp.
 * Both conversions check the frame first and then share convert(), which differs only in the
 * number of channels and the ECG reference. A refused frame throws before the output is touched,
 * so a reused value keeps its previous content.
 */
#include "display_data.h"

#include "core/protocol/byte_order.h"
#include "toolkit/exception.h"

#include <bit>

namespace qv {

namespace {

constexpr std::size_t channelsInFrame = 16;

void checkFrame(std::span<const std::uint8_t> frame, std::size_t h)
{
    const std::size_t length = frame.size();
    if (length != 6437 && length != 6439 && length != 6443) {
        throw StateError(QStringLiteral("数据帧长度错误：%1（应为 6437、6439 或 6443 字节）").arg(length));
    }
    // h is compared first because the unsigned subtraction would wrap for a larger h. A 6437-byte
    // frame allows h up to 28.
    if (h > length || length - h < sampleBlockLength) {
        throw RangeError(
            QStringLiteral("header length %1 leaves no room for the samples in a %2-byte frame").arg(h).arg(length));
    }
}

// Scale factors applied in the documented order, in doubles.
double scaleEcg(double v, double reference)
{
    // An input of 8388607 with reference 2.5 gives 2500.
    return v * reference * 1000.0 / 1.0 / 8388607.0;
}

double scaleChannel(double v, std::size_t channel)
{
    if (channel < 8) {
        return scaleEcg(v, 2.5);
    }
    if (channel < 11) {
        return v * 0.004375;
    }
    if (channel < 14) {
        return v * 0.000061;
    }
    return v * 0.00005035400390625;
}

// Nine bytes: position, timestamp and frame counter. A value with all bits set means none and
// becomes 0.
void readTrailer(std::span<const std::uint8_t> trailer, DisplayDataBio& out)
{
    const std::uint8_t position = trailer[0];
    const std::uint32_t timestamp = loadLe32(trailer, 1);
    out.timestampPosition = position == 255 ? 0 : position;
    out.timestamp = timestamp == 0xFFFFFFFFu ? 0 : timestamp;
    out.frameCounter = loadLe32(trailer, 5);
}

void convert(std::span<const std::uint8_t> frame,
             std::size_t h,
             std::size_t channelCount,
             double ecgReference,
             DisplayDataBio& out)
{
    out.channelCount = channelCount;
    out.values.resize(DisplayDataBio::rowCount * channelCount);
    const auto samples = frame.subspan(h);
    double* target = out.values.data();
    for (std::size_t row = 0; row < DisplayDataBio::rowCount; ++row) {
        // A row always spans 64 bytes, also when only 8 channels are read; the other 32 are
        // skipped.
        const auto rowBytes = samples.subspan(row * channelsInFrame * 4, channelsInFrame * 4);
        for (std::size_t channel = 0; channel < channelCount; ++channel) {
            const double v = std::bit_cast<float>(loadLe32(rowBytes, channel * 4));
            *target++ = channelCount == channelsInFrame ? scaleChannel(v, channel) : scaleEcg(v, ecgReference);
        }
    }
    // 100 rows of 16 four-byte values end at 6400.
    readTrailer(samples.subspan(6400), out);
}

} // namespace

void getDisplayData(std::span<const std::uint8_t> frame, std::size_t h, DisplayDataBio& out)
{
    checkFrame(frame, h);
    convert(frame, h, channelsInFrame, 2.5, out);
}

DisplayDataBio getDisplayData(std::span<const std::uint8_t> frame, std::size_t h)
{
    DisplayDataBio out;
    getDisplayData(frame, h, out);
    return out;
}

void getDisplayDataAFE(std::span<const std::uint8_t> frame, DisplayDataBio& out)
{
    // With 20 header bytes the shorter lengths pass this check too (6437 - 20 = 6417), so the
    // exact length is tested separately.
    checkFrame(frame, uploadFrameHeaderLength);
    // The ECG cache is built from upload sample frames only: their samples start at 20. The shorter
    // frames carry their samples elsewhere, so reading them at 20 would mix trailer into the data.
    if (frame.size() != uploadFrameLength) {
        throw StateError(QStringLiteral("数据帧长度错误：%1（ECG 缓存只接受 %2 字节的上传帧）")
                             .arg(frame.size())
                             .arg(uploadFrameLength));
    }
    convert(frame, uploadFrameHeaderLength, 8, 2.4, out);
}

DisplayDataBio getDisplayDataAFE(std::span<const std::uint8_t> frame)
{
    DisplayDataBio out;
    getDisplayDataAFE(frame, out);
    return out;
}

} // namespace qv
