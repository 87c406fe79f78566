#pragma once

#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace qv {

class BluetoothPreviewController;

namespace bluetooth_preview {

// The status pill of a device tile: text and colour, first matching row.
struct TileStatus
{
    QString text;
    QColor color;

    friend bool operator==(const TileStatus&, const TileStatus&) = default;
};

[[nodiscard]] TileStatus tileStatusFor(BluetoothPreviewController& controller,
                                       const BluetoothProvisioningDevice& device);

// One device of the floating list: Bluetooth icon, name and status pill; the previewed device's
// tile is highlighted.
class DeviceTile : public QWidget
{
    Q_OBJECT

public:
    DeviceTile(const BluetoothProvisioningDevice& device, std::function<void()> onTap, QWidget* parent = nullptr);

    void setContent(const BluetoothProvisioningDevice& device,
                    const QString& name,
                    TileStatus status,
                    bool iconActive,
                    bool previewed,
                    bool tappable);

    [[nodiscard]] const TileStatus& status() const
    {
        return m_status;
    }

    [[nodiscard]] bool isPreviewed() const
    {
        return m_previewed;
    }

    [[nodiscard]] bool isTappable() const
    {
        return m_tappable;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    QString m_name;
    TileStatus m_status;
    bool m_iconActive = false;
    bool m_previewed = false;
    bool m_tappable = false;
    bool m_pressed = false;
    qint64 m_lastTapMs = -1000000;
    double m_highlight = 0;
    QVariantAnimation* m_animation;
};

// The content of the floating device list: a notice, or every scanned device as a tile.
class DeviceListView : public QWidget
{
    Q_OBJECT

public:
    DeviceListView(BluetoothPreviewController& controller,
                   std::function<void(const BluetoothProvisioningDevice&)> openPreview,
                   QWidget* parent = nullptr);

    [[nodiscard]] DeviceTile* tileFor(const QString& address) const;

private:
    void sync();
    // The list changes with every advert of a busy ward: the changes of one pass of the event
    // loop (a batch of scan reports) make one sync.
    void scheduleSync();

    QPointer<BluetoothPreviewController> m_controller;
    bool m_syncPending = false;
    std::function<void(const BluetoothProvisioningDevice&)> m_openPreview;
    QLabel* m_notice;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    std::map<QString, DeviceTile*> m_tiles;
    std::vector<Subscription> m_subscriptions;
};

} // namespace bluetooth_preview
} // namespace qv
