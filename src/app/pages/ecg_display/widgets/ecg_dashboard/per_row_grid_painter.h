#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

namespace qv {

// ECG paper: white, a line every cell, a darker one every fifth cell and on each row's centre.
class PerRowGridPainter
{
public:
    double cellSize = 1;
    int rows = 1;
    double rowHeight = 0;
    double devicePixelRatio = 1;
    bool smooth = true;
    int cellsPerRow = 30;
    int majorEvery = 5;
    QColor minorColor{0xFFF0F0F0};
    QColor majorColor{0xFFD3D3D3};

    void paint(QPainter& painter, QSizeF size) const;

    [[nodiscard]] bool shouldRepaint(const PerRowGridPainter& old) const;
};

} // namespace qv
