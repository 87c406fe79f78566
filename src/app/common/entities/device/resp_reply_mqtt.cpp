/*
 * Decodes two fixed layouts, of 48 and 56 bytes, that both begin with a 32-byte serial text and
 * hold little-endian 32-bit numbers behind it; another length throws.
 */
#include "resp_reply_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

namespace qv {

RespReplyMqtt RespReplyMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::slice, device_util::u32le;
    if (payload.size() != length) {
        throw PacketError(
            QStringLiteral("RESP(MQTT) payload 长度应为 %1 字节，实际 %2").arg(length).arg(payload.size()));
    }
    RespReplyMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    // Only this number is kept; bytes 32 to 39 and 44 to 47 are not read.
    r.resp = u32le(payload, 40);
    return r;
}

RespReplayReplyMqtt RespReplayReplyMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::slice, device_util::u32le;
    if (payload.size() != length) {
        throw PacketError(
            QStringLiteral("RESP(Replay) payload 长度应为 %1 字节，实际 %2").arg(length).arg(payload.size()));
    }
    RespReplayReplyMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    // Six 4-byte numbers fill bytes 32 to 55, the rest of the record.
    r.ts = u32le(payload, 32);
    r.len = u32le(payload, 36);
    r.respStart = u32le(payload, 40);
    r.pos = u32le(payload, 44);
    r.resp = u32le(payload, 48);
    r.rsv = u32le(payload, 52);
    return r;
}

} // namespace qv
