/*
 * Decodes an impedance report into a serial text and eight little-endian floats; the last float
 * starts at 32 + 4 * 7 = 60 and ends exactly at the required length of 64.
 */
#include "impedance_reply_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

namespace qv {

ImpedanceReplyMqtt ImpedanceReplyMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::f32le, device_util::slice;
    if (payload.size() != length) {
        throw PacketError(
            QStringLiteral("Impedance payload 长度应为 %1 字节，实际 %2").arg(length).arg(payload.size()));
    }
    ImpedanceReplyMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    for (std::size_t c = 0; c < r.impedances.size(); ++c) {
        r.impedances[c] = f32le(payload, 32 + 4 * c);
    }
    return r;
}

} // namespace qv
