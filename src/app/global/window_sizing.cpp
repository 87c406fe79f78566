/*
 * Computes the initial and minimum window size from the screen size, replacing unusable dimensions
 * before the margin and the upper limits are applied.
 */
#include "window_sizing.h"

#include <algorithm>
#include <cmath>

namespace qv {

double positiveFiniteOrOne(double x)
{
    return std::isfinite(x) && x > 0 ? x : 1.0;
}

double positiveFiniteOrZero(double x)
{
    return std::isfinite(x) && x > 0 ? x : 0.0;
}

WindowsWindowSizing resolveWindowsWindowSizing(QSizeF screen)
{
    const double margin = positiveFiniteOrZero(8);
    const double availableWidth = std::max(positiveFiniteOrOne(screen.width()) - margin, 1.0);
    const double availableHeight = std::max(positiveFiniteOrOne(screen.height()) - margin, 1.0);
    // A 1366 by 768 screen leaves 1358 by 760, which becomes the initial size with a 1280 by 720
    // minimum. A default QSizeF of -1 by -1 gives 1 by 1 for both.
    const QSizeF initial(std::min(1440.0, availableWidth), std::min(900.0, availableHeight));
    const QSizeF minimum(std::min(1280.0, initial.width()), std::min(720.0, initial.height()));
    return {initial, minimum};
}

} // namespace qv
