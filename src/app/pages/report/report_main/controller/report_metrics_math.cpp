#include "report_metrics_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace qv {

namespace {

constexpr std::array<std::uint8_t, 10> headMagic = {0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr std::array<std::uint8_t, 10> tailMagic = {0xA1, 0x92, 0x83, 0x74, 0x65, 0x56, 0x47, 0x38, 0x29, 0x1A};
constexpr std::int64_t thisCentury = 946684800; // 2000-01-01 UTC

std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16
           | std::uint32_t(bytes[offset + 3]) << 24;
}

bool hasMagic(std::span<const std::uint8_t> bytes, std::size_t offset, const std::array<std::uint8_t, 10>& magic)
{
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace

IndicatorStat buildIndicatorStat(const std::vector<double>& values)
{
    std::vector<double> finite;
    finite.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(finite), [](double v) { return std::isfinite(v); });
    if (finite.empty()) {
        return {};
    }
    double sum = 0.0;
    for (const double v : finite) {
        sum += v;
    }
    const double count = static_cast<double>(finite.size());
    const double avg = sum / count;
    double squares = 0.0;
    for (const double v : finite) {
        squares += (v - avg) * (v - avg);
    }
    const auto [low, high] = std::minmax_element(finite.begin(), finite.end());
    return IndicatorStat{avg, *low, *high, std::sqrt(squares / count)};
}

QString formatReportDurationSec(std::optional<std::int64_t> seconds)
{
    if (!seconds || *seconds < 0) {
        return QStringLiteral("--");
    }
    const auto pad = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return pad(*seconds / 3600) + QLatin1Char(':') + pad(*seconds % 3600 / 60) + QLatin1Char(':') + pad(*seconds % 60);
}

MotionAggregate extractMotionMetricsFromSeries(const std::vector<std::int64_t>& motionValues)
{
    std::int64_t sum = 0;
    std::int64_t taken = 0;
    for (std::size_t i = 4; i < motionValues.size(); i += 5) {
        sum += motionValues[i];
        ++taken;
    }
    if (taken == 0) {
        return {};
    }
    return MotionAggregate{sum, 10 * taken};
}

std::optional<std::pair<std::int64_t, std::int64_t>> calcOnOffBedSeconds(std::vector<OnBedPoint> points,
                                                                         std::optional<std::int64_t> endTime,
                                                                         std::optional<std::int64_t> startTime)
{
    if (points.empty()) {
        return std::nullopt;
    }
    // Sorted by time; of equal times the last one given stays.
    std::map<std::int64_t, int> byTime;
    for (const OnBedPoint& point : points) {
        byTime[point.ts] = point.onBed;
    }
    std::int64_t start = byTime.begin()->first;
    if (startTime) {
        start = *startTime;
    } else if (const auto modern = byTime.lower_bound(thisCentury); modern != byTime.end()) {
        start = modern->first;
    }
    const std::int64_t end = endTime ? *endTime : byTime.rbegin()->first;
    if (start >= end) {
        return std::nullopt;
    }
    std::int64_t onBed = 0;
    std::int64_t offBed = 0;
    for (auto it = byTime.begin(); it != byTime.end(); ++it) {
        const auto next = std::next(it);
        const std::int64_t from = std::max(it->first, start);
        const std::int64_t to = std::min(next == byTime.end() ? end : next->first, end);
        if (to <= from) {
            continue;
        }
        (it->second == 1 ? onBed : offBed) += to - from;
    }
    return std::pair{onBed, offBed};
}

std::vector<double> parseRespValues(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t frame = 90;
    std::vector<double> values;
    if (bytes.empty() || bytes.size() % frame != 0) {
        return values;
    }
    for (std::size_t at = 0; at < bytes.size(); at += frame) {
        const auto f = bytes.subspan(at, frame);
        const std::uint32_t length = std::uint32_t(f[18]) | std::uint32_t(f[19]) << 8;
        if (!hasMagic(f, 0, headMagic) || !hasMagic(f, 80, tailMagic) || length != 56) {
            continue;
        }
        const std::uint32_t resp = u32At(f, 20 + 48);
        if (resp > 0 && resp < 120 && resp != 99) {
            values.push_back(static_cast<double>(resp));
        }
    }
    return values;
}

} // namespace qv
