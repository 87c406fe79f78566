/*
 * Cuts an incoming byte stream into whole frames. Each feed() erases what the previous call
 * consumed, appends the new bytes and scans with a cursor for a head magic, a length and then a
 * complete frame that passes the parser. The cursor is only recorded in m_consumed, because the
 * returned views point into m_buffer and an immediate erase would invalidate them.
 */
#include "stream_frame_decoder.h"

#include "comand.h"
#include "crc32.h"
#include "toolkit/argument_error.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// A buffer that grew for one large piece is given back once it is mostly empty.
constexpr std::size_t retainedCapacity = 2 * FrameCodec::maxFrameLength;

} // namespace

StreamFrameDecoder::StreamFrameDecoder(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail)
{
    if (head.size() < FrameCodec::magicLength || tail.size() < FrameCodec::magicLength) {
        throw ArgumentError(QStringLiteral("head and tail must hold at least 10 bytes"));
    }
    std::copy_n(head.begin(), FrameCodec::magicLength, m_head.begin());
    std::copy_n(tail.begin(), FrameCodec::magicLength, m_tail.begin());
}

StreamFrameDecoder::StreamFrameDecoder()
    : StreamFrameDecoder(comand::head, comand::tail)
{
}

// The bytes must not lie inside m_buffer, for example in the payload of an earlier view, since the
// erase and insert move that memory.
std::vector<FrameView> StreamFrameDecoder::feed(std::span<const std::uint8_t> bytes)
{
    dropConsumed();
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());

    std::vector<FrameView> frames;
    // Taken after the insert, which may reallocate. The loop must not modify m_buffer, or this
    // span and the collected views would dangle.
    const std::span<const std::uint8_t> all(m_buffer);
    const std::size_t size = all.size();
    std::size_t cursor = 0;
    for (;;) {
        const auto head = FrameCodec::findHead(all, cursor, m_head);
        if (!head) {
            // Nothing before the last bytes can start a frame any more.
            cursor = partialHeadStart(cursor);
            break;
        }
        const std::size_t h = *head;
        const std::size_t remaining = size - h;
        if (remaining < FrameCodec::minFrameLength) {
            cursor = h;
            break;
        }
        const std::size_t frameLength = FrameCodec::readPayloadLength(all.subspan(h)) + FrameCodec::overhead;
        if (remaining < frameLength) {
            cursor = h; // wait for the rest; frameLength bounds what is kept
            break;
        }
        if (const auto view =
                FrameCodec::tryParseWholeFrame(&CRC32::compute, all.subspan(h, frameLength), m_head, m_tail)) {
            frames.push_back(*view);
            cursor = h + frameLength;
        } else {
            // Advances one byte, not frameLength: the length came from a rejected candidate, and a
            // real head may start inside its range.
            cursor = h + 1;
        }
    }
    m_consumed = cursor;
    return frames;
}

void StreamFrameDecoder::reset()
{
    m_buffer.clear();
    m_consumed = 0;
    if (m_buffer.capacity() > retainedCapacity) {
        m_buffer.shrink_to_fit();
    }
}

std::size_t StreamFrameDecoder::partialHeadStart(std::size_t from) const
{
    // The longest suffix (shorter than the magic) that equals the start of the head magic.
    const std::size_t size = m_buffer.size();
    // Bytes before from are already dealt with and must not match. With a 10-byte magic, size 50
    // and from 47, only lengths 3, 2 and 1 are tried. The inner min keeps the unsigned subtraction
    // from wrapping.
    const std::size_t longest = std::min(FrameCodec::magicLength - 1, size - std::min(from, size));
    // Longest first, as a shorter match would discard bytes of a longer possible head.
    for (std::size_t length = longest; length > 0; --length) {
        if (std::memcmp(m_buffer.data() + size - length, m_head.data(), length) == 0) {
            return size - length;
        }
    }
    return size;
}

void StreamFrameDecoder::dropConsumed()
{
    if (m_consumed == 0) {
        return;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_consumed));
    m_consumed = 0;
    if (m_buffer.capacity() > retainedCapacity && m_buffer.size() < FrameCodec::maxFrameLength) {
        m_buffer.shrink_to_fit();
    }
}

} // namespace qv
