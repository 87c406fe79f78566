#pragma once

#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace qv::ecg_dashboard {

// "ECG" + row number and the triangle, both in the colour of the row's score.
class EcgRowLabel : public QWidget
{
    Q_OBJECT

public:
    EcgRowLabel(int row, const Observable<double>& score, QWidget* parent);

    [[nodiscard]] QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_row;
    const Observable<double>& m_score;
    Subscription m_subscription;
    // The triangle in the colour it was last drawn in: tinted again only when the score moves
    // the row to another colour.
    QPixmap m_icon;
    QColor m_iconColor;
};

// One bold value in its cell, scaled down to fit, redrawn when its value changes.
class ValueCell : public QWidget
{
    Q_OBJECT

public:
    ValueCell(std::function<QString()> text, std::function<QColor()> color, int designSize, QWidget* parent);

    void watch(Subscription subscription)
    {
        m_subscription = std::move(subscription);
    }

    [[nodiscard]] QString text() const
    {
        return m_text();
    }

    [[nodiscard]] QColor color() const
    {
        return m_color();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QString()> m_text;
    std::function<QColor()> m_color;
    int m_designSize;
    Subscription m_subscription;
};

// The geometry of one row's 1 mV calibration bar.
struct MiniMvRuler
{
    double barHeight = 0;
    double barWidth = 0;
    double lineWidth = 0;
    double barTop = 0;
    double fontSize = 0;
    double labelTop = 0;
    double inset = 0;
    double columnWidth = 0;

    [[nodiscard]] static MiniMvRuler forRow(double rowHeight, double cellSize);
};

// Over the ECG plot: the 1 mV bars at the left of each row and a light frame; ignores input.
class PlotOverlay : public QWidget
{
    Q_OBJECT

public:
    PlotOverlay(int rows, double rowHeight, double cellSize, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_rows;
    double m_rowHeight;
    double m_cellSize;
};

} // namespace qv::ecg_dashboard
