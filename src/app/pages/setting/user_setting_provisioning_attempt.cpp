/*
 * Carries one Wi-Fi provisioning attempt from the chosen network to the device's answer.
 * createBluetoothProvisioningDraft fixes the SSID and server address first, then
 * provisionBluetoothDevice checks the draft, reads the password, runs the exchange and reports the
 * outcome. Progress goes through setDeviceStatus into the shared device list, which the busy
 * checks rely on to keep a second device from starting. After a suspension the coroutines test a
 * QPointer to the controller before they touch members again, because the page may have closed
 * meanwhile. A failed exchange also sends an exception log, without holding up the user's message.
 */
#include "common/apis/exception_log_api.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/setting/services/local_wifi_credentials_service.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "user_setting_controller.h"
#include "user_setting_provisioning.h"

#include <QHostAddress>
#include <QPointer>

#include <algorithm>

namespace qv {

namespace {

// Stands in for an empty result message, both in the log's content and in its separate message
// argument.
const QString failureFallback = QStringLiteral("蓝牙配网失败");

// A configured device counts as locked too, so it cannot be provisioned again from that state,
// while a failed one can be retried.
bool isLocked(BluetoothProvisioningStatus status)
{
    return status == BluetoothProvisioningStatus::connecting || status == BluetoothProvisioningStatus::sending
           || status == BluetoothProvisioningStatus::configured;
}

// Host names fail to parse and IPv6 literals fail the protocol check, so both give none.
std::optional<QHostAddress> ipv4Literal(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        return std::nullopt;
    }
    return address;
}

// The local time with microseconds and no zone, the form the server's exception log reads.
QString localIsoText(const DateTime& time)
{
    // toString stops at milliseconds, so the microseconds are appended as three padded digits: 45
    // ms with a microsecond() of 7 ends in ".045007".
    const QDateTime local = time.toLocal().toQDateTime();
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QStringLiteral("%1").arg(time.microsecond(), 3, 10, QLatin1Char('0'));
}

} // namespace

// Both refusals come before the address lookup, so a locked or busy request costs no network call.
// A locked device is refused silently, a busy one with a warning.
QCoro::Task<std::optional<BluetoothProvisioningDraft>>
UserSettingProvisioning::createBluetoothProvisioningDraft(BluetoothProvisioningDevice device)
{
    if (isLocked(device.status)) {
        co_return std::nullopt;
    }
    if (isBluetoothProvisioningBusy(device.address)) {
        ToastService::warning(busyWarning);
        co_return std::nullopt;
    }
    const std::optional<LocalWifiCredential> option = selectedBluetoothWifiOption();
    if (!option) {
        ToastService::warning(QStringLiteral("请先选择 Wi-Fi"));
        co_return std::nullopt;
    }
    // The option was copied before this wait, so a different choice made during the lookup does
    // not change the draft.
    const QPointer<UserSettingController> self(&m_controller);
    const std::optional<QString> endpoint = co_await resolveBluetoothProvisioningEndpoint();
    if (!self) {
        co_return std::nullopt;
    }
    // Without a resolved address the draft takes the literal host or, failing that, empty text,
    // which parseBluetoothProvisioningServerIp later accepts as 0.0.0.0.
    co_return BluetoothProvisioningDraft{
        option->ssid, endpoint.value_or(defaultBluetoothProvisioningServerIp()), option->isManual};
}

QCoro::Task<std::optional<QString>> UserSettingProvisioning::resolveBluetoothProvisioningEndpoint()
{
    const QPointer<UserSettingController> self(&m_controller);
    // The configuration is fetched only when no host is known yet. A thrown error and a false
    // result end alike, with none.
    if (Global::mqttHost().trimmed().isEmpty()) {
        bool loaded = false;
        try {
            loaded = co_await Global::getLivekitAndMQTTConfig(true);
        } catch (const std::exception&) {
            loaded = false;
        }
        if (!self || !loaded) {
            co_return std::nullopt;
        }
    }
    const QString host = UserSettingController::normalizeEndpointHost(Global::mqttHost());
    if (host.isEmpty()) {
        co_return std::nullopt;
    }
    // A literal needs no lookup and returns here.
    if (const auto literal = ipv4Literal(host)) {
        co_return literal->toString();
    }
    // Devices take IPv4 only: a name is looked up for IPv4 addresses alone.
    QList<QHostAddress> addresses;
    // Only locals are used once the lookup returns, so no further check of the controller is
    // needed.
    try {
        addresses = co_await m_controller.lookupHost(host);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (ipv4 == addresses.end()) {
        co_return std::nullopt;
    }
    co_return ipv4->toString();
}

QString UserSettingProvisioning::defaultBluetoothProvisioningServerIp()
{
    // Never waits or looks anything up: a host given by name yields an empty string.
    const QString host = UserSettingController::normalizeEndpointHost(Global::mqttHost());
    return ipv4Literal(host) ? host : QString();
}

std::optional<std::array<int, 4>> UserSettingProvisioning::parseBluetoothProvisioningServerIp(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::array<int, 4>{0, 0, 0, 0};
    }
    // QHostAddress also takes short and signed forms ("1.2.3", "16909060", "+1.2.3.4"): only four
    // dotted groups of digits count.
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    const bool isDotted =
        parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
            return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
        });
    const auto literal = isDotted ? ipv4Literal(trimmed) : std::nullopt;
    if (!literal) {
        return std::nullopt;
    }
    const quint32 value = literal->toIPv4Address();
    return std::array<int, 4>{static_cast<int>((value >> 24) & 0xFF),
                              static_cast<int>((value >> 16) & 0xFF),
                              static_cast<int>((value >> 8) & 0xFF),
                              static_cast<int>(value & 0xFF)};
}

void UserSettingProvisioning::setDeviceStatus(const BluetoothProvisioningDevice& device,
                                              BluetoothProvisioningStatus status,
                                              const QString& text)
{
    // Changes a copy, so the caller's device keeps the status it had when the attempt began.
    BluetoothProvisioningDevice changed = device;
    changed.status = status;
    changed.statusText = text;
    upsertBluetoothDevice(std::move(changed));
}

void UserSettingProvisioning::clearBluetoothManualPasswordIfNeeded(const BluetoothProvisioningDraft& draft)
{
    // An attempt with a saved network leaves the typed password alone, since it did not use it.
    if (draft.isManual) {
        bluetoothManualPasswordController.set(QString());
    }
}

// Must run before clearBluetoothManualPasswordIfNeeded, which empties the field a manual draft
// reads here. A failed read of a saved password reaches the caller as an exception.
QCoro::Task<QString> UserSettingProvisioning::resolveBluetoothProvisioningPassword(BluetoothProvisioningDraft draft)
{
    if (draft.isManual) {
        co_return bluetoothManualPasswordController.get();
    }
    co_return co_await m_localWifiCredentialsService->loadSavedWifiPassword(draft.ssid);
}

QCoro::Task<> UserSettingProvisioning::provisionBluetoothDevice(BluetoothProvisioningDevice device,
                                                                BluetoothProvisioningDraft draft)
{
    if (isLocked(device.status)) {
        co_return;
    }
    if (isBluetoothProvisioningBusy(device.address)) {
        ToastService::warning(busyWarning);
        co_return;
    }
    // Parsed before the device is marked as connecting, so a bad address cannot leave it looking
    // busy.
    const std::optional<std::array<int, 4>> serverIp = parseBluetoothProvisioningServerIp(draft.serverIp);
    if (!serverIp) {
        clearBluetoothManualPasswordIfNeeded(draft);
        const QString text = QStringLiteral("服务器 IP 非法");
        setDeviceStatus(device, BluetoothProvisioningStatus::failed, text);
        ToastService::error(text);
        co_return;
    }
    // Both updates come before the first suspension, so a request for another device made during
    // the waits below already finds this one busy.
    setDeviceStatus(device, BluetoothProvisioningStatus::connecting, QStringLiteral("连接设备中"));
    setDeviceStatus(device, BluetoothProvisioningStatus::sending, QStringLiteral("发送配网指令中"));

    const QPointer<UserSettingController> self(&m_controller);
    QString password;
    bool passwordRead = true;
    // The error is only noted here, because the controller check and the clearing of the typed
    // password must happen whether or not the read worked.
    try {
        password = co_await resolveBluetoothProvisioningPassword(draft);
    } catch (const std::exception&) {
        passwordRead = false;
    }
    // With the controller gone no member may be touched, so only the local password is
    // overwritten.
    if (!self) {
        password.fill(QChar(0));
        co_return;
    }
    // The typed password never outlives the attempt it was typed for.
    clearBluetoothManualPasswordIfNeeded(draft);
    if (!passwordRead) {
        setDeviceStatus(device, BluetoothProvisioningStatus::failed, QStringLiteral("读取 Wi-Fi 密码失败"));
        ToastService::error(QStringLiteral("读取 Wi-Fi 密码失败，请手动输入后重试"));
        co_return;
    }

    const QString sn = BluetoothProvisioningService::deviceSnFromBluetoothName(device.name);
    // The task is kept in a variable instead of being awaited at once, so the local password can
    // be overwritten and emptied before the wait for the device.
    QCoro::Task<BluetoothProvisioningResult> attempt =
        m_bluetoothProvisioningService->provisionWifi(device, sn, password, *serverIp, draft.ssid);
    password.fill(QChar(0));
    password.clear();
    const BluetoothProvisioningResult result = co_await std::move(attempt);
    if (!self) {
        co_return;
    }
    const QString message = result.displayMessage();
    setDeviceStatus(device,
                    result.isSuccess() ? BluetoothProvisioningStatus::configured : BluetoothProvisioningStatus::failed,
                    message);
    if (!result.isSuccess()) {
        // Detached so that the error message does not wait for the server. The log coroutine takes
        // its arguments by value, as this frame may end before it does.
        detach(submitBluetoothProvisioningFailureLog(device, sn, result));
        ToastService::error(QStringLiteral("蓝牙配网失败：") + message);
        co_return;
    }
    ToastService::success(QStringLiteral("蓝牙配网已完成"));
}

QString UserSettingProvisioning::bluetoothProvisioningFailureContent(const BluetoothProvisioningDevice& device,
                                                                     const QString& sn,
                                                                     const BluetoothProvisioningResult& result,
                                                                     const DateTime& occurredAt)
{
    const QString message = result.displayMessage().trimmed();
    // A negative status means no code was received and is written as "无". Others get at least two
    // hex digits: 10 becomes "0x0A". The prefix is added after toUpper, so its "x" stays small.
    const QString code =
        result.statusCode < 0
            ? QStringLiteral("无")
            : QStringLiteral("0x") + QStringLiteral("%1").arg(result.statusCode, 2, 16, QLatin1Char('0')).toUpper();
    const QStringList lines = {
        QStringLiteral("[Bluetooth Provisioning Failure]"),
        QStringLiteral("occurredAt=") + localIsoText(occurredAt),
        QStringLiteral("deviceSn=") + sn.trimmed(),
        QStringLiteral("bluetoothName=") + device.name,
        QStringLiteral("bluetoothAddress=") + device.address,
        QStringLiteral("rssi=") + device.rssi,
        QStringLiteral("statusCode=") + code,
        QStringLiteral("message=") + (message.isEmpty() ? failureFallback : message),
        QStringLiteral("phase=send_wifi_config"),
    };
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<> UserSettingProvisioning::submitBluetoothProvisioningFailureLog(BluetoothProvisioningDevice device,
                                                                             QString sn,
                                                                             BluetoothProvisioningResult result)
{
    const QString trimmedSn = sn.trimmed();
    // A log is filed under a serial number, so without one nothing is sent.
    if (trimmedSn.isEmpty()) {
        co_return;
    }
    const QString message = result.displayMessage().trimmed();
    // Read once, so the time inside the content and the one passed beside it agree.
    const DateTime now = clock().now();
    const QString content = bluetoothProvisioningFailureContent(device, trimmedSn, result, now);
    const QPointer<UserSettingController> self(&m_controller);
    const bool submitted = co_await ExceptionAPI::submitExceptionLog(
        content, trimmedSn, message.isEmpty() ? failureFallback : message, now);
    // The error list is reloaded only when the server took the entry and the page is still there
    // to show it.
    if (self && submitted) {
        co_await m_controller.onGetErrorLogs();
    }
}

} // namespace qv
