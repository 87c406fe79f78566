/*
 * Turns commands into device frames and received messages back into packets, leaving the byte
 * layout and checksum to FrameCodec. For a command, the payload builders produce the type-specific
 * bytes, and buildFrame puts the SN field in front and takes the next sequence number. In the
 * other direction decodeFrame finds a head, cuts out one frame and returns the offset behind it,
 * so a caller can walk through a message holding several frames. Both counters are plain
 * process-wide variables, so callers have to serialize the calls that touch them.
 */
#include "packet_tool.h"

#include "byte_order.h"
#include "comand.h"
#include "crc32.h"
#include "frame_codec.h"
#include "packet_error.h"
#include "toolkit/argument_error.h"
#include "toolkit/clock.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// Holds the number the next frame will take; being unsigned, it wraps from 0xFFFFFFFF to 0.
std::uint32_t sequenceCounter = 0;
std::int64_t receiveCounterValue = 0;

[[noreturn]] void failPacket(const QString& message)
{
    throw PacketError(message);
}

// Writes the UTF-8 of text into the field, cut to its width; the rest stays zero.
void writeTextField(std::span<std::uint8_t> field, const QString& text)
{
    // The width counts UTF-8 bytes, not characters: ten three-byte characters take 30 bytes of a
    // 32-byte field. Only the text's own bytes are written, so callers must pass zeroed storage,
    // and a text that fills the field leaves no zero behind it.
    const QByteArray utf8 = text.toUtf8();
    const auto length = std::min(field.size(), static_cast<std::size_t>(utf8.size()));
    std::memcpy(field.data(), utf8.constData(), length);
}

// The room-number rule of the shared validators with "required" off: empty is accepted, otherwise
// 1 to 8 ASCII letters or digits.
std::optional<QString> roomNumberError(const QString& trimmed)
{
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Explicit ranges, because QChar's own letter and digit tests also accept non-ASCII
    // characters. With ASCII only, 8 characters are 8 bytes and fit the payload's room field
    // uncut.
    const bool valid = trimmed.size() <= 8 && std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
                           const char16_t u = c.unicode();
                           return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
                       });
    if (valid) {
        return std::nullopt;
    }
    return QStringLiteral("房间号只能输入1-8位英文字母或数字");
}

// Both bounds are themselves accepted.
void checkRange(const char* name, int value, int min, int max)
{
    if (value < min || value > max) {
        throw ArgumentRangeError(QString::fromLatin1(name), value, min, max);
    }
}

} // namespace

std::array<std::uint8_t, PacketTool::snFieldLength> PacketTool::snField(const QString& sn)
{
    std::array<std::uint8_t, snFieldLength> field{};
    writeTextField(field, sn);
    return field;
}

std::vector<std::uint8_t>
PacketTool::buildFrame(std::uint16_t type, const QString& sn, std::span<const std::uint8_t> extraPayload)
{
    const std::uint32_t sequence = sequenceCounter++;
    std::vector<std::uint8_t> payload;
    payload.reserve(snFieldLength + extraPayload.size());
    const auto field = snField(sn);
    payload.insert(payload.end(), field.begin(), field.end());
    payload.insert(payload.end(), extraPayload.begin(), extraPayload.end());
    // The SN field counts towards the 65535-byte payload limit, which leaves at most 65503 bytes
    // for extraPayload.
    return FrameCodec::buildFrame(&CRC32::compute, comand::head, sequence, payload, comand::tail, type);
}

PacketTool::Decoded PacketTool::decodeFrame(std::span<const std::uint8_t> bytes, std::size_t start)
{
    // Bytes between start and the head are skipped without an error. With start 0, a head at
    // offset 5 and a 32-byte payload, the frame takes 66 bytes and the returned end is 71.
    const auto head = FrameCodec::findHead(bytes, start, comand::head);
    if (!head) {
        failPacket(QStringLiteral("未找到有效 HEAD"));
    }
    const std::size_t h = *head;
    const std::size_t remaining = bytes.size() - h;
    // Guarantees the 20 header bytes that readPayloadLength needs.
    if (remaining < FrameCodec::minFrameLength) {
        failPacket(QStringLiteral("剩余数据不足以构成最小帧"));
    }
    // The length is not yet covered by a checksum test here, so it is compared with the remaining
    // bytes before it is used to cut the span.
    const std::size_t n = FrameCodec::readPayloadLength(bytes.subspan(h));
    const std::size_t frameLength = n + FrameCodec::overhead;
    if (remaining < frameLength) {
        failPacket(QStringLiteral("帧长度不足：payloadLen=%1 期望帧长=%2 实际剩余=%3 headPos=%4 start=%5")
                       .arg(n)
                       .arg(frameLength)
                       .arg(remaining)
                       .arg(h)
                       .arg(start));
    }
    // Cut to the exact frame length, as tryParseWholeFrame refuses a span with further frames
    // behind the tail.
    const auto view =
        FrameCodec::tryParseWholeFrame(&CRC32::compute, bytes.subspan(h, frameLength), comand::head, comand::tail);
    if (!view) {
        failPacket(QStringLiteral("帧校验失败（HEAD/TAIL/CRC/长度不匹配），headPos=%1").arg(h));
    }
    PacketModel packet;
    packet.idx = view->idx;
    packet.type = view->type;
    // Clears the top bit so that a reply and its request share one base type: 0x8003 and 0x0003
    // both give 3.
    packet.baseType = static_cast<std::uint16_t>(view->type & 0x7FFF);
    packet.ver = view->ver;
    packet.payload = view->payload();
    return Decoded{packet, h + frameLength};
}

std::array<std::uint8_t, 4> PacketTool::buildAlarmThreshold75Payload(int heartRateLower,
                                                                     int heartRateUpper,
                                                                     int respirationRateLower,
                                                                     int respirationRateUpper)
{
    // These ranges also keep each value within one byte, so the casts below lose nothing. The
    // payload puts upper before lower, the reverse of the parameter order.
    checkRange("heartRateUpper", heartRateUpper, 100, 200);
    checkRange("heartRateLower", heartRateLower, 30, 100);
    checkRange("respirationRateUpper", respirationRateUpper, 20, 30);
    checkRange("respirationRateLower", respirationRateLower, 8, 12);
    return {static_cast<std::uint8_t>(heartRateUpper),
            static_cast<std::uint8_t>(heartRateLower),
            static_cast<std::uint8_t>(respirationRateUpper),
            static_cast<std::uint8_t>(respirationRateLower)};
}

std::vector<std::uint8_t> PacketTool::buildAlarmThreshold75Frame(
    const QString& sn, int heartRateLower, int heartRateUpper, int respirationRateLower, int respirationRateUpper)
{
    const auto payload =
        buildAlarmThreshold75Payload(heartRateLower, heartRateUpper, respirationRateLower, respirationRateUpper);
    return buildFrame(75, sn, payload);
}

std::array<std::uint8_t, 112> PacketTool::buildStartRecordingPayload(const StartRecordingFields& fields)
{
    // The trimmed text is what gets checked and written, while the error carries the input as it
    // was given.
    const QString roomNo = fields.roomNo.trimmed();
    if (const auto error = roomNumberError(roomNo)) {
        throw ArgumentError(QStringLiteral("roomNo"), *error, fields.roomNo);
    }
    // Zero-filled first, because short texts rely on it for padding. The last field ends at offset
    // 110, so bytes 110 and 111 stay zero.
    std::array<std::uint8_t, 112> payload{};
    const std::span<std::uint8_t> out(payload);
    writeTextField(out.subspan(0, 8), roomNo);
    storeLe<std::int32_t>(out, 8, fields.roomId);
    writeTextField(out.subspan(12, 32), fields.bedNo);
    storeLe<std::int32_t>(out, 44, fields.wardId);
    storeLe<std::int32_t>(out, 48, fields.patientId);
    writeTextField(out.subspan(52, 16), fields.patientNo);
    writeTextField(out.subspan(68, 32), fields.patientName);
    storeLe16(out, 100, fields.genderCode);
    writeTextField(out.subspan(102, 8), fields.birthDate);
    return payload;
}

std::array<std::uint8_t, 7> PacketTool::buildRtcSyncPayload()
{
    // Converted to local time here, since the other overload sends the date and time fields as
    // they stand, without a zone conversion.
    return buildRtcSyncPayload(clock().now().toLocal().toQDateTime());
}

std::array<std::uint8_t, 7> PacketTool::buildRtcSyncPayload(const QDateTime& localTime)
{
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    // Plain binary numbers, not BCD, seconds first; Qt counts weekdays from 1 for Monday to 7 for
    // Sunday. 08:30:05 on a Wednesday starts with 5, 30, 8, 3. The year is reduced to 0 to 99, and
    // the second modulo keeps negative years in that range: -1 becomes 99.
    return {static_cast<std::uint8_t>(time.second()),
            static_cast<std::uint8_t>(time.minute()),
            static_cast<std::uint8_t>(time.hour()),
            static_cast<std::uint8_t>(date.dayOfWeek()),
            static_cast<std::uint8_t>(date.day()),
            static_cast<std::uint8_t>(date.month()),
            static_cast<std::uint8_t>(((date.year() % 100) + 100) % 100)};
}

std::vector<std::uint8_t> PacketTool::buildRtcSyncFrame(const QString& sn)
{
    // The type already has the reply bit set, so decodeFrame would report base type 3 for this
    // frame.
    return buildFrame(0x8003, sn, buildRtcSyncPayload());
}

std::uint32_t PacketTool::sequence()
{
    return sequenceCounter;
}

void PacketTool::setSequence(std::uint32_t value)
{
    sequenceCounter = value;
}

std::int64_t PacketTool::receiveCounter()
{
    return receiveCounterValue;
}

std::int64_t PacketTool::advanceReceiveCounter()
{
    // Advances before returning, so the first call gives 1, whereas the sequence counter hands out
    // its value first and starts at 0.
    return ++receiveCounterValue;
}

} // namespace qv
