/*
 * Builds the Chinese message for a recording command's result from an optional device prefix, a
 * text chosen by command and code, and the code in hexadecimal.
 */
#include "record_command_status.h"

namespace qv {

QString recordCommandErrorMessage(int code, int commandType, const QString& deviceSn)
{
    const QString sn = deviceSn.trimmed();
    const QString prefix = sn.isEmpty() ? QString() : QStringLiteral("设备") + sn;
    // At least two upper-case digits after a lower-case "0x": 7 gives "0x07" and 26 gives "0x1A".
    const QString codeText = QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(2, u'0');

    // Codes are told apart for a start only; a stop or another command gets the failure text for
    // any code, 0 included, so the caller must filter out success.
    if (commandType != startRecordingCommand) {
        const QString action =
            commandType == stopRecordingCommand ? QStringLiteral("结束记录") : QStringLiteral("记录操作");
        return prefix + action + QStringLiteral("失败，错误码：") + codeText;
    }

    const QString suffix = QStringLiteral("（") + codeText + QStringLiteral("）");
    switch (code) {
    case 0:
        return {};
    case 1:
        return prefix + QStringLiteral("开始记录失败：长度错误或RS485不可用") + suffix;
    case 2:
        // Reads as a sentence only with a subject, so an unknown device is still "设备".
        return (prefix.isEmpty() ? QStringLiteral("设备") : prefix) + QStringLiteral("正在上传文件，暂时无法开始记录")
               + suffix;
    case 3:
        return prefix + QStringLiteral("开始记录失败：创建文件失败") + suffix;
    case 4:
    case 5:
    case 6:
    case 8:
        return prefix + QStringLiteral("开始记录失败：设备返回协议保留状态码") + suffix;
    case 7:
        return prefix + QStringLiteral("处于保护模式，无法开始记录") + suffix;
    case 9:
        return prefix + QStringLiteral("运行异常，无法开始记录") + suffix;
    default:
        return prefix + QStringLiteral("开始记录失败，错误码：") + codeText;
    }
}

} // namespace qv
