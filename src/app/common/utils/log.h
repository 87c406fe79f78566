#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Developer diagnostics of device frames. Only builds with debug output write them (to the "debug"
// log family, redacted like every line); release builds write nothing, so the frames a station
// exchanges with its devices never pile up on a ward's disk.
class Log
{
public:
    Log() = delete;

    // "[" + tag + "] " + the bytes as BytesHex::toHex gives them.
    [[nodiscard]] static QString hexLine(std::span<const std::uint8_t> bytes,
                                         const QString& tag = QStringLiteral("HEX"));

    static void hex(std::span<const std::uint8_t> bytes, const QString& tag = QStringLiteral("HEX"));

    // Whether hex() writes in this build.
    [[nodiscard]] static bool isDebugOutputEnabled();
};

} // namespace qv
