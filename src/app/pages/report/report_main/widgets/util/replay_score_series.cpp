/*
 * Reads channel scores from several record layouts and picks the set that applies at a cursor
 * time. parseReplayScoreFrames tries one layout after another until one yields frames; the
 * fixed-offset layouts share parseScoreRecords and differ only in the offsets and the magic test.
 * computeReplayCursorScores then searches those frames and cleans and rounds the scores of the one
 * it chooses.
 */
#include "replay_score_series.h"

#include "common/utils/decimal_rounding.h"
#include "core/protocol/byte_order.h"
#include "core/protocol/comand.h"
#include "replay_hr_records.h"
#include "replay_raw_frame.h"

#include <bit>
#include <cmath>

namespace qv {

namespace {

constexpr std::size_t scoreCount = 8;
constexpr double minUnixSeconds = 1e9;
constexpr double maxUnixSeconds = 5e9;

// The offsets are neighbouring parameters of one type, with the duration before the record length
// and the time, so a swapped pair still compiles. Each offset must leave room for its field inside
// the record: 4 bytes for time and duration, 32 for the scores.
std::vector<ReplayScoreFrame> parseScoreRecords(std::span<const std::uint8_t> bytes,
                                                std::size_t durationOffset,
                                                std::size_t recordLength,
                                                std::size_t tsOffset,
                                                std::size_t scoresOffset,
                                                bool hasMagics)
{
    std::vector<ReplayScoreFrame> frames;
    // A length that is not a multiple of the record length rules the layout out, which lets the
    // caller go on to the next one.
    if (bytes.size() < recordLength || bytes.size() % recordLength != 0) {
        return frames;
    }
    for (std::size_t f = 0; f < bytes.size(); f += recordLength) {
        const auto record = bytes.subspan(f, recordLength);
        if (hasMagics
            && (!matchAt(record, 0, comand::head)
                || !matchAt(record, static_cast<std::int64_t>(recordLength - comand::tail.size()), comand::tail))) {
            continue;
        }
        const double ts = loadLe32(record, tsOffset);
        // For records without magics this time window is the only check of their content.
        if (!std::isfinite(ts) || ts < minUnixSeconds || ts > maxUnixSeconds) {
            continue;
        }
        ReplayScoreFrame frame{ts, replay_detail::safeDuration(loadLe32(record, durationOffset)), {}};
        frame.scores.reserve(scoreCount);
        for (std::size_t c = 0; c < scoreCount; ++c) {
            // The scores are stored as 32-bit float patterns, unlike the integer time and
            // duration, so the bits are reinterpreted and not converted.
            frame.scores.push_back(sanitizeReplayScore(std::bit_cast<float>(loadLe32(record, scoresOffset + 4 * c))));
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace

double sanitizeReplayScore(double score)
{
    return std::isfinite(score) && score >= 0 ? score : 0.0;
}

namespace replay_detail {

double safeDuration(double seconds)
{
    return !std::isfinite(seconds) || seconds <= 0 || seconds > 3600 ? 10.0 : seconds;
}

std::vector<ReplayScoreFrame> parseFramedScoreRecords(std::span<const std::uint8_t> bytes,
                                                      std::size_t durationOffset,
                                                      std::size_t recordLength,
                                                      std::size_t tsOffset,
                                                      std::size_t scoresOffset)
{
    return parseScoreRecords(bytes, durationOffset, recordLength, tsOffset, scoresOffset, true);
}

std::vector<ReplayScoreFrame> parseRaw152ScoreRecords(std::span<const std::uint8_t> bytes)
{
    // Duration at 36, time at 32 and scores at 40, with no magics to test.
    return parseScoreRecords(bytes, 36, 152, 32, 40, false);
}

} // namespace replay_detail

std::vector<ReplayScoreFrame> parseReplayScoreFrames(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return {};
    }
    std::vector<ReplayScoreFrame> frames;
    // These records skip the time window, and their scores are copied unsanitized;
    // computeReplayCursorScores cleans them later.
    for (const ReplayHrRecord& record : parseReplayHrRecords(bytes)) {
        frames.push_back({static_cast<double>(record.reply.ts),
                          replay_detail::safeDuration(static_cast<double>(record.reply.len)),
                          {record.reply.scores.begin(), record.reply.scores.end()}});
    }
    if (frames.empty()) {
        frames = replay_detail::parseFramedScoreRecords(bytes, 56, 154, 60, 68);
    }
    if (frames.empty()) {
        frames = replay_detail::parseFramedScoreRecords(bytes, 52, 150, 56, 64);
    }
    // The raw layout must stay last because it has no magics. A file of 76 framed records of 154
    // bytes has 11704 bytes, which is also 77 raw records of 152, so the length alone cannot tell
    // them apart.
    if (frames.empty()) {
        frames = replay_detail::parseRaw152ScoreRecords(bytes);
    }
    return frames;
}

std::optional<std::vector<double>> computeReplayCursorScores(const std::vector<ReplayScoreFrame>& frames,
                                                             double cursorTs)
{
    if (!std::isfinite(cursorTs)) {
        return std::nullopt;
    }
    const ReplayScoreFrame* chosen = nullptr;
    double chosenEnd = 0;
    for (const ReplayScoreFrame& frame : frames) {
        // Frames may come from any caller, so a duration that cannot be used is replaced here
        // again; the one-hour limit of safeDuration is not applied.
        const double d = std::isfinite(frame.duration) && frame.duration > 0 ? frame.duration : 10.0;
        const double end = frame.ts + d;
        // A frame at 1000 s lasting 10 s is passed over at cursor 1009 and counts from 1010 on.
        if (!std::isfinite(end) || end > cursorTs) {
            continue;
        }
        // Every frame is compared, so the input need not be sorted.
        if (chosen == nullptr || end >= chosenEnd) { // on equal ends the later frame wins
            chosen = &frame;
            chosenEnd = end;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    // The result has 8 entries whatever the frame holds: missing channels stay 0 and surplus ones
    // are ignored.
    std::vector<double> scores(scoreCount, 0.0);
    for (std::size_t i = 0; i < scoreCount && i < chosen->scores.size(); ++i) {
        scores[i] = roundToOneDecimal(sanitizeReplayScore(chosen->scores[i]));
    }
    return scores;
}

} // namespace qv
