/*
 * Finds where the sample block starts from the total frame length and hands the bytes to the
 * shared display decoder, after refusing valid device frames of the wrong payload size.
 */
#include "default_ecg_preview_frame_parser.h"

#include "core/protocol/frame_codec.h"

namespace qv {

// Each known length leaves 14 bytes after a 6409-byte block, for example 6437 - 14 - 6409.
std::size_t DefaultEcgPreviewFrameParser::headerOffsetFor(std::size_t length)
{
    if (length == 6437) {
        return 14;
    }
    if (length == 6439) {
        return 16;
    }
    return 20;
}

DisplayDataBio DefaultEcgPreviewFrameParser::parse(const EcgPreviewRawFrame& frame) const
{
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frame.bytes.constData()),
                                                     static_cast<std::size_t>(frame.bytes.size()));
    // Bytes that do not parse as a device frame skip this check and are decoded by length alone.
    if (const auto deviceFrame = FrameCodec::tryParseWholeFrame(bytes);
        deviceFrame && deviceFrame->payloadLen != samplePayloadLength) {
        throw StateError(QStringLiteral("预览帧 payload 长度应为 %1 字节，实际 %2")
                             .arg(samplePayloadLength)
                             .arg(deviceFrame->payloadLen));
    }
    return getDisplayData(bytes, headerOffsetFor(bytes.size()));
}

const DefaultEcgPreviewFrameParser& DefaultEcgPreviewFrameParser::instance()
{
    static const DefaultEcgPreviewFrameParser parser;
    return parser;
}

} // namespace qv
