/*
 * Turns a checked Bluetooth device frame into a 40 by 16 matrix stored row by row. The frame codec
 * checks the raw bytes first, and the type then picks the path. Type 10 payloads are validated and
 * unpacked here, with one scale factor per channel range. Type 2 frames go through the default
 * parser and are then thinned from 100 rows to 40. Input that fits neither path ends in a
 * StateError, and no state is kept between frames.
 */
#include "bluetooth_ecg_preview_frame_parser.h"

#include "core/protocol/byte_order.h"
#include "core/protocol/frame_codec.h"
#include "default_ecg_preview_frame_parser.h"

#include <array>
#include <cmath>

namespace qv {

namespace {

constexpr std::array<std::uint8_t, 8> type10Header{1, 100, 5, 20, 40, 16, 1, 0};
constexpr std::size_t type10RowBytes = 40;
constexpr std::size_t channels = 16;
constexpr std::size_t groupRows = 5;

// Factor from raw count to channel value. For channels 0 to 7 the divisor is the largest signed
// 24-bit number, so raw 8388607 gives 2500. For channels 14 and 15 the raw word is unsigned, so
// 65535 gives just under 3.3.
double type10Scale(std::size_t channel)
{
    if (channel < 8) {
        return 2.5 * 1000.0 / 8388607.0;
    }
    if (channel < 11) {
        return 4.375 / 1000.0;
    }
    if (channel < 14) {
        return 0.061 / 1000.0;
    }
    return 3.3 / 65536.0;
}

} // namespace

// The length is checked first, so the header loop and the fixed offsets used in parseType10 stay
// inside the payload.
void BluetoothEcgPreviewFrameParser::validateType10Payload(std::span<const std::uint8_t> payload)
{
    if (payload.size() != type10PayloadLength) {
        throw StateError(
            QStringLiteral("Type 10 payload 长度应为 %1，实际 %2").arg(type10PayloadLength).arg(payload.size()));
    }
    for (std::size_t i = 0; i < type10Header.size(); ++i) {
        if (payload[i] != type10Header[i]) {
            throw StateError(QStringLiteral("Type 10 codec header[%1] 应为 %2，实际 %3")
                                 .arg(i)
                                 .arg(type10Header[i])
                                 .arg(payload[i]));
        }
    }
}

DisplayDataBio BluetoothEcgPreviewFrameParser::parseType10(std::span<const std::uint8_t> payload)
{
    validateType10Payload(payload);
    DisplayDataBio out;
    out.channelCount = channels;
    out.values.resize(outputRows * channels);
    double* target = out.values.data();
    for (std::size_t row = 0; row < outputRows; ++row) {
        // Rows follow the 8 header bytes: row 0 starts at 8 and row 39 at 1568, ending just before
        // the trailing fields at 1608.
        const auto bytes = payload.subspan(8 + row * type10RowBytes, type10RowBytes);
        for (std::size_t channel = 0; channel < 8; ++channel) {
            const std::size_t at = channel * 3;
            std::int32_t raw = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
            // Bit 23 is the sign of the 24-bit little-endian value: bytes FF FF FF read as
            // 16777215, and subtracting 16777216 gives -1.
            if ((raw & 0x800000) != 0) {
                raw -= 0x1000000;
            }
            *target++ = raw * type10Scale(channel);
        }
        for (std::size_t channel = 8; channel < channels; ++channel) {
            // The eight 16-bit words come after the 24 bytes of the 3-byte channels: channel 8 is
            // at 24 and channel 15 at 38, which fills the 40-byte row.
            const std::size_t at = 24 + (channel - 8) * 2;
            const auto word = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
            // Channels 8 to 13 are signed and 14 and 15 unsigned, so FF FF is -1 for the former
            // and 65535 for the latter.
            const double raw = channel < 14 ? static_cast<double>(static_cast<std::int16_t>(word)) : word;
            *target++ = raw * type10Scale(channel);
        }
    }
    const std::uint8_t position = payload[1608];
    const std::uint32_t timestamp = loadLe32(payload, 1609);
    // A position of 255 and a timestamp of all one bits are both stored as 0, so a reader of the
    // result cannot tell them from a real 0.
    out.timestampPosition = position == 255 ? 0 : position;
    out.timestamp = timestamp == 0xFFFFFFFFu ? 0 : timestamp;
    out.frameCounter = loadLe32(payload, 1613);
    return out;
}

DisplayDataBio BluetoothEcgPreviewFrameParser::compressType2(const DisplayDataBio& input)
{
    const std::size_t rows = displayRows(input);
    if (rows != DisplayDataBio::rowCount || input.channelCount != channels) {
        throw StateError(QStringLiteral("Type 2 蓝牙预览矩阵应为 %1×%2，实际 %3×%4")
                             .arg(DisplayDataBio::rowCount)
                             .arg(channels)
                             .arg(rows)
                             .arg(rows == 0 ? 0 : input.channelCount));
    }
    DisplayDataBio out;
    out.channelCount = channels;
    out.values.resize(outputRows * channels);
    out.timestamp = input.timestamp;
    out.timestampPosition = input.timestampPosition;
    out.frameCounter = input.frameCounter;
    // 100 rows make 20 groups, and each writes two output rows: group 3 reads rows 15 to 19 and
    // fills rows 6 and 7.
    for (std::size_t group = 0; group < rows / groupRows; ++group) {
        const std::size_t first = group * groupRows;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            // The candidates start at the group's first non-NaN value: a NaN first value would
            // otherwise never give way and hide the group's real extremes.
            std::size_t start = first;
            // The search stops at the group's last row, so an all-NaN group yields NaN twice.
            // Later NaN values lose both comparisons below and are passed over.
            while (start < first + groupRows - 1 && std::isnan(input.at(start, channel))) {
                ++start;
            }
            std::size_t minRow = start;
            std::size_t maxRow = start;
            for (std::size_t row = start + 1; row < first + groupRows; ++row) {
                const double v = input.at(row, channel);
                if (v < input.at(minRow, channel)) {
                    minRow = row;
                }
                if (v > input.at(maxRow, channel)) {
                    maxRow = row;
                }
            }
            // For 3, 9, 1, 4, 2 the maximum is in row 1 and the minimum in row 2, so 9 is written
            // before 1. In a flat group both rows are the same and its value is written twice.
            const std::size_t earlier = std::min(minRow, maxRow);
            const std::size_t later = std::max(minRow, maxRow);
            out.values[(2 * group) * channels + channel] = input.at(earlier, channel);
            out.values[(2 * group + 1) * channels + channel] = input.at(later, channel);
        }
    }
    return out;
}

DisplayDataBio BluetoothEcgPreviewFrameParser::parse(const EcgPreviewRawFrame& frame) const
{
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frame.bytes.constData()),
                                                     static_cast<std::size_t>(frame.bytes.size()));
    const auto deviceFrame = FrameCodec::tryParseWholeFrame(bytes);
    if (!deviceFrame) {
        throw StateError(QStringLiteral("蓝牙预览帧头、长度、CRC 或帧尾无效"));
    }
    // Bit 15 is masked off before the type is compared, so 0x8002 is handled as type 2.
    const int type = deviceFrame->type & 0x7FFF;
    if (type == 2) {
        // The default parser gets the whole raw frame, not the payload, because it works out the
        // sample offset from the full length.
        return compressType2(DefaultEcgPreviewFrameParser::instance().parse(frame));
    }
    if (type == 10) {
        return parseType10(deviceFrame->payload());
    }
    throw StateError(QStringLiteral("蓝牙预览不支持帧类型 %1").arg(type));
}

const BluetoothEcgPreviewFrameParser& BluetoothEcgPreviewFrameParser::instance()
{
    static const BluetoothEcgPreviewFrameParser parser;
    return parser;
}

} // namespace qv
