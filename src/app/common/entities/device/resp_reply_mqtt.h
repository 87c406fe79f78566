#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qv {

// Respiration report (packet type 5, exactly 48 bytes).
struct RespReplyMqtt
{
    static constexpr std::size_t length = 48;

    QString sn;
    std::int64_t resp = 0; // breaths per minute

    [[nodiscard]] static RespReplyMqtt fromPayload(std::span<const std::uint8_t> payload);

    friend bool operator==(const RespReplyMqtt&, const RespReplyMqtt&) = default;
};

// Respiration record of a recorded session's respiration file (exactly 56 bytes).
struct RespReplayReplyMqtt
{
    static constexpr std::size_t length = 56;

    QString sn;
    std::int64_t ts = 0;
    std::int64_t len = 0;
    std::int64_t respStart = 0;
    std::int64_t pos = 0;
    std::int64_t resp = 0;
    std::int64_t rsv = 0;

    [[nodiscard]] static RespReplayReplyMqtt fromPayload(std::span<const std::uint8_t> payload);

    friend bool operator==(const RespReplayReplyMqtt&, const RespReplayReplyMqtt&) = default;
};

} // namespace qv
