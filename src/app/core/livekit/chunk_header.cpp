/*
 * Decodes the fixed heads of a media chunk and of a frame from big-endian bytes, giving nullopt
 * when too few are there.
 */
#include "chunk_header.h"

namespace qv {

std::optional<ChunkHeader> ChunkHeader::read(std::span<const std::uint8_t> chunk)
{
    if (chunk.size() < size) {
        return std::nullopt;
    }
    const std::uint8_t* p = chunk.data();
    return ChunkHeader{loadBe32(p), loadBe16(p + 4), loadBe16(p + 6), loadBe16(p + 8)};
}

QString ChunkHeader::toString() const
{
    return QStringLiteral("ChunkHeader(fid=%1, idx=%2/%3, len=%4)")
        .arg(frameId)
        .arg(chunkIndex)
        .arg(chunkCount)
        .arg(dataLength);
}

std::optional<FrameHeader> FrameHeader::read(std::span<const std::uint8_t> data)
{
    if (data.size() < size) {
        return std::nullopt;
    }
    const std::uint8_t* p = data.data();
    // Bytes 4 to 12 are passed over; the CRC takes bytes 15 to 18, the last of the 19.
    return FrameHeader{loadBe32(p), loadBe16(p + 13), loadBe32(p + 15)};
}

} // namespace qv
