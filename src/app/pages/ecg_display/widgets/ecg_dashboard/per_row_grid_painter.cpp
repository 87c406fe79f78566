/*
 * Paints the paper background in one pass: a white fill, vertical lines over the full height, then
 * horizontal lines row by row. It keeps no state between calls, and cellSize must be above zero
 * because the column count divides by it.
 */
#include "per_row_grid_painter.h"

#include "paint_geometry.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace qv {

void PerRowGridPainter::paint(QPainter& painter, QSizeF size) const
{
    const double width = size.width();
    const double height = size.height();
    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    QPen minor(minorColor);
    QPen major(majorColor);
    // Width 0 is a cosmetic pen, one device pixel at any scale; unsmoothed lines are 1 wide and
    // snapped to pixel centres instead.
    minor.setWidthF(smooth ? 0.0 : 1.0);
    major.setWidthF(smooth ? 0.0 : 1.0);
    const auto place = [this](double p, double limit) {
        return std::clamp(smooth ? p : ecg_paint::snap(p, devicePixelRatio), 0.0, limit);
    };
    const int columns = std::max(static_cast<int>(std::floor(width / cellSize)), 1);
    const int every = std::max(majorEvery, 1);
    for (int i = 0; i <= columns; ++i) {
        const double x = place(i * cellSize, width);
        painter.setPen(i % every == 0 ? major : minor);
        painter.drawLine(QPointF(x, 0), QPointF(x, height));
    }
    // Horizontal lines end with the last whole cell: a width of 1003 with cells of 2 has 501
    // columns and ends at 1002.
    const double lineEnd = std::clamp(columns * cellSize, 0.0, width);
    for (int j = 0; j < rows; ++j) {
        const double rowTop = j * rowHeight;
        if (rowTop >= height) {
            break;
        }
        for (int k = 0; k <= cellsPerRow; ++k) {
            const double raw = rowTop + k * cellSize;
            if (raw > height) {
                break;
            }
            const double y = place(raw, height);
            // The count restarts in each row, so the dark lines keep their place relative to the
            // row's top and centre.
            painter.setPen(k % every == 0 || k == cellsPerRow / 2 ? major : minor);
            painter.drawLine(QPointF(0, y), QPointF(lineEnd, y));
        }
    }
    painter.restore();
}

bool PerRowGridPainter::shouldRepaint(const PerRowGridPainter& old) const
{
    return cellSize != old.cellSize || rows != old.rows || rowHeight != old.rowHeight
           || devicePixelRatio != old.devicePixelRatio || smooth != old.smooth || cellsPerRow != old.cellsPerRow;
}

} // namespace qv
