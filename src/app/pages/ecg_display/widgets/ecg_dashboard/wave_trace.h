#pragma once

#include "pages/ecg_display/dashboard/ring_buffer.h"

#include <QColor>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace qv::wave_trace {

// Walks the runs of ring over [start, end) and hands each finite run [a, b) of at least two slots
// to drawSegment(a, b, colour). A run ends where the slot colour changes (a slot's own colour when
// it is marked, else the row colour), so runs are drawn apart and never joined; a non-finite
// sample ends a run too and is drawn as a gap.
template <typename DrawSegment>
void drawRange(const RingBuffer& ring, int start, int end, QRgb rowColor, DrawSegment&& drawSegment)
{
    if (end - start <= 1) {
        return;
    }
    const float* values = ring.values().data();
    const std::uint8_t* colored = ring.colored().data();
    const QRgb* colors = ring.colors().data();
    const auto colorOf = [&](int k) { return colored[k] == 1 ? colors[k] : rowColor; };
    int a = start;
    while (a < end) {
        const QRgb color = colorOf(a);
        const bool finite = std::isfinite(values[a]);
        int b = a + 1;
        while (b < end && colorOf(b) == color && std::isfinite(values[b]) == finite) {
            ++b;
        }
        if (finite && b - a >= 2) {
            drawSegment(a, b, color);
        }
        a = b;
    }
}

// The runs of the sweep that reach into the slots [lo, hi), the older part of the sweep first, then
// the newer part: the newest sample is never joined to the oldest. The walk costs the window's
// width, not the ring's, as a sweep repaints a narrow strip many times a second. Each run is cut
// one slot beyond the window, so a drawSegment that draws only slots inside the window, and tells a
// run that ends inside it from one that goes on beyond, draws what it would draw for the whole run.
template <typename DrawSegment>
void drawSweepWithin(const RingBuffer& ring, int lo, int hi, QRgb rowColor, DrawSegment&& drawSegment)
{
    const auto piece = [&](int start, int end) {
        drawRange(ring, std::max(start, lo - 1), std::min(end, hi + 1), rowColor, drawSegment);
    };
    piece(ring.writeIndex(), ring.capacity());
    piece(0, ring.writeIndex());
}

// The cursor at the newest slot of ring: a 1.2 px vertical line, not anti-aliased.
void drawCursor(QPainter& painter, const RingBuffer& ring, double width, double height, QColor color);

// x of the cursor of ring on a canvas of width.
[[nodiscard]] double cursorX(const RingBuffer& ring, double width);

} // namespace qv::wave_trace

namespace qv {

// Follows one ring between repaints and tells which horizontal strips a tick changed: the slots
// written since the last look, the segment joining them to the older trace, and the old and new
// cursor. A replaced ring, a wrap of the whole ring or a first look needs a full repaint.
class SweepTracker
{
public:
    // Strips to repaint on a canvas of width, marginSlots slots widened on each side; nothing in
    // the optional means the whole canvas. Remembers the ring's position for the next call.
    [[nodiscard]] std::optional<std::vector<QRectF>>
    changedStrips(const std::shared_ptr<const RingBuffer>& ring, double width, double height, int marginSlots);

    void forget()
    {
        m_ring.reset();
    }

private:
    std::weak_ptr<const RingBuffer> m_ring;
    const RingBuffer* m_ringAddress = nullptr;
    int m_writeIndex = 0;
    qint64 m_writeCounter = 0;
    bool m_hadData = false;
};

} // namespace qv
