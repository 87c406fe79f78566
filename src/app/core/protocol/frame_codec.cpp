#include "frame_codec.h"

#include "comand.h"
#include "crc32.h"
#include "toolkit/argument_error.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

std::uint16_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void writeU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void writeU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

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
    if (payload.size() > maxPayloadLength) {
        throw ArgumentError(QStringLiteral("payloadLen must be <= 65535"));
    }
    requireMagic(head);
    requireMagic(tail);
    const std::size_t n = payload.size();
    std::vector<std::uint8_t> frame(n + overhead);
    std::uint8_t* p = frame.data();
    std::memcpy(p, head.data(), magicLength);
    writeU16(p + 10, 1);
    writeU16(p + 12, type);
    writeU32(p + 14, sequence);
    writeU16(p + 18, static_cast<std::uint16_t>(n));
    if (n > 0) {
        std::memcpy(p + headerLength, payload.data(), n);
    }
    writeU32(p + headerLength + n, crc(std::span(frame).subspan(magicLength, 10 + n), 0));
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
    if (bytes.size() < minFrameLength || std::memcmp(bytes.data(), head.data(), magicLength) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data();
    FrameView view;
    view.ver = readU16(p + 10);
    view.type = readU16(p + 12);
    view.idx = readU32(p + 14);
    view.payloadLen = readU16(p + 18);
    const std::size_t n = view.payloadLen;
    if (bytes.size() != n + overhead) {
        return std::nullopt;
    }
    if (std::memcmp(p + n + 24, tail.data(), magicLength) != 0) {
        return std::nullopt;
    }
    if (readU32(p + headerLength + n) != crc(bytes.subspan(magicLength, 10 + n), 0)) {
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
    if (head.size() < magicLength || from >= bytes.size() || bytes.size() - from < magicLength) {
        return std::nullopt;
    }
    const std::uint8_t* begin = bytes.data();
    const std::uint8_t* last = begin + (bytes.size() - magicLength); // last possible head start
    const std::uint8_t* p = begin + from;
    while (p <= last) {
        const void* hit = std::memchr(p, head[0], static_cast<std::size_t>(last - p) + 1);
        if (!hit) {
            return std::nullopt;
        }
        p = static_cast<const std::uint8_t*>(hit);
        if (std::memcmp(p, head.data(), magicLength) == 0) {
            return static_cast<std::size_t>(p - begin);
        }
        ++p;
    }
    return std::nullopt;
}

std::uint16_t FrameCodec::readPayloadLength(std::span<const std::uint8_t> bytes)
{
    return readU16(bytes.data() + 18);
}

} // namespace qv
