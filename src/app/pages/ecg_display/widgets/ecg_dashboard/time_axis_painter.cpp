/*
 * Lays out and draws a seconds axis that is a whole number of grid cells long. paint takes its
 * ticks and texts from labels, and both get the axis length from gridWidth and the font from
 * labelFont, so line, ticks and text agree for one size. With smooth off, positions are snapped
 * for the device pixel ratio and drawn without anti-aliasing.
 */
#include "time_axis_painter.h"

#include "paint_geometry.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Upper bound for the clamps below: a column count or sample span held to it still fits an int
// after the cast.
constexpr double maxCount = 1073741824.0; // 2^30

QFont labelFont(double height)
{
    QFont font;
    // A height of 24 gives 15.84, so 16 px; heights below about 18 stay at 12 px and those above
    // about 27 at 18 px.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::clamp(0.66 * height, 12.0, 18.0)))));
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

double TimeAxisPainter::gridWidth(double width) const
{
    // Partial cells are dropped: width 105 with cells of 10 gives 100. The lower bound keeps one
    // column, so on a canvas narrower than a cell the grid is wider than the canvas.
    const double columns = std::clamp(std::floor(width / cellSize), 1.0, maxCount);
    return columns * cellSize;
}

std::vector<TimeAxisPainter::Label> TimeAxisPainter::labels(QSizeF size) const
{
    std::vector<Label> result;
    const double grid = gridWidth(size.width());
    // The first sample sits at x 0 and the last at the grid's right edge, so n points span n - 1
    // steps; the minimum of 1 avoids dividing by zero. 5001 points at 500 per second give span
    // 5000 and labels 0 to 10s, while 5000 points give span 4999 and end at 9s, short of the edge.
    const double span = std::clamp(static_cast<double>(totalPoints) - 1, 1.0, maxCount);
    const int rate = std::max(sampleRate, 1);
    const int seconds = static_cast<int>(std::floor(span / rate));
    const QFontMetricsF metrics(labelFont(size.height()));
    for (int i = 0; i <= seconds; ++i) {
        double x = i * rate * grid / span;
        if (x > grid + 0.5) {
            break;
        }
        if (!smooth) {
            x = ecg_paint::snap(x, devicePixelRatio);
        }
        Label label;
        label.text = QString::number(i) + (i == seconds ? QStringLiteral("s") : QString());
        label.tickX = x;
        const double labelWidth = metrics.horizontalAdvance(label.text);
        // A grid narrower than its label has no valid place: the label starts at the left edge.
        label.left = labelWidth >= grid ? 0.0 : std::clamp(x - labelWidth / 2, 0.0, grid - labelWidth);
        result.push_back(label);
    }
    return result;
}

void TimeAxisPainter::paint(QPainter& painter, QSizeF size) const
{
    const double height = size.height();
    const double grid = gridWidth(size.width());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    QPen line(lineColor);
    // In Qt a pen of width 0 is cosmetic: it stays one pixel wide under a scaled painter.
    line.setWidthF(smooth ? 0.0 : 1.0);
    painter.setPen(line);
    const double axisY = smooth ? height - 1 : ecg_paint::snap(height - 1, devicePixelRatio);
    painter.drawLine(QPointF(0, axisY), QPointF(grid, axisY));
    const double tick = std::clamp(0.24 * height, 3.0, 6.0);
    const double labelTop = std::clamp(0.1 * height, 2.0, 5.0);
    const QFont font = labelFont(height);
    const QFontMetricsF metrics(font);
    const auto all = labels(size);
    for (const auto& label : all) {
        painter.setPen(line);
        painter.drawLine(QPointF(label.tickX, height), QPointF(label.tickX, height - tick));
    }
    painter.setFont(font);
    painter.setPen(labelColor);
    for (const auto& label : all) {
        // drawText takes the baseline, so the ascent is added to turn the top of the text into it.
        painter.drawText(QPointF(label.left, labelTop + metrics.ascent()), label.text);
    }
    painter.restore();
}

bool TimeAxisPainter::shouldRepaint(const TimeAxisPainter& old) const
{
    return totalPoints != old.totalPoints || sampleRate != old.sampleRate || cellSize != old.cellSize
           || devicePixelRatio != old.devicePixelRatio || smooth != old.smooth;
}

} // namespace qv
