/*
 * Decodes a device's answer to the alarm-threshold command and words its status code for display.
 */
#include "alarm_threshold_command_ack_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

namespace qv {

AlarmThresholdCommandAckMqtt AlarmThresholdCommandAckMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::slice, device_util::u8;
    // The exact length is checked first, so the reads of bytes 0 to 31 and of byte 32 stay inside
    // the payload.
    if (payload.size() != length) {
        throw PacketError(
            QStringLiteral("报警限值设置应答 payload 长度应为 %1 字节，实际 %2").arg(length).arg(payload.size()));
    }
    AlarmThresholdCommandAckMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    if (r.sn.isEmpty()) {
        throw PacketError(QStringLiteral("报警限值设置应答设备SN为空"));
    }
    r.status = u8(payload, 32);
    return r;
}

QString AlarmThresholdCommandAckMqtt::statusText() const
{
    switch (status) {
    case 0:
        return QStringLiteral("配置成功");
    case 1:
        return QStringLiteral("长度错误/无效数值");
    case 2:
        return QStringLiteral("配置写入异常");
    case 7:
        return QStringLiteral("保护模式");
    default:
        // Unlisted codes appear as upper-case hex padded to two digits: status 10 ends in (0x0A).
        return QStringLiteral("未知状态码(0x") + QString::number(status, 16).toUpper().rightJustified(2, u'0')
               + QStringLiteral(")");
    }
}

} // namespace qv
