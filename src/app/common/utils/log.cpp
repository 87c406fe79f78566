/*
 * Formats bytes as one tagged hex line and, unless QT_NO_DEBUG is defined, passes it through
 * LogRedaction to LoggerFile; with it defined, hex() returns before any formatting is done.
 */
#include "log.h"

#include "hex_data.h"
#include "log_redaction.h"
#include "logger_file.h"

namespace qv {

QString Log::hexLine(std::span<const std::uint8_t> bytes, const QString& tag)
{
    return QStringLiteral("[") + tag + QStringLiteral("] ") + BytesHex::toHex(bytes);
}

void Log::hex(std::span<const std::uint8_t> bytes, const QString& tag)
{
    if (!isDebugOutputEnabled()) {
        return;
    }
    LoggerFile::writeFile(
        LogRedaction::sanitizeText(hexLine(bytes, tag)), QStringLiteral("debug_"), QStringLiteral("debug"));
}

bool Log::isDebugOutputEnabled()
{
#ifdef QT_NO_DEBUG
    return false;
#else
    return true;
#endif
}

} // namespace qv
