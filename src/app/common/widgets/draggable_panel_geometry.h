#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace qv {

enum class ResizeDirection
{
    left,
    right,
    top,
    bottom,
    topLeft,
    topRight,
    bottomLeft,
    bottomRight,
};

// Where a floating panel sits inside its area and how big it is: every move, resize, pinch and area
// change keeps it inside the area less the margin and at least its minimum size (both shrink with
// an area too small for them). Pure geometry, so the rules are tested without a window.
class DraggablePanelGeometry
{
public:
    DraggablePanelGeometry(QSizeF initialSize, QSizeF minSize, QMarginsF margin, QPointF initialAlignment);

    // value clamped between a and b, whichever is smaller.
    [[nodiscard]] static double safeClampDouble(double value, double a, double b);
    [[nodiscard]] QSizeF fitSizeToParent(QSizeF size, QSizeF parent) const;
    [[nodiscard]] QPointF fitOffsetToParent(QPointF offset, QSizeF parent, QSizeF size) const;

    // The host's build: placement for the area and the maximised flag.
    void ensureOffset(QSizeF parent, bool maximized);
    void clampToBounds(QSizeF parent, bool maximized);
    // The host changed its flag or its area since the previous build.
    void applyHostChange(bool wasMaximized, bool isMaximized, QSizeF oldParent, QSizeF newParent);
    void applyMaximize(QSizeF parent);
    void applyRestore(QSizeF parent);
    void applyParentResize(QSizeF oldParent, QSizeF newParent, bool maximized);

    void onDrag(QPointF delta, QSizeF parent, bool maximized);

    void onResizeStart(ResizeDirection direction, QPointF pointer, bool maximized);
    void onResizeUpdate(QPointF pointer, QSizeF parent, bool maximized);
    void onResizeEnd();

    void pointerDown();
    void pointerUp();
    void onScaleStart(bool maximized);
    void onScaleUpdate(double scale, QSizeF parent, bool maximized);
    void onScaleEnd();

    // Back to the initial size at the initial corner; restore values are forgotten.
    void resetToInitial(QSizeF parent, bool maximized);

    [[nodiscard]] QSizeF size() const
    {
        return m_size;
    }

    [[nodiscard]] std::optional<QPointF> offset() const
    {
        return m_offset;
    }

    [[nodiscard]] int pointerCount() const
    {
        return m_pointerCount;
    }

    [[nodiscard]] bool isScaling() const
    {
        return m_scaleStartSize.has_value();
    }

    [[nodiscard]] std::optional<QSizeF> restoreSize() const
    {
        return m_restoreSize;
    }

    [[nodiscard]] std::optional<QPointF> restoreOffset() const
    {
        return m_restoreOffset;
    }

private:
    [[nodiscard]] double maxWidth(QSizeF parent) const;
    [[nodiscard]] double maxHeight(QSizeF parent) const;
    [[nodiscard]] double minWidth(QSizeF parent) const;
    [[nodiscard]] double minHeight(QSizeF parent) const;

    QSizeF m_initialSize;
    QSizeF m_minSize;
    QMarginsF m_margin;
    QPointF m_alignment;

    QSizeF m_size;
    std::optional<QPointF> m_offset;
    int m_pointerCount = 0;
    std::optional<QSizeF> m_scaleStartSize;
    std::optional<QPointF> m_scaleStartOffset;
    std::optional<ResizeDirection> m_resizeDirection;
    std::optional<QSizeF> m_resizeStartSize;
    std::optional<QPointF> m_resizeStartOffset;
    std::optional<QPointF> m_resizeStartPointer;
    std::optional<QSizeF> m_restoreSize;
    std::optional<QPointF> m_restoreOffset;
};

} // namespace qv
