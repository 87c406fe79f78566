/*
 * Draws a battery lying on its side, with a tip at the right and either four segments or a
 * lightning bolt inside. The widget turns a level into a segment count and keeps a
 * SolidBatteryPainter, a plain value holding all that the drawing depends on. setState() builds a
 * new one from the stored height and asks for a repaint only if it differs from the last.
 */
#include "solid_battery_indicator.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qv {

SolidBatteryPainter SolidBatteryPainter::forHeight(double h, int filledSegments, QColor fillColor, bool charging)
{
    SolidBatteryPainter painter;
    painter.filledSegments = filledSegments;
    painter.fillColor = fillColor;
    // All measures follow the height: at 20 the frame is 2.4 thick, the tip 4 wide and 8 high, and
    // padding and gap are 2 each.
    painter.frameThickness = 0.12 * h;
    painter.tipWidth = 0.2 * h;
    painter.tipHeight = 0.4 * h;
    const double spacing = h > 0 ? h / 120 * 12 : 12;
    painter.padding = spacing;
    painter.gap = spacing;
    painter.charging = charging;
    return painter;
}

void SolidBatteryPainter::paint(QPainter& p, QSizeF size) const
{
    const double w = size.width();
    const double h = size.height();
    const double d = frameThickness;
    const QColor c = charging ? kChargingColor : fillColor;
    p.fillRect(QRectF(0, 0, w, h), kEmptyColor);

    const QRectF body(0, 0, w - tipWidth, h);
    p.fillRect(body, c);
    const QRectF inner(d, d, std::max(body.width() - 2 * d, 0.0), std::max(h - 2 * d, 0.0));
    // The frame is what remains of the filled body once its inside is painted over in the empty
    // colour.
    p.fillRect(inner, kEmptyColor);
    p.fillRect(QRectF(w - tipWidth, (h - tipHeight) / 2, tipWidth, tipHeight), c);

    const QRectF content(inner.left() + padding,
                         inner.top() + padding,
                         std::max(inner.width() - 2 * padding, 0.0),
                         std::max(inner.height() - 2 * padding, 0.0));
    if (content.width() <= 0 || content.height() <= 0) {
        return;
    }
    if (charging) {
        paintHorizontalLightning(p, content, c);
        return;
    }
    double segmentGap = gap;
    // The three gaps together take at most 30 % of the content width. With a content width of 10
    // and a gap of 2 they would need 6, more than 3, so the gap becomes 1 and each segment 1.75
    // wide.
    if (3 * segmentGap > 0.3 * content.width()) {
        segmentGap = 0.1 * content.width();
    }
    const double segmentWidth = std::max((content.width() - 3 * segmentGap) / 4, 1.0);
    // Centres the row. This matters when the minimum segment width of 1 makes the row wider than
    // the content: the excess then spreads evenly to both sides.
    const double start = content.left() + (content.width() - (4 * segmentWidth + 3 * segmentGap)) / 2;
    for (int i = 0; i < 4; ++i) {
        const QRectF segment(start + i * (segmentWidth + segmentGap), content.top(), segmentWidth, content.height());
        p.fillRect(segment, i < filledSegments ? c : kEmptyColor);
    }
}

void SolidBatteryPainter::paintHorizontalLightning(QPainter& p, const QRectF& content, const QColor& color)
{
    const double l = content.left();
    const double t = content.top();
    const double r = content.right();
    const double b = content.bottom();
    const double w = r - l;
    const double h = b - t;
    const double cy = content.center().y();
    // The points follow the outline in order, as fractions of the content area, so the bolt
    // stretches with it. The left end is a short upright edge, the right end a point.
    const QPolygonF bolt({QPointF(l, cy - 0.12 * h),
                          QPointF(l + 0.42 * w, t),
                          QPointF(l + 0.34 * w, cy - 0.08 * h),
                          QPointF(r, cy - 0.08 * h),
                          QPointF(l + 0.58 * w, b),
                          QPointF(l + 0.66 * w, cy + 0.08 * h),
                          QPointF(l, cy + 0.08 * h)});
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(bolt);
    p.restore();
}

bool SolidBatteryPainter::shouldRepaint(const SolidBatteryPainter& previous) const
{
    // Must compare every field that paint() reads; setState() would otherwise miss a change in the
    // one left out. Exact comparison of the doubles is enough, as the same height gives the same
    // results.
    return filledSegments != previous.filledSegments || fillColor != previous.fillColor
           || frameThickness != previous.frameThickness || tipWidth != previous.tipWidth
           || tipHeight != previous.tipHeight || padding != previous.padding || gap != previous.gap
           || charging != previous.charging;
}

SolidBatteryIndicator::SolidBatteryIndicator(
    double level, double width, double height, QColor fillColor, bool charging, QWidget* parent)
    : QWidget(parent)
    , m_bodyHeight(height)
    , m_painter(SolidBatteryPainter::forHeight(height, filledSegments(level), fillColor, charging))
{
    setObjectName(QStringLiteral("solidBatteryIndicator"));
    // The given width is that of the body alone; the tip adds 0.2 of the height, matching tipWidth
    // in forHeight(). A body of 40 by 20 makes a widget 44 wide.
    setFixedSize(static_cast<int>(std::lround(width + 0.2 * height)), static_cast<int>(std::lround(height)));
}

int SolidBatteryIndicator::filledSegments(double level)
{
    const double clamped = std::clamp(level, 0.0, 1.0);
    if (clamped >= 1.0) {
        return 4;
    }
    // Rounded down, so a segment fills only once its quarter is complete: 0.74 gives 2.96 and thus
    // 2 segments, and anything below 0.25 gives none.
    return static_cast<int>(std::floor(4 * clamped));
}

QColor SolidBatteryIndicator::fillColorForPercent(std::optional<double> percent)
{
    // Takes 0 to 100, unlike the level of 0 to 1 above. An unknown charge is black like a high
    // one; exactly 40 is already amber and exactly 20 already red.
    if (!percent || *percent > 40) {
        return Qt::black;
    }
    if (*percent > 20) {
        return QColor(0xFF, 0xB8, 0x22);
    }
    return QColor(0xE3, 0x26, 0x1C);
}

void SolidBatteryIndicator::setState(double level, QColor fillColor, bool charging)
{
    const SolidBatteryPainter next =
        SolidBatteryPainter::forHeight(m_bodyHeight, filledSegments(level), fillColor, charging);
    // Compared before m_painter is overwritten, as the old state is needed here.
    const bool changed = next.shouldRepaint(m_painter);
    m_painter = next;
    if (changed) {
        update();
    }
}

void SolidBatteryIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_painter.paint(p, QSizeF(size()));
}

} // namespace qv
