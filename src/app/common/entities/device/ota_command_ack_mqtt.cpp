/*
 * Reads a serial text from the first 32 bytes and the answer code from the byte behind them; a
 * longer payload is accepted and its rest ignored.
 */
#include "ota_command_ack_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

namespace qv {

OtaCommandAckMqtt OtaCommandAckMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::slice, device_util::u8;
    if (payload.size() < minLength) {
        throw PacketError(QStringLiteral("OTA应答 payload 长度至少应为 33 字节，实际 %1").arg(payload.size()));
    }
    OtaCommandAckMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    r.ackCode = u8(payload, 32);
    return r;
}

} // namespace qv
