#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

// Byte readers shared by the device records. Every reader checks that its bytes exist and throws
// PacketError otherwise, so a caller's wrong offset cannot read past the payload.
namespace qv::device_util {

// Trailing zero bytes dropped, every other byte outside 32..126 made a space, then trimmed.
[[nodiscard]] QString asciiTrim(std::span<const std::uint8_t> bytes);

// Trailing zero bytes dropped, the rest decoded as UTF-8 with malformed sequences replaced.
[[nodiscard]] QString utf8Lenient(std::span<const std::uint8_t> bytes);

[[nodiscard]] std::span<const std::uint8_t>
slice(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width);

[[nodiscard]] std::uint8_t u8(std::span<const std::uint8_t> bytes, std::size_t offset);
[[nodiscard]] std::int16_t i16le(std::span<const std::uint8_t> bytes, std::size_t offset);
[[nodiscard]] std::uint16_t u16le(std::span<const std::uint8_t> bytes, std::size_t offset);
[[nodiscard]] std::uint32_t u32le(std::span<const std::uint8_t> bytes, std::size_t offset);
[[nodiscard]] float f32le(std::span<const std::uint8_t> bytes, std::size_t offset);

// Two upper-case hexadecimal digits per byte, no separator.
[[nodiscard]] QString hexUpper(std::span<const std::uint8_t> bytes);

// Exactly 4 bytes give "b0.b1.b2" in decimal (the fourth byte ignored); any other length "0.0.0".
[[nodiscard]] QString fwTriplet(std::span<const std::uint8_t> bytes);

} // namespace qv::device_util
