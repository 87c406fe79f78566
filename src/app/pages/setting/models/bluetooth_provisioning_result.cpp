/*
 * Builds the text a user reads after a provisioning attempt. A status code of 0 or more means the
 * device answered, so its message is repaired and labelled with the code. Otherwise the message is
 * cleaned and compared with groups of words, and the first group that matches decides the advice.
 * Chinese words are looked up in the text itself, English ones in its lower-case copy.
 */
#include "bluetooth_provisioning_result.h"

#include "common/utils/text_encoding.h"

#include <initializer_list>

namespace qv {

namespace {

bool containsAnyWord(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QString::fromUtf8(word))) {
            return true;
        }
    }
    return false;
}

} // namespace

QString BluetoothProvisioningResult::displayMessage() const
{
    if (statusCode >= 0) {
        const QString text = TextEncoding::repairUtf8Mojibake(message).trimmed();
        const QString label =
            QStringLiteral("0x") + QString::number(statusCode, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        // Avoids giving the code twice. A message without it gets a suffix, such as （状态码：0x06） for
        // code 6.
        if (text.contains(label) || text.contains(QStringLiteral("状态码"))) {
            return text;
        }
        return text + QStringLiteral("（状态码：") + label + QStringLiteral("）");
    }
    const QString text = TextEncoding::cleanErrorText(message);
    const QString lower = text.toLower();
    // Must stay ahead of the protection mode test: a text naming both should lead to the charging
    // advice.
    if (containsAnyWord(text, {"低电", "电量过低"}) || containsAnyWord(lower, {"low battery", "low_battery"})) {
        return QStringLiteral("设备处于低电量保护模式，暂时无法配网，请先充电后重试");
    }
    if (containsAnyWord(text, {"保护模式"}) || containsAnyWord(lower, {"protection mode"})) {
        return QStringLiteral("设备处于保护模式，暂时无法配网，请解除保护状态后重试");
    }
    if (containsAnyWord(text, {"蓝牙权限"})
        || containsAnyWord(lower, {"permission", "unauthorized", "bluetooth_scan", "bluetooth_connect"})) {
        return QStringLiteral("缺少蓝牙权限，请允许蓝牙权限后重试");
    }
    if (containsAnyWord(text, {"开启蓝牙", "蓝牙未开启"}) || containsAnyWord(lower, {"powered_off", "powered off"})) {
        return QStringLiteral("蓝牙未开启，请开启蓝牙后重试");
    }
    if (containsAnyWord(text, {"未找到蓝牙服务", "发现蓝牙服务超时"})) {
        return QStringLiteral("设备未进入蓝牙配网模式，请在关机状态下长按开机键，直至指示灯闪烁后重新扫描配网");
    }
    if (containsAnyWord(lower, {"device not found", "not_connected", "not connected", "disconnected"})
        || containsAnyWord(text, {"未找到设备", "没有找到设备", "找不到设备", "连接已断开", "设备已断开"})) {
        return QStringLiteral("配网过程中蓝牙连接已断开，请等待设备完成网络切换后重新扫描");
    }
    if (containsAnyWord(text, {"连接超时"}) || containsAnyWord(lower, {"timeout", "timed out"})) {
        return QStringLiteral("蓝牙连接超时，请确认设备已进入配网模式、靠近设备并检查电量后重试");
    }
    // The helper's failures read "PlatformException(code, message)"; its codes name the step.
    if (containsAnyWord(lower,
                        {"platformexception", "blehelpererror", "write_failed", "connect_failed", "discover_failed"})) {
        // Reached only when no narrower group matched. Tested earlier, these general words would
        // hide the cause: "PlatformException(connect_failed, timed out)" gets the timeout advice
        // above.
        return QStringLiteral("蓝牙连接失败，请确认设备已进入配网模式、靠近设备并检查电量后重试");
    }
    return text.isEmpty() ? QStringLiteral("蓝牙配网失败") : text;
}

} // namespace qv
