/*
 * Packs a binding change into one byte block and unpacks a received block into a map, so both
 * directions must use the same offsets and text order. Encoding checks each input before it
 * allocates the body, then writes the fixed part and the texts in one pass. Decoding checks sizes
 * before it reads and gives nothing on a mismatch. The two are not direct inverses: encode returns
 * the body alone, while decode expects the SN field in front of it.
 */
#include "client_broadcast_codec.h"

#include "core/protocol/byte_order.h"
#include "toolkit/argument_error.h"

#include <array>
#include <limits>

namespace qv {

namespace {

template <typename T>
void put(QByteArray& body, qsizetype offset, T value)
{
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(body.data()),
                                        static_cast<std::size_t>(body.size()));
    storeLe<T>(bytes, static_cast<std::size_t>(offset), value);
}

template <typename T>
T get(std::span<const std::uint8_t> body, std::size_t offset)
{
    return loadLe<T>(body, offset);
}

// The limit counts bytes, not characters: 30000 characters of three bytes each make 90000 bytes
// and are refused. Without it the cast to 16 bits in encode would cut the length.
QByteArray checkedUtf8(const QString& text, const char* name)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw ArgumentError(QString::fromLatin1(name),
                            QStringLiteral("UTF-8 form longer than 65535 bytes"),
                            QString::number(utf8.size()));
    }
    return utf8;
}

QString lenientUtf8(std::span<const std::uint8_t> bytes)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QByteArray ClientBroadcastCodec::encode(const ClientMainDelta& delta, const QString& source, std::int64_t timestampMs)
{
    // Checked before the cast below, which would turn 256 into 0.
    if (delta.opCode < 0 || delta.opCode > std::numeric_limits<std::uint8_t>::max()) {
        throw ArgumentError(
            QStringLiteral("opCode"), QStringLiteral("must fit one unsigned byte"), QString::number(delta.opCode));
    }
    // The index here fixes both the length slot and the text's place; decode relies on the same
    // order.
    const std::array<QByteArray, 4> texts = {checkedUtf8(source, "source"),
                                             checkedUtf8(delta.deviceSn, "deviceSn"),
                                             checkedUtf8(delta.bedNumber, "bedNumber"),
                                             checkedUtf8(delta.remark, "remark")};
    qsizetype length = fixedBodyLength;
    for (const QByteArray& text : texts) {
        length += text.size();
    }
    // The zero fill also sets the reserved byte 3, which no put below writes.
    QByteArray body(length, '\0');
    put<std::uint8_t>(body, 0, formatVersion);
    put<std::uint8_t>(body, 1, actionCode);
    put<std::uint8_t>(body, 2, static_cast<std::uint8_t>(delta.opCode));
    put<std::int32_t>(body, 4, delta.fromRoomId);
    put<std::int32_t>(body, 8, delta.toRoomId);
    put<std::int32_t>(body, 12, delta.deviceId);
    put<std::int32_t>(body, 16, delta.patientId);
    put<std::int64_t>(body, 20, timestampMs);
    qsizetype offset = fixedBodyLength;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The slots lie at 28, 30, 32 and 34 and end where the texts begin. With 5 bytes of source
        // and 3 of SN, the texts start at 36, 41 and 44.
        put<std::uint16_t>(body, 28 + static_cast<qsizetype>(2 * i), static_cast<std::uint16_t>(texts[i].size()));
        body.replace(offset, texts[i].size(), texts[i]);
        offset += texts[i].size();
    }
    return body;
}

std::optional<QVariantMap> ClientBroadcastCodec::decode(std::span<const std::uint8_t> payload)
{
    if (payload.size() <= snFieldLength) {
        return std::nullopt;
    }
    const auto body = payload.subspan(snFieldLength);
    // The size test comes first, so body[0] is read only when it exists.
    if (body.size() < fixedBodyLength || body[0] != formatVersion) {
        return std::nullopt;
    }
    std::array<std::size_t, 4> lengths{};
    std::size_t total = fixedBodyLength;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        lengths[i] = get<std::uint16_t>(body, 28 + 2 * i);
        total += lengths[i];
    }
    // Must precede the subspan calls below, which are undefined past the end.
    if (total > body.size()) {
        return std::nullopt;
    }
    std::array<QString, 4> texts;
    std::size_t offset = fixedBodyLength;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = lenientUtf8(body.subspan(offset, lengths[i]));
        offset += lengths[i];
    }
    // The action code is passed on as received, not compared with actionCode.
    return QVariantMap{
        {QStringLiteral("actionCode"), int(body[1])},
        {QStringLiteral("opCode"), int(body[2])},
        {QStringLiteral("fromRoomId"), get<std::int32_t>(body, 4)},
        {QStringLiteral("toRoomId"), get<std::int32_t>(body, 8)},
        {QStringLiteral("deviceId"), get<std::int32_t>(body, 12)},
        {QStringLiteral("deviceSn"), texts[1]},
        {QStringLiteral("patientId"), get<std::int32_t>(body, 16)},
        {QStringLiteral("bedNumber"), texts[2]},
        {QStringLiteral("remark"), texts[3]},
        {QStringLiteral("source"), texts[0]},
        {QStringLiteral("timestampMs"), qint64(get<std::int64_t>(body, 20))},
    };
}

} // namespace qv
