#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qv {

// Heart rate, ECG channel scores, motion and bed state (packet type 4, at least 162 bytes). The
// R-peak section behind byte 162 is checked, not kept.
struct HrReplyMqtt
{
    static constexpr std::size_t minLength = 162;
    static constexpr std::uint32_t maxRPeakCount = 2000;

    QString sn;
    std::int64_t ts = 0;  // Unix seconds
    std::int64_t len = 0; // seconds covered
    std::optional<std::int64_t> clientReceivedAtMicroseconds;
    std::array<double, 8> scores{}; // each rounded to one decimal place
    double hr = 0;
    std::int64_t motion = 0;
    std::int64_t onbed = 0; // 1 in bed, 0 out of bed, other: no bed state in this report
    std::int64_t bedStatusTimestamp = 0;
    std::int64_t bedExitCount = 0;

    // Throws PacketError for a short payload or a malformed R-peak section.
    [[nodiscard]] static HrReplyMqtt fromPayload(std::span<const std::uint8_t> payload,
                                                 std::optional<std::int64_t> clientReceivedAtMicroseconds = {});

    [[nodiscard]] QString toString() const;

    friend bool operator==(const HrReplyMqtt&, const HrReplyMqtt&) = default;
};

} // namespace qv
