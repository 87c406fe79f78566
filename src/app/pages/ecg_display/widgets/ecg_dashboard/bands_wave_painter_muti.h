#pragma once

#include "pages/ecg_display/dashboard/ring_buffer.h"

#include <QColor>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <utility>
#include <vector>

class QPainter;

namespace qv {

// Draws one sensor band: several rings overlaid in one row, inside a margin of whole grid cells
// above and below. A ring is drawn with about 1200 points: every stride-th slot counted from slot 0
// plus each run's ends. Anchoring the sampled slots at slot 0 (not at the moving run start) keeps
// every point in place while the sweep advances, so a tick changes only the columns it wrote.
class BandsWavePainterMuti
{
public:
    static constexpr int maxPointsPerRun = 1200;

    std::vector<std::shared_ptr<const RingBuffer>> buffers;
    double rowHeight = 0; // 0 or less: the canvas height
    double yMin = 0;
    double yMax = 1;
    bool autoScale = false;
    double cellSize = 1;
    double devicePixelRatio = 1;
    bool smooth = true;
    QColor lineColor{0xFF84BFFF};
    QColor cursorColor{0xFFE53935};

    void paint(QPainter& painter, QSizeF size, const QRectF& clip);
    void paint(QPainter& painter, QSizeF size);

    [[nodiscard]] bool shouldRepaint(const BandsWavePainterMuti& old) const;

    // The fixed range, or with autoScale the range of every ring's filled slots padded by 10 %
    // (non-finite values skipped; the fixed range when no value is finite).
    [[nodiscard]] std::pair<double, double> displayYRange() const;

    // The band's drawn top and bottom (whole-cell margins, leaving an even number of cells).
    [[nodiscard]] std::pair<double, double> traceBounds(double canvasHeight) const;

    // Slots between two drawn points of a ring of capacity.
    [[nodiscard]] static int strideFor(int capacity);

private:
    QPolygonF m_points;
};

} // namespace qv
