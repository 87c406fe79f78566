// The ECG review's two sample views at their hot paths:
//   detailPaint/1      the detail painter on a 20 s window of 8 channels (60 s loaded, R-peaks,
//                      scores) across a 2400 px chart, as a share of a 16.7 ms frame (goal: at most 0.5);
//                      detailPaint/0 the same without the traces; detailPaintScaled/N the whole
//                      paint on a screen scaled to N %. The paint goes into one image that lives
//                      on across iterations and runs, already painted once, as a window's backing
//                      store does between paints (a fresh image per run would charge the frames
//                      with page faults no window pays), and nothing is filled under it: the
//                      detail widget is opaque (it lays its own white ground over every pixel),
//                      so the window fills no background before its paint. Frames after the
//                      first repaint the same window (as a click that moves the cursor does): the
//                      traces' points and, above 100 %, their strokes' coverage are kept from the
//                      frame before, as the view keeps them; detailPaintNewWindow/N is the frame of
//                      a window just moved (a drag), which works both out anew, for comparison.
//                      The time is the paint's own: no wait, timer or other thread is in the loop
//                      (each frame's wall time is its thread's CPU time, and the profile is all
//                      painting). A figure near 10.0 ms at 150 and 200 % is where the paint's cost
//                      landed on the shared machine, three digits rounding 9.95 to 10.05 alike;
//                      it moves with the other cores' load, so frameMedianMs, the median of the
//                      frames timed one by one on a steady clock, is given beside the mean;
//   tiledRowFirstDraw/N one row of the tiled view drawn for the first time at 2560 px on a screen
//                      scaled to N %, as a share of a frame;
//   tiledScrollFrame   one scroll step of the tiled channel view showing 30 rows at 2560 px, every row
//                      already read, as a share of a 16.7 ms frame (goal: at most 0.5);
//   detailLoad         the detail view loading the 60 s window of a 20 s selection (8 channels) from
//                      the real replay cache, against a plain read of the same bytes on the bench's
//                      thread: plainReadShare is the plain read's time over the load's (goal: at least
//                      0.5).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_selection_detail_bench

#include "../tests/support/scripted_replay_cache_controller.h"
#include "bench_main.h"
#include "common/services/storage_service.h"
#include "common/utils/app_scale.h"
#include "common/utils/storage_paths.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_rules.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "session_recorder.h"
#include "toolkit/service_registry.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

constexpr double kFrameMs = 16.7;
constexpr double kStart = 1'700'000'000;

template <typename Predicate>
bool spinUntil(Predicate predicate, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// A beat a second with a slow wave under it, in millivolts.
float ecgValue(double t, int channel)
{
    const double phase = t - std::floor(t) - 0.3;
    return static_cast<float>((1.0 + 0.05 * channel) * std::exp(-(phase * phase) / (2 * 0.012 * 0.012))
                              + 0.1 * std::sin(2 * M_PI * 0.25 * t));
}

void paintDetail(benchmark::State& state, bool withTraces, double ratio, bool newWindowEachFrame = false)
{
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    // A 20 s selection shows a third of its 60 s load.
    auto samples = std::make_shared<std::vector<std::vector<float>>>(8);
    for (int c = 0; c < 8; ++c) {
        for (int j = 0; j < 30'000; ++j) {
            (*samples)[static_cast<std::size_t>(c)].push_back(ecgValue(j / 500.0, c));
        }
    }
    auto peaks = std::make_shared<std::vector<double>>();
    for (double t = kStart + 0.3; t < kStart + 60; t += 0.8) {
        peaks->push_back(t);
    }
    qv::EcgSelectionDetailInputs in;
    in.selection = std::make_shared<const qv::EcgTimeSelection>(kStart + 30, kStart + 20, kStart + 40);
    in.cursor = kStart + 30.3;
    in.samples8ch = samples;
    in.dataStartTs = kStart;
    in.dataEndTs = kStart + 60;
    in.rowHeight = 80;
    in.headerHeight = 26;
    in.rPeaks = peaks;
    in.channels = std::make_shared<const std::vector<int>>(std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7});
    in.scores = std::make_shared<const std::vector<double>>(std::vector<double>{2, 4, 6, 8, 3.5, 7.5, 9, 1});
    if (!withTraces) {
        in.samples8ch = nullptr; // the lane, paper, grid, cursor band and markers alone
    }
    const QSize size(2400, 8 * 80 + 26 + 12);
    // The window's backing store: kept while the size and the ratio stay, painted before the timing.
    static QImage image;
    if (image.size() != size * ratio || image.devicePixelRatio() != ratio) {
        image = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
    }
    {
        QPainter painter(&image);
        qv::paintEcgSelectionDetail(painter, size, in);
    }
    // Two windows a tenth of a second apart, taken in turn: each frame's window is not the last one's.
    const std::array<qv::EcgTimeSelectionPtr, 2> windows{
        in.selection, std::make_shared<const qv::EcgTimeSelection>(kStart + 30.1, kStart + 20.1, kStart + 40.1)};
    std::size_t frame = 0;
    std::vector<double> frameMs;
    frameMs.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        if (newWindowEachFrame) {
            in.selection = windows[++frame % 2];
        }
        const auto started = std::chrono::steady_clock::now();
        {
            QPainter painter(&image);
            qv::paintEcgSelectionDetail(painter, size, in);
        }
        frameMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["frameShare"] = benchmark::Counter(
        kFrameMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (!frameMs.empty()) {
        const auto middle = frameMs.begin() + static_cast<std::ptrdiff_t>(frameMs.size() / 2);
        std::nth_element(frameMs.begin(), middle, frameMs.end());
        state.counters["frameMedianMs"] = *middle;
    }
}

void detailPaint(benchmark::State& state)
{
    paintDetail(state, state.range(0) == 1, 1);
}

// Argument 1: the whole paint; 0: without the eight traces, to tell their share.
BENCHMARK(detailPaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The whole paint on a screen scaled to the argument's per cent.
void detailPaintScaled(benchmark::State& state)
{
    paintDetail(state, true, static_cast<double>(state.range(0)) / 100);
}

BENCHMARK(detailPaintScaled)->Arg(100)->Arg(125)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

// The whole paint of a window other than the last frame's, on a screen scaled to the argument's per cent.
void detailPaintNewWindow(benchmark::State& state)
{
    paintDetail(state, true, static_cast<double>(state.range(0)) / 100, true);
}

BENCHMARK(detailPaintNewWindow)->Arg(100)->Arg(125)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

// One row of the tiled view drawn for the first time (its ground, mid line and trace) at 2560 px
// on a screen scaled to the argument's per cent.
void tiledRowFirstDraw(benchmark::State& state)
{
    const double ratio = static_cast<double>(state.range(0)) / 100;
    const int width = 2560;
    auto points = std::make_shared<std::vector<float>>();
    for (int i = 0; i < 2 * width; ++i) {
        const double x = 45'000.0 * i / (2 * width - 1);
        points->push_back(static_cast<float>(x));
        points->push_back(ecgValue(kStart + x / 500, 0));
    }
    qv::EcgRowPainterInputs in;
    in.points = points;
    in.rowStartTs = kStart;
    in.rowDurationSec = 90;
    const QSize size(width, qv::EcgTiledChannelView::kRowHeight);
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        qv::paintEcgRowTrace(painter, QRectF(QPointF(0, 0), size), in);
    }
    state.counters["frameShare"] = benchmark::Counter(
        kFrameMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(tiledRowFirstDraw)->Arg(100)->Arg(125)->Arg(200)->Unit(benchmark::kMillisecond);

void tiledScrollFrame(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    qv::test::ScriptedReplayCacheController cache;
    cache.setSessionQuietly(QStringLiteral("bench"));
    cache.setTimeline(kStart, kStart + 24 * 3600);
    // What the cache hands a row: its 45,000 samples reduced to twice the read width.
    cache.polylineReader = [](int, int width, double rowStart) -> QCoro::Task<std::vector<float>> {
        std::vector<float> points;
        const int count = 2 * width;
        for (int i = 0; i < count; ++i) {
            const double x = 45'000.0 * i / (count - 1);
            points.push_back(static_cast<float>(x));
            points.push_back(ecgValue(rowStart + x / 500, 0));
        }
        co_return points;
    };
    qv::EcgTimeSelectionNotifier selection;
    qv::EcgTiledChannelView view(cache, 0, 10, selection);
    const int scrollBar = view.rowList()->verticalScrollBar()->sizeHint().width();
    view.resize(2560 + scrollBar, 30 * 36);
    view.show();
    QWidget* rows = view.rowList()->viewport();
    QScrollBar* bar = view.rowList()->verticalScrollBar();
    QImage frame(rows->size(), QImage::Format_ARGB32_Premultiplied);
    // Every row the frames below show, read beforehand: a frame is painting, not reading.
    for (int row = 0; row < 200; row += 20) {
        bar->setValue(row * 36);
        rows->render(&frame);
        spinUntil([] { return false; }, 5);
    }
    spinUntil([] { return false; }, 100);
    int step = 0;
    for (auto _ : state) {
        bar->setValue((step++ % 150) * 36 + 7);
        rows->render(&frame);
    }
    state.counters["frameShare"] = benchmark::Counter(
        kFrameMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rowsStored"] = static_cast<double>(view.cachedRowKeys().size());
}

BENCHMARK(tiledScrollFrame)->Unit(benchmark::kMillisecond);

// The bytes a detail load reads (its window's samples of all eight channel files), read straight
// on this thread: no workers, no conversion, no view.
double plainReadMs(const QString& folder, std::int64_t firstSample, std::int64_t sampleCount)
{
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    for (int c = 0; c < 8; ++c) {
        QFile file(folder + QStringLiteral("/AFE8_CH%1.bin").arg(c));
        if (file.open(QIODevice::ReadOnly) && file.seek(firstSample * 4)) {
            total += file.read(sampleCount * 4).size();
        }
    }
    benchmark::DoNotOptimize(total);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void detailLoad(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    const QString root = QCoreApplication::applicationDirPath() + QStringLiteral("/ecg_selection_detail_bench.data");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    qv::StoragePaths::setDataRootForTesting(root);
    qv::registry().reset();
    auto storage = std::make_shared<qv::StorageService>(root + QStringLiteral("/support"),
                                                        std::make_unique<qv::test::InMemorySecureStorageBackend>());
    QCoro::waitFor(storage->init());
    qv::registry().put(storage, {}, true);

    // Ten minutes of a recorded session.
    qv::test::SessionRecorder recorder({.fileCount = 10, .framesPerFile = 300});
    QCoro::waitFor(recorder.writeEncrypted(root + QStringLiteral("/downloads/Bench")));
    qv::StorageSessionModel session;
    session.sessionId = QStringLiteral("bench");
    session.prefixKey = QStringLiteral("rec/ward/Bench/manifest.json");
    session.startTime = static_cast<std::int64_t>(recorder.startTs());
    {
        qv::EcgReviewController controller;
        QCoro::waitFor(controller.waitBuildDone(controller.setSession(session)));
        if (!spinUntil([&] { return controller.allChannelCachesReady() && controller.rPeaks(); }, 600'000)) {
            state.SkipWithError("the session's caches were not built");
            return;
        }
        const QString folder = *controller.sessionDirPath();
        const double start = recorder.startTs();

        qv::EcgTimeSelectionNotifier selection;
        // Not shown: the load alone is measured, its paint is detailPaint's.
        qv::EcgSelectionDetailView view(controller, selection, {}, 8);
        view.resize(2560, 900);
        double loadMs = 0;
        double plainMs = 0;
        int loads = 0;
        const double base = *controller.effectiveTimelineStart();
        for (auto _ : state) {
            // Windows far enough apart that none reuses the one before.
            const double centre = 60 + (loads % 7) * 70;
            const auto selected =
                std::make_shared<const qv::EcgTimeSelection>(start + centre, start + centre - 10, start + centre + 10);
            const std::optional<qv::EcgDetailWindow> window = qv::ecg_detail::detailWindowFor(
                *selected, controller.effectiveTimelineStart(), controller.effectiveTimelineEnd());
            if (!window) {
                state.SkipWithError("no window for the selection");
                break;
            }
            const auto firstSample = static_cast<std::int64_t>(std::floor((window->start - base) * 500));
            const auto sampleCount = static_cast<std::int64_t>(std::floor((window->end - window->start) * 500));
            // Every file is in the page cache for both sides; which side reads a window first
            // alternates, so neither always finds the bytes the other just brought into the CPU's caches.
            const bool plainFirst = loads % 2 == 0;
            if (plainFirst) {
                plainMs += plainReadMs(folder, firstSample, sampleCount);
            }
            const auto before = view.detailData();
            QElapsedTimer timer;
            timer.start();
            selection.setValue(selected);
            spinUntil([&] { return view.detailData() != before && view.loadingDetailKey().isEmpty(); }, 10'000);
            loadMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
            if (!plainFirst) {
                plainMs += plainReadMs(folder, firstSample, sampleCount);
            }
            ++loads;
        }
        state.counters["loadMs"] = loadMs / loads;
        state.counters["plainReadMs"] = plainMs / loads;
        state.counters["plainReadShare"] = plainMs / loadMs;
        controller.dispose();
        spinUntil([] { return false; }, 200);
    }
    qv::registry().reset();
    qv::StoragePaths::setDataRootForTesting(std::nullopt);
    QDir(root).removeRecursively();
}

BENCHMARK(detailLoad)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
