/*
 * Turns unix times into sample positions in the channel files and sums up frame issues. Both reads
 * get their first sample from firstSampleAt and give an empty result when it has none; the file
 * access itself is left to EcgReviewFileOps. The issue methods combine m_afeCacheList with the
 * live statistics.
 */
#include "ecg_review_controller_parts.h"

// The review's reads by unix time and the frame-issue summary.

namespace qv {

QCoro::Task<std::vector<float>>
EcgReviewController::readChannelSamplesByUnixTs(int channel, double durationSec, double startTs)
{
    // An out-of-range channel is moved to the nearest one: 9 reads channel 7.
    const int c = std::clamp(channel, 0, 7);
    const std::optional<double> firstExact = firstSampleAt(startTs);
    // A NaN duration fails the comparison and becomes 0 here, so the next test has to look at
    // durationSec itself.
    const double countExact = durationSec > 0 ? std::floor(durationSec * fs) : 0.0;
    // A time that is not a number (or an infinite one) names no window at all.
    if (!firstExact || std::isnan(durationSec) || !std::isfinite(countExact)) {
        co_return std::vector<float>{};
    }
    const std::int64_t first = review_detail::clampToI64(*firstExact);
    const std::int64_t count =
        std::clamp<std::int64_t>(review_detail::clampToI64(countExact), 0, std::int64_t{1} << 30);
    co_return co_await EcgReviewFileOps::readAfeChWindowSamples(
        review_detail::fileIn(*m_sessionDir, review_detail::channelNameOf(c)), first, count);
}

QCoro::Task<std::vector<float>>
EcgReviewController::readChannelPolylineByUnixTs(int channel, int widthPx, double startTs)
{
    const int c = std::clamp(channel, 0, 7);
    const std::optional<double> firstExact = firstSampleAt(startTs);
    if (!firstExact) {
        co_return std::vector<float>{};
    }
    // m_sessionDir can be followed because firstSampleAt gives a value only when it is set. The
    // window is fixed at 45000; callers choose just its start and the width.
    co_return co_await EcgReviewFileOps::readAfeChWindowLttbPolyline(
        review_detail::fileIn(*m_sessionDir, review_detail::channelNameOf(c)),
        review_detail::clampToI64(*firstExact),
        45000,
        widthPx);
}

std::optional<double> EcgReviewController::firstSampleAt(double startTs) const
{
    const std::optional<double> base = effectiveTimelineStart();
    if (!m_sessionDir || !base) {
        return std::nullopt;
    }
    // Rounds down, so a time before the timeline start gives a negative position, not 0.
    const double firstExact = std::floor((startTs - *base) * fs);
    if (!std::isfinite(firstExact)) {
        return std::nullopt;
    }
    return firstExact;
}

// ---- frame issues ----

AfeFrameIssueStats EcgReviewController::frameIssueStats() const
{
    AfeFrameIssueStats sum;
    for (const AfeCacheInfo& info : m_afeCacheList) {
        sum = sum + info.frameIssueStats;
    }
    for (const auto& [index, stats] : m_liveFrameIssueStats) {
        sum = sum + stats;
    }
    return sum;
}

int EcgReviewController::frameIssueFileCount() const
{
    std::vector<std::int64_t> indexes;
    for (const AfeCacheInfo& info : m_afeCacheList) {
        if (review_detail::hasIssue(info.frameIssueStats)) {
            indexes.push_back(info.fileIndex);
        }
    }
    for (const auto& [index, stats] : m_liveFrameIssueStats) {
        if (review_detail::hasIssue(stats)) {
            indexes.push_back(index);
        }
    }
    // unique drops only neighbouring duplicates, hence the sort. Indexes 4, 2, 4 count as 2 files.
    std::sort(indexes.begin(), indexes.end());
    return static_cast<int>(std::unique(indexes.begin(), indexes.end()) - indexes.begin());
}

// Covers cached files only, so it can list fewer files than frameIssueFileCount reports.
std::vector<AfeCacheInfo> EcgReviewController::frameIssueCaches() const
{
    std::vector<AfeCacheInfo> caches;
    for (const AfeCacheInfo& info : m_afeCacheList) {
        if (review_detail::hasIssue(info.frameIssueStats)) {
            caches.push_back(info);
        }
    }
    return caches;
}

} // namespace qv
