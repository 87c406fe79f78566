#pragma once

#include "pages/report/report_main/widgets/util/replay_hr_records.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace qv {

class ReplayCacheController;

// The series of "hrlist.bin" the overview can chart.
enum class HrMetric
{
    hr,
    motion,
    onbed,
};

// Two parallel lists: unix seconds ascending and their values; both empty when nothing was read.
struct OverviewSeries
{
    std::vector<double> times;
    std::vector<double> values;

    friend bool operator==(const OverviewSeries&, const OverviewSeries&) = default;
};

// What a series read needs of the review controller, copied before the first wait.
struct OverviewSeriesSource
{
    std::optional<QString> sessionDirPath;
    QString sessionId; // trimmed; empty without a session

    [[nodiscard]] static OverviewSeriesSource of(const ReplayCacheController& controller);
};

namespace ecg_overview {

// The controller's session folder, or the working copy of its session made from the download cache
// (decrypting what is missing); nothing without either.
QCoro::Task<std::optional<QString>> resolveSessionDir(OverviewSeriesSource source);

// Heart rate, movement or bed state of the session's "hrlist.bin" for a window. The file is read
// whole on a worker; a file that vanishes or fails to read after its existence check fails the read.
QCoro::Task<OverviewSeries> readHrListMetric(OverviewSeriesSource source, HrMetric metric, double start, double end);

// Respiration points of "resplist.bin" inside the window, 99 included.
QCoro::Task<OverviewSeries> readRespListSeries(OverviewSeriesSource source, double start, double end);

// The parts of readHrListMetric below the file read, for bytes already in memory.
[[nodiscard]] OverviewSeries
hrListMetricFromBytes(std::span<const std::uint8_t> bytes, HrMetric metric, double start, double end);
[[nodiscard]] OverviewSeries
buildNewHrListMetricSeries(const std::vector<ReplayHrRecord>& records, HrMetric metric, double start, double end);

} // namespace ecg_overview

// The bed state as steps over the window: the state known at its start, one point per record inside
// and the last state again at its end.
[[nodiscard]] OverviewSeries
ecgBuildReplayOnBedOverviewSeries(const std::map<std::int64_t, double>& timeToFlag, double start, double end);

} // namespace qv
