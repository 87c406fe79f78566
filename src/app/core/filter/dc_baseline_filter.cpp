#include "dc_baseline_filter.h"

#include "toolkit/argument_error.h"
#include "toolkit/exception.h"

#include <cmath>
#include <limits>

namespace qv {

double DcBaselineFilter::calculateAlpha(double fs, double timeS)
{
    // Written as a positive test so that NaN is refused too.
    if (!(fs > 0) || !(timeS > 0) || !std::isfinite(fs * timeS)) {
        throw ArgumentError(QStringLiteral("fs and timeS must be greater than 0"));
    }
    return 1.0 - std::exp(-1.0 / (fs * timeS));
}

void DcBaselineFilter::processSamplesF32(std::span<const float> input, std::span<float> output)
{
    if (output.size() < input.size()) {
        throw StateError(QStringLiteral("out.length < input.length"));
    }
    // A non-finite sample leaves the baseline as it was and comes out as NaN (drawn as a gap):
    // taken into the baseline it would blank the channel until the next reset.
    constexpr float gap = std::numeric_limits<float>::quiet_NaN();
    std::size_t i = 0;
    for (; !m_baseline && i < input.size(); ++i) {
        const double x = input[i];
        if (!std::isfinite(x)) {
            output[i] = gap;
            continue;
        }
        m_baseline = x;
        output[i] = static_cast<float>(-(x - x)); // negative zero, as every later output is negated
    }
    if (i >= input.size()) {
        return;
    }
    double baseline = *m_baseline;
    const double alpha = m_alpha;
    for (; i < input.size(); ++i) {
        const double x = input[i];
        if (!std::isfinite(x)) {
            output[i] = gap;
            continue;
        }
        baseline += (x - baseline) * alpha;
        output[i] = static_cast<float>(-(x - baseline));
    }
    m_baseline = baseline;
}

} // namespace qv
