#include "device_command_topic.h"

#include "toolkit/exception.h"

namespace qv {

bool isValidDeviceCommandSn(const QString& sn)
{
    if (sn.isEmpty()) {
        return false;
    }
    for (const QChar c : sn) {
        const char16_t unit = c.unicode();
        if (unit == u'/' || unit == u'+' || unit == u'#' || unit < 0x20 || unit == 0x7F
            || (unit >= 0x80 && unit < 0xA0)) {
            return false;
        }
    }
    return true;
}

QString deviceCommandTopic(const QString& sn)
{
    if (!isValidDeviceCommandSn(sn)) {
        throw Exception(QStringLiteral("设备编号无效，无法发送指令"));
    }
    return QStringLiteral("bio/") + sn;
}

} // namespace qv
