// The overview header of the ECG review over a whole night: painting 24 h of heart rate (43,200
// points, one every 2 s, with gaps) across a 2560 px plot, as a share of a 16.7 ms frame (goal: at
// most 0.5), and the header's series reloads while its owner refreshes it on every notification of
// a running cache build, as a share of one core (goal: under 5 %). paintNightScaled/N paints the
// night on a screen scaled to N %.
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_overview_header_bench

#include "bench_main.h"
#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_view_header.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "session_recorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace {

constexpr double kFrameMs = 16.7;
constexpr double kStart = 1'700'000'000;
constexpr double kDay = 24 * 3600;

qv::EcgOverviewPainterInputs nightOfHeartRate()
{
    auto times = std::make_shared<std::vector<double>>();
    auto values = std::make_shared<std::vector<double>>();
    for (int i = 0; i < 43'200; ++i) {
        const double t = kStart + 2.0 * i;
        times->push_back(t);
        // A stretch without a value every few hours, the rest a slow wave.
        const bool gap = (i % 5400) > 5300;
        values->push_back(gap ? 0 : 64 + 8 * std::sin(i / 900.0));
    }
    qv::EcgOverviewPainterInputs in;
    in.timelineStart = kStart;
    in.timelineEnd = kStart + kDay;
    in.times = std::move(times);
    in.values = std::move(values);
    in.selection = std::make_shared<const qv::EcgTimeSelection>(kStart + 30'000, kStart + 29'990, kStart + 30'010);
    in.metric = qv::EcgOverviewMetric::hr;
    in.yMin = 0;
    in.yMax = 180;
    in.unit = QStringLiteral("bpm");
    in.plot = qv::ecgResolveOverviewPlotRect(QSizeF(2548, 112), 10, 4, 2, 36);
    in.avoid = QRectF(2400, 6, 142, 56);
    return in;
}

void paintNight(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    const qv::EcgOverviewPainterInputs in = nightOfHeartRate();
    QImage image(2548, 112, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        qv::paintEcgOverview(painter, in);
    }
    // Time per paint over the 16.7 ms of one frame.
    state.counters["frameShare"] = benchmark::Counter(
        kFrameMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(paintNight)->Unit(benchmark::kMillisecond);

// The same paint on a screen scaled to the argument's per cent.
void paintNightScaled(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    const qv::EcgOverviewPainterInputs in = nightOfHeartRate();
    const double ratio = static_cast<double>(state.range(0)) / 100;
    QImage image(QSize(2548, 112) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        QPainter painter(&image);
        qv::paintEcgOverview(painter, in);
    }
    state.counters["frameShare"] = benchmark::Counter(
        kFrameMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(paintNightScaled)->Arg(125)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

// A cache build's notifications as the header's owner sees them; only the timeline and the folder
// matter to the header.
class BuildingCache : public qv::ReplayCacheController
{
public:
    std::optional<QString> folder;
    std::optional<qv::StorageSessionModel> current;

    std::int64_t setSession(qv::StorageSessionModel session) override
    {
        current = std::move(session);
        return 1;
    }

    void clearSession() override {}

    void dispose() override {}

    QCoro::Task<bool> waitBuildDone(std::int64_t) override
    {
        co_return true;
    }

    QCoro::Task<bool> hasCompleteCacheForSession(qv::StorageSessionModel) override
    {
        co_return false;
    }

    [[nodiscard]] const std::optional<qv::StorageSessionModel>& session() const override
    {
        return current;
    }

    [[nodiscard]] bool building() const override
    {
        return true;
    }

    [[nodiscard]] double progress() const override
    {
        return 0.5;
    }

    [[nodiscard]] const std::optional<QString>& error() const override
    {
        return noError;
    }

    [[nodiscard]] const std::vector<qv::LocalSessionFileInfo>& ecgFiles() const override
    {
        return noFiles;
    }

    [[nodiscard]] std::vector<qv::AfeCacheInfo> afeCaches() const override
    {
        return {};
    }

    [[nodiscard]] bool channelBuilding() const override
    {
        return true;
    }

    [[nodiscard]] double channelCacheProgress() const override
    {
        return 0.5;
    }

    [[nodiscard]] int readyChannelCacheCount() const override
    {
        return 1;
    }

    [[nodiscard]] std::optional<double> timelineStart() const override
    {
        return kStart;
    }

    [[nodiscard]] std::optional<double> timelineEnd() const override
    {
        return kStart + kDay;
    }

    [[nodiscard]] std::optional<double> cacheStartTs() const override
    {
        return std::nullopt;
    }

    [[nodiscard]] std::optional<double> cacheEndTs() const override
    {
        return std::nullopt;
    }

    [[nodiscard]] const std::optional<QString>& sessionDirPath() const override
    {
        return folder;
    }

    [[nodiscard]] bool isChannelCacheReady(int) const override
    {
        return false;
    }

    [[nodiscard]] qv::AfeFrameIssueStats frameIssueStats() const override
    {
        return {};
    }

    [[nodiscard]] int frameIssueFileCount() const override
    {
        return 0;
    }

    [[nodiscard]] std::vector<qv::AfeCacheInfo> frameIssueCaches() const override
    {
        return {};
    }

    QCoro::Task<std::vector<float>> readChannelPolylineByUnixTs(int, int, double) override
    {
        co_return std::vector<float>{};
    }

    [[nodiscard]] const std::optional<std::vector<double>>& rPeaks() const override
    {
        return noPeaks;
    }

    [[nodiscard]] int sampleRate() const override
    {
        return 500;
    }

    QCoro::Task<std::vector<float>> readChannelSamplesAt(int, double, double) override
    {
        co_return std::vector<float>{};
    }

    void notify()
    {
        emit changed();
    }

private:
    std::optional<QString> noError;
    std::vector<qv::LocalSessionFileInfo> noFiles;
    std::optional<std::vector<double>> noPeaks;
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A 24 h "hrlist.bin" (8,640 framed records); the header reloads on every notification, arriving
// every 50 ms as a running build sends its progress.
void reloadsDuringBuild(benchmark::State& state)
{
    QTemporaryDir dir;
    qv::test::SessionRecorder recorder({.startTs = static_cast<std::int64_t>(kStart), .fileCount = 1440});
    QFile file(dir.filePath(QStringLiteral("hrlist.bin")));
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write hrlist.bin");
        return;
    }
    file.write(recorder.hrList());
    file.close();

    BuildingCache cache;
    cache.folder = dir.path();
    qv::EcgTimeSelectionNotifier selection;
    qv::EcgReviewHeaderBar header(cache, selection, 120);
    header.resize(2560, 120);
    QObject::connect(&cache, &BuildingCache::changed, &header, &qv::EcgReviewHeaderBar::refresh);

    double share = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < 40; ++i) {
            cache.notify();
            qv::bench::runFor(std::chrono::milliseconds(50));
        }
        share = (processCpuSeconds() - cpuBefore) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["coreShare"] = share;
    state.counters["points"] = static_cast<double>(header.values()->size());
}

BENCHMARK(reloadsDuringBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
