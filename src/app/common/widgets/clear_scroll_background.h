#pragma once

#include <QColor>
#include <QPalette>
#include <QScrollArea>

namespace qv {

// Lets a scroll area show what lies beneath it. A clear palette rather than a style sheet: a
// style sheet on the scroll area would style every widget below it through the style-sheet style,
// which keeps its rules for each of them (tens of thousands in a large ward's cards) and takes its
// detour at every draw.
inline void clearScrollBackground(QScrollArea& scroll)
{
    QPalette clear = scroll.palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll.setPalette(clear);
    scroll.viewport()->setAutoFillBackground(false);
}

} // namespace qv
