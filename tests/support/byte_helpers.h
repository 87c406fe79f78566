/*
 * Builds byte buffers for tests, patches values into them and renders them as hex. Text and
 * integer lists become Bytes, concat joins such pieces, and the put functions overwrite part of a
 * buffer that already has its full size, lowest byte first for numbers. Those writes go through
 * at(), so one past the end throws std::out_of_range instead of growing the buffer.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (const int v : values) {
        // Keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

inline Bytes ascii(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes utf8(const QString& text)
{
    const QByteArray b = text.toUtf8();
    return Bytes(b.begin(), b.end());
}

// The bytes of a QByteArray as the protocol code reads them.
inline std::span<const std::uint8_t> spanOf(const QByteArray& bytes)
{
    // The span borrows the storage, so the array must outlive it and stay unmodified while it is
    // read.
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

inline Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts)
{
    Bytes out;
    for (const auto part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline void putU16(Bytes& b, std::size_t offset, std::uint16_t v)
{
    b.at(offset) = static_cast<std::uint8_t>(v);
    b.at(offset + 1) = static_cast<std::uint8_t>(v >> 8);
}

inline void putU32(Bytes& b, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline void putF32(Bytes& b, std::size_t offset, float v)
{
    std::uint32_t bits = 0;
    // Copies the bit pattern, not the numeric value: 1.0f is 0x3F800000 and lands as 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    putU32(b, offset, bits);
}

// Writes text bytes at offset; the rest of the field stays as it is.
inline void putText(Bytes& b, std::size_t offset, std::span<const std::uint8_t> text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        b.at(offset + i) = text[i];
    }
}

// A 32-byte SN field.
inline Bytes snField(std::string_view sn)
{
    Bytes field(32, 0);
    // Text longer than 32 bytes throws here; shorter text keeps its zero padding.
    putText(field, 0, ascii(sn));
    return field;
}

inline std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace qv::test
