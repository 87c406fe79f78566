#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

namespace qv {

// The seconds axis under the ECG grid: a line, a tick and a label per second of the sweep, the
// last label with "s".
class TimeAxisPainter
{
public:
    struct Label
    {
        QString text;
        double tickX = 0;
        double left = 0;
    };

    int totalPoints = 1;
    int sampleRate = 500;
    double cellSize = 1;
    double devicePixelRatio = 1;
    bool smooth = true;
    QColor labelColor{0xFF6C6C6C};
    QColor lineColor{0xFFBDBDBD};

    void paint(QPainter& painter, QSizeF size) const;

    // The labels a canvas of size shows, left to right.
    [[nodiscard]] std::vector<Label> labels(QSizeF size) const;

    [[nodiscard]] bool shouldRepaint(const TimeAxisPainter& old) const;

private:
    [[nodiscard]] double gridWidth(double width) const;
};

} // namespace qv
