#pragma once

#include "common/services/active_device_alarm.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;
class QVariantAnimation;

namespace qv {

class DeviceAlarmLampRouter;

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

    // Whether the fade runs: only while the lamp blinks and is shown (a lamp on a page that is not
    // shown holds its fade where it was).
    [[nodiscard]] bool isFading() const;

    // What lies beneath the lamp, drawn by its owner. With one the lamp paints every pixel of
    // its square itself, so each blink step redraws the lamp alone; without one it is drawn over
    // whatever its parent shows.
    void setBackdrop(QPixmap backdrop);

    [[nodiscard]] const QPixmap& backdrop() const
    {
        return m_backdrop;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncBlinking();
    void runFade(bool running);
    // How far the fade has run, in milliseconds.
    [[nodiscard]] qint64 fadeMs() const;

    QColor m_color;
    bool m_blinking;
    QVariantAnimation* m_controller;
    QPixmap m_picture;
    QColor m_pictureColor;
    QPixmap m_backdrop;
    // The fade's own clock: it runs while the lamp blinks and is shown, in sight or not.
    QElapsedTimer m_fadeClock;
    qint64 m_heldFadeMs = 0; // where the fade stood when its clock last stopped
    bool m_fadeRunning = false;
};

// The alarm lamp of one device card: shows the lamp of the device's active alarm ("device-alarm-
// lamp-" + SN), nothing when the SN is blank, the alarm service is missing or the device is quiet.
class DeviceAlarmIndicator : public QWidget
{
    Q_OBJECT

public:
    DeviceAlarmIndicator(const QString& sn, int size, QWidget* parent = nullptr);
    ~DeviceAlarmIndicator() override;

    [[nodiscard]] DeviceAlarmLamp* lamp() const
    {
        return m_lamp;
    }

    // The lamp's side in pixels, for an owner that scales.
    void setLampSize(int size);

    // Where the lamp's backdrop comes from: the owner's drawing of a rectangle in the owner's
    // (the indicator's parent's) coordinates, without its child widgets.
    void setBackdropSource(std::function<QPixmap(const QRect&)> source);
    // The owner's drawing under the lamp changed.
    void refreshBackdrop();

private:
    friend class DeviceAlarmLampRouter;

    // The device's alarm level as its heartbeat reports it (alarm status & 3), 0 for none.
    void refresh(int state);

    QString m_sn;
    int m_size;
    DeviceAlarmLamp* m_lamp = nullptr;
    std::function<QPixmap(const QRect&)> m_backdropSource;
    QPointer<DeviceAlarmLampRouter> m_router;
};

} // namespace qv
