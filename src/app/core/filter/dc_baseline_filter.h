#pragma once

#include <optional>
#include <span>

namespace qv {

// Removes the slowly moving baseline of one ECG channel with a first-order exponential tracker.
// The output is inverted: baseline minus signal.
class DcBaselineFilter
{
public:
    explicit DcBaselineFilter(double alpha)
        : m_alpha(alpha)
    {
    }

    // alpha = 1 - e^(-1 / (fs * timeS)); ArgumentError "fs and timeS must be greater than 0"
    // unless both are positive finite numbers.
    [[nodiscard]] static double calculateAlpha(double fs, double timeS = 1.0);

    // output must be at least as long as input (StateError "out.length < input.length").
    void processSamplesF32(std::span<const float> input, std::span<float> output);

    void reset()
    {
        m_baseline.reset();
    }

    [[nodiscard]] double alpha() const
    {
        return m_alpha;
    }

    [[nodiscard]] std::optional<double> baseline() const
    {
        return m_baseline;
    }

private:
    double m_alpha;
    std::optional<double> m_baseline;
};

} // namespace qv
