#pragma once

#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace qv::bench {

// One display frame at 60 Hz, the budget a repaint is measured against.
inline constexpr double frameBudgetMs = 1000.0 / 60.0;

// A synthetic 500 Hz stream: eight ECG rows with a sharp beat every 0.8 s and eight sensor
// bands; clock counts samples and moves on by samples.
inline std::shared_ptr<const EcgFrameBlocks> chunkFrame(int samples, qint64& clock)
{
    auto blocks = std::make_shared<EcgFrameBlocks>();
    blocks->ecg.assign(8, std::vector<float>(static_cast<std::size_t>(samples)));
    blocks->sensor.assign(8, std::vector<float>(static_cast<std::size_t>(samples)));
    for (int i = 0; i < samples; ++i, ++clock) {
        const double t = static_cast<double>(clock) / 500.0;
        const double beat = std::fmod(t, 0.8);
        const auto ecg = static_cast<float>(1.2 * std::exp(-std::pow((beat - 0.22) / 0.009, 2))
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

// One full sweep, so every row is drawn across its whole width.
inline void fillOneSweep(EcgDashboardController& controller, qint64& clock)
{
    for (int i = 0; i < controller.totalPoints() / 100 + 1; ++i) {
        controller.pushFrame(chunkFrame(100, clock));
        while (controller.queuedChunks() > 0) {
            controller.flushAdaptiveChunks();
        }
    }
    QApplication::processEvents();
}

// One chunk-timer tick per iteration with a steady 500 Hz stream: the tick writes one chunk of 20
// samples and the window repaints what changed. Reports the time per tick and its share of a frame.
inline void measureTicks(benchmark::State& run, EcgDashboardController& controller, qint64& clock)
{
    double totalMs = 0;
    for (auto _ : run) {
        controller.pushFrame(chunkFrame(20, clock));
        QElapsedTimer timer;
        timer.start();
        controller.flushAdaptiveChunks();
        QApplication::processEvents();
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    const double perTick = totalMs / static_cast<double>(run.iterations());
    run.counters["ms_per_tick"] = perTick;
    run.counters["share_of_frame"] = perTick / frameBudgetMs;
}

} // namespace qv::bench
