/*
 * Feeds hand-built byte payloads to the device reply parsers and checks the decoded records or the
 * exact PacketError text. Each payload starts with a 32-byte serial field, and the values that
 * follow sit at fixed offsets, so the tests pin down the wire layout as well as the parsing.
 * hrPayload supplies a complete heart-rate report that several tests patch or lengthen, and
 * replyPacketErrorOf turns a throw into a string that can be compared. The last test leaves
 * payloads behind and checks in-memory status records, reusing a parsed heart-rate report as one
 * of their values.
 */
#include "byte_helpers.h"
#include "common/entities/device/alarm_threshold_command_ack_mqtt.h"
#include "common/entities/device/bluetooth_card_vitals.h"
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/ota_command_ack_mqtt.h"
#include "common/entities/device/ota_progress_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/protocol/packet_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qv {
namespace {

using test::Bytes;

// Only PacketError is turned into text; another exception type escapes and fails the running test.
// The fixed marker for success lets one string comparison cover both outcomes.
QString replyPacketErrorOf(const std::function<void()>& parse)
{
    try {
        parse();
    } catch (const PacketError& e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

// The default 162 bytes are the fixed part without an R-peak section. Bytes beyond that stay zero,
// so a longer payload reads as channel counts of 0 until a test overwrites them. The last write
// ends at byte 156, so a shorter length must not go below that.
Bytes hrPayload(std::size_t length = 162)
{
    Bytes p(length, 0);
    test::putText(p, 0, test::ascii("HR-DEV"));
    test::putU32(p, 32, 1'700'000'000);
    test::putU32(p, 36, 10);
    // 99.95f is 99.949996..., so it rounds down.
    const float scores[8] = {3.14159f, 0.25f, -0.25f, 0.05f, 99.95f, 0.0f, 1e30f, 2.5f};
    for (int c = 0; c < 8; ++c) {
        test::putF32(p, 40 + 4 * c, scores[c]);
    }
    test::putF32(p, 72, 72.9f);
    test::putU32(p, 76, 4);
    test::putU32(p, 80, 2);
    test::putU32(p, 84, 1'699'999'000);
    test::putF32(p, 88, 123.0f); // per-channel blocks: not kept
    // The largest 32-bit value shows whether the count is read as unsigned: a signed read would
    // give -1 instead of 4294967295.
    test::putU32(p, 152, 0xFFFFFFFFu);
    return p;
}

TEST(HrReplyMqtt, ReadsTheReportAndRoundsScores)
{
    const auto r = HrReplyMqtt::fromPayload(hrPayload(), 42);
    EXPECT_EQ(r.sn, QStringLiteral("HR-DEV"));
    EXPECT_EQ(r.ts, 1'700'000'000);
    EXPECT_EQ(r.len, 10);
    EXPECT_EQ(r.clientReceivedAtMicroseconds, std::optional<std::int64_t>(42));
    // Scores come back with one decimal, ties going away from zero: 0.25 gives 0.3 and -0.25 gives
    // -0.3, both exact ties in binary. The huge 1e30f must pass through the rounding unchanged.
    const std::array<double, 8> scores = {3.1, 0.3, -0.3, 0.1, 99.9, 0.0, 1e30f, 2.5};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(r.scores[c], scores[c]) << "channel " << c;
    }
    // Unlike the scores, hr is only widened to double. 72.9f is not exactly 72.9, so a rounded
    // value would fail here.
    EXPECT_DOUBLE_EQ(r.hr, static_cast<double>(72.9f));
    EXPECT_EQ(r.motion, 4);
    EXPECT_EQ(r.onbed, 2);
    EXPECT_EQ(r.bedStatusTimestamp, 1'699'999'000);
    EXPECT_EQ(r.bedExitCount, 4294967295);
    EXPECT_EQ(HrReplyMqtt::fromPayload(hrPayload()).clientReceivedAtMicroseconds, std::nullopt);

    Bytes nan = hrPayload();
    // These bits are a quiet NaN. Rounding must let it through, and isnan is needed because NaN
    // never compares equal to itself.
    test::putU32(nan, 40, 0x7FC00000u);
    EXPECT_TRUE(std::isnan(HrReplyMqtt::fromPayload(nan).scores[0]));
}

TEST(HrReplyMqtt, ChecksTheRPeakSection)
{
    // Offsets count from the start of the payload, not from the R-peak section, and each one needs
    // four bytes inside 162 + extra.
    const auto withCounts = [](std::size_t extra, std::vector<std::pair<std::size_t, std::uint32_t>> counts) {
        Bytes p = hrPayload(162 + extra);
        for (const auto& [offset, count] : counts) {
            test::putU32(p, offset, count);
        }
        return p;
    };

    struct Case
    {
        const char* name;
        Bytes payload;
        QString error; // empty: parses
    };

    // After byte 162 come blocks of eight channels, each a 4-byte count followed by that many
    // 4-byte positions. A block needs at least 32 bytes, so a shorter rest is ignored rather than
    // refused. In the last case block 1 holds one position and takes 36 bytes, ending at 198,
    // which leaves 33 bytes and starts block 2. Its channel 1 uses 12 bytes up to 210, channels 2
    // to 6 use 20 more, and channel 7 finds one byte at 230 where it needs four.
    const std::vector<Case> cases = {
        {"exactly 162 bytes", hrPayload(), {}},
        {"31 bytes behind are ignored", hrPayload(162 + 31), {}},
        {"one empty block", hrPayload(162 + 32), {}},
        {"a block with positions, then a short rest", withCounts(32 + 8 + 20, {{162, 2}}), {}},
        {"161 bytes", hrPayload(161), QStringLiteral("PacketError: HR(2.3.4) payload 长度至少应为 162 字节，实际 161")},
        {"count of 2001",
         withCounts(32, {{162, 2001}}),
         QStringLiteral("PacketError: HR(2.3.4) rCount异常(pos=1 ch=1): 2001，疑似解析错位")},
        {"largest count",
         withCounts(32, {{162, 0xFFFFFFFFu}}),
         QStringLiteral("PacketError: HR(2.3.4) rCount异常(pos=1 ch=1): 4294967295，疑似解析错位")},
        {"positions missing on channel 8",
         withCounts(32, {{190, 3}}),
         QStringLiteral("PacketError: HR(2.3.4) 解析 Pos1 CH8 rPositions(3) 越界：need=12, off=194, len=194")},
        {"count missing in block 2",
         withCounts(69, {{162, 1}, {198, 2}}),
         QStringLiteral("PacketError: HR(2.3.4) 解析 Pos2 CH7 rCount 越界：need=4, off=230, len=231")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A count of 2001 must be reported as abnormal although its positions are missing too, so
        // the count limit is tested before the remaining length.
        const QString error = replyPacketErrorOf([&] { (void)HrReplyMqtt::fromPayload(c.payload); });
        EXPECT_EQ(error.toStdString(), (c.error.isEmpty() ? QStringLiteral("<no error>") : c.error).toStdString());
    }
}

TEST(DeviceReplyRecords, RefuseEveryWrongLengthWithItsText)
{
    struct Case
    {
        const char* name;
        std::function<void(std::span<const std::uint8_t>)> parse;
        std::vector<std::size_t> goodLengths;
        std::vector<std::size_t> badLengths;
        QString prefix; // followed by the length
    };

    // Fixed-size replies are tried one byte short and one byte long. The two firmware replies only
    // have a minimum of 33 bytes, so longer payloads belong to their good lengths.
    const std::vector<Case> cases = {
        {"respiration",
         [](auto p) { (void)RespReplyMqtt::fromPayload(p); },
         {48},
         {0, 47, 49},
         QStringLiteral("PacketError: RESP(MQTT) payload 长度应为 48 字节，实际 ")},
        {"respiration replay",
         [](auto p) { (void)RespReplayReplyMqtt::fromPayload(p); },
         {56},
         {55, 57},
         QStringLiteral("PacketError: RESP(Replay) payload 长度应为 56 字节，实际 ")},
        {"impedance",
         [](auto p) { (void)ImpedanceReplyMqtt::fromPayload(p); },
         {64},
         {63, 65},
         QStringLiteral("PacketError: Impedance payload 长度应为 64 字节，实际 ")},
        {"command reply",
         [](auto p) { (void)StartEndMqtt::fromPayload(p); },
         {33},
         {32, 34},
         QStringLiteral("PacketError: 在/离床 payload 长度应为 33 字节，实际 ")},
        {"firmware progress",
         [](auto p) { (void)OtaProgressMqtt::fromPayload(p); },
         {33, 40, 1000},
         {0, 32},
         QStringLiteral("PacketError: OTA进度 payload 长度至少应为 33 字节，实际 ")},
        {"firmware ack",
         [](auto p) { (void)OtaCommandAckMqtt::fromPayload(p); },
         {33, 34},
         {32},
         QStringLiteral("PacketError: OTA应答 payload 长度至少应为 33 字节，实际 ")},
        {"threshold ack",
         [](auto p) { (void)AlarmThresholdCommandAckMqtt::fromPayload(p); },
         {33},
         {32, 34},
         QStringLiteral("PacketError: 报警限值设置应答 payload 长度应为 33 字节，实际 ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t length : c.goodLengths) {
            Bytes payload(length, 0);
            // The serial has to be filled in because a record may refuse a blank one, as the
            // threshold ack does, and that would hide the length result.
            test::putText(payload, 0, test::ascii("SN"));
            EXPECT_EQ(replyPacketErrorOf([&] { c.parse(payload); }), QStringLiteral("<no error>")) << length;
        }
        for (const std::size_t length : c.badLengths) {
            // These payloads are zeros without a serial, so the length complaint has to come
            // before one about the serial.
            EXPECT_EQ(replyPacketErrorOf([&] { c.parse(Bytes(length, 0)); }), c.prefix + QString::number(length));
        }
    }
}

TEST(DeviceReplyRecords, ReadTheirFields)
{
    Bytes resp = test::concat({test::snField("R1"), Bytes(16, 0xEE)});
    // The value lies eight bytes past the serial field. The 0xEE filler around it turns a read at
    // a shifted offset into a wrong number.
    test::putU32(resp, 40, 16);
    EXPECT_EQ(RespReplyMqtt::fromPayload(resp), (RespReplyMqtt{QStringLiteral("R1"), 16}));

    Bytes replay = test::concat({test::snField("R2"), Bytes(24, 0)});
    for (std::uint32_t i = 0; i < 6; ++i) {
        // Six consecutive values with the top bit set reveal both a swapped field and a signed
        // read.
        test::putU32(replay, 32 + 4 * i, 0xFFFFFFF0u + i);
    }
    EXPECT_EQ(RespReplayReplyMqtt::fromPayload(replay),
              (RespReplayReplyMqtt{
                  QStringLiteral("R2"), 0xFFFFFFF0, 0xFFFFFFF1, 0xFFFFFFF2, 0xFFFFFFF3, 0xFFFFFFF4, 0xFFFFFFF5}));

    Bytes impedance = test::concat({test::snField("I1"), Bytes(32, 0)});
    for (int c = 0; c < 8; ++c) {
        test::putF32(impedance, 32 + 4 * c, 1000.5f * static_cast<float>(c + 1));
    }
    const auto imp = ImpedanceReplyMqtt::fromPayload(impedance);
    for (int c = 0; c < 8; ++c) {
        // Multiples of 1000.5 up to 8004 are exact in float, so strict equality with the double
        // product holds.
        EXPECT_EQ(imp.impedances[c], 1000.5 * (c + 1));
    }

    const auto startEnd = StartEndMqtt::fromPayload(test::concat({test::snField("S1"), test::bytesOf({9})}));
    // Code 9 is passed on as a plain number. Serial and code use up the 33 bytes, and the last
    // member stays 0.
    EXPECT_EQ(startEnd, (StartEndMqtt{QStringLiteral("S1"), 9, 0}));

    const auto progress33 = OtaProgressMqtt::fromPayload(test::concat({test::snField("O1"), test::bytesOf({7})}));
    EXPECT_EQ(progress33, (OtaProgressMqtt{QStringLiteral("O1"), QString(), 7}));
    // The progress code is the last byte, and the text is what lies between the serial and that
    // byte: here seven bytes, 32 to 38. The leading space is trimmed, but the space and tab
    // survive because the replacement character follows them.
    const auto progress40 = OtaProgressMqtt::fromPayload(
        test::concat({test::snField("O1"), test::ascii(" 50% \t"), test::bytesOf({0xC3, 2})}));
    EXPECT_EQ(progress40.reportedText, QStringLiteral("50% \t\uFFFD")); // malformed UTF-8 replaced
    EXPECT_EQ(progress40.progressCode, 2);

    // The ack code is the first byte after the serial, in contrast to the progress code, so the
    // trailing 99s must not be picked up.
    const auto ack = OtaCommandAckMqtt::fromPayload(test::concat({test::snField("O2"), test::bytesOf({1, 99, 99})}));
    EXPECT_EQ(ack, (OtaCommandAckMqtt{QStringLiteral("O2"), 1}));
}

TEST(AlarmThresholdCommandAckMqtt, ReadsTheStatusAndNamesIt)
{
    const auto ack =
        AlarmThresholdCommandAckMqtt::fromPayload(test::concat({test::snField(" A1 "), test::bytesOf({7})}));
    EXPECT_EQ(ack.sn, QStringLiteral("A1"));
    EXPECT_EQ(ack.status, 7);
    // The serial is trimmed before it is tested, so a field of spaces counts as empty and is
    // refused.
    EXPECT_EQ(
        replyPacketErrorOf([] {
            (void)AlarmThresholdCommandAckMqtt::fromPayload(test::concat({test::snField("   "), test::bytesOf({0})}));
        }),
        QStringLiteral("PacketError: 报警限值设置应答设备SN为空"));

    const std::vector<std::pair<int, QString>> texts = {
        {0, QStringLiteral("配置成功")},
        {1, QStringLiteral("长度错误/无效数值")},
        {2, QStringLiteral("配置写入异常")},
        {7, QStringLiteral("保护模式")},
        {42, QStringLiteral("未知状态码(0x2A)")},
        {5, QStringLiteral("未知状态码(0x05)")},
        {255, QStringLiteral("未知状态码(0xFF)")},
    };
    // Codes without a text of their own show two upper-case hex digits, zero-padded: 42 becomes
    // 0x2A and 5 becomes 0x05.
    for (const auto& [status, text] : texts) {
        SCOPED_TRACE(status);
        EXPECT_EQ((AlarmThresholdCommandAckMqtt{QStringLiteral("A"), status}.statusText()), text);
    }
}

TEST(DeviceStateRecords, TellUpdatingTonesAndSetCardVitals)
{
    EXPECT_TRUE(FirmwareOtaUiStatus::isUpdatingTone(QStringLiteral(" progress ")));
    EXPECT_TRUE(FirmwareOtaUiStatus::isUpdatingTone(QStringLiteral("sending")));
    // Surrounding spaces are ignored but letter case is not, which is why "Progress" belongs to
    // the tones that do not count as updating.
    for (const QString& tone :
         {QStringLiteral("success"), QStringLiteral("failure"), QString(), QStringLiteral("Progress")}) {
        EXPECT_FALSE(FirmwareOtaUiStatus::isUpdatingTone(tone)) << tone.toStdString();
    }
    EXPECT_TRUE(
        (FirmwareOtaUiStatus{QStringLiteral("D"), QStringLiteral("..."), QStringLiteral("sending"), {}}.isUpdating()));

    const BluetoothCardVitals empty;
    const auto withResp = empty.copyWith({.resp = 18});
    EXPECT_EQ(withResp.resp, std::optional<std::int64_t>(18));
    // Comparing with a record that has only resp set proves that copyWith left the other fields at
    // their defaults.
    BluetoothCardVitals expected;
    expected.resp = 18;
    EXPECT_EQ(withResp, expected);

    const auto hr = HrReplyMqtt::fromPayload(hrPayload());
    // The second copy does not mention resp, so the 18 from the first copy has to survive.
    const auto full = withResp.copyWith({.hr = 72, .onbed = 1, .hasBedStatus = true, .latestHr = hr});
    EXPECT_EQ(full.hr, std::optional<std::int64_t>(72));
    EXPECT_EQ(full.resp, std::optional<std::int64_t>(18));
    EXPECT_TRUE(full.hasBedStatus);
    EXPECT_EQ(full.latestHr, std::optional<HrReplyMqtt>(hr));
    EXPECT_EQ(full.copyWith({}), full); // nothing given: nothing cleared
}

} // namespace
} // namespace qv
