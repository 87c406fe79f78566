#pragma once

#include "byte_helpers.h"
#include "core/protocol/frame_codec.h"

#include <QByteArray>

#include <cstdint>
#include <string_view>

// Device frames as a bedside device sends them, for the receive dispatch tests.
namespace qv::test {

inline QByteArray toByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

inline QByteArray deviceFrame(std::uint16_t type, const Bytes& payload, std::uint32_t sequence = 1)
{
    return toByteArray(FrameCodec::buildFrame(sequence, payload, type));
}

// The same frame with one CRC byte flipped.
inline QByteArray withBadCrc(QByteArray frame)
{
    const qsizetype crcAt = frame.size() - 14;
    frame[crcAt] = static_cast<char>(frame[crcAt] ^ 0x5A);
    return frame;
}

// SN field followed by the code and the alarm light state (34 bytes).
inline Bytes heartbeatPayload(std::string_view sn, int code = 0, int alarmStatus = 0)
{
    return concat({snField(sn), bytesOf({code, alarmStatus})});
}

// 343 bytes: SN, acquisition status at 32, recording start (Unix seconds) at 137.
inline Bytes deviceInfoPayload(std::string_view sn, int acqStatus = 0, std::uint32_t recordStart = 0)
{
    Bytes payload(343, 0);
    putText(payload, 0, ascii(sn));
    payload[32] = static_cast<std::uint8_t>(acqStatus);
    putU32(payload, 137, recordStart);
    return payload;
}

// SN field followed by one result byte (33 bytes): command replies and acknowledgements.
inline Bytes snAndCodePayload(std::string_view sn, int code = 0)
{
    return concat({snField(sn), bytesOf({code})});
}

// SN field padded to a fixed record length.
inline Bytes snPayload(std::string_view sn, std::size_t length)
{
    Bytes payload = snField(sn);
    payload.resize(length, 0);
    return payload;
}

} // namespace qv::test
