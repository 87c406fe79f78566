#pragma once

#include "frame_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// Re-frames a byte stream that arrives in arbitrary pieces (Bluetooth LE notifications),
// resynchronising on the head magic. It never holds more unconsumed bytes than one largest frame:
// while no head magic is found only the last bytes that may still begin one are kept.
class StreamFrameDecoder
{
public:
    // Only the first 10 bytes of head and tail are used; shorter magics throw ArgumentError.
    StreamFrameDecoder(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

    // The standard magics.
    StreamFrameDecoder();

    // The frames completed by these bytes, in stream order. The views point into the decoder's
    // buffer and stay valid until the next feed() or reset().
    [[nodiscard]] std::vector<FrameView> feed(std::span<const std::uint8_t> bytes);

    // Empties the accumulator.
    void reset();

    // Bytes kept for frames still to come (at most FrameCodec::maxFrameLength - 1).
    [[nodiscard]] std::size_t bufferedSize() const
    {
        return m_buffer.size() - m_consumed;
    }

private:
    [[nodiscard]] std::size_t partialHeadStart(std::size_t from) const;
    void dropConsumed();

    std::array<std::uint8_t, FrameCodec::magicLength> m_head{};
    std::array<std::uint8_t, FrameCodec::magicLength> m_tail{};
    std::vector<std::uint8_t> m_buffer;
    // Bytes at the front of m_buffer consumed by the last feed(); dropped at the next one so that
    // the views handed out stay valid until then.
    std::size_t m_consumed = 0;
};

} // namespace qv
