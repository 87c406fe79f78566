/*
 * Formats a packet's header fields and payload size as one line, both types in zero-padded
 * four-digit hex.
 */
#include "packet_model.h"

namespace qv {

QString PacketModel::toString() const
{
    return QStringLiteral("PacketModel(idx=%1, type=0x%2, baseType=0x%3, ver=%4, payloadLen=%5)")
        .arg(idx)
        .arg(type, 4, 16, QLatin1Char('0'))
        .arg(baseType, 4, 16, QLatin1Char('0'))
        .arg(ver)
        .arg(payload.size());
}

} // namespace qv
