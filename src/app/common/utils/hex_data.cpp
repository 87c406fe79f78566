/*
 * Formats bytes as hexadecimal text; the QByteArray overload wraps its data in a span and calls
 * the other.
 */
#include "hex_data.h"

namespace qv {

QString BytesHex::toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString text;
    if (bytes.empty()) {
        return text;
    }
    // Three characters per byte less the last separator, so 3 bytes give 8. For no bytes the
    // unsigned subtraction would wrap, hence the early return.
    text.reserve(static_cast<qsizetype>(bytes.size() * 3 - 1));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += QLatin1Char(' ');
        }
        text += QLatin1Char(digits[bytes[i] >> 4]);
        text += QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return text;
}

QString BytesHex::toHex(const QByteArray& bytes)
{
    return toHex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size())));
}

} // namespace qv
