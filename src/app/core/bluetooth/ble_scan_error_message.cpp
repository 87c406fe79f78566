/*
 * Sorts a Bluetooth failure into the Chinese sentence the user reads. An exception_ptr is rethrown
 * to regain its type and then takes the same path as a caught exception: a helper error is judged
 * by its code and repaired message, anything else by searching its cleaned text. Both paths share
 * the permission and powered-off sentences, so the same cause reads the same whichever layer
 * raised it.
 */
#include "ble_scan_error_message.h"

#include "ble_errors.h"
#include "common/utils/text_encoding.h"
#include "common/utils/user_error_text.h"

namespace qv {

namespace {

const QString permissionText = QStringLiteral("未开启蓝牙权限，请在系统设置中允许蓝牙权限后重试");
const QString poweredOffText = QStringLiteral("蓝牙未开启，请开启蓝牙后重试");

bool mentionsPermission(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("bluetooth_scan"))
           || lower.contains(QLatin1String("bluetooth_connect")) || text.contains(QStringLiteral("蓝牙权限"));
}

QString helperFailureText(const BleHelperError& error)
{
    const QString code = error.code().trimmed().toLower();
    const QString message = TextEncoding::repairUtf8Mojibake(error.helperMessage()).trimmed();
    // The message counts as well as the code, and ahead of the codes below: an error "busy" whose
    // message names bluetooth_scan reads as a missing permission.
    if (code == QLatin1String("permission") || code == QLatin1String("unauthorized") || mentionsPermission(message)) {
        return permissionText;
    }
    if (code == QLatin1String("powered_off")) {
        return poweredOffText;
    }
    if (code == QLatin1String("not_ready")) {
        return QStringLiteral("蓝牙未就绪，请确认已开启蓝牙并授予蓝牙权限后重试");
    }
    if (code == QLatin1String("unsupported")) {
        return QStringLiteral("当前设备不支持蓝牙扫描");
    }
    if (code == QLatin1String("busy")) {
        return QStringLiteral("正在请求蓝牙权限，请稍后重试");
    }
    return QStringLiteral("蓝牙扫描失败，请稍后重试");
}

QString plainFailureText(const QString& text)
{
    if (mentionsPermission(text) || text.toLower().contains(QLatin1String("unauthorized"))) {
        return permissionText;
    }
    if (text.toLower().contains(QLatin1String("powered off")) || text.contains(QStringLiteral("蓝牙未开启"))) {
        return poweredOffText;
    }
    const QString failed = QStringLiteral("蓝牙扫描失败");
    if (text.isEmpty()) {
        return failed;
    }
    if (isSystemUserText(text)) {
        return failed + QStringLiteral("：") + text.trimmed();
    }
    // A library's own English message is logged; the user reads the plain failure instead.
    return userErrorText(text, failed, QStringLiteral("bluetooth scan"));
}

} // namespace

QString bluetoothScanErrorMessage(const std::exception& error)
{
    if (const auto* helper = dynamic_cast<const BleHelperError*>(&error)) {
        return helperFailureText(*helper);
    }
    return plainFailureText(TextEncoding::cleanErrorText(error));
}

QString bluetoothScanErrorMessage(const std::exception_ptr& error)
{
    try {
        // Rethrowing a null pointer is undefined, so null skips to the plain failure sentence at
        // the end.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& caught) {
        return bluetoothScanErrorMessage(caught);
    } catch (...) {
        // Reached when the thrown value is not a std::exception; its text comes from the exception
        // in flight.
        return plainFailureText(TextEncoding::cleanErrorText(std::current_exception()));
    }
    return plainFailureText(QString());
}

} // namespace qv
