#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

// Little-endian loads and stores of the device protocol: every multi-byte number in a device frame
// and its payloads is little-endian, whatever the station's own byte order.
//
// The plain forms are for bytes whose length the caller has already checked (asserted); the try
// forms check it themselves and give nothing (or false) when fewer than sizeof(T) bytes remain at
// the offset. Signed types read and write two's complement.
namespace qv {

template <typename T>
concept LeInteger = std::integral<T> && !std::same_as<T, bool>;

namespace detail {

// Written out byte by byte rather than as a loop: the compiler turns this shape into one load or
// store on a little-endian machine (and a byte swap elsewhere); a loop it leaves as a loop.
template <typename Unsigned, std::size_t... I>
[[nodiscard]] constexpr Unsigned loadLeBytes(const std::uint8_t* p, std::index_sequence<I...>)
{
    return static_cast<Unsigned>(((static_cast<Unsigned>(p[I]) << (8 * I)) | ...));
}

template <typename Unsigned, std::size_t... I>
constexpr void storeLeBytes(std::uint8_t* p, Unsigned bits, std::index_sequence<I...>)
{
    ((p[I] = static_cast<std::uint8_t>(bits >> (8 * I))), ...);
}

} // namespace detail

template <LeInteger T>
[[nodiscard]] constexpr bool fitsLe(std::size_t size, std::size_t offset)
{
    return offset <= size && size - offset >= sizeof(T);
}

template <LeInteger T>
[[nodiscard]] constexpr T loadLe(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
{
    assert(fitsLe<T>(bytes.size(), offset));
    return static_cast<T>(
        detail::loadLeBytes<std::make_unsigned_t<T>>(bytes.data() + offset, std::make_index_sequence<sizeof(T)>{}));
}

template <LeInteger T>
constexpr void storeLe(std::span<std::uint8_t> bytes, std::size_t offset, T value)
{
    assert(fitsLe<T>(bytes.size(), offset));
    detail::storeLeBytes(
        bytes.data() + offset, static_cast<std::make_unsigned_t<T>>(value), std::make_index_sequence<sizeof(T)>{});
}

template <LeInteger T>
[[nodiscard]] constexpr std::optional<T> tryLoadLe(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
{
    if (!fitsLe<T>(bytes.size(), offset)) {
        return std::nullopt;
    }
    return loadLe<T>(bytes, offset);
}

// Writes nothing when the value does not fit.
template <LeInteger T>
[[nodiscard]] constexpr bool tryStoreLe(std::span<std::uint8_t> bytes, std::size_t offset, T value)
{
    if (!fitsLe<T>(bytes.size(), offset)) {
        return false;
    }
    storeLe<T>(bytes, offset, value);
    return true;
}

// The widths the device protocol uses most, by name.
[[nodiscard]] constexpr std::uint16_t loadLe16(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
{
    return loadLe<std::uint16_t>(bytes, offset);
}

[[nodiscard]] constexpr std::uint32_t loadLe32(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
{
    return loadLe<std::uint32_t>(bytes, offset);
}

constexpr void storeLe16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value)
{
    storeLe<std::uint16_t>(bytes, offset, value);
}

constexpr void storeLe32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    storeLe<std::uint32_t>(bytes, offset, value);
}

} // namespace qv
