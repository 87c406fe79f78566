#pragma once

#include <algorithm>
#include <cmath>

namespace qv::ecg_paint {

[[nodiscard]] inline double pixelRatio(double devicePixelRatio)
{
    return std::max(1.0, devicePixelRatio);
}

// The centre of the device pixel nearest to p, so one-pixel lines stay sharp.
[[nodiscard]] inline double snap(double p, double devicePixelRatio)
{
    const double ratio = pixelRatio(devicePixelRatio);
    return std::round(p * ratio) / ratio + 0.5 / ratio;
}

// Horizontal distance between neighbouring slots of a ring spanning width.
[[nodiscard]] inline double slotStep(double width, int capacity)
{
    return width / std::max(capacity - 1, 1);
}

// Extra pixels on each side of a clip within which points are still built, so every segment that
// can touch the clip (stroke width, anti-aliasing, a pixel column's four points) is the same as in
// a full repaint.
inline constexpr double clipMargin = 6.0;

} // namespace qv::ecg_paint
