/*
 * Builds a device's command topic from its SN, or gives nothing when the SN is empty or holds a
 * refused character.
 */
#include "device_command_topic.h"

namespace qv {

std::optional<QString> deviceCommandTopic(const QString& sn)
{
    if (sn.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : sn) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#')
            || c.category() == QChar::Other_Control) {
            return std::nullopt;
        }
    }
    return QStringLiteral("bio/") + sn;
}

} // namespace qv
