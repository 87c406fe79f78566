/*
 * Works out which stretch of a session to load around a selection, whether loaded data still serve
 * it, where the cursor lands and how a drag moves the selection. The functions keep no state and
 * touch no widget. detailWindowFor() picks the window and detailKeyOf() names it; the two data
 * checks then compare a selection with what was loaded. Cursor placement runs from
 * inferCursorFromSelectionCenter() through the peak search, with safeClamp() as fallback, and a
 * drag ends in buildFixedWindowSelection().
 */
#include "ecg_selection_detail_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv::ecg_detail {

namespace {

constexpr double kMaxWindowSec = 3600;

bool usableTimeline(std::optional<double> t0, std::optional<double> t1)
{
    return t0 && t1 && std::isfinite(*t0) && std::isfinite(*t1) && *t1 > *t0;
}

} // namespace

std::optional<EcgDetailWindow> detailWindowFor(const EcgTimeSelection& selection,
                                               std::optional<double> timelineStart,
                                               std::optional<double> timelineEnd)
{
    if (!usableTimeline(timelineStart, timelineEnd)) {
        return std::nullopt;
    }
    const double t0 = *timelineStart;
    const double t1 = *timelineEnd;
    const double length = std::clamp(selection.endTs() - selection.startTs(), 0.0, kMaxWindowSec);
    // Written as a negation so that NaN from the subtraction, which std::clamp passes through, is
    // refused like a zero or reversed selection.
    if (!(length > 0)) {
        return std::nullopt;
    }
    // length is at most 3600 here, so both clamps get ordered bounds. A 2000 s selection on a 5000
    // s timeline gives longest 3600 and width 3600, not 6000; a timeline shorter than the
    // selection gives width = length.
    const double longest = std::clamp(t1 - t0, length, kMaxWindowSec);
    const double width = std::clamp(3 * length, length, longest);
    double start = selection.centerTs() - width / 2;
    double end = 0;
    if (start >= t0) {
        end = start + width;
    } else {
        start = t0;
        end = std::clamp(t0 + width, t0, t1);
    }
    // Slides the window back instead of cutting it: a selection of 8 s centred at 94 on a timeline
    // of 0 to 100 wants 82 to 106 and gets 76 to 100. A window wider than the timeline ends as the
    // whole timeline.
    if (end > t1) {
        start = std::clamp(t1 - width, t0, t1);
        end = t1;
    }
    return EcgDetailWindow{start, end};
}

QString detailKeyOf(const std::optional<QString>& sessionDir, int sampleRate, const EcgDetailWindow& window)
{
    return sessionDir.value_or(QString()) + QStringLiteral("|fs=") + QString::number(sampleRate) + QLatin1Char('|')
           + QString::number(static_cast<qint64>(std::llround(window.start * 1000))) + QLatin1Char('|')
           + QString::number(static_cast<qint64>(std::llround(window.end * 1000)));
}

bool detailDataCoversSelection(const EcgDetailData& data, const EcgTimeSelection& selection)
{
    // One sample at 500 per second lasts 0.002 s, so a selection may overshoot either end by one
    // sample and still count as covered.
    return data.sampleRate == 500 && selection.startTs() >= data.dataStartTs - 0.002
           && selection.endTs() <= data.dataEndTs + 0.002;
}

bool selectionNearDetailDataEdge(const EcgDetailData& data,
                                 const EcgTimeSelection& selection,
                                 std::optional<double> timelineStart,
                                 std::optional<double> timelineEnd)
{
    if (!timelineStart || !timelineEnd) {
        return false;
    }
    const double s = selection.startTs();
    const double e = selection.endTs();
    // Data loaded for a full window leave one selection length free on each side, so a 10 s
    // selection can move 5 s before an edge counts as near.
    const double margin = std::clamp((e - s) / 2, 0.0, kMaxWindowSec);
    // An edge of the loaded data that is also an edge of the timeline has nothing beyond it to load.
    const bool nearStart = data.dataStartTs > *timelineStart + 0.000001 && s - data.dataStartTs < margin;
    const bool nearEnd = data.dataEndTs < *timelineEnd - 0.000001 && data.dataEndTs - e < margin;
    return nearStart || nearEnd;
}

double safeClamp(double v, double a, double b)
{
    // A bound that is not a number leaves both open, as an infinite one does.
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return v;
    }
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    // Plus infinity lands on the lower bound too, not on the upper one.
    if (!std::isfinite(v) || v < lo) {
        return lo;
    }
    return v > hi ? hi : v;
}

std::optional<double>
findNearestRPeakInWindow(const std::vector<double>* peaks, const EcgTimeSelection& selection, double t)
{
    if (peaks == nullptr || peaks->empty()) {
        return std::nullopt;
    }
    const std::vector<double>& p = *peaks;
    // The first index not below t, searched over all but the last: past every value it is the last.
    std::size_t lo = 0;
    // Needs the peaks in ascending order. With peaks 1, 2, 3 and t = 2.5, mid is 1, p[1] is below
    // t, and the search ends at index 2.
    std::size_t hi = p.size() - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (p[mid] < t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    const auto at = static_cast<std::int64_t>(lo);
    const auto last = static_cast<std::int64_t>(p.size()) - 1;
    std::optional<double> best;
    double bestDistance = 0;
    for (std::int64_t i = std::max<std::int64_t>(0, at - 6); i <= std::min(last, at + 6); ++i) {
        const double v = p[static_cast<std::size_t>(i)];
        // Negated so that a NaN peak is skipped as well.
        if (!(v >= selection.startTs() && v <= selection.endTs())) {
            continue;
        }
        const double distance = std::abs(v - t);
        if (!best || distance < bestDistance) { // on a tie the lower index stays
            best = v;
            bestDistance = distance;
        }
    }
    return best;
}

double snapToNearestRPeakInWindow(const std::vector<double>* peaks, const EcgTimeSelection& selection, double t)
{
    const std::optional<double> peak = findNearestRPeakInWindow(peaks, selection, t);
    return peak ? *peak : safeClamp(t, selection.startTs(), selection.endTs());
}

double inferCursorFromSelectionCenter(const std::vector<double>* peaks, const EcgTimeSelection& selection)
{
    const double s = selection.startTs();
    const double e = selection.endTs();
    if (const std::optional<double> pinned = selection.cursorTs(); pinned && *pinned >= s && *pinned <= e) {
        return *pinned;
    }
    const double k = safeClamp(selection.centerTs(), s, e);
    if (peaks != nullptr && !peaks->empty()) {
        return snapToNearestRPeakInWindow(peaks, selection, k);
    }
    return safeClamp(k, s, e);
}

// max comes before min in the argument list, and min must not exceed max for std::clamp. A centre
// of 2 with half 5 in 0 to 100 starts as -3 to 7 and becomes 0 to 10 around 5.
EcgTimeSelectionPtr buildFixedWindowSelection(double centre, double half, double max, double min)
{
    double k = std::clamp(centre, min, max);
    double start = k - half;
    double end = k + half;
    if (start < min) {
        end = std::clamp(end + (min - start), min, max);
        start = min;
        k = (min + end) / 2;
    }
    if (end > max) {
        start = std::clamp(start - (end - max), min, max);
        end = max;
        k = (start + max) / 2;
    }
    return std::make_shared<const EcgTimeSelection>(k, start, end);
}

EcgTimeSelectionPtr shiftSelectionByDeltaDx(const EcgTimeSelection& selection,
                                            double dx,
                                            double width,
                                            std::optional<double> timelineStart,
                                            std::optional<double> timelineEnd)
{
    if (width <= 2 || !timelineStart || !timelineEnd || *timelineEnd <= *timelineStart) {
        return nullptr;
    }
    const double t0 = *timelineStart;
    const double t1 = *timelineEnd;
    // The floor of 0.01 s gives a selection of no length something to drag. With a 10 s span on
    // 500 pixels, dx = 100 moves the centre 100 × 0.02 × 0.75 = 1.5 s earlier.
    const double span = std::clamp(selection.endTs() - selection.startTs(), 0.01, 1e18);
    // Dragging to the right shows earlier times, slower than the pointer so the trace stays readable.
    double centre = selection.centerTs() - dx * (span / width) * 0.75;
    double a = centre - span / 2;
    double b = centre + span / 2;
    if (a < t0) {
        b = std::clamp(b + (t0 - a), t0, t1);
        a = t0;
        centre = (t0 + b) / 2;
    }
    // b is left as it is: only centre and span go on to buildFixedWindowSelection(), which works
    // out the ends again.
    if (b > t1) {
        a = std::clamp(a - (b - t1), t0, t1);
        centre = (a + t1) / 2;
    }
    return buildFixedWindowSelection(centre, span / 2, t1, t0);
}

} // namespace qv::ecg_detail
