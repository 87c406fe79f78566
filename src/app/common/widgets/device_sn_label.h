#pragma once

#include "common/entities/org/org_records.h"

#include <QColor>
#include <QFont>
#include <QWidget>

namespace qv {

struct DeviceSnLabelStyle
{
    QFont font;
    QColor color = Qt::gray;
    double lineHeight = 1.0;
    Qt::Alignment alignment = Qt::AlignCenter;      // where the text block sits in the box
    Qt::Alignment textAlignment = Qt::AlignHCenter; // how lines are aligned within the block
    int maxLines = 1;
    bool showPrefix = false;
    bool scaleDown = false; // shrink the text to fit, never enlarge it
};

// A device's serial as the cards show it: the SN, or the display name for a blank SN, elided.
class DeviceSnLabel : public QWidget
{
    Q_OBJECT

public:
    DeviceSnLabel(const DeviceModel& device, double width, DeviceSnLabelStyle style, QWidget* parent = nullptr);

    // "设备:" + text with the prefix; "-" (or "设备:-") when there is nothing to show.
    [[nodiscard]] static QString buildDisplaySn(const DeviceModel& device, bool showPrefix);

    // Paints the text into a box; the card frame uses it to draw a scaled copy.
    static void paintText(QPainter& painter, const QRectF& box, const QString& text, const DeviceSnLabelStyle& style);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    void setDevice(const DeviceModel& device);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    DeviceSnLabelStyle m_style;
};

} // namespace qv
