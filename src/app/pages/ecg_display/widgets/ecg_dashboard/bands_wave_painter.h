#pragma once

#include "pages/ecg_display/dashboard/ring_buffer.h"
#include "toolkit/observable.h"

#include <QColor>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <vector>

class QPainter;

namespace qv {

// Draws the ECG rows, one ring per row (top row first), as sweeping traces at -1.5 .. +1.5 mV per
// row. Once a slot is narrower than a pixel, each pixel column draws at most four points (first,
// minimum, maximum, last of its slots), so the cost follows the width, never the ring size, and
// every peak stays visible.
class BandsWavePainter
{
public:
    std::vector<std::shared_ptr<const RingBuffer>> buffers;
    double rowHeight = 0;
    double yMin = -1.5;
    double yMax = 1.5;
    double cellSize = 1;
    double devicePixelRatio = 1;
    bool smooth = true;
    QColor waveColor{0xFF3CC7EE};
    QColor cursorColor{0xFFE53935};
    std::vector<const Observable<double>*> scores;

    // Draws on a canvas of size; with a clip, points are built only for the columns inside it
    // (the caller clips the painter).
    void paint(QPainter& painter, QSizeF size, const QRectF& clip);
    void paint(QPainter& painter, QSizeF size);

    [[nodiscard]] bool shouldRepaint(const BandsWavePainter& old) const;

    // Row i's trace colour: the score colour while a score is given for the row.
    [[nodiscard]] QColor rowColor(std::size_t row) const;

private:
    void drawRing(QPainter& painter, const RingBuffer& ring, std::size_t row, QSizeF size, const QRectF& clip);

    QPolygonF m_points; // reused: no allocation per frame once it has grown
};

} // namespace qv
