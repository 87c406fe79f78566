#pragma once

#include <QSizeF>

#include <vector>

class QPainter;

namespace qv {

class CachedLayer;

namespace ecg_detail {

// The R-peak lane, the ECG paper and its grid on a white ground: they depend only on the size, the
// screen scale and the lane height, so they are drawn once into a stored picture and copied into
// the frames after that.

// The stored picture. One detail view shows at a time, so one serves.
[[nodiscard]] CachedLayer& backdropLayer();

// What the stored picture is drawn again for, besides the size and the target's format.
[[nodiscard]] std::vector<double> backdropKey(double headerHeight);

// The backdrop drawn into `painter` (the stored picture while it is drawn anew).
void paintBackdropInto(QPainter& painter, QSizeF size, double headerHeight);

// The stored backdrop copied into the frame.
void paintBackdrop(QPainter& painter, QSizeF size, double headerHeight);

} // namespace ecg_detail

} // namespace qv
