#pragma once

#include "core/protocol/frame_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::fuzz {

// Consumes the fuzzer's bytes front to back; reads past the end give zeros.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : m_bytes(data, size)
    {
    }

    [[nodiscard]] bool empty() const
    {
        return m_offset >= m_bytes.size();
    }

    std::uint8_t u8()
    {
        return empty() ? 0 : m_bytes[m_offset++];
    }

    std::uint16_t u16()
    {
        const std::uint16_t lo = u8();
        return static_cast<std::uint16_t>(lo | (u8() << 8));
    }

    std::uint32_t u32()
    {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }

    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        const std::size_t available = m_bytes.size() - std::min(m_offset, m_bytes.size());
        const std::size_t n = std::min(count, available);
        const auto out = m_bytes.subspan(std::min(m_offset, m_bytes.size()), n);
        m_offset += n;
        return out;
    }

    std::span<const std::uint8_t> rest()
    {
        return bytes(m_bytes.size());
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

// A byte stream of raw chunks, valid frames and damaged frames, so that the decoders meet real
// frames often and not only noise.
inline std::vector<std::uint8_t> makeStream(FuzzInput& in)
{
    std::vector<std::uint8_t> stream;
    while (!in.empty() && stream.size() < (1u << 18)) {
        const std::uint8_t op = in.u8();
        const std::size_t length = in.u8();
        switch (op % 4) {
        case 0: {
            const auto raw = in.bytes(length);
            stream.insert(stream.end(), raw.begin(), raw.end());
            break;
        }
        case 1:
        case 2: {
            const auto payload = in.bytes(length);
            const auto frame = FrameCodec::buildFrame(in.u32(), payload, in.u16());
            stream.insert(stream.end(), frame.begin(), frame.end());
            if (op % 4 == 2 && !frame.empty()) {
                // Damage one byte of the frame just written (head, fields, payload, CRC or tail).
                const std::size_t at = stream.size() - frame.size() + in.u16() % frame.size();
                stream[at] ^= static_cast<std::uint8_t>(in.u8() | 1);
            }
            break;
        }
        default: {
            // A bare head with a length field that may claim anything.
            const auto frame = FrameCodec::buildFrame(0, {}, 0);
            stream.insert(stream.end(), frame.begin(), frame.begin() + 18);
            const std::uint16_t claimed = in.u16();
            stream.push_back(static_cast<std::uint8_t>(claimed));
            stream.push_back(static_cast<std::uint8_t>(claimed >> 8));
            break;
        }
        }
    }
    return stream;
}

} // namespace qv::fuzz
