/*
 * Decodes heart-rate records from a byte buffer, trying the framed layout first and the raw layout
 * only when no framed record came out. The framed scan steps over bytes it cannot use, while the
 * raw reader takes the buffer as a whole or returns an empty list. Both pass payloads to
 * tryParsePayload, which turns a decoding exception into an empty result, so an undecodable
 * payload shortens or empties the list instead of throwing.
 */
#include "replay_hr_records.h"

#include "core/protocol/byte_order.h"
#include "core/protocol/comand.h"
#include "replay_raw_frame.h"

#include <exception>

namespace qv {

namespace {

// 20 bytes stand before the payload and 14 after it, the tail mark beginning 4 bytes past the
// payload's end.
constexpr std::size_t frameOverhead = 34;
constexpr std::size_t rawRecordLength = HrReplyMqtt::minLength;
constexpr std::uint16_t hrType = 4;

std::optional<std::size_t> findHead(std::span<const std::uint8_t> bytes, std::size_t from)
{
    if (bytes.size() < comand::head.size()) {
        return std::nullopt;
    }
    for (std::size_t i = from; i + comand::head.size() <= bytes.size(); ++i) {
        if (matchAt(bytes, static_cast<std::int64_t>(i), comand::head)) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

namespace replay_detail {

std::optional<ReplayHrRecord> tryParsePayload(std::span<const std::uint8_t> bytes, std::int64_t recordBytes)
{
    try {
        return ReplayHrRecord{HrReplyMqtt::fromPayload(bytes), recordBytes};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ReplayHrRecord> parseFramedHrRecords(std::span<const std::uint8_t> bytes)
{
    std::vector<ReplayHrRecord> records;
    const std::size_t length = bytes.size();
    if (length < frameOverhead + rawRecordLength) {
        return records;
    }
    std::size_t p = 0;
    while (p + frameOverhead <= length) {
        const std::optional<std::size_t> head = findHead(bytes, p);
        if (!head || length - *head < frameOverhead) {
            break;
        }
        const std::size_t i = *head;
        const std::size_t n = loadLe16(bytes, i + 18);
        // A rejected candidate costs one byte, so a chance head match cannot hide a real frame
        // that begins inside its supposed length.
        p = i + 1;
        // A 162-byte payload needs its tail at i + 186 and ends the frame at i + 196.
        if (n < rawRecordLength || i + n + frameOverhead > length
            || !matchAt(bytes, static_cast<std::int64_t>(i + n + 24), comand::tail)) {
            continue;
        }
        // The top bit is ignored, so 0x8004 counts as type 4 too.
        if ((loadLe16(bytes, i + 12) & 0x7FFF) == hrType) {
            if (auto record = tryParsePayload(bytes.subspan(i + 20, n), static_cast<std::int64_t>(n + frameOverhead))) {
                records.push_back(std::move(*record));
            }
        }
        // A well-formed frame is passed whole even when its type or payload was unusable, so its
        // payload is not searched for heads.
        p = i + n + frameOverhead;
    }
    return records;
}

std::vector<ReplayHrRecord> parseRawHrRecords(std::span<const std::uint8_t> bytes)
{
    const std::size_t length = bytes.size();
    if (length < rawRecordLength || matchAt(bytes, 0, comand::head)) {
        return {}; // a framed file is never read as raw records
    }
    std::vector<ReplayHrRecord> records;
    // Tested before the other lengths: 3240 bytes divide by both 162 and 120 and are read as 20
    // records.
    if (length % rawRecordLength == 0) {
        for (std::size_t offset = 0; offset < length; offset += rawRecordLength) {
            auto record =
                tryParsePayload(bytes.subspan(offset, rawRecordLength), static_cast<std::int64_t>(rawRecordLength));
            if (!record) {
                return {};
            }
            records.push_back(std::move(*record));
        }
        return records;
    }
    for (const std::size_t other : {120u, 150u, 152u, 154u}) {
        if (length % other == 0) {
            return {}; // these lengths belong to the score-record layouts
        }
    }
    if (auto record = tryParsePayload(bytes, static_cast<std::int64_t>(length))) {
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace replay_detail

std::vector<ReplayHrRecord> parseReplayHrRecords(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return {};
    }
    std::vector<ReplayHrRecord> framed = replay_detail::parseFramedHrRecords(bytes);
    if (!framed.empty()) {
        return framed;
    }
    return replay_detail::parseRawHrRecords(bytes);
}

} // namespace qv
