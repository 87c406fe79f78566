/*
 * Turns the raw bytes of heart-rate and respiration files into values, and those values into the
 * figures of the report. parseHrValues tries the shared record reader first and then a table of
 * fixed layouts, collecting rates, movement and bed points in one pass. Movement goes through
 * extractMotionMetricsFromSeries on both paths, while the bed points are in the form
 * calcOnOffBedSeconds takes. The functions keep no state between calls apart from the constant
 * layout table, and unusable input gives empty results, not errors.
 */
#include "report_metrics_math.h"

#include "pages/report/report_main/widgets/util/replay_hr_records.h"
#include "pages/report/report_main/widgets/util/replay_on_bed_fields.h"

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

// Reads little-endian whatever the host's byte order: 10 02 00 00 in hex gives 528. There is no
// bounds check, so the caller must ensure that offset + 4 lies within the span.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16
           | std::uint32_t(bytes[offset + 3]) << 24;
}

// The caller must ensure that ten bytes are present from the offset on.
bool hasMagic(std::span<const std::uint8_t> bytes, std::size_t offset, const std::array<std::uint8_t, 10>& magic)
{
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

float f32At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint32_t raw = u32At(bytes, offset);
    float value = 0;
    // Copying the bits reinterprets them as a float without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

bool isValidHeartRate(double value)
{
    return std::isfinite(value) && value > 0 && value < 300;
}

// One fixed layout of heart-rate records.
struct HrLayout
{
    // Every offset below must leave room for its field within this size, as the reads are
    // unchecked. The bed field takes 12 bytes, so in the 154-byte layout it covers 124 to 135 and
    // ends before the tail magic at 144.
    std::size_t size;
    bool framed;                    // head and tail magic checked
    std::vector<std::size_t> rates; // float32 offsets
    std::optional<std::size_t> motion;
    std::optional<std::size_t> bed; // X, Y, Z as three u32 from here
};

// The order decides when a length fits several layouts. The framed one comes first because its
// magics can disprove the match; 600 bytes, for instance, fit both 150 and 120 and are read as
// four records of 150.
const std::vector<HrLayout>& hrLayouts()
{
    static const std::vector<HrLayout> layouts = [] {
        std::vector<std::size_t> sixteen;
        // Offsets 40 to 100 in steps of 4 make sixteen rates per record.
        for (std::size_t at = 40; at <= 100; at += 4) {
            sixteen.push_back(at);
        }
        return std::vector<HrLayout>{{154, true, {108}, 120, 124},
                                     {150, false, {104}, 116, 120},
                                     {120, false, sixteen, std::nullopt, std::nullopt},
                                     {152, false, {72}, 76, std::nullopt}};
    }();
    return layouts;
}

// Reads the bytes in one layout; nothing when no record of it could be read.
std::optional<HrParseResult> readHrLayout(std::span<const std::uint8_t> bytes, const HrLayout& layout)
{
    HrParseResult result;
    std::vector<std::int64_t> motions;
    std::size_t read = 0;
    for (std::size_t at = 0; at + layout.size <= bytes.size(); at += layout.size) {
        const auto record = bytes.subspan(at, layout.size);
        // A damaged frame is skipped whole, so it adds neither rates nor movement, and the
        // movement sampling counts intact frames only.
        if (layout.framed && (!hasMagic(record, 0, headMagic) || !hasMagic(record, layout.size - 10, tailMagic))) {
            continue;
        }
        ++read;
        for (const std::size_t offset : layout.rates) {
            const double rate = f32At(record, offset);
            if (isValidHeartRate(rate)) {
                result.hrValues.push_back(rate);
            }
        }
        if (layout.motion) {
            // Movement is kept even when the rate was rejected, since the later sampling goes by
            // position and a gap would shift it.
            motions.push_back(u32At(record, *layout.motion));
        }
        if (layout.bed) {
            const std::int64_t x = u32At(record, *layout.bed);
            const std::int64_t y = u32At(record, *layout.bed + 4);
            const std::int64_t z = u32At(record, *layout.bed + 8);
            // The helper chooses which of the three words are time and flag; a choice without a
            // positive time or with a flag other than 0 and 1 is dropped.
            const ReplayOnBedFields chosen = resolveReplayOnBedFrameFields(x, y, z, x);
            if (chosen.ts >= 1 && (chosen.flag == 0 || chosen.flag == 1)) {
                result.onBedPoints.push_back({chosen.ts, static_cast<int>(chosen.flag)});
            }
        }
    }
    // No record read differs from records read without a usable rate: only the former lets the
    // caller try another layout.
    if (read == 0) {
        return std::nullopt;
    }
    const MotionAggregate motion = extractMotionMetricsFromSeries(motions);
    result.motionCount = motion.motionCount;
    result.motionSeconds = motion.motionSeconds;
    return result;
}

} // namespace

HrParseResult parseHrValues(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return {};
    }
    const std::vector<ReplayHrRecord> records = parseReplayHrRecords(bytes);
    if (!records.empty()) {
        HrParseResult result;
        std::vector<std::int64_t> motions;
        for (const ReplayHrRecord& record : records) {
            if (isValidHeartRate(record.reply.hr)) {
                result.hrValues.push_back(record.reply.hr);
            }
            motions.push_back(record.reply.motion);
            // The bed state's own timestamp is preferred, with the record's time standing in when
            // it is 0.
            const std::int64_t ts =
                record.reply.bedStatusTimestamp != 0 ? record.reply.bedStatusTimestamp : record.reply.ts;
            if (ts >= 1 && (record.reply.onbed == 0 || record.reply.onbed == 1)) {
                result.onBedPoints.push_back({ts, static_cast<int>(record.reply.onbed)});
            }
        }
        const MotionAggregate motion = extractMotionMetricsFromSeries(motions);
        result.motionCount = motion.motionCount;
        result.motionSeconds = motion.motionSeconds;
        return result;
    }
    bool triedFramed = false;
    for (const HrLayout& layout : hrLayouts()) {
        // Only a length that is a whole number of records qualifies. A 308-byte input is two
        // frames of 154; if neither is intact, no other layout fits and the result is empty.
        if (bytes.size() % layout.size != 0) {
            continue;
        }
        if (triedFramed && layout.framed) {
            continue;
        }
        if (std::optional<HrParseResult> result = readHrLayout(bytes, layout)) {
            return std::move(*result);
        }
        if (!layout.framed) {
            return {}; // layouts without a signature cannot tell; the first that fits decides
        }
        triedFramed = true;
    }
    return {};
}

IndicatorStat buildIndicatorStat(const std::vector<double>& values)
{
    std::vector<double> finite;
    finite.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(finite), [](double v) { return std::isfinite(v); });
    // This return also protects the division by the count and the dereferencing of the minimum and
    // maximum below.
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
    // Dividing by the count, not the count less one, gives the population deviation: 60, 70 and 80
    // have mean 70 and deviation sqrt(200 / 3), about 8.16.
    return IndicatorStat{avg, *low, *high, std::sqrt(squares / count)};
}

QString formatReportDurationSec(std::optional<std::int64_t> seconds)
{
    if (!seconds || *seconds < 0) {
        return QStringLiteral("--");
    }
    const auto pad = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // Hours do not wrap at a day: 3725 gives 01:02:05 and 360000 gives 100:00:00.
    return pad(*seconds / 3600) + QLatin1Char(':') + pad(*seconds % 3600 / 60) + QLatin1Char(':') + pad(*seconds % 60);
}

MotionAggregate extractMotionMetricsFromSeries(const std::vector<std::int64_t>& motionValues)
{
    std::int64_t sum = 0;
    std::int64_t taken = 0;
    // Twelve values are sampled at indices 4 and 9, which makes 20 s. With fewer than five values
    // both results stay absent rather than zero.
    for (std::size_t i = 4; i < motionValues.size(); i += 5) {
        sum += motionValues[i];
        ++taken;
    }
    if (taken == 0) {
        return {};
    }
    return MotionAggregate{sum, 10 * taken};
}

// Each point's state holds until the next point, and the last one's until the end of the window.
// With a window from 100 to 200, on at 90 and off at 150, the result is 50 s on and 50 s off. Time
// in the window before the first point counts for neither.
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
    // Without an end time the window closes at the last point, so a single point with no times
    // given leaves no window and yields nothing.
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
        // Skips stretches that lie wholly outside the window, whose clipped length would be zero
        // or negative.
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
    // A length that is not a multiple of 90 rejects the whole input, whereas a damaged frame
    // further down costs only itself.
    if (bytes.empty() || bytes.size() % frame != 0) {
        return values;
    }
    for (std::size_t at = 0; at < bytes.size(); at += frame) {
        const auto f = bytes.subspan(at, frame);
        const std::uint32_t length = std::uint32_t(f[18]) | std::uint32_t(f[19]) << 8;
        if (!hasMagic(f, 0, headMagic) || !hasMagic(f, 80, tailMagic) || length != 56) {
            continue;
        }
        // The payload starts at byte 20, after the length field, and the value sits 48 bytes into
        // it, within the required 56.
        const std::uint32_t resp = u32At(f, 20 + 48);
        if (resp > 0 && resp < 120 && resp != 99) {
            values.push_back(static_cast<double>(resp));
        }
    }
    return values;
}

} // namespace qv
