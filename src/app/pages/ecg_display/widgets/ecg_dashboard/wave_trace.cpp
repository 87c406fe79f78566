/*
 * Places the sweep cursor and works out which parts of a canvas new samples have touched.
 * SweepTracker keeps the ring's write position between calls, and the difference in the write
 * counter gives the slots written since; slotStep turns slots into pixels. An empty list means
 * nothing to repaint, while an empty optional means repaint the whole canvas.
 */
#include "wave_trace.h"

#include "paint_geometry.h"

#include <QPainter>
#include <QPen>

namespace qv::wave_trace {

double cursorX(const RingBuffer& ring, double width)
{
    return ring.newestSlot() * ecg_paint::slotStep(width, ring.capacity());
}

void drawCursor(QPainter& painter, const RingBuffer& ring, double width, double height, QColor color)
{
    const double x = cursorX(ring, width);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(color);
    pen.setWidthF(1.2);
    painter.setPen(pen);
    painter.drawLine(QPointF(x, 0), QPointF(x, height));
    painter.restore();
}

} // namespace qv::wave_trace

namespace qv {

std::optional<std::vector<QRectF>>
SweepTracker::changedStrips(const std::shared_ptr<const RingBuffer>& ring, double width, double height, int marginSlots)
{
    const auto previous = m_ring.lock();
    // The weak pointer does not keep a ring alive: after the old ring is gone, or after forget(),
    // lock() gives null and the call counts as a first look.
    const bool sameRing = previous && previous == ring && m_ringAddress == ring.get();
    const int oldIndex = m_writeIndex;
    const qint64 written = ring ? ring->writeCounter() - m_writeCounter : 0;
    const bool hadData = m_hadData;
    // The new position is stored before the early returns, so a call that asks for a full repaint
    // still gives the next one its starting point.
    m_ring = ring;
    m_ringAddress = ring.get();
    if (ring) {
        m_writeIndex = ring->writeIndex();
        m_writeCounter = ring->writeCounter();
        m_hadData = ring->hasData();
    }
    if (!sameRing || !ring) {
        return std::nullopt;
    }
    const int capacity = ring->capacity();
    if (written == 0) {
        return std::vector<QRectF>{};
    }
    // The slot range below covers written + 2 * marginSlots + 2 slots; once that reaches the
    // capacity, strips would save nothing. With capacity 1000 and margin 0 this happens from 998
    // new samples on.
    if (!hadData || written + 2 * marginSlots + 2 >= capacity) {
        return std::nullopt;
    }
    const double step = ecg_paint::slotStep(width, capacity);
    // Cursor and pixel-column slack, stroke width and anti-aliasing: 3 px beyond the slots.
    constexpr double slack = 3.0;
    std::vector<QRectF> strips;
    const auto strip = [&](qint64 first, qint64 last) {
        const double left = std::max(0.0, static_cast<double>(first) * step - slack);
        const double right = std::min(width, static_cast<double>(last) * step + slack);
        strips.emplace_back(QPointF(std::floor(left), 0), QPointF(std::ceil(right), height));
    };
    // Unwrapped slot range: from the old newest slot (before the margin) to the new writeIndex.
    qint64 first = static_cast<qint64>(oldIndex) - 1 - marginSlots;
    // With capacity 1000, oldIndex 998, 5 new samples and margin 0, the range is 997 to 1003 and
    // becomes the strips 997 to 999 and 0 to 3.
    const qint64 last = static_cast<qint64>(oldIndex) + written + marginSlots;
    // The range can also start before slot 0: oldIndex 0 with margin 0 gives -1, which is slot
    // 999. The size check above rules out wrapping at both ends at once.
    if (first < 0) {
        strip(capacity + first, capacity - 1);
        first = 0;
    }
    if (last < capacity) {
        strip(first, last);
    } else {
        strip(first, capacity - 1);
        strip(0, last - capacity);
    }
    return strips;
}

} // namespace qv
