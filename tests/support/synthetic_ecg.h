#pragma once

#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"

#include <cmath>
#include <memory>
#include <optional>

namespace qv::test {

// One beat of a synthetic PQRST complex in mV, t in seconds from the beat's start.
inline double pqrst(double t)
{
    const auto bump = [t](double centre, double width, double height) {
        return height * std::exp(-std::pow((t - centre) / width, 2));
    };
    return bump(0.10, 0.025, 0.15) + bump(0.20, 0.008, -0.12) + bump(0.22, 0.009, 1.2) + bump(0.245, 0.009, -0.3)
           + bump(0.45, 0.04, 0.3);
}

// One frame of 100 samples per channel starting at `from` seconds: PQRST on the ECG channels,
// slow waves on the film, gyroscope and accelerometer bands.
inline std::shared_ptr<EcgFrameBlocks> syntheticEcgFrame(double from, int sps)
{
    auto blocks = std::make_shared<EcgFrameBlocks>();
    blocks->ecg.assign(8, std::vector<float>(100));
    blocks->sensor.assign(8, std::vector<float>(100));
    for (int i = 0; i < 100; ++i) {
        const double t = from + i / static_cast<double>(sps);
        for (int c = 0; c < 8; ++c) {
            blocks->ecg[c][i] = static_cast<float>(pqrst(std::fmod(t + c * 0.01, 0.8)) * (1 - 0.08 * c));
        }
        blocks->sensor[0][i] = static_cast<float>(1.6 + 0.4 * std::sin(t * 2 * M_PI * 0.3));
        blocks->sensor[1][i] = static_cast<float>(1.7 + 0.3 * std::sin(t * 2 * M_PI * 0.25));
        for (int c = 2; c < 5; ++c) {
            blocks->sensor[c][i] = static_cast<float>(0.3 * (c - 3) + 0.1 * std::sin(t * 3 + c));
        }
        for (int c = 5; c < 8; ++c) {
            blocks->sensor[c][i] = static_cast<float>(20 * std::sin(t * 1.5 + c));
        }
    }
    return blocks;
}

// Pushes seconds of synthetic signal in frames of 100 samples and draws all of it.
inline void
feedSyntheticEcg(EcgDashboardController& controller, double seconds, double from = 0, std::optional<QRgb> color = {})
{
    const int sps = controller.sps();
    const int frames = static_cast<int>(seconds * sps / 100);
    for (int f = 0; f < frames; ++f) {
        controller.pushFrame(syntheticEcgFrame(from + f * 100.0 / sps, sps), color);
        while (controller.queuedChunks() > 0) {
            controller.flushAdaptiveChunks();
        }
    }
}

} // namespace qv::test
