/*
 * Keeps the rectangle of a floating panel as a size and an optional offset, which stays empty
 * until ensureOffset() has placed the panel. Drags, edge resizes, pinches and area changes each
 * compute a wanted rectangle and pass it through fitSizeToParent() and then fitOffsetToParent(),
 * in that order because the room for the offset depends on the size. Resize and pinch work from a
 * snapshot taken at their start and dropped at their end. Maximising stores the rectangle aside
 * for the later restore.
 */
#include "draggable_panel_geometry.h"

#include <algorithm>

namespace qv {

namespace {

// A corner counts for both of its edges, so topLeft moves the left and the top edge in
// onResizeUpdate().
bool hasLeftEdge(ResizeDirection d)
{
    return d == ResizeDirection::left || d == ResizeDirection::topLeft || d == ResizeDirection::bottomLeft;
}

bool hasRightEdge(ResizeDirection d)
{
    return d == ResizeDirection::right || d == ResizeDirection::topRight || d == ResizeDirection::bottomRight;
}

bool hasTopEdge(ResizeDirection d)
{
    return d == ResizeDirection::top || d == ResizeDirection::topLeft || d == ResizeDirection::topRight;
}

bool hasBottomEdge(ResizeDirection d)
{
    return d == ResizeDirection::bottom || d == ResizeDirection::bottomLeft || d == ResizeDirection::bottomRight;
}

} // namespace

DraggablePanelGeometry::DraggablePanelGeometry(QSizeF initialSize,
                                               QSizeF minSize,
                                               QMarginsF margin,
                                               QPointF initialAlignment)
    : m_initialSize(initialSize)
    , m_minSize(minSize)
    , m_margin(margin)
    , m_alignment(initialAlignment)
    , m_size(initialSize)
{
}

double DraggablePanelGeometry::safeClampDouble(double value, double a, double b)
{
    // std::clamp is undefined when its lower bound exceeds the upper one, so the bounds are sorted
    // first: limits 80 and 20 act as 20 to 80.
    return std::clamp(value, std::min(a, b), std::max(a, b));
}

double DraggablePanelGeometry::maxWidth(QSizeF parent) const
{
    // The floor of 1 keeps the range in minWidth() valid when the margins eat up the area: with
    // margins of 16 a width of 300 leaves 268, a width of 20 leaves 1.
    return std::max(parent.width() - m_margin.left() - m_margin.right(), 1.0);
}

double DraggablePanelGeometry::maxHeight(QSizeF parent) const
{
    return std::max(parent.height() - m_margin.top() - m_margin.bottom(), 1.0);
}

double DraggablePanelGeometry::minWidth(QSizeF parent) const
{
    // The minimum gives way to a small area: 320 becomes 268 when only 268 is available.
    return std::clamp(m_minSize.width(), 1.0, maxWidth(parent));
}

double DraggablePanelGeometry::minHeight(QSizeF parent) const
{
    return std::clamp(m_minSize.height(), 1.0, maxHeight(parent));
}

QSizeF DraggablePanelGeometry::fitSizeToParent(QSizeF size, QSizeF parent) const
{
    return {safeClampDouble(size.width(), minWidth(parent), maxWidth(parent)),
            safeClampDouble(size.height(), minHeight(parent), maxHeight(parent))};
}

QPointF DraggablePanelGeometry::fitOffsetToParent(QPointF offset, QSizeF parent, QSizeF size) const
{
    // When the panel has no room to move, the upper limit falls back to the left margin, so the
    // panel is pinned there instead of being pushed out on the left.
    const double maxLeft = std::max(parent.width() - size.width() - m_margin.right(), m_margin.left());
    const double maxTop = std::max(parent.height() - size.height() - m_margin.bottom(), m_margin.top());
    return {safeClampDouble(offset.x(), m_margin.left(), maxLeft), safeClampDouble(offset.y(), m_margin.top(), maxTop)};
}

void DraggablePanelGeometry::clampToBounds(QSizeF parent, bool maximized)
{
    if (!m_offset || maximized) {
        return;
    }
    m_size = fitSizeToParent(m_size, parent);
    m_offset = fitOffsetToParent(*m_offset, parent, m_size);
}

void DraggablePanelGeometry::ensureOffset(QSizeF parent, bool maximized)
{
    if (maximized) {
        m_size = parent; // the margin does not apply to a maximised panel
        m_offset = QPointF(0, 0);
        return;
    }
    if (!m_offset) {
        m_size = fitSizeToParent(m_size, parent);
        const double maxLeft = std::max(parent.width() - m_size.width() - m_margin.right(), m_margin.left());
        const double maxTop = std::max(parent.height() - m_size.height() - m_margin.bottom(), m_margin.top());
        // Alignment runs from -1 (left or top) to 1 (right or bottom) and is mapped to 0 to 1 of
        // the free range. With x = 0, an area 1000 wide, a panel of 400 and margins of 20, the
        // range is 20 to 580 and the panel starts at 300.
        const double fx = std::clamp((m_alignment.x() + 1) / 2, 0.0, 1.0);
        const double fy = std::clamp((m_alignment.y() + 1) / 2, 0.0, 1.0);
        m_offset =
            QPointF(safeClampDouble(m_margin.left() + (maxLeft - m_margin.left()) * fx, m_margin.left(), maxLeft),
                    safeClampDouble(m_margin.top() + (maxTop - m_margin.top()) * fy, m_margin.top(), maxTop));
        return;
    }
    clampToBounds(parent, maximized);
}

// A changed flag wins over a changed area, so a restore in a new area is only clamped to it, not
// scaled. The stored restore rectangle is also left unscaled while the area changes under a
// maximised panel.
void DraggablePanelGeometry::applyHostChange(bool wasMaximized, bool isMaximized, QSizeF oldParent, QSizeF newParent)
{
    if (isMaximized && !wasMaximized) {
        applyMaximize(newParent);
    } else if (!isMaximized && wasMaximized) {
        applyRestore(newParent);
    } else if (oldParent != newParent) {
        if (isMaximized) {
            m_size = newParent;
            m_offset = QPointF(0, 0);
        } else {
            applyParentResize(oldParent, newParent, isMaximized);
        }
    }
}

void DraggablePanelGeometry::applyMaximize(QSizeF parent)
{
    // Both values must be saved before the lines below overwrite them with the full area.
    m_restoreSize = m_size;
    m_restoreOffset = m_offset.value_or(QPointF(0, 0));
    m_size = parent;
    m_offset = QPointF(0, 0);
}

void DraggablePanelGeometry::applyRestore(QSizeF parent)
{
    // With nothing stored, as when the panel was maximised from its first placement, it gets its
    // initial size at the origin, and the clamp moves it inside the margins.
    m_size = m_restoreSize.value_or(m_initialSize);
    m_offset = m_restoreOffset.value_or(QPointF(0, 0));
    clampToBounds(parent, false);
}

void DraggablePanelGeometry::applyParentResize(QSizeF oldParent, QSizeF newParent, bool maximized)
{
    // An empty old area would mean dividing by zero and an empty new one would collapse the panel,
    // so the geometry is left alone.
    if (maximized || oldParent.width() <= 0 || oldParent.height() <= 0 || newParent.width() <= 0
        || newParent.height() <= 0) {
        return;
    }
    const double rx = newParent.width() / oldParent.width();
    const double ry = newParent.height() / oldParent.height();
    // From 1000x800 to 500x600, rx is 0.5, ry 0.75 and k 0.5: a 400x300 panel becomes 200x150,
    // while its offset (100, 100) scales per axis to (50, 75) before fitting.
    const double k = std::min(rx, ry); // uniform, so the panel keeps its shape
    m_size = fitSizeToParent(m_size * k, newParent);
    if (m_offset) {
        m_offset = fitOffsetToParent(QPointF(m_offset->x() * rx, m_offset->y() * ry), newParent, m_size);
    }
    // The stored rectangle outlives a restore, so it is scaled along with the live one.
    if (m_restoreSize) {
        m_restoreSize = fitSizeToParent(*m_restoreSize * k, newParent);
        if (m_restoreOffset) {
            m_restoreOffset = fitOffsetToParent(
                QPointF(m_restoreOffset->x() * rx, m_restoreOffset->y() * ry), newParent, *m_restoreSize);
        }
    }
}

void DraggablePanelGeometry::onDrag(QPointF delta, QSizeF parent, bool maximized)
{
    if (maximized) {
        return;
    }
    m_size = fitSizeToParent(m_size, parent);
    // delta is the step since the last call, since it is added to the current offset.
    m_offset = fitOffsetToParent(m_offset.value_or(QPointF(0, 0)) + delta, parent, m_size);
}

void DraggablePanelGeometry::onResizeStart(ResizeDirection direction, QPointF pointer, bool maximized)
{
    if (maximized || !m_offset) {
        return;
    }
    m_resizeDirection = direction;
    m_resizeStartSize = m_size;
    m_resizeStartOffset = m_offset;
    m_resizeStartPointer = pointer;
}

void DraggablePanelGeometry::onResizeUpdate(QPointF pointer, QSizeF parent, bool maximized)
{
    if (maximized || !m_resizeDirection || !m_resizeStartSize || !m_resizeStartOffset || !m_resizeStartPointer) {
        return;
    }
    // Edges are computed from the start snapshot and the total pointer movement, so a clamped step
    // leaves no error behind in the next one.
    const ResizeDirection d = *m_resizeDirection;
    const double l0 = m_resizeStartOffset->x();
    const double t0 = m_resizeStartOffset->y();
    const double r0 = l0 + m_resizeStartSize->width();
    const double b0 = t0 + m_resizeStartSize->height();
    const QPointF moved = pointer - *m_resizeStartPointer;
    double l = l0;
    double t = t0;
    double r = r0;
    double b = b0;
    if (hasLeftEdge(d)) {
        // The opposite edge stays put and the minimum size stops the moving one: with the left at
        // 100, the right at 400 and a minimum of 200, a move of 150 stops at 200.
        l = safeClampDouble(l0 + moved.x(), m_margin.left(), r0 - minWidth(parent));
    }
    if (hasRightEdge(d)) {
        r = safeClampDouble(r0 + moved.x(), l0 + minWidth(parent), parent.width() - m_margin.right());
    }
    if (hasTopEdge(d)) {
        t = safeClampDouble(t0 + moved.y(), m_margin.top(), b0 - minHeight(parent));
    }
    if (hasBottomEdge(d)) {
        b = safeClampDouble(b0 + moved.y(), t0 + minHeight(parent), parent.height() - m_margin.bottom());
    }
    m_size = fitSizeToParent(QSizeF(r - l, b - t), parent);
    m_offset = fitOffsetToParent(QPointF(l, t), parent, m_size);
}

void DraggablePanelGeometry::onResizeEnd()
{
    m_resizeDirection.reset();
    m_resizeStartSize.reset();
    m_resizeStartOffset.reset();
    m_resizeStartPointer.reset();
}

void DraggablePanelGeometry::pointerDown()
{
    ++m_pointerCount;
}

void DraggablePanelGeometry::pointerUp()
{
    // Surplus releases cannot take the count below zero.
    m_pointerCount = std::clamp(m_pointerCount - 1, 0, 10);
    if (m_pointerCount <= 1) {
        onScaleEnd(); // one finger left never resizes
    }
}

void DraggablePanelGeometry::onScaleStart(bool maximized)
{
    // Both pointerDown() calls must come before this, or the pinch is ignored.
    if (maximized || m_pointerCount < 2 || !m_offset) {
        return;
    }
    m_scaleStartSize = m_size;
    m_scaleStartOffset = m_offset;
}

void DraggablePanelGeometry::onScaleUpdate(double scale, QSizeF parent, bool maximized)
{
    if (maximized || m_pointerCount < 2 || !m_scaleStartSize || !m_scaleStartOffset) {
        return;
    }
    // scale is relative to the start of the pinch, not to the last update. Each side is clamped by
    // itself, so the proportions can change at a limit.
    const double width = safeClampDouble(m_scaleStartSize->width() * scale, minWidth(parent), maxWidth(parent));
    const double height = safeClampDouble(m_scaleStartSize->height() * scale, minHeight(parent), maxHeight(parent));
    const QPointF centre = *m_scaleStartOffset + QPointF(m_scaleStartSize->width() / 2, m_scaleStartSize->height() / 2);
    m_size = fitSizeToParent(QSizeF(width, height), parent);
    // Growing around the starting centre: 400x300 at (100, 100) scaled by 1.5 is 600x450 at (0,
    // 25), which the clamp then moves inside the margins.
    m_offset = centre - QPointF(m_size.width() / 2, m_size.height() / 2);
    clampToBounds(parent, maximized);
}

void DraggablePanelGeometry::onScaleEnd()
{
    m_scaleStartSize.reset();
    m_scaleStartOffset.reset();
}

void DraggablePanelGeometry::resetToInitial(QSizeF parent, bool maximized)
{
    m_size = m_initialSize;
    // Only an empty offset makes ensureOffset() place the panel by its alignment again.
    m_offset.reset();
    m_restoreSize.reset();
    m_restoreOffset.reset();
    ensureOffset(parent, maximized);
}

} // namespace qv
