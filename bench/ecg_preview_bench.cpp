// The live ECG as a clinician watches it: rings fed at 500 samples per second through the chunk
// timer's tick, eight ECG rows of 10000 points and three sensor bands in a 2560 x 1600 window.
// Reports the repaint of one tick as a share of a 16.7 ms frame (goal: under 2 ms), a full repaint
// for comparison, and the Bluetooth frame readers against the real-time rate (goal: over 1000x).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_preview_bench

#include "core/protocol/frame_codec.h"
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"
#include "pages/ecg_display/preview/bluetooth_ecg_preview_frame_parser.h"
#include "pages/ecg_display/widgets/ecg_dashboard/ecg_dashboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr double frameBudgetMs = 1000.0 / 60.0;

std::shared_ptr<const qv::EcgFrameBlocks> chunkFrame(int samples, qint64& clock)
{
    auto blocks = std::make_shared<qv::EcgFrameBlocks>();
    blocks->ecg.assign(8, std::vector<float>(static_cast<std::size_t>(samples)));
    blocks->sensor.assign(8, std::vector<float>(static_cast<std::size_t>(samples)));
    for (int i = 0; i < samples; ++i, ++clock) {
        const double t = clock / 500.0;
        const double beat = std::fmod(t, 0.8);
        const float ecg = static_cast<float>(1.2 * std::exp(-std::pow((beat - 0.22) / 0.009, 2))
                                             + 0.3 * std::exp(-std::pow((beat - 0.45) / 0.04, 2)));
        for (auto& block : blocks->ecg) {
            block[static_cast<std::size_t>(i)] = ecg;
        }
        for (std::size_t c = 0; c < 8; ++c) {
            blocks->sensor[c][static_cast<std::size_t>(i)] = static_cast<float>(std::sin(t + static_cast<double>(c)));
        }
    }
    return blocks;
}

struct Station
{
    qv::EcgDashboardController controller{20, 500, 10000};
    qv::EcgDashboard dashboard{controller, 8, true};
    qint64 clock = 0;

    Station()
    {
        dashboard.resize(2560, 1600);
        dashboard.show();
        QApplication::processEvents();
        // One full sweep, so every row is drawn across its whole width.
        for (int i = 0; i < controller.totalPoints() / 100 + 1; ++i) {
            controller.pushFrame(chunkFrame(100, clock));
            while (controller.queuedChunks() > 0) {
                controller.flushAdaptiveChunks();
            }
        }
        QApplication::processEvents();
    }
};

// One chunk-timer tick with a steady 500 Hz stream: the tick writes one chunk of 20 samples and
// the window repaints what changed.
void tickRepaint(benchmark::State& state)
{
    Station station;
    double totalMs = 0;
    for (auto _ : state) {
        station.controller.pushFrame(chunkFrame(20, station.clock));
        QElapsedTimer timer;
        timer.start();
        station.controller.flushAdaptiveChunks();
        QApplication::processEvents();
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    const double perTick = totalMs / static_cast<double>(state.iterations());
    state.counters["ms_per_tick"] = perTick;
    state.counters["share_of_frame"] = perTick / frameBudgetMs;
}

BENCHMARK(tickRepaint)->Unit(benchmark::kMillisecond)->Iterations(500);

// The whole card drawn again (a resize or a score change of every row).
void fullRepaint(benchmark::State& state)
{
    Station station;
    QImage image(station.dashboard.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        station.dashboard.render(&image);
    }
}

BENCHMARK(fullRepaint)->Unit(benchmark::kMillisecond);

QByteArray frameOf(std::uint16_t type, const std::vector<std::uint8_t>& payload)
{
    const auto bytes = qv::FrameCodec::buildFrame(1, payload, type);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray type2Frame()
{
    std::vector<std::uint8_t> payload(6409, 0);
    for (std::size_t i = 0; i < 1600; ++i) {
        const float v = static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 100000);
        std::memcpy(payload.data() + i * 4, &v, 4);
    }
    return frameOf(2, payload);
}

QByteArray type10Frame()
{
    std::vector<std::uint8_t> payload(1617, 0x11);
    const std::uint8_t header[8] = {1, 100, 5, 20, 40, 16, 1, 0};
    std::memcpy(payload.data(), header, 8);
    return frameOf(10, payload);
}

// A Bluetooth frame carries 0.2 s of signal (40 rows at 200 samples per second).
void bluetoothFrames(benchmark::State& state, const QByteArray& bytes)
{
    const qv::EcgPreviewRawFrame frame{1, bytes, std::nullopt};
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::BluetoothEcgPreviewFrameParser::instance().parse(frame));
    }
    state.counters["x_real_time"] =
        benchmark::Counter(0.2 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(bluetoothFrames, type2Reduction, type2Frame())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bluetoothFrames, type10Decode, type10Frame())->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
