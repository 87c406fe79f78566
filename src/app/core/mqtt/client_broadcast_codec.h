#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <span>

namespace qv {

// What one station tells the others when a device's binding changed. The meaning of the operation
// codes and of -1 for an absent room or patient belongs to the sender and the receiver.
struct ClientMainDelta
{
    int opCode = 0; // one unsigned byte on the wire
    std::int32_t fromRoomId = -1;
    std::int32_t toRoomId = -1;
    std::int32_t deviceId = 0;
    std::int32_t patientId = -1;
    QString deviceSn;
    QString bedNumber;
    QString remark;
};

// The body of the station broadcast (packet type 1001) behind the frame's 32-byte SN field, which
// holds the sender's client key. Numbers little-endian:
// version (1) = 1, action code (1), operation code (1), reserved (1) = 0, from room (4), to room (4),
// device id (4), patient id (4), time of encoding in Unix ms (8), then the UTF-8 byte lengths (2
// each) of source, device SN, bed number and remark, then those four texts in that order.
class ClientBroadcastCodec
{
public:
    static constexpr std::size_t snFieldLength = 32;
    static constexpr std::size_t fixedBodyLength = 36;
    static constexpr std::uint8_t formatVersion = 1;
    static constexpr std::uint8_t actionCode = 1;

    // Throws ArgumentError when a text's UTF-8 form does not fit its 16-bit length field or the
    // operation code does not fit one byte.
    [[nodiscard]] static QByteArray
    encode(const ClientMainDelta& delta, const QString& source, std::int64_t timestampMs);

    // The frame payload (SN field + body) as the map with "actionCode", "opCode", "fromRoomId",
    // "toRoomId", "deviceId", "deviceSn", "patientId", "bedNumber", "remark", "source" and
    // "timestampMs"; nothing for a payload of 32 bytes or fewer, a body shorter than its fixed part,
    // another version or texts running past the end. Bytes behind the texts are ignored; malformed
    // UTF-8 is decoded with replacement characters.
    [[nodiscard]] static std::optional<QVariantMap> decode(std::span<const std::uint8_t> payload);
};

} // namespace qv
