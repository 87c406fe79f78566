#pragma once

#include "packet_model.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// Inputs of the start-recording payload (type 70). Texts are written as UTF-8 cut to their field.
struct StartRecordingFields
{
    QString roomNo; // trimmed and validated by the builder
    std::int32_t roomId = 0;
    QString bedNo;
    std::int32_t wardId = 0;
    std::int32_t patientId = 0;
    QString patientNo;
    QString patientName;
    std::uint16_t genderCode = 0;
    QString birthDate; // "yyyyMMdd"
};

// The station's device frames: commands with the SN field and the station-wide sequence, the
// decoder of received messages and the command payloads.
class PacketTool
{
public:
    static constexpr std::size_t snFieldLength = 32;

    struct Decoded
    {
        PacketModel packet;
        std::size_t end = 0; // just behind the frame's tail, where the caller continues
    };

    // Payload = 32-byte SN field + extraPayload; takes the sequence and advances it (also when the
    // payload then turns out too long, which throws ArgumentError).
    [[nodiscard]] static std::vector<std::uint8_t>
    buildFrame(std::uint16_t type, const QString& sn, std::span<const std::uint8_t> extraPayload = {});

    // The next frame of a message from start; throws PacketError when none can be decoded there.
    [[nodiscard]] static Decoded decodeFrame(std::span<const std::uint8_t> bytes, std::size_t start);

    // The SN field: UTF-8 of sn as given, cut to 32 bytes, zero padded.
    [[nodiscard]] static std::array<std::uint8_t, snFieldLength> snField(const QString& sn);

    // Type 75: HR upper, HR lower, RR upper, RR lower; ranges checked in that order
    // (ArgumentRangeError naming the first parameter out of range).
    [[nodiscard]] static std::array<std::uint8_t, 4> buildAlarmThreshold75Payload(int heartRateLower,
                                                                                  int heartRateUpper,
                                                                                  int respirationRateLower,
                                                                                  int respirationRateUpper);
    [[nodiscard]] static std::vector<std::uint8_t> buildAlarmThreshold75Frame(
        const QString& sn, int heartRateLower, int heartRateUpper, int respirationRateLower, int respirationRateUpper);

    // Type 70, 112 bytes; an invalid room number throws ArgumentError named "roomNo".
    [[nodiscard]] static std::array<std::uint8_t, 112> buildStartRecordingPayload(const StartRecordingFields& fields);

    // Type 0x8003, 7 bytes from the local time now (or the given local time).
    [[nodiscard]] static std::array<std::uint8_t, 7> buildRtcSyncPayload();
    [[nodiscard]] static std::array<std::uint8_t, 7> buildRtcSyncPayload(const QDateTime& localTime);
    [[nodiscard]] static std::vector<std::uint8_t> buildRtcSyncFrame(const QString& sn);

    // The station-wide sequence counter: the value the next built frame carries.
    [[nodiscard]] static std::uint32_t sequence();
    static void setSequence(std::uint32_t value);

    // The station-wide receive counter, advanced by the receive dispatch before each decode.
    [[nodiscard]] static std::int64_t receiveCounter();
    static std::int64_t advanceReceiveCounter();
};

} // namespace qv
