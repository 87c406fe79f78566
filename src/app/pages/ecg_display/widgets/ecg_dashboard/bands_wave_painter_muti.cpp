/*
 * Paints several ring buffers over one another in a single band, with one colour and one vertical
 * scale. paint() gets the band from traceBounds() and the scale from displayYRange(), then thins
 * each ring by the stride from strideFor(). wave_trace::drawSweepWithin() calls back with runs of
 * slots, and each run is drawn as a polyline through its picked slots. Runs share m_points as
 * scratch space.
 */
#include "bands_wave_painter_muti.h"

#include "paint_geometry.h"
#include "wave_trace.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

std::pair<double, double> BandsWavePainterMuti::displayYRange() const
{
    if (!autoScale) {
        return {yMin, yMax};
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    // Looks at the filled slots of all rings, not just the clipped ones, so a partial repaint uses
    // the same scale as a full one.
    for (const auto& ring : buffers) {
        if (!ring) {
            continue;
        }
        const float* values = ring->values().data();
        const int filled = ring->filledSlots();
        for (int k = 0; k < filled; ++k) {
            const double v = values[k];
            if (!std::isfinite(v)) {
                continue;
            }
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // Still infinite when no finite sample was found; the configured range then applies.
    if (!std::isfinite(low)) {
        return {yMin, yMax};
    }
    // A tenth of the spread is added on both sides: 1 to 3 becomes 0.8 to 3.2. A flat trace at 5
    // gets 4.5 to 5.5, and one at 0 gets 0.001 each way, so the range does not collapse to zero.
    const double pad = high > low ? (high - low) * 0.1 : std::max(std::abs(low) * 0.1, 0.001);
    return {low - pad, high + pad};
}

int BandsWavePainterMuti::strideFor(int capacity)
{
    // Division rounded up: with a limit of 1000, 2500 slots would give a stride of 3. It is at
    // least 1, since paint() divides by it and steps with it.
    return std::max((capacity + maxPointsPerRun - 1) / maxPointsPerRun, 1);
}

std::pair<double, double> BandsWavePainterMuti::traceBounds(double canvasHeight) const
{
    const double height = rowHeight > 0 ? rowHeight : canvasHeight;
    const int rows = std::max(static_cast<int>(std::lround(height / cellSize)), 2);
    // About 18 percent of the cells stay free above and below, and at least one. A height of 200
    // with cells of 10 has 20 rows and a margin of 4, so the trace runs from 40 to 160.
    int margin = std::max(static_cast<int>(std::lround(0.18 * rows)), 1);
    if (std::max(2, rows - 2 * margin) % 2 == 1) {
        margin = std::min(margin + 1, rows / 2 - 1);
    }
    return {margin * cellSize, height - margin * cellSize};
}

void BandsWavePainterMuti::paint(QPainter& painter, QSizeF size)
{
    paint(painter, size, QRectF(QPointF(0, 0), size));
}

void BandsWavePainterMuti::paint(QPainter& painter, QSizeF size, const QRectF& clip)
{
    // A missing first ring costs just the cursor; the other rings are still drawn.
    if (!buffers.empty() && buffers.front()) {
        wave_trace::drawCursor(painter, *buffers.front(), size.width(), size.height(), cursorColor);
    }
    const auto [top, bottom] = traceBounds(size.height());
    const auto [low, high] = displayYRange();
    const double span = high - low;
    const double left = clip.left() - ecg_paint::clipMargin;
    const double right = clip.right() + ecg_paint::clipMargin;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen;
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::BevelJoin);
    for (const auto& ring : buffers) {
        if (!ring || ring->capacity() <= 1) {
            continue;
        }
        const float* values = ring->values().data();
        const double xStep = ecg_paint::slotStep(size.width(), ring->capacity());
        const auto pointOf = [&](int slot) {
            // Values outside the range stick to the band's edge. A zero span, possible when the
            // configured limits are equal, puts the trace in the middle.
            const double t = span != 0 ? std::clamp((values[slot] - low) / span, 0.0, 1.0) : 0.5;
            double y = bottom - (bottom - top) * t;
            if (!smooth) {
                y = ecg_paint::snap(y, devicePixelRatio);
            }
            return QPointF(slot * xStep, y);
        };
        const int stride = strideFor(ring->capacity());
        // Widened by a stride on each side, because the nearest picked slot can lie that far
        // outside the clip and the line to it must still be drawn.
        const int slotLeft = std::max(static_cast<int>(std::floor(left / xStep)) - stride, 0);
        const int slotRight = static_cast<int>(std::ceil(right / xStep)) + stride;
        const auto drawSegment = [&](int a, int b, QRgb color) {
            const int from = std::max(a, slotLeft);
            const int to = std::min(b - 1, slotRight);
            if (from > to) {
                return;
            }
            m_points.resize(0);
            // Picks are multiples of the stride, not offsets from the run's start, so the same
            // slots are chosen however the clip or sweep cuts the ring. With a stride of 3, slot 7
            // rounds up to 9.
            int slot = (from + stride - 1) / stride * stride;
            // The run's own first slot is added as well, and the picks go on at the next multiple:
            // 9 after either 6 or 7, so 6 is not added twice.
            if (from == a) {
                m_points.append(pointOf(a));
                slot = (a / stride + 1) * stride;
            }
            // Stops short of the run's last slot, which is added below so that the trace reaches
            // its true end.
            for (; slot <= to && slot < b - 1; slot += stride) {
                m_points.append(pointOf(slot));
            }
            if (to == b - 1) {
                m_points.append(pointOf(b - 1));
            }
            if (m_points.size() >= 2) {
                pen.setColor(QColor::fromRgba(color));
                painter.setPen(pen);
                painter.drawPolyline(m_points);
            }
        };
        wave_trace::drawSweepWithin(*ring, slotLeft, slotRight + 1, lineColor.rgba(), drawSegment);
    }
    painter.restore();
}

bool BandsWavePainterMuti::shouldRepaint(const BandsWavePainterMuti& old) const
{
    // Rings are compared by pointer, so new samples in the same ring do not show up here.
    return rowHeight != old.rowHeight || yMin != old.yMin || yMax != old.yMax || autoScale != old.autoScale
           || cellSize != old.cellSize || devicePixelRatio != old.devicePixelRatio || smooth != old.smooth
           || lineColor != old.lineColor || buffers != old.buffers;
}

} // namespace qv
