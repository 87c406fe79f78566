#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Bytes as text for device-frame logs.
struct BytesHex
{
    // Two lower-case hexadecimal digits per byte, separated by single spaces ("0a ff 00"); "" for
    // no bytes.
    [[nodiscard]] static QString toHex(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static QString toHex(const QByteArray& bytes);
};

// The bytes of a QByteArray, viewed without a copy.
[[nodiscard]] inline std::span<const std::uint8_t> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// A copy of the bytes as a QByteArray, as frames are handed to the broker and the Bluetooth helper.
[[nodiscard]] inline QByteArray byteArrayOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace qv
