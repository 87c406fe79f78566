#pragma once

#include "common/entities/org/org_records.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QVariantAnimation;

namespace qv {

class DeviceAlarmIndicator;

// The frame of a device card in the unassigned strip: background, serial, status dot, alarm lamp,
// an optional status pill, and a 1.2 zoom while the mouse is over it.
class HomeDeviceBox : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor kStatusAmber{0xE7, 0xA1, 0x00};
    static inline const QColor kOnlineGreen{0x2E, 0xB8, 0x5C};
    static inline const QColor kOfflineRed{0xE3, 0x26, 0x1C};
    static constexpr double kHoverScale = 1.2;

    HomeDeviceBox(const DeviceModel& device,
                  bool alive,
                  double width,
                  double height,
                  std::optional<QString> statusText,
                  std::optional<QColor> statusColor,
                  QWidget* parent = nullptr);

    // A newer record of the same device: the card stays (a press or drag on it goes on) and is drawn
    // again when what it shows changed.
    void setContent(const DeviceModel& device,
                    bool alive,
                    std::optional<QString> statusText,
                    std::optional<QColor> statusColor);

    // The card's unzoomed place in its parent; the zoom grows it around its centre.
    void setBaseGeometry(const QRect& rect);
    void setHoverAnimationDuration(std::chrono::milliseconds duration);

    [[nodiscard]] const DeviceModel& device() const
    {
        return m_device;
    }

    [[nodiscard]] bool isAlive() const
    {
        return m_alive;
    }

    [[nodiscard]] QColor dotColor() const;

    [[nodiscard]] QString pillText() const
    {
        return m_statusText.value_or(QString()).trimmed();
    }

    [[nodiscard]] QString snText() const;

    [[nodiscard]] bool isHovered() const
    {
        return m_hovered;
    }

    [[nodiscard]] double hoverScale() const
    {
        return m_scale;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateTo(double scale);
    void applyScale();
    [[nodiscard]] double k() const;

    DeviceModel m_device;
    bool m_alive;
    QSizeF m_baseSize;
    QRect m_baseRect;
    std::optional<QString> m_statusText;
    std::optional<QColor> m_statusColor;
    bool m_hovered = false;
    double m_scale = 1.0;
    QVariantAnimation* m_animation = nullptr;
    DeviceAlarmIndicator* m_alarm = nullptr;
};

} // namespace qv
