#pragma once

#include "common/entities/device/hr_reply_mqtt.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// One heart-rate record of "hrlist.bin" and the bytes it took: payload length + 34 for a framed
// record, 162 for a raw one, the file length for a single raw record.
struct ReplayHrRecord
{
    HrReplyMqtt reply;
    std::int64_t recordBytes = 0;
};

// Framed records (type 4, payload of at least 162 bytes, other bytes passed over) first; when none
// is found, raw 162-byte records or one record filling the whole input.
[[nodiscard]] std::vector<ReplayHrRecord> parseReplayHrRecords(std::span<const std::uint8_t> bytes);

namespace replay_detail {

[[nodiscard]] std::vector<ReplayHrRecord> parseFramedHrRecords(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::vector<ReplayHrRecord> parseRawHrRecords(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<ReplayHrRecord> tryParsePayload(std::span<const std::uint8_t> bytes,
                                                            std::int64_t recordBytes);

} // namespace replay_detail

} // namespace qv
