// The live ECG as a clinician watches it: rings fed at 500 samples per second through the chunk
// timer's tick, eight ECG rows of 10000 points and three sensor bands in a 2560 x 1600 window.
// Reports the repaint of one tick as a share of a 16.7 ms frame (goal: under 2 ms), a full repaint
// for comparison, and the Bluetooth frame readers against the real-time rate (goal: over 1000x).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_preview_bench

#include "core/protocol/frame_codec.h"
#include "ecg_bench_stream.h"
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"
#include "pages/ecg_display/preview/bluetooth_ecg_preview_frame_parser.h"
#include "pages/ecg_display/widgets/ecg_dashboard/ecg_dashboard.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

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
        qv::bench::fillOneSweep(controller, clock);
    }
};

// One chunk-timer tick with a steady 500 Hz stream: the tick writes one chunk of 20 samples and
// the window repaints what changed.
void tickRepaint(benchmark::State& state)
{
    Station station;
    qv::bench::measureTicks(state, station.controller, station.clock);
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
