#pragma once

#include <QColor>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QPainter;

namespace qv {

// Paints a four-segment battery: frame and tip in the fill colour, segments filled up to the level,
// or a lightning bolt instead of the segments while charging (all green then).
struct SolidBatteryPainter
{
    static inline const QColor kEmptyColor{0xEF, 0xEF, 0xEF};
    static inline const QColor kChargingColor{0x2E, 0xB8, 0x5C};

    int filledSegments = 0;
    QColor fillColor;
    double frameThickness = 0;
    double tipWidth = 0;
    double tipHeight = 0;
    double padding = 0;
    double gap = 0;
    bool charging = false;

    // The proportions for a body of height h.
    [[nodiscard]] static SolidBatteryPainter forHeight(double h, int filledSegments, QColor fillColor, bool charging);

    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const SolidBatteryPainter& previous) const;

private:
    static void paintHorizontalLightning(QPainter& painter, const QRectF& content, const QColor& color);
};

// The battery icon of the device cards: a body of the given size with the tip sticking out right.
class SolidBatteryIndicator : public QWidget
{
    Q_OBJECT

public:
    SolidBatteryIndicator(
        double level, double width, double height, QColor fillColor, bool charging, QWidget* parent = nullptr);

    // 4 at 100 %, else the whole part of four times the level (clamped to 0…1).
    [[nodiscard]] static int filledSegments(double level);

    // The colour the cards use for a battery percentage (none without device information).
    [[nodiscard]] static QColor fillColorForPercent(std::optional<double> percent);

    void setState(double level, QColor fillColor, bool charging);

    [[nodiscard]] const SolidBatteryPainter& painter() const
    {
        return m_painter;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_bodyHeight;
    SolidBatteryPainter m_painter;
};

} // namespace qv
