// The welcome page's heartbeat strip at 1920 × 1080: one frame painted into an image as the page
// paints it, phase advancing as the 4600 ms animation does at 60 Hz. "share_of_60hz_frame" is the
// paint time of one frame as a share of a 16.7 ms frame (goal: under 0.2). The warm case has the
// cached glows of every phase step; the first period builds them as it goes.
#include "common/utils/app_scale.h"
#include "pages/frame/welcome/welcome_wave_panel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kPhaseStep = 1000.0 / 60 / qv::WelcomeWavePanel::kPeriodMs;

void paintFrames(benchmark::State& state, qv::WelcomeWavePanel& panel, double& phase)
{
    QImage target(panel.size(), QImage::Format_ARGB32_Premultiplied);
    double seconds = 0;
    for (auto _ : state) {
        phase += kPhaseStep;
        if (phase >= 1) {
            phase -= 1;
        }
        panel.setPhase(phase);
        const auto started = std::chrono::steady_clock::now();
        QPainter painter(&target);
        panel.paintFrame(painter);
        painter.end();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["share_of_60hz_frame"] = seconds / static_cast<double>(state.iterations()) / kFrameSeconds;
}

void BM_WaveFrameWarm(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(1920, 1080));
    qv::WelcomeWavePanel panel;
    QImage warmUp(panel.size(), QImage::Format_ARGB32_Premultiplied);
    double phase = 0;
    for (int frame = 0; frame < 4600 * 60 / 1000 + 1; ++frame) {
        panel.setPhase(phase);
        QPainter painter(&warmUp);
        panel.paintFrame(painter);
        phase += kPhaseStep;
        if (phase >= 1) {
            phase -= 1;
        }
    }
    paintFrames(state, panel, phase);
}

BENCHMARK(BM_WaveFrameWarm);

void BM_WaveFrameFirstPeriod(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(1920, 1080));
    qv::WelcomeWavePanel panel;
    double phase = 0;
    paintFrames(state, panel, phase);
}

BENCHMARK(BM_WaveFrameFirstPeriod)->Iterations(276);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
