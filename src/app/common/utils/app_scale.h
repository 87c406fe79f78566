#pragma once

#include <QSizeF>

#include <cmath>
#include <optional>

namespace qv {

// Layout pixels of the 2560 × 1600 reference screen turned into logical pixels of the real window.
// The root view reports the window size with setScreenSize; until it has, every factor is 1.
// Static state of the UI thread.
class AppScale
{
public:
    static constexpr double kDesignWidth = 2560;
    static constexpr double kDesignHeight = 1600;
    // Split-screen mode: heights scale as if the window were at least this tall.
    static constexpr double kSplitScreenMinHeight = 700;

    // The window size in logical pixels; an empty optional means "no window size yet".
    static void setScreenSize(std::optional<QSizeF> size);
    [[nodiscard]] static std::optional<QSizeF> screenSize();

    // The scaler's factors, each 1 when it is not a finite number above 0 (or there is no window
    // size yet): width / 2560 and max(height, 700) / 1600.
    [[nodiscard]] static double widthScale();
    [[nodiscard]] static double heightScale();
    // The smaller of the two; shapes keep their proportions with it.
    [[nodiscard]] static double balancedScale();

    [[nodiscard]] static double balanced(double value, double min = 0, std::optional<double> max = std::nullopt);
    [[nodiscard]] static double icon(double value, double min = 14, std::optional<double> max = std::nullopt);
    [[nodiscard]] static double controlHeight(double value, double min, std::optional<double> max = std::nullopt);
    [[nodiscard]] static double font(double value, double min, std::optional<double> max = std::nullopt);
    [[nodiscard]] static double gap(double value, double min = 0);

    // The unit conversions of layout sizes ("w", "h", "r", "sp"): width-scaled,
    // height-scaled, radius-scaled (the smaller factor) and font-scaled (minimum text adaptation:
    // the smaller factor as well).
    [[nodiscard]] static double w(double value);
    [[nodiscard]] static double h(double value);
    [[nodiscard]] static double r(double value);
    [[nodiscard]] static double sp(double value);
    [[nodiscard]] static double textScale();

private:
    [[nodiscard]] static double clamp(double v, double min, std::optional<double> max);
};

// A scaled length rounded to whole pixels, as Qt's integer sizes take it.
[[nodiscard]] inline int px(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace qv
