/*
 * Turns Wi-Fi settings into a fixed-layout payload and frame for a device, and reads the status
 * out of its reply. The frame builder calls the payload builder, which finishes every check before
 * it writes a byte and throws ArgumentError at the first that fails. Replies take a separate path:
 * statusCodeOf picks the status byte and statusText puts it into words. Nothing is kept between
 * calls.
 */
#include "bluetooth_provisioning_protocol.h"

#include "core/protocol/frame_codec.h"
#include "toolkit/argument_error.h"

#include <QRegularExpression>

#include <algorithm>

namespace qv {

namespace {

// Does no bounds check, so callers must limit the length first. A shorter value leaves the zeros
// behind it as padding; one of exactly 32 bytes fills its field with no terminator.
void putField(std::array<std::uint8_t, BluetoothProvisioningProtocol::payloadLength>& payload,
              std::size_t offset,
              const QByteArray& bytes)
{
    std::copy(bytes.begin(), bytes.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset));
}

QString tooLong(const QString& field)
{
    return field + QStringLiteral(" 不能超过 %1 字节").arg(BluetoothProvisioningProtocol::fieldLength);
}

bool isAsciiWordCharacter(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'
           || c == '_' || c == '#';
}

} // namespace

// Takes a whole code point because some of the CJK ideograph ranges lie above 0xFFFF, where a
// single UTF-16 unit could not be tested.
bool BluetoothProvisioningProtocol::isAllowedSsidCharacter(char32_t c)
{
    return isAsciiWordCharacter(c) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
           || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}

std::array<std::uint8_t, BluetoothProvisioningProtocol::payloadLength>
BluetoothProvisioningProtocol::buildWifiConfigPayload(const QString& sn,
                                                      const QString& password,
                                                      std::span<const int> serverIp,
                                                      const QString& ssid)
{
    for (const char32_t c : ssid.toUcs4()) {
        if (!isAllowedSsidCharacter(c)) {
            throw ArgumentError(QStringLiteral("Wi-Fi SSID 包含非法字符"));
        }
    }
    // The limit counts UTF-8 bytes, not characters: ten ideographs of three bytes each fit with
    // 30, while eleven need 33 and are refused.
    const QByteArray ssidBytes = ssid.toUtf8();
    if (static_cast<std::size_t>(ssidBytes.size()) > fieldLength) {
        throw ArgumentError(QStringLiteral("Wi-Fi SSID 的 UTF-8 编码不能超过 32 字节"));
    }
    for (const char32_t c : password.toUcs4()) {
        if (!isAsciiWordCharacter(c)) {
            throw ArgumentError(QStringLiteral("Wi-Fi 密码 包含非法字符"));
        }
    }
    // Only ASCII gets past the loop above, so Latin-1 loses nothing and gives one byte per
    // character.
    const QByteArray passwordBytes = password.toLatin1();
    if (static_cast<std::size_t>(passwordBytes.size()) > fieldLength) {
        throw ArgumentError(tooLong(QStringLiteral("Wi-Fi 密码")));
    }
    const QString trimmedSn = sn.trimmed();
    for (const QChar c : trimmedSn) {
        if (c.unicode() > 0x7F) {
            throw ArgumentError(QStringLiteral("设备 SN 只能包含 ASCII 字符"));
        }
    }
    const QByteArray snBytes = trimmedSn.toLatin1();
    if (static_cast<std::size_t>(snBytes.size()) > fieldLength) {
        throw ArgumentError(tooLong(QStringLiteral("设备 SN")));
    }
    // The size test runs first; with it the loop below may read four parts, and the range test
    // keeps the cast to a byte from cutting a value.
    if (serverIp.size() != 4
        || std::any_of(serverIp.begin(), serverIp.end(), [](int part) { return part < 0 || part > 255; })) {
        throw ArgumentError(QStringLiteral("TCP Server IP 非法"));
    }
    // SN, SSID and password take 32 bytes each from 0, 32 and 64, and the address follows at 96 in
    // the order given: 192, 168, 1, 10 puts 192 at 96 and 10 at 99.
    std::array<std::uint8_t, payloadLength> payload{};
    putField(payload, 0, snBytes);
    putField(payload, 32, ssidBytes);
    putField(payload, 64, passwordBytes);
    for (std::size_t i = 0; i < 4; ++i) {
        payload[96 + i] = static_cast<std::uint8_t>(serverIp[i]);
    }
    payload[100] = 1;
    payload[101] = 0;
    return payload;
}

std::vector<std::uint8_t> BluetoothProvisioningProtocol::buildWifiConfigFrame(const QString& sn,
                                                                              const QString& password,
                                                                              std::span<const int> serverIp,
                                                                              const QString& ssid)
{
    auto payload = buildWifiConfigPayload(sn, password, serverIp, ssid);
    std::vector<std::uint8_t> frame = FrameCodec::buildFrame(0, payload, configType);
    // The key must not outlive the frame that carries it.
    std::fill(payload.begin(), payload.end(), 0);
    return frame;
}

int BluetoothProvisioningProtocol::statusCodeOf(std::span<const std::uint8_t> replyPayload)
{
    if (replyPayload.size() == 1) {
        return replyPayload[0];
    }
    // Bytes after the status are ignored. An empty payload, or one of 2 to 32 bytes, falls through
    // to -1.
    if (replyPayload.size() >= fieldLength + 1) {
        return replyPayload[fieldLength];
    }
    return -1;
}

QString BluetoothProvisioningProtocol::statusText(int code)
{
    switch (code) {
    case 0x00:
        return QStringLiteral("已配置");
    case 0x01:
        return QStringLiteral("长度错误");
    case 0x02:
        return QStringLiteral("SSID 非法");
    case 0x03:
        return QStringLiteral("密码非法");
    case 0x04:
        return QStringLiteral("IP 非法");
    case 0x05:
        return QStringLiteral("端口非法");
    case 0x06:
        return QStringLiteral("Wi-Fi 配网失败，请确认 Wi-Fi 名称、密码和网络可用后重试");
    case 0x07:
        return QStringLiteral("设备忙，已有配网任务执行中");
    default:
        break;
    }
    // Code 10 reads 0x0A. Negative codes stay decimal, since hexadecimal is meant for byte values.
    const QString hex = code < 0 ? QString::number(code) : QString::number(code, 16).toUpper();
    return QStringLiteral("未知状态码 0x") + hex.rightJustified(2, QLatin1Char('0'));
}

} // namespace qv
