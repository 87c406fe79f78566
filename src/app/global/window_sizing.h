#pragma once

#include <QSizeF>

namespace qv {

struct WindowsWindowSizing
{
    QSizeF initialSize;
    QSizeF minimumSize;
};

// x when it is finite and above 0, else 1 (resp. 0): screens can report nonsense sizes.
[[nodiscard]] double positiveFiniteOrOne(double x);
[[nodiscard]] double positiveFiniteOrZero(double x);

// Initial size at most 1440 × 900, minimum at most 1280 × 720, both within the visible area less
// an 8-pixel margin; the minimum never exceeds the initial size.
[[nodiscard]] WindowsWindowSizing resolveWindowsWindowSizing(QSizeF screen);

} // namespace qv
