/*
 * Reads numbers and texts out of raw payload bytes for the device records. The number readers go
 * through slice, which compares offset and width with the buffer and throws when they do not fit.
 * The text functions take a span already cut to its field and convert the whole of it.
 */
#include "util.h"

#include "core/protocol/byte_order.h"
#include "core/protocol/packet_error.h"

#include <array>
#include <bit>

namespace qv::device_util {

namespace {

std::size_t withoutTrailingZeros(std::span<const std::uint8_t> bytes)
{
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) {
        --end;
    }
    return end;
}

} // namespace

QString asciiTrim(std::span<const std::uint8_t> bytes)
{
    const std::size_t end = withoutTrailingZeros(bytes);
    QString text(static_cast<qsizetype>(end), Qt::Uninitialized);
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t b = bytes[i];
        // A zero between characters counts as an odd byte too: 41 00 42 00 gives "A B". One
        // character is written per byte, which fills the uninitialized buffer completely before it
        // is trimmed.
        text[static_cast<qsizetype>(i)] = QChar(b < 32 || b > 126 ? u' ' : char16_t(b));
    }
    return text.trimmed();
}

QString utf8Lenient(std::span<const std::uint8_t> bytes)
{
    const std::size_t end = withoutTrailingZeros(bytes);
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(end));
}

std::span<const std::uint8_t> slice(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width)
{
    // Subtracting only after the first test keeps the arithmetic from wrapping; a sum of offset
    // and width could wrap to a small number and pass.
    if (offset > bytes.size() || width > bytes.size() - offset) {
        throw PacketError(
            QStringLiteral("payload 读取越界：offset=%1 需要%2字节 长度=%3").arg(offset).arg(width).arg(bytes.size()));
    }
    return bytes.subspan(offset, width);
}

std::uint8_t u8(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return slice(bytes, offset, 1)[0];
}

std::int16_t i16le(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // The value is signed: the bytes FE FF give -2.
    return loadLe<std::int16_t>(slice(bytes, offset, 2));
}

std::uint16_t u16le(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return loadLe16(slice(bytes, offset, 2));
}

std::uint32_t u32le(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return loadLe32(slice(bytes, offset, 4));
}

float f32le(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // The four bytes are taken over as bits, not converted as a number: 00 00 80 3F gives 1.0.
    return std::bit_cast<float>(u32le(bytes, offset));
}

QString hexUpper(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size() * 2));
    for (const std::uint8_t b : bytes) {
        text.append(QLatin1Char(digits[b >> 4]));
        text.append(QLatin1Char(digits[b & 0x0F]));
    }
    return text;
}

QString fwTriplet(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != 4) {
        return QStringLiteral("0.0.0");
    }
    // Read three times from every device report: the text is written into one buffer instead of
    // through three replacements, each a text of its own.
    std::array<char16_t, 11> text{}; // "255.255.255"
    qsizetype length = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            text[length++] = u'.';
        }
        const unsigned value = bytes[i];
        if (value >= 100) {
            text[length++] = char16_t(u'0' + value / 100);
        }
        if (value >= 10) {
            // The remainder drops the hundreds digit: 105 gives 1, then 10 % 10 = 0, then 5.
            // Leading zeros are left out, so 7 stays a single digit.
            text[length++] = char16_t(u'0' + value / 10 % 10);
        }
        text[length++] = char16_t(u'0' + value % 10);
    }
    return QString(reinterpret_cast<const QChar*>(text.data()), length);
}

} // namespace qv::device_util
