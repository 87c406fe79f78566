#pragma once

#include "common/entities/device/device_info_mqtt.h"
#include "common/widgets/app_marquee_text.h"
#include "common/widgets/buttons/tap_action.h"
#include "pages/report/upload_main/upload_main_state.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

namespace qv {
class TapGuard;
} // namespace qv

namespace qv::upload {

// The card title: SN, bed, patient, age and gender joined with "_".
[[nodiscard]] QString deviceCardTitle(const DeviceModel& device);

// The storage-card line of a card.
struct StorageLine
{
    bool missing = false;                // bit 0 of the card status is clear
    std::optional<int> remainingPercent; // none when the total is below 1 MB
    std::optional<int> usedPercent;
    QString text; // "SD异常", "--" or the remaining percent + "%"
    QColor color; // icon and text

    // The bar shows while a card is present and the percent is known.
    [[nodiscard]] bool showsBar() const
    {
        return !missing && remainingPercent.has_value();
    }
};

[[nodiscard]] StorageLine storageLine(const DeviceInfoMqtt& info, bool online);

// One device of the upload tab. Its static look (surface, title bar, body rows, storage line) is
// painted once into a cached picture and again only when something it shows changes; the title
// scrolls in a child of its own.
class DeviceCard : public QWidget
{
    Q_OBJECT

public:
    DeviceCard(DeviceRef device, bool isOnline, bool isReading, TapAction onTap, QWidget* parent = nullptr);
    ~DeviceCard() override;

    // The height of one grid cell.
    [[nodiscard]] static double gridHeight();

    // Takes the device's current state; repaints only when what the card shows changed.
    void setDevice(DeviceRef device, bool isOnline, bool isReading);

    [[nodiscard]] const DeviceRef& device() const
    {
        return m_device;
    }

    [[nodiscard]] bool isMarked() const;

    [[nodiscard]] bool isReading() const
    {
        return m_reading;
    }

    [[nodiscard]] AppMarqueeText* titleView() const
    {
        return m_title;
    }

    // How many times the static picture has been painted (a card that did not change keeps it).
    [[nodiscard]] int staticPaintCount() const
    {
        return m_staticPaints;
    }

    void setTapLock(std::chrono::milliseconds lock);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Everything the static picture depends on.
    struct Look
    {
        QString title;
        bool online = false;
        bool marked = false;
        bool reading = false;
        QString displayName;
        QString patientNumber;
        QString deviceNumber;
        std::optional<StorageLine> storage;

        bool operator==(const Look& other) const;
    };

    [[nodiscard]] Look lookOf() const;
    [[nodiscard]] double titleBarHeight() const;
    void placeTitle();
    void renderStatic();

    DeviceRef m_device;
    bool m_online = false;
    bool m_reading = false;
    TapAction m_onTap;
    TapGuard* m_tapGuard;
    AppMarqueeText* m_title;
    Look m_look;
    QPixmap m_static;
    bool m_staticValid = false;
    int m_staticPaints = 0;
};

} // namespace qv::upload
