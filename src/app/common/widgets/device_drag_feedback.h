#pragma once

#include "common/entities/org/org_records.h"

#include <QPixmap>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace qv {

// The card under the pointer while a device is dragged: the device's name (or SN) and a dot,
// green when it was online as the drag began, on the card background.
class DeviceDragFeedback : public QWidget
{
    Q_OBJECT

public:
    DeviceDragFeedback(const DeviceModel& device, bool alive, QWidget* parent = nullptr);

    // The trimmed display name, or the SN when the name is blank.
    [[nodiscard]] static QString label(const DeviceModel& device);
    // The feedback drawn into a pixmap, for the drag.
    [[nodiscard]] static QPixmap renderPixmap(const DeviceModel& device, bool alive);
    // Card width: 1.2 times the strip card's width.
    [[nodiscard]] static double cardWidth();

    [[nodiscard]] bool isAlive() const
    {
        return m_alive;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void paintCard(QPainter& painter, QSizeF size, const QString& cardLabel, bool alive);

    QString m_label;
    bool m_alive;
};

} // namespace qv
