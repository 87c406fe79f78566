/*
 * Splits a progress report of variable length into a serial text, a text of whatever size is left,
 * and a code in the last byte.
 */
#include "ota_progress_mqtt.h"

#include "core/protocol/packet_error.h"
#include "util.h"

namespace qv {

OtaProgressMqtt OtaProgressMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::slice, device_util::u8;
    const std::size_t length = payload.size();
    if (length < minLength) {
        throw PacketError(QStringLiteral("OTA进度 payload 长度至少应为 33 字节，实际 %1").arg(length));
    }
    OtaProgressMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    // A payload of 40 bytes leaves 7 for the text; one of 33 leaves none.
    const auto text = slice(payload, 32, length - minLength);
    r.reportedText =
        QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size())).trimmed();
    r.progressCode = u8(payload, length - 1);
    return r;
}

} // namespace qv
