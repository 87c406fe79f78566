/*
 * Checks how Wi-Fi settings become a frame for a device and how the device's answer becomes text
 * for the user. The payload builder refuses bad fields by throwing, or lays them out at fixed
 * offsets in 102 bytes, which the frame builder then wraps for FrameCodec to parse back. On the
 * way back, a status byte is picked from the answer, turned into a text, and the result object
 * makes the displayed message out of code and text.
 */
#include "core/protocol/frame_codec.h"
#include "pages/setting/models/bluetooth_provisioning_protocol.h"
#include "pages/setting/models/bluetooth_provisioning_result.h"
#include "toolkit/argument_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// At namespace scope because the rows below keep only a span of it, which owns nothing.
const std::array<int, 4> provisioningWard{192, 168, 1, 20};

// Gives the message of the refusal, or an empty string when the fields are accepted. Exceptions of
// other types pass through and fail the test.
QString refusal(const QString& sn, const QString& password, std::span<const int> ip, const QString& ssid)
{
    try {
        (void)BluetoothProvisioningProtocol::buildWifiConfigPayload(sn, password, ip, ssid);
    } catch (const ArgumentError& error) {
        return error.message();
    }
    return {};
}

TEST(BluetoothProvisioningProtocol, ChecksTheFieldsInOrder)
{
    // The limit of 32 counts UTF-8 bytes, not characters: ten ideographs at three bytes each fit
    // with 30, while thirty fail with 90 although they are fewer than 32 characters.
    const QString ten = QString(10, QChar(0x75C5));    // 病 × 10: 30 UTF-8 bytes
    const QString thirty = QString(30, QChar(0x75C5)); // 90 bytes
    const std::array<int, 4> bad{256, 1, 1, 1};
    const std::array<int, 3> three{1, 2, 3};

    struct Row
    {
        const char* name;
        QString sn;
        QString password;
        std::span<const int> ip;
        QString ssid;
        QString error;
    };

    // A row with two faults shows the order of the checks: "bad!" and "ward.5g" are both refused
    // on their own, and the SSID's message wins. The last SSID is a single code point that QString
    // stores as two surrogates; judging the halves separately would not recognise an ideograph.
    const Row rows[] = {
        {"ten ideographs", "QV1", "pass_word-1 #", provisioningWard, ten, ""},
        {"thirty ideographs", "QV1", "pass", provisioningWard, thirty, "Wi-Fi SSID 的 UTF-8 编码不能超过 32 字节"},
        {"full stop before the password", "QV1", "bad!", provisioningWard, "ward.5g", "Wi-Fi SSID 包含非法字符"},
        {"apostrophe", "QV1", "pass", provisioningWard, "Bob's", "Wi-Fi SSID 包含非法字符"},
        {"exclamation mark", "QV1", "ward5g!", provisioningWard, "ward", "Wi-Fi 密码 包含非法字符"},
        {"at sign", "QV1", "ward@5g", provisioningWard, "ward", "Wi-Fi 密码 包含非法字符"},
        {"long password",
         "QV1",
         QString(33, QLatin1Char('a')),
         provisioningWard,
         "ward",
         "Wi-Fi 密码 不能超过 32 字节"},
        {"long SN", QString(33, QLatin1Char('Q')), "pass", provisioningWard, "ward", "设备 SN 不能超过 32 字节"},
        {"non-ASCII SN", "QV床1", "pass", provisioningWard, "ward", "设备 SN 只能包含 ASCII 字符"},
        {"address part above 255", "QV1", "pass", bad, "ward", "TCP Server IP 非法"},
        {"three parts", "QV1", "pass", three, "ward", "TCP Server IP 非法"},
        {"SMP ideograph counts once", "QV1", "pass", provisioningWard, QString::fromUcs4(U"\U00020000"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.sn, row.password, row.ip, row.ssid), row.error);
    }
}

TEST(BluetoothProvisioningProtocol, BuildsTheGoldenFrame)
{
    const std::array<int, 4> zero{0, 0, 0, 0};
    // The blanks around the SN are trimmed before it is written, which leaves 12 characters; the
    // zero at index 12 is the start of the padding up to 32.
    const auto payload = BluetoothProvisioningProtocol::buildWifiConfigPayload(
        QStringLiteral(" QV2401000101 "), QString(), zero, QStringLiteral("病区"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(payload.data()), 12), "QV2401000101");
    EXPECT_EQ(payload[12], 0);
    // The SSID field starts at 32, right after the SN field, and two ideographs take six bytes of
    // it.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(payload.data() + 32), 6), QStringLiteral("病区").toUtf8());
    for (std::size_t i = 64; i < 100; ++i) {
        EXPECT_EQ(payload[i], 0) << i; // empty password and 0.0.0.0
    }
    EXPECT_EQ(payload[100], 1);
    EXPECT_EQ(payload[101], 0);

    const auto frame = BluetoothProvisioningProtocol::buildWifiConfigFrame(
        QStringLiteral("QV1"), QStringLiteral("ward5g_secure"), provisioningWard, QStringLiteral("ward"));
    // 102 payload bytes and 34 bytes of framing.
    ASSERT_EQ(frame.size(), 136u);
    const auto view = FrameCodec::tryParseWholeFrame(frame);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->type, 0x42);
    EXPECT_EQ(view->idx, 0u);
    EXPECT_EQ(view->payload().size(), 102u);
    // The address takes one byte per part, in written order: 192 at 96 through 20 at 99, behind
    // the password field at 64 to 95.
    EXPECT_EQ(view->payload()[96], 192);
    EXPECT_EQ(view->payload()[99], 20);
}

TEST(BluetoothProvisioningProtocol, ReadsTheStatusByteAndItsText)
{
    // The long form of the answer is a 32-byte SN followed by the status at index 32; the short
    // form is the status byte alone.
    std::vector<std::uint8_t> withSn(33, 0);
    withSn[32] = 0x03;
    EXPECT_EQ(BluetoothProvisioningProtocol::statusCodeOf(std::vector<std::uint8_t>{0x00}), 0);
    EXPECT_EQ(BluetoothProvisioningProtocol::statusCodeOf(withSn), 3);
    // 32 bytes hold an SN but no status, so the result is -1 and not the zero found in the last
    // byte, which would read as success.
    EXPECT_EQ(BluetoothProvisioningProtocol::statusCodeOf(std::vector<std::uint8_t>(32, 0)), -1);
    EXPECT_EQ(BluetoothProvisioningProtocol::statusCodeOf({}), -1);
    // Unknown codes are shown in hexadecimal, 18 as 0x12; a negative one keeps its sign behind the
    // prefix.
    const std::pair<int, const char*> texts[] = {
        {0, "已配置"},
        {1, "长度错误"},
        {2, "SSID 非法"},
        {3, "密码非法"},
        {4, "IP 非法"},
        {5, "端口非法"},
        {6, "Wi-Fi 配网失败，请确认 Wi-Fi 名称、密码和网络可用后重试"},
        {7, "设备忙，已有配网任务执行中"},
        {0x12, "未知状态码 0x12"},
        {-1, "未知状态码 0x-1"},
    };
    for (const auto& [code, text] : texts) {
        SCOPED_TRACE(code);
        EXPECT_EQ(BluetoothProvisioningProtocol::statusText(code), QString::fromUtf8(text));
    }
}

TEST(BluetoothProvisioningResult, DisplayMessageLabelsAnswersAndExplainsFailures)
{
    struct Row
    {
        int code;
        const char* message;
        const char* shown;
    };

    // A known code gets its two-digit label appended, whereas the text for 0x12 already contains
    // the code and stays as it is. With -1 there is no device status, so the message itself is
    // searched for a cause. The order of that search matters: "permission, timeout" matches two
    // causes and must be explained as the permission. A message without a known cause is shown
    // unchanged, and an empty one gets a general text.
    const Row rows[] = {
        {0, "已配置", "已配置（状态码：0x00）"},
        {3, "密码非法", "密码非法（状态码：0x03）"},
        {0x12, "未知状态码 0x12", "未知状态码 0x12"},
        {-1, "设备电量过低", "设备处于低电量保护模式，暂时无法配网，请先充电后重试"},
        {-1, "PlatformException(permission, timeout)", "缺少蓝牙权限，请允许蓝牙权限后重试"},
        {-1, "连接超时", "蓝牙连接超时，请确认设备已进入配网模式、靠近设备并检查电量后重试"},
        {-1, "蓝牙未开启", "蓝牙未开启，请开启蓝牙后重试"},
        {-1, "未找到蓝牙服务", "设备未进入蓝牙配网模式，请在关机状态下长按开机键，直至指示灯闪烁后重新扫描配网"},
        {-1, "PlatformException(not_connected, gone)", "配网过程中蓝牙连接已断开，请等待设备完成网络切换后重新扫描"},
        {-1,
         "PlatformException(connect_failed, GATT 133)",
         "蓝牙连接失败，请确认设备已进入配网模式、靠近设备并检查电量后重试"},
        {-1, "保护模式", "设备处于保护模式，暂时无法配网，请解除保护状态后重试"},
        {-1, "别的原因", "别的原因"},
        {-1, "", "蓝牙配网失败"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const BluetoothProvisioningResult result{row.code, QString::fromUtf8(row.message)};
        EXPECT_EQ(result.displayMessage(), QString::fromUtf8(row.shown));
    }
}

} // namespace
} // namespace qv
