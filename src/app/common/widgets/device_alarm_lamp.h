#pragma once

#include "toolkit/subscription.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace qv {

// Draws the stroked warning light of an alarm lamp in one colour.
class DeviceAlarmLampPainter
{
public:
    explicit DeviceAlarmLampPainter(QColor color)
        : m_color(std::move(color))
    {
    }

    void paint(QPainter& painter, const QSizeF& size) const;

    // The lamp repaints only when its colour changed.
    [[nodiscard]] bool shouldRepaint(const DeviceAlarmLampPainter& old) const
    {
        return old.m_color != m_color;
    }

private:
    QColor m_color;
};

// A small alarm lamp, blinking (fading between 35 % and full opacity, one cycle each 1.4 s) or
// steady, with its state as the tooltip.
class DeviceAlarmLamp : public QWidget
{
    Q_OBJECT

public:
    DeviceAlarmLamp(int size, QColor color, QString message, bool blinking, QWidget* parent = nullptr);

    // Changes what the lamp shows; only a change of blinking restarts its animation.
    void setLamp(QColor color, QString message, bool blinking);

    [[nodiscard]] bool isBlinking() const
    {
        return m_blinking;
    }

    [[nodiscard]] QColor color() const
    {
        return m_color;
    }

    [[nodiscard]] double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncBlinking();

    QColor m_color;
    bool m_blinking;
    QVariantAnimation* m_controller;
    QPixmap m_picture;
    QColor m_pictureColor;
};

// The alarm lamp of one device card: shows the lamp of the device's active alarm ("device-alarm-
// lamp-" + SN), nothing when the SN is blank, the alarm service is missing or the device is quiet.
class DeviceAlarmIndicator : public QWidget
{
    Q_OBJECT

public:
    DeviceAlarmIndicator(const QString& sn, int size, QWidget* parent = nullptr);

    [[nodiscard]] DeviceAlarmLamp* lamp() const
    {
        return m_lamp;
    }

private:
    void refresh();

    QString m_sn;
    int m_size;
    DeviceAlarmLamp* m_lamp = nullptr;
    Subscription m_alarmsSubscription;
};

} // namespace qv
