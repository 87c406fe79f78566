/*
 * Turns an answer of exactly 33 bytes into a serial text and the code in its last byte, leaving
 * type at 0 for the caller.
 */
#include "start_end_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

namespace qv {

StartEndMqtt StartEndMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::slice, device_util::u8;
    if (payload.size() != length) {
        throw PacketError(QStringLiteral("在/离床 payload 长度应为 %1 字节，实际 %2").arg(length).arg(payload.size()));
    }
    StartEndMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    r.code = u8(payload, 32);
    return r;
}

} // namespace qv
