#pragma once

#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qv {

class BluetoothPreviewController;
class BluetoothSignalIcon;
class DeviceButton;
class DeviceSnLabel;
class EcgDisplayController;
class SdCardStatusIcon;
class SolidBatteryIndicator;

namespace bluetooth_preview {

// What a card asks of the page.
struct CardActions
{
    // The record button: a start or a stop, as the card's recording value says.
    std::function<void(const BluetoothProvisioningDevice&, bool recording)> record;
    // "信号预览" and taps on the cell; unset in the simple edition.
    std::function<void(const BluetoothProvisioningDevice&)> openPreview;
};

// Everything one cell shows, derived from the controller's state for one Bluetooth address.
struct CardValues
{
    bool hasInfo = false;
    QString name;
    QString remark;
    QString snLabel; // with its "设备:" prefix
    QString sn;
    QString sdAsset;
    double batteryLevel = 0;
    QColor batteryColor = Qt::black;
    bool charging = false;
    std::optional<int> rssi;
    QString statusText;
    bool disconnected = false;
    bool boardMissing = false;
    bool alert = false;
    QString heartRate;
    QString respiration;
    QString motion;
    bool heartRateRed = false;
    bool respirationRed = false;
    std::optional<std::int64_t> bedState; // 1 in bed, 0 off bed, none unknown
    QString recordTitle;
    bool recording = false;
    bool recordBusy = false;
    bool previewAllowed = false;
    bool tappable = false;
    // Waiting card.
    QString waitingSn;
    QColor pillColor;

    friend bool operator==(const CardValues&, const CardValues&) = default;
};

[[nodiscard]] CardValues deriveCardValues(BluetoothPreviewController& controller,
                                          const BluetoothProvisioningDevice& device);

// The colour of a status pill: link lost dark red, a failure red, anything else amber.
[[nodiscard]] QColor statusPillColor(const QString& text);

// The card of a device with device information: title rows, then a status block or the metrics and
// actions. Each part repaints on its own.
class HomeDeviceCard : public QWidget
{
    Q_OBJECT

public:
    HomeDeviceCard(const BluetoothProvisioningDevice& device, CardActions actions, QWidget* parent = nullptr);

    void setValues(const CardValues& values);

    [[nodiscard]] int paintCount() const
    {
        return m_paintCount;
    }

    [[nodiscard]] const CardValues& values() const
    {
        return m_values;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();

    BluetoothProvisioningDevice m_device;
    CardActions m_actions;
    CardValues m_values;
    bool m_hasValues = false;
    int m_paintCount = 0;
    SdCardStatusIcon* m_sd;
    SolidBatteryIndicator* m_battery;
    BluetoothSignalIcon* m_signal;
    DeviceSnLabel* m_snLabel = nullptr;
    int m_snLabelWidth = -1;
    QWidget* m_offline;
    QWidget* m_boardMissing;
    QWidget* m_metrics;
    QWidget* m_actionsRow;
    DeviceButton* m_record;
    DeviceButton* m_preview = nullptr;
};

// The card of a device whose information has not been read yet.
class WaitingDeviceCard : public QWidget
{
    Q_OBJECT

public:
    explicit WaitingDeviceCard(QWidget* parent = nullptr);

    void setValues(const CardValues& values);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardValues m_values;
};

// One cell of the card grid. It follows the controller's state for its address and hands the
// derived values to its card only when they changed, so an update repaints this cell alone.
class AvailableDeviceItem : public QWidget
{
    Q_OBJECT

public:
    AvailableDeviceItem(BluetoothPreviewController& controller,
                        const BluetoothProvisioningDevice& device,
                        bool hasInfo,
                        CardActions actions,
                        QWidget* parent = nullptr);

    [[nodiscard]] static QString keyFor(const QString& address, bool hasInfo);

    [[nodiscard]] const BluetoothProvisioningDevice& device() const
    {
        return m_device;
    }

    void setDevice(const BluetoothProvisioningDevice& device);

    [[nodiscard]] HomeDeviceCard* homeCard() const
    {
        return m_home;
    }

    // Recomputes the values; the card repaints when they changed.
    void refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followPreview();

    QPointer<BluetoothPreviewController> m_controller;
    BluetoothProvisioningDevice m_device;
    CardActions m_actions;
    HomeDeviceCard* m_home = nullptr;
    WaitingDeviceCard* m_waiting = nullptr;
    std::vector<Subscription> m_subscriptions;
    std::vector<Subscription> m_previewSubscriptions;
    QPointer<EcgDisplayController> m_followedPreview;
    std::optional<int> m_seenRssi; // the card's own smoothed signal when it last looked
    bool m_pressed = false;
    qint64 m_lastTapMs = -1000000;
};

} // namespace bluetooth_preview
} // namespace qv
