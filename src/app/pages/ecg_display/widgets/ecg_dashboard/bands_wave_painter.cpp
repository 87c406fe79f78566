/*
 * Paints a stack of ring buffers as sweeping traces, one row below the other. paint() takes the
 * cursor from the first ring and then calls drawRing() for each ring present. That method maps
 * slots to points and hands wave_trace::drawSweepWithin() a function that draws one run of slots,
 * a up to but not including b. Depending on how wide a slot is, a run becomes one point per slot
 * or a few per pixel column. The runs share m_points, so drawing is not reentrant.
 */
#include "bands_wave_painter.h"

#include "common/utils/common_util.h"
#include "paint_geometry.h"
#include "wave_trace.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace qv {

QColor BandsWavePainter::rowColor(std::size_t row) const
{
    // The list may be shorter than the rows or hold nulls; such rows use waveColor. The pointers
    // are not owned, so the scores must outlive their use here.
    if (row < scores.size() && scores[row] != nullptr) {
        return getScoreColor(scores[row]->get());
    }
    return waveColor;
}

void BandsWavePainter::paint(QPainter& painter, QSizeF size)
{
    paint(painter, size, QRectF(QPointF(0, 0), size));
}

void BandsWavePainter::paint(QPainter& painter, QSizeF size, const QRectF& clip)
{
    // The first ring supplies the cursor, so without it nothing is drawn. A null ring further down
    // just leaves its row blank.
    if (buffers.empty() || !buffers.front()) {
        return;
    }
    wave_trace::drawCursor(painter, *buffers.front(), size.width(), size.height(), cursorColor);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t row = 0; row < buffers.size(); ++row) {
        if (buffers[row]) {
            drawRing(painter, *buffers[row], row, size, clip);
        }
    }
    painter.restore();
}

void BandsWavePainter::drawRing(
    QPainter& painter, const RingBuffer& ring, std::size_t row, QSizeF size, const QRectF& clip)
{
    const double top = static_cast<double>(row) * rowHeight;
    const double bottom = top + rowHeight;
    const bool lastRow = row + 1 == buffers.size();
    // A trace may run half a row into its neighbours. With rows 100 high, the second of three
    // spans 100 to 200 and is held within 50 to 250; the outer rows end at the canvas edge.
    const double clipTop = row == 0 ? 0.0 : top - rowHeight / 2;
    const double clipBottom = lastRow ? size.height() : bottom + rowHeight / 2;
    const double span = yMax - yMin;
    const float* values = ring.values().data();
    const auto yOf = [&](int slot) {
        // For the top row, 100 high and ranging from -1.5 to 1.5, a value of 0 gives 100 - 100 *
        // 1.5 / 3 = 50, and 1.5 gives 0, the row's top.
        double y = bottom - rowHeight * (static_cast<double>(values[slot]) - yMin) / span;
        if (!smooth) {
            y = ecg_paint::snap(y, devicePixelRatio);
        }
        // std::clamp needs ordered bounds, and on a canvas shorter than its rows clipBottom can
        // lie above clipTop.
        return std::clamp(y, clipTop, std::max(clipTop, clipBottom));
    };
    const double xStep = ecg_paint::slotStep(size.width(), ring.capacity());
    const double left = clip.left() - ecg_paint::clipMargin;
    const double right = clip.right() + ecg_paint::clipMargin;

    QPen pen;
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::BevelJoin);

    const auto drawSegment = [&](int a, int b, QRgb color) {
        m_points.resize(0);
        if (xStep >= 1) {
            // Rounded outwards so that lines crossing the clip's edge are kept: with a step of 2
            // and columns 11 to 20, slots 5 to 10 are drawn.
            const int first = std::max(a, static_cast<int>(std::floor(left / xStep)));
            const int last = std::min(b - 1, static_cast<int>(std::ceil(right / xStep)));
            for (int k = first; k <= last; ++k) {
                m_points.append(QPointF(k * xStep, yOf(k)));
            }
        } else {
            int lastAdded = -1;
            const auto addSamplePoint = [&](int slot) {
                // Slots arrive in ascending order, so comparing with the last one is enough to
                // drop duplicates. Neighbouring columns can share a slot: at a step of 0.4, column
                // 0 covers slots 0 to 2 and column 1 covers 2 to 4.
                if (slot < a || slot >= b || slot == lastAdded) {
                    return;
                }
                lastAdded = slot;
                m_points.append(QPointF(slot * xStep, yOf(slot)));
            };
            const int firstColumn =
                std::max({static_cast<int>(std::floor(a * xStep)), 0, static_cast<int>(std::floor(left))});
            const int lastColumn =
                std::min(static_cast<int>(std::ceil((b - 1) * xStep)), static_cast<int>(std::ceil(right)));
            for (int c = firstColumn; c <= lastColumn; ++c) {
                const int from = std::max(a, static_cast<int>(std::floor(c / xStep)));
                const int to = std::min(b, static_cast<int>(std::ceil((c + 1) / xStep)));
                if (from >= to) {
                    continue;
                }
                int minSlot = from;
                int maxSlot = from;
                for (int k = from + 1; k < to; ++k) {
                    if (values[k] < values[minSlot]) {
                        minSlot = k;
                    }
                    if (values[k] > values[maxSlot]) {
                        maxSlot = k;
                    }
                }
                addSamplePoint(from);
                // The extremes are added in slot order, whichever comes first, so the line does
                // not run backwards.
                addSamplePoint(std::min(minSlot, maxSlot));
                addSamplePoint(std::max(minSlot, maxSlot));
                addSamplePoint(to - 1);
            }
        }
        if (m_points.size() >= 2) {
            pen.setColor(QColor::fromRgba(color));
            painter.setPen(pen);
            painter.drawPolyline(m_points);
        }
    };
    // The slots a segment can draw: those of the clip's columns.
    int lo = 0;
    int hi = 0;
    // The rounding matches drawSegment, and hi is exclusive. At a step of 0.5, columns 10 to 19
    // give slots 20 up to 40.
    if (xStep >= 1) {
        lo = static_cast<int>(std::floor(left / xStep));
        hi = static_cast<int>(std::ceil(right / xStep)) + 1;
    } else {
        lo = static_cast<int>(std::floor(std::max(std::floor(left), 0.0) / xStep));
        hi = static_cast<int>(std::ceil((std::ceil(right) + 1) / xStep));
    }
    wave_trace::drawSweepWithin(ring, lo, hi, rowColor(row).rgba(), drawSegment);
}

bool BandsWavePainter::shouldRepaint(const BandsWavePainter& old) const
{
    // Rings and scores are compared by pointer, so a new sample or score value inside the same
    // object does not count as a change.
    return rowHeight != old.rowHeight || cellSize != old.cellSize || devicePixelRatio != old.devicePixelRatio
           || smooth != old.smooth || buffers != old.buffers || scores != old.scores;
}

} // namespace qv
