/*
 * Decodes a heart-rate report: fields of the fixed 162-byte head are copied into the record, then
 * the variable part behind it is walked only to check its structure. ensure guards the steps of
 * that walk, so a count that does not fit the payload throws instead of leading past the end.
 * Nothing from the walk is stored.
 */
#include "hr_reply_mqtt.h"

#include "common/utils/decimal_rounding.h"
#include "core/protocol/packet_error.h"
#include "util.h"

#include <cmath>

namespace qv {

namespace {

void ensure(std::size_t offset, std::size_t need, std::size_t length, const QString& label)
{
    // Comparing with length - need cannot wrap once need is known to be no larger than length.
    // With offset 160, need 8 and length 162, 160 > 154 throws.
    if (need > length || offset > length - need) {
        throw PacketError(QStringLiteral("HR(2.3.4) 解析 %1 越界：need=%2, off=%3, len=%4")
                              .arg(label)
                              .arg(need)
                              .arg(offset)
                              .arg(length));
    }
}

} // namespace

HrReplyMqtt HrReplyMqtt::fromPayload(std::span<const std::uint8_t> payload,
                                     std::optional<std::int64_t> clientReceivedAtMicroseconds)
{
    using device_util::asciiTrim, device_util::f32le, device_util::slice, device_util::u32le;
    const std::size_t length = payload.size();
    if (length < minLength) {
        throw PacketError(QStringLiteral("HR(2.3.4) payload 长度至少应为 %1 字节，实际 %2").arg(minLength).arg(length));
    }
    HrReplyMqtt r;
    r.sn = asciiTrim(slice(payload, 0, 32));
    r.ts = u32le(payload, 32);
    r.len = u32le(payload, 36);
    r.clientReceivedAtMicroseconds = clientReceivedAtMicroseconds;
    // Eight floats fill bytes 40 to 71, right up to hr at 72. Bytes 88 to 151 and 156 to 161 are
    // not read.
    for (std::size_t c = 0; c < r.scores.size(); ++c) {
        r.scores[c] = roundToOneDecimal(f32le(payload, 40 + 4 * c));
    }
    r.hr = f32le(payload, 72);
    r.motion = u32le(payload, 76);
    r.onbed = u32le(payload, 80);
    r.bedStatusTimestamp = u32le(payload, 84);
    r.bedExitCount = u32le(payload, 152);

    std::size_t offset = minLength;
    for (int block = 1; offset < length; ++block) {
        // A block is eight channels, each with at least a 4-byte count, which makes 32 bytes. Once
        // that much is left, the block has to be complete or the parse throws.
        if (length - offset < 32) {
            break; // a remainder shorter than one empty block is ignored
        }
        for (int channel = 1; channel <= 8; ++channel) {
            const QString label = QStringLiteral("Pos%1 CH%2").arg(block).arg(channel);
            ensure(offset, 4, length, label + QStringLiteral(" rCount"));
            const std::uint32_t count = u32le(payload, offset);
            offset += 4;
            // Tested before the size is computed, so bytes is at most 8000.
            if (count > maxRPeakCount) {
                throw PacketError(QStringLiteral("HR(2.3.4) rCount异常(pos=%1 ch=%2): %3，疑似解析错位")
                                      .arg(block)
                                      .arg(channel)
                                      .arg(count));
            }
            const std::size_t bytes = std::size_t{4} * count;
            ensure(offset, bytes, length, label + QStringLiteral(" rPositions(%1)").arg(count));
            offset += bytes; // the positions are only checked to be there
        }
    }
    return r;
}

QString HrReplyMqtt::toString() const
{
    return QStringLiteral("HrReplyMqtt(sn=") + sn + QStringLiteral(", ts=") + QString::number(ts)
           + QStringLiteral(", hr=") + QString::number(hr) + QStringLiteral(", motion=") + QString::number(motion)
           + QStringLiteral(", onbed=") + QString::number(onbed) + QStringLiteral(", bedExitCount=")
           + QString::number(bedExitCount) + QStringLiteral(")");
}

} // namespace qv
