#pragma once

#include <QRect>
#include <QWidget>

namespace qv {

// Whether any part of the widget lies inside every ancestor up to its window: a card scrolled out
// of its room's grid or of the room list does not. Cheaper than the visible region, which also
// takes out what opaque widgets above it cover.
[[nodiscard]] inline bool liesInView(const QWidget& widget)
{
    if (!widget.isVisible()) {
        return false;
    }
    QRect area = widget.rect();
    for (const QWidget* child = &widget; !child->isWindow() && child->parentWidget() != nullptr;
         child = child->parentWidget()) {
        area = area.translated(child->pos()) & child->parentWidget()->rect();
        if (area.isEmpty()) {
            return false;
        }
    }
    return true;
}

} // namespace qv
