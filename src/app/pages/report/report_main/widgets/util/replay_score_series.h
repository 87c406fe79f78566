#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// Scores of the 8 ECG channels over one recorded interval.
struct ReplayScoreFrame
{
    double ts = 0;       // unix seconds of the interval's start
    double duration = 0; // seconds
    std::vector<double> scores;
};

// From the heart-rate records of "hrlist.bin", else from the framed 154, framed 150 or raw 152
// score-record layouts: the first that yields a frame.
[[nodiscard]] std::vector<ReplayScoreFrame> parseReplayScoreFrames(std::span<const std::uint8_t> bytes);

// The scores of the latest frame that had already ended at the cursor, each rounded to one decimal;
// nothing when no frame had ended or the cursor is not a finite time.
[[nodiscard]] std::optional<std::vector<double>> computeReplayCursorScores(const std::vector<ReplayScoreFrame>& frames,
                                                                           double cursorTs);

// x when finite and not negative, else 0.
[[nodiscard]] double sanitizeReplayScore(double score);

namespace replay_detail {

// 10 for a duration that is not finite, not above 0 or above an hour.
[[nodiscard]] double safeDuration(double seconds);
[[nodiscard]] std::vector<ReplayScoreFrame> parseFramedScoreRecords(std::span<const std::uint8_t> bytes,
                                                                    std::size_t durationOffset,
                                                                    std::size_t recordLength,
                                                                    std::size_t tsOffset,
                                                                    std::size_t scoresOffset);
[[nodiscard]] std::vector<ReplayScoreFrame> parseRaw152ScoreRecords(std::span<const std::uint8_t> bytes);

} // namespace replay_detail

} // namespace qv
