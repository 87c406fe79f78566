/*
 * Checks how a heartbeat payload becomes a status and a list of alarm labels. The serial takes 32
 * bytes, followed by the code, the alarm status and the alarm reason, one byte each. The last two
 * may be missing and then read as 0.
 */
#include "byte_helpers.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "core/protocol/packet_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Bytes;

TEST(DeviceHeartbeatMqtt, ReadsStatusAndLabelsTheAlarm)
{
    struct Case
    {
        const char* name;
        Bytes tail; // bytes from offset 32
        int code, status, reason;
        QStringList labels;
    };

    // The status keeps its full value, but its low two bits choose the light: 0x06 is binary 110,
    // so 2, yellow blinking. Reason bits take precedence: 0x21 sets bits 0 and 5 and gives two
    // labels, though the status says red. Bit 7 has no label, so 0x80 falls back on the light.
    const std::vector<Case> cases = {
        {"33 bytes", test::bytesOf({0}), 0, 0, 0, {}},
        {"34 bytes, only two status bits count", test::bytesOf({0, 0x06}), 0, 6, 0, {QStringLiteral("黄灯闪烁报警")}},
        {"red", test::bytesOf({1, 0x01, 0x00}), 1, 1, 0, {QStringLiteral("红灯闪烁报警")}},
        {"reasons win over the light",
         test::bytesOf({0, 0x01, 0x21}),
         0,
         1,
         0x21,
         {QStringLiteral("电量过低"), QStringLiteral("心率超限")}},
        {"unlabelled reason bit", test::bytesOf({0, 0x03, 0x80}), 0, 3, 0x80, {QStringLiteral("黄灯常亮报警")}},
        {"every reason",
         test::bytesOf({0, 0x00, 0x7F}),
         0,
         0,
         0x7F,
         {QStringLiteral("电量过低"),
          QStringLiteral("温度过高"),
          QStringLiteral("RS485/信号板通信故障"),
          QStringLiteral("SD 卡路径不存在/不可用"),
          QStringLiteral("电池未插入"),
          QStringLiteral("心率超限"),
          QStringLiteral("呼吸率超限")}},
    };
    const DateTime receivedAt = DateTime::fromMicrosSinceEpoch(123456789);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = DeviceHeartbeatMqtt::fromPayload(test::concat({test::snField(" HB-1 "), c.tail}), receivedAt);
        EXPECT_EQ(h.sn, QStringLiteral("HB-1"));
        EXPECT_EQ(h.code, c.code);
        EXPECT_EQ(h.alarmStatus, c.status);
        EXPECT_EQ(h.alarmReason, c.reason);
        EXPECT_EQ(h.receivedAt, receivedAt);
        EXPECT_EQ(h.alarmReasonLabels(), c.labels);
        EXPECT_EQ(h.redAlarmActive(), (c.status & 3) == 1);
        EXPECT_EQ(h.yellowBlinkAlarmActive(), (c.status & 3) == 2);
        EXPECT_EQ(h.yellowSteadyAlarmActive(), (c.status & 3) == 3);
    }
    // 32 and 36 lie directly outside the accepted range of 33 to 35.
    for (const std::size_t length : {0u, 32u, 36u}) {
        SCOPED_TRACE(length);
        try {
            (void)DeviceHeartbeatMqtt::fromPayload(Bytes(length, 0), receivedAt);
            ADD_FAILURE() << "must fail";
        } catch (const PacketError& e) {
            EXPECT_EQ(e.text(),
                      QStringLiteral("PacketError: 心跳 payload 长度应为 33/34/35 字节，实际 %1").arg(length));
        }
    }
}

} // namespace
} // namespace qv
