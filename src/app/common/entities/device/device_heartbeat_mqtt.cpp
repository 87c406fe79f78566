/*
 * Decodes a device heartbeat and turns its alarm bytes into display labels. Reason bits take
 * precedence, and the light state is consulted only when they yield no label.
 */
#include "device_heartbeat_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

#include <array>

namespace qv {

DeviceHeartbeatMqtt DeviceHeartbeatMqtt::fromPayload(std::span<const std::uint8_t> payload, DateTime receivedAt)
{
    using device_util::asciiTrim, device_util::slice, device_util::u8;
    const std::size_t length = payload.size();
    if (length < 33 || length > 35) {
        throw PacketError(QStringLiteral("心跳 payload 长度应为 33/34/35 字节，实际 %1").arg(length));
    }
    DeviceHeartbeatMqtt h;
    h.sn = asciiTrim(slice(payload, 0, 32));
    h.code = u8(payload, 32);
    // The two alarm bytes are optional at the end of the payload: 33 bytes carry neither, 34 only
    // the status, 35 both. A missing one reads as 0, which means no alarm.
    h.alarmStatus = length >= 34 ? u8(payload, 33) : 0;
    h.alarmReason = length >= 35 ? u8(payload, 34) : 0;
    h.receivedAt = receivedAt;
    return h;
}

QStringList DeviceHeartbeatMqtt::alarmReasonLabels() const
{
    struct Reason
    {
        int bit;
        const char16_t* label;
    };

    static constexpr std::array<Reason, 7> reasons = {{
        {0x01, u"电量过低"},
        {0x02, u"温度过高"},
        {0x04, u"RS485/信号板通信故障"},
        {0x08, u"SD 卡路径不存在/不可用"},
        {0x10, u"电池未插入"},
        {0x20, u"心率超限"},
        {0x40, u"呼吸率超限"},
    }};
    QStringList labels;
    for (const auto& reason : reasons) {
        // Several bits can be set at once: 0x21 matches 0x01 and 0x20 and gives two labels, in
        // table order.
        if ((alarmReason & reason.bit) != 0) {
            labels.append(QString::fromUtf16(reason.label));
        }
    }
    if (!labels.isEmpty()) {
        return labels;
    }
    // Also reached when only bits outside the table are set, such as 0x80. The mask drops the
    // higher status bits, so 6 counts as 2; a masked 0 leaves the list empty.
    switch (alarmStatus & 3) {
    case 1:
        labels.append(QStringLiteral("红灯闪烁报警"));
        break;
    case 2:
        labels.append(QStringLiteral("黄灯闪烁报警"));
        break;
    case 3:
        labels.append(QStringLiteral("黄灯常亮报警"));
        break;
    default:
        break;
    }
    return labels;
}

QString DeviceHeartbeatMqtt::toString() const
{
    return QStringLiteral("DeviceHeartbeatMqtt(sn=") + sn + QStringLiteral(", code=") + QString::number(code)
           + QStringLiteral(", alarmStatus=") + QString::number(alarmStatus) + QStringLiteral(", alarmReason=0x")
           + QString::number(alarmReason, 16) + QStringLiteral(")");
}

} // namespace qv
