/*
 * Turns a session's "hrlist.bin" or its respiration points into parallel time and value lists for
 * the overview chart. A read first resolves the session folder, then loads the data; "hrlist.bin"
 * bytes are tried as current records and, when that yields none, as fixed-size legacy slots. Both
 * decoders feed one SeriesMap, which sorts by second, settles duplicates and cuts to the window.
 * Bed state leaves through its own step builder, since a state holds until the next record while
 * the other metrics are separate points.
 */
#include "ecg_overview_series.h"

#include "core/protocol/byte_order.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_work.h"
#include "pages/report/report_main/widgets/util/replay_on_bed_fields.h"
#include "pages/report/report_main/widgets/util/replay_series_readers.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// A legacy slot counts as intact only when it begins with the first pattern and ends with the
// second.
constexpr std::array<std::uint8_t, 10> kHeadMagic{0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr std::array<std::uint8_t, 10> kTailMagic{0xA1, 0x92, 0x83, 0x74, 0x65, 0x56, 0x47, 0x38, 0x29, 0x1A};

// Positions of the fields in a legacy record, from the record's start.
struct LegacyLayout
{
    // Also the stride of the walk, since slots lie back to back.
    std::size_t size;
    std::size_t hrTime;
    std::size_t hr;
    std::size_t motionTime;
    std::size_t motion;
    std::size_t bedAFlag; // also candidate B's time
    std::size_t bedATime;
    std::size_t bedBFlag;
};

// The values follow the field order of LegacyLayout. Each position in the 150-byte layout is 4
// lower than in the 154-byte one, for example the heart rate at 104 instead of 108.
constexpr LegacyLayout kLegacy154{154, 100, 108, 112, 120, 124, 128, 132};
constexpr LegacyLayout kLegacy150{150, 96, 104, 108, 116, 120, 124, 128};

// Fills the time → value map and remembers the first and last time entered.
class SeriesMap
{
public:
    // A later valid value for the same second replaces an earlier one. Heart rates of 70, invalid
    // and 72 entered for one second leave 70, then still 70, then 72.
    void enter(std::int64_t time, double value, bool valid, HrMetric metric)
    {
        if (valid) {
            m_map[time] = value;
        } else if (metric == HrMetric::hr) {
            // A zero marks the gap, but never hides a valid value of the same second.
            m_map.try_emplace(time, 0.0);
        } else {
            return; // an unknown bed state says nothing
        }
        // First and last mean the order of entry, which is the order of the records in the file.
        if (!m_first) {
            m_first = time;
        }
        m_last = time;
    }

    // The map's key order makes the times ascending and unique. With a window of 100 to 200 and
    // records at 50, 80, 150 and 300, entered in that order, 50, 150 and 300 come out and 80 is
    // dropped.
    [[nodiscard]] OverviewSeries output(HrMetric metric, double start, double end) const
    {
        if (metric == HrMetric::onbed) {
            return ecgBuildReplayOnBedOverviewSeries(m_map, start, end);
        }
        OverviewSeries series;
        for (const auto& [time, value] : m_map) {
            const auto t = static_cast<double>(time);
            // The first and last record stay in, so the curve spans the whole file.
            if ((t >= start && t <= end) || time == m_first || time == m_last) {
                series.times.push_back(t);
                series.values.push_back(value);
            }
        }
        return series;
    }

    [[nodiscard]] bool isEmpty() const
    {
        return !m_first.has_value();
    }

private:
    std::map<std::int64_t, double> m_map;
    std::optional<std::int64_t> m_first;
    std::optional<std::int64_t> m_last;
};

// The length test has to come first: it keeps the comparison from reading past the end of the
// bytes.
bool hasMagicAt(std::span<const std::uint8_t> bytes, std::size_t offset, const std::array<std::uint8_t, 10>& magic)
{
    return offset + magic.size() <= bytes.size() && std::equal(magic.begin(), magic.end(), bytes.begin() + offset);
}

// The tail is looked for in the last 10 bytes of the assumed size, at 144 for a 154-byte slot, so
// a wrong guess of the size normally fails here too.
bool slotIsIntact(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size)
{
    return hasMagicAt(bytes, offset, kHeadMagic) && hasMagicAt(bytes, offset + size - kTailMagic.size(), kTailMagic);
}

bool anySlotIsIntact(std::span<const std::uint8_t> bytes, std::size_t size)
{
    for (std::size_t offset = 0; offset + size <= bytes.size(); offset += size) {
        if (slotIsIntact(bytes, offset, size)) {
            return true;
        }
    }
    return false;
}

// The bits are copied with memcpy because reading an integer through a float pointer is undefined
// in C++.
double floatAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint32_t raw = loadLe32(bytes, offset);
    float value = 0;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

// Expects one whole slot that passed slotIsIntact; the layout's positions count from the start of
// that slot.
void enterLegacySlot(SeriesMap& map, std::span<const std::uint8_t> slot, const LegacyLayout& layout, HrMetric metric)
{
    switch (metric) {
    case HrMetric::hr: {
        const double hr = floatAt(slot, layout.hr);
        // NaN, infinity, zero and negative rates are all entered as invalid, which becomes a zero
        // in the map and so a gap in the curve.
        const bool valid = std::isfinite(hr) && hr > 0;
        map.enter(loadLe32(slot, layout.hrTime), valid ? hr : 0.0, valid, metric);
        return;
    }
    case HrMetric::motion:
        map.enter(loadLe32(slot, layout.motionTime), loadLe32(slot, layout.motion), true, metric);
        return;
    case HrMetric::onbed: {
        const std::int64_t aFlag = loadLe32(slot, layout.bedAFlag);
        const std::int64_t aTime = loadLe32(slot, layout.bedATime);
        const std::int64_t bFlag = loadLe32(slot, layout.bedBFlag);
        // aFlag is passed twice because the same four bytes serve as candidate A's flag and
        // candidate B's time.
        const ReplayOnBedFields chosen = resolveReplayOnBedFrameFields(aFlag, aTime, bFlag, aFlag);
        // An unusable time or a flag other than 0 and 1 makes the entry invalid, and SeriesMap
        // then ignores it for the bed state.
        const bool valid = chosen.ts >= 1 && (chosen.flag == 0 || chosen.flag == 1);
        map.enter(chosen.ts, chosen.flag == 1 ? 1.0 : 0.0, valid, metric);
        return;
    }
    }
}

// The record size is worked out from the total length, so a file that is a multiple of neither
// size gives an empty series, even if some of its slots are intact.
OverviewSeries legacyMetricSeries(std::span<const std::uint8_t> bytes, HrMetric metric, double start, double end)
{
    if (bytes.size() < kLegacy150.size) {
        return {};
    }
    const bool fits154 = bytes.size() % kLegacy154.size == 0;
    const bool fits150 = bytes.size() % kLegacy150.size == 0;
    const LegacyLayout* layout = nullptr;
    // 11550 bytes are 75 slots of 154 or 77 slots of 150, so there only the patterns can decide. A
    // length that fits 154 alone is accepted without this scan.
    if (fits154 && (!fits150 || anySlotIsIntact(bytes, kLegacy154.size))) {
        layout = &kLegacy154;
    } else if (fits150) {
        // A length such as 11550 fits both sizes; when not one 154-byte slot is intact the file
        // holds 150-byte records.
        layout = &kLegacy150;
    } else {
        return {};
    }
    SeriesMap map;
    for (std::size_t offset = 0; offset + layout->size <= bytes.size(); offset += layout->size) {
        // A damaged slot is passed over in place: the walk does not look for the next head magic.
        if (!slotIsIntact(bytes, offset, layout->size)) {
            continue;
        }
        enterLegacySlot(map, bytes.subspan(offset, layout->size), *layout, metric);
    }
    return map.output(metric, start, end);
}

// A missing file is an empty series, while a failed open or read throws. The lambda holds copies
// of all it needs, so the work does not reach back into the caller's data.
QCoro::Task<OverviewSeries> readHrListAt(QString folder, HrMetric metric, double start, double end)
{
    const QString path = QDir(folder).filePath(QStringLiteral("hrlist.bin"));
    auto work = [path, metric, start, end]() -> OverviewSeries {
        QFile file(path);
        if (!file.exists()) {
            return {};
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw Exception(QStringLiteral("hrlist.bin could not be read: ") + file.errorString());
        }
        const QByteArray bytes = file.readAll();
        // readAll cannot report a failure itself and may return only part of the file; without
        // this check a truncated list would be decoded as if it were complete.
        if (file.error() != QFileDevice::NoError) {
            throw Exception(QStringLiteral("hrlist.bin could not be read: ") + file.errorString());
        }
        return ecg_overview::hrListMetricFromBytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
            metric,
            start,
            end);
    };
    co_return co_await replay_detail::runFileWork(std::move(work));
}

} // namespace

OverviewSeriesSource OverviewSeriesSource::of(const ReplayCacheController& controller)
{
    OverviewSeriesSource source;
    source.sessionDirPath = controller.sessionDirPath();
    if (const auto& session = controller.session()) {
        source.sessionId = session->sessionId.trimmed();
    }
    return source;
}

namespace ecg_overview {

// A non-empty folder path wins and needs no lookup. An empty path counts as none, and then the
// session id decides.
QCoro::Task<std::optional<QString>> resolveSessionDir(OverviewSeriesSource source)
{
    if (source.sessionDirPath && !source.sessionDirPath->isEmpty()) {
        co_return source.sessionDirPath;
    }
    if (source.sessionId.isEmpty()) {
        co_return std::nullopt;
    }
    std::optional<QString> folder = co_await EcgReviewFileOps::resolveSessionDir(source.sessionId);
    co_return folder;
}

// Records without a usable time of their own are skipped for each metric, even when their bed
// state carries a time.
OverviewSeries
buildNewHrListMetricSeries(const std::vector<ReplayHrRecord>& records, HrMetric metric, double start, double end)
{
    SeriesMap map;
    for (const ReplayHrRecord& record : records) {
        const HrReplyMqtt& reply = record.reply;
        if (reply.ts < 1) {
            continue;
        }
        switch (metric) {
        case HrMetric::hr: {
            const bool valid = std::isfinite(reply.hr) && reply.hr > 0;
            map.enter(reply.ts, valid ? reply.hr : 0.0, valid, metric);
            break;
        }
        case HrMetric::motion:
            map.enter(reply.ts, static_cast<double>(reply.motion), true, metric);
            break;
        case HrMetric::onbed: {
            // The bed state is placed at its own time when it has one: a record at 1000 with a bed
            // time of 990 enters at 990, and with a bed time of 0 at 1000.
            const std::int64_t time = reply.bedStatusTimestamp < 1 ? reply.ts : reply.bedStatusTimestamp;
            const bool valid = time >= 1 && (reply.onbed == 0 || reply.onbed == 1);
            map.enter(time, reply.onbed == 1 ? 1.0 : 0.0, valid, metric);
            break;
        }
        }
    }
    return map.output(metric, start, end);
}

// The current format has to be tried first; the legacy walk runs only when the parser finds no
// record at all.
OverviewSeries hrListMetricFromBytes(std::span<const std::uint8_t> bytes, HrMetric metric, double start, double end)
{
    const std::vector<ReplayHrRecord> records = parseReplayHrRecords(bytes);
    if (!records.empty()) {
        return buildNewHrListMetricSeries(records, metric, start, end);
    }
    return legacyMetricSeries(bytes, metric, start, end);
}

QCoro::Task<OverviewSeries> readHrListMetric(OverviewSeriesSource source, HrMetric metric, double start, double end)
{
    const std::optional<QString> folder = co_await resolveSessionDir(std::move(source));
    if (!folder) {
        co_return OverviewSeries{};
    }
    OverviewSeries series = co_await readHrListAt(*folder, metric, start, end);
    co_return series;
}

// Keeps the order of the points as read and includes both window ends. Unlike the SeriesMap
// output, no first or last point outside the window is kept.
QCoro::Task<OverviewSeries> readRespListSeries(OverviewSeriesSource source, double start, double end)
{
    const std::optional<QString> folder = co_await resolveSessionDir(std::move(source));
    if (!folder) {
        co_return OverviewSeries{};
    }
    const std::vector<ReplayRespPoint> points = co_await readReplayRespSeriesFromSessionDir(*folder);
    OverviewSeries series;
    for (const ReplayRespPoint& point : points) {
        if (point.ts >= start && point.ts <= end) {
            series.times.push_back(point.ts);
            series.values.push_back(point.value);
        }
    }
    co_return series;
}

} // namespace ecg_overview

// With records 90 → 1 and 120 → 0 and a window of 100 to 200, the result is 100 → 1, 120 → 0, 200
// → 0. If the only record lies after the window, nothing is known inside it and the series stays
// empty.
OverviewSeries
ecgBuildReplayOnBedOverviewSeries(const std::map<std::int64_t, double>& timeToFlag, double start, double end)
{
    OverviewSeries series;
    if (timeToFlag.empty() || !std::isfinite(start) || !std::isfinite(end) || end <= start) {
        return series;
    }
    const auto add = [&series](double t, double v) {
        if (!std::isfinite(t) || !std::isfinite(v)) {
            return;
        }
        // Times less than a microsecond apart become one point with the later value. A record
        // exactly at the start is met twice, as the carried state and in the window loop, and must
        // not give two points.
        if (!series.times.empty() && std::abs(series.times.back() - t) < 0.000001) {
            series.values.back() = v;
            return;
        }
        series.times.push_back(t);
        series.values.push_back(v);
    };
    // The map ascends, so the last assignment is the latest state at or before the start.
    std::optional<double> carried;
    for (const auto& [time, value] : timeToFlag) {
        if (static_cast<double>(time) <= start) {
            carried = value;
        }
    }
    if (carried) {
        add(start, *carried);
    }
    for (const auto& [time, value] : timeToFlag) {
        const auto t = static_cast<double>(time);
        if (t >= start && t <= end) {
            add(t, value);
        }
    }
    // Without this closing point the last state would end at its record instead of reaching the
    // window's edge.
    if (!series.times.empty()) {
        add(end, series.values.back());
    }
    return series;
}

} // namespace qv
