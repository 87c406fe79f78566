/*
 * Writes a device frame into one buffer and checks received bytes against the same layout, so the
 * two directions have to change together. The overloads without a checksum argument pass
 * CRC32::compute and the comand magics to the full versions. No state is kept: the sequence number
 * comes from the caller, and a parsed view points into the caller's bytes. A caller with a longer
 * message locates and cuts out a frame with findHead and readPayloadLength first, because
 * tryParseWholeFrame takes exactly one frame.
 */
#include "frame_codec.h"

#include "byte_order.h"
#include "comand.h"
#include "crc32.h"
#include "toolkit/argument_error.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// The builder copies magicLength bytes from each magic without looking at its size, so a shorter
// span would be read past its end.
void requireMagic(std::span<const std::uint8_t> magic)
{
    if (magic.size() < FrameCodec::magicLength) {
        throw ArgumentError(QStringLiteral("head and tail must hold at least 10 bytes"));
    }
}

} // namespace

std::vector<std::uint8_t> FrameCodec::buildFrame(FrameCrcFunction crc,
                                                 std::span<const std::uint8_t> head,
                                                 std::uint32_t sequence,
                                                 std::span<const std::uint8_t> payload,
                                                 std::span<const std::uint8_t> tail,
                                                 std::uint16_t type)
{
    // Has to come before the length is narrowed to 16 bits: a payload of 65536 bytes would be
    // announced as 0.
    if (payload.size() > maxPayloadLength) {
        throw ArgumentError(QStringLiteral("payloadLen must be <= 65535"));
    }
    requireMagic(head);
    requireMagic(tail);
    const std::size_t n = payload.size();
    std::vector<std::uint8_t> frame(n + overhead);
    std::uint8_t* p = frame.data();
    std::memcpy(p, head.data(), magicLength);
    storeLe16(frame, 10, 1);
    storeLe16(frame, 12, type);
    storeLe32(frame, 14, sequence);
    storeLe16(frame, 18, static_cast<std::uint16_t>(n));
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) {
        std::memcpy(p + headerLength, payload.data(), n);
    }
    // Runs once header and payload are in place, as it covers both. With n = 32 it covers bytes 10
    // to 51, the CRC goes to 52 and the tail to 56, which makes 66 bytes.
    storeLe32(frame, headerLength + n, crc(std::span(frame).subspan(magicLength, 10 + n), 0));
    std::memcpy(p + headerLength + n + 4, tail.data(), magicLength);
    return frame;
}

std::vector<std::uint8_t>
FrameCodec::buildFrame(std::uint32_t sequence, std::span<const std::uint8_t> payload, std::uint16_t type)
{
    return buildFrame(&CRC32::compute, comand::head, sequence, payload, comand::tail, type);
}

std::optional<FrameView> FrameCodec::tryParseWholeFrame(FrameCrcFunction crc,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::span<const std::uint8_t> head,
                                                        std::span<const std::uint8_t> tail)
{
    if (head.size() < magicLength || tail.size() < magicLength) {
        return std::nullopt;
    }
    // The size test stands first, so the comparison and the loads at fixed offsets below stay
    // inside the span.
    if (bytes.size() < minFrameLength || std::memcmp(bytes.data(), head.data(), magicLength) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data();
    FrameView view;
    view.ver = loadLe16(bytes, 10);
    view.type = loadLe16(bytes, 12);
    view.idx = loadLe32(bytes, 14);
    view.payloadLen = loadLe16(bytes, 18);
    const std::size_t n = view.payloadLen;
    // Surplus bytes are refused as well as missing ones; equality also keeps the tail and CRC
    // offsets derived from n in bounds.
    if (bytes.size() != n + overhead) {
        return std::nullopt;
    }
    if (std::memcmp(p + n + 24, tail.data(), magicLength) != 0) {
        return std::nullopt;
    }
    if (loadLe32(bytes, headerLength + n) != crc(bytes.subspan(magicLength, 10 + n), 0)) {
        return std::nullopt;
    }
    view.bytes = bytes;
    return view;
}

std::optional<FrameView> FrameCodec::tryParseWholeFrame(std::span<const std::uint8_t> bytes)
{
    return tryParseWholeFrame(&CRC32::compute, bytes, comand::head, comand::tail);
}

std::optional<std::size_t>
FrameCodec::findHead(std::span<const std::uint8_t> bytes, std::size_t from, std::span<const std::uint8_t> head)
{
    // Testing from against the size before subtracting keeps the unsigned difference from
    // wrapping.
    if (head.size() < magicLength || from >= bytes.size() || bytes.size() - from < magicLength) {
        return std::nullopt;
    }
    const std::uint8_t* begin = bytes.data();
    const std::uint8_t* last = begin + (bytes.size() - magicLength); // last possible head start
    const std::uint8_t* p = begin + from;
    while (p <= last) {
        // Jumps to the next byte that equals the magic's first one; the + 1 keeps last itself in
        // the search.
        const void* hit = std::memchr(p, head[0], static_cast<std::size_t>(last - p) + 1);
        if (!hit) {
            return std::nullopt;
        }
        p = static_cast<const std::uint8_t*>(hit);
        if (std::memcmp(p, head.data(), magicLength) == 0) {
            return static_cast<std::size_t>(p - begin);
        }
        // Moves on by a single byte, since a real head may begin inside the stretch that just
        // failed to match.
        ++p;
    }
    return std::nullopt;
}

std::uint16_t FrameCodec::readPayloadLength(std::span<const std::uint8_t> bytes)
{
    return loadLe16(bytes, 18);
}

} // namespace qv
