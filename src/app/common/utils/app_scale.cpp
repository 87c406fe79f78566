/*
 * Turns layout lengths into window pixels from one stored window size. setScreenSize fills the
 * slot, and the two axis factors are computed from it again at each call, so a resize needs no
 * cache reset. The smaller factor feeds balanced and the helpers built on it, which then apply
 * their limits, while w, h, r and sp only multiply.
 */
#include "app_scale.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

std::optional<QSizeF>& screenSizeSlot()
{
    static std::optional<QSizeF> size;
    return size;
}

// A factor that is not a finite number above 0 is unusable and counts as 1.
double usable(double factor)
{
    return std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

} // namespace

void AppScale::setScreenSize(std::optional<QSizeF> size)
{
    screenSizeSlot() = size;
}

std::optional<QSizeF> AppScale::screenSize()
{
    return screenSizeSlot();
}

// A 1280 wide window gives 1280 / 2560 = 0.5; width has no lower floor, unlike height.
double AppScale::widthScale()
{
    const auto& size = screenSizeSlot();
    if (!size) {
        return 1.0;
    }
    return usable(size->width() / kDesignWidth);
}

double AppScale::heightScale()
{
    const auto& size = screenSizeSlot();
    if (!size) {
        return 1.0;
    }
    const double height = size->height();
    // std::max would turn a NaN height into 700; the scaler's max keeps NaN, which is then unusable.
    const double splitHeight = std::isnan(height) ? height : std::max(height, kSplitScreenMinHeight);
    // A height of 600 is raised to 700 and gives 700 / 1600 = 0.4375.
    return usable(splitHeight / kDesignHeight);
}

double AppScale::balancedScale()
{
    return std::min(widthScale(), heightScale());
}

// The lower limit wins over the upper one, and NaN passes through unchanged. With both factors at
// 0.5, icon(20) scales to 10 and comes back as its default minimum of 14.
double AppScale::clamp(double v, double min, std::optional<double> max)
{
    if (std::isnan(v)) {
        return v;
    }
    if (!max) {
        return std::max(v, min);
    }
    const double upper = std::max(*max, min); // a max below min is raised to min
    return std::clamp(v, min, upper);
}

double AppScale::balanced(double value, double min, std::optional<double> max)
{
    return clamp(value * balancedScale(), min, max);
}

double AppScale::icon(double value, double min, std::optional<double> max)
{
    return balanced(value, min, max);
}

double AppScale::controlHeight(double value, double min, std::optional<double> max)
{
    return balanced(value, min, max);
}

double AppScale::font(double value, double min, std::optional<double> max)
{
    return balanced(value, min, max);
}

double AppScale::gap(double value, double min)
{
    return balanced(value, min, std::nullopt);
}

double AppScale::w(double value)
{
    return value * widthScale();
}

double AppScale::h(double value)
{
    return value * heightScale();
}

double AppScale::r(double value)
{
    return value * balancedScale();
}

double AppScale::textScale()
{
    return balancedScale();
}

double AppScale::sp(double value)
{
    return value * textScale();
}

} // namespace qv
