#pragma once

#include "pages/setting/models/local_wifi_credential.h"
#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "setting_card.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace qv {

class AppButton;
class AppDropdown;
class BusySpinner;
class DebouncedInkWell;
class UserSettingController;

enum class NoticeTone
{
    error,
    neutral,
};

// A full-width centred message: red on pale red for errors, slate on pale grey otherwise.
class BluetoothNotice : public QWidget
{
    Q_OBJECT

public:
    BluetoothNotice(const QString& text, NoticeTone tone, QWidget* parent = nullptr);
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NoticeTone m_tone;
    QLabel* m_text;
};

// The 70 × 24 pill of a device's provisioning status.
class BluetoothStatusPill : public QWidget
{
    Q_OBJECT

public:
    explicit BluetoothStatusPill(BluetoothProvisioningStatus status, QWidget* parent = nullptr);
    void setStatus(BluetoothProvisioningStatus status);

    [[nodiscard]] BluetoothProvisioningStatus status() const
    {
        return m_status;
    }

    [[nodiscard]] static QString text(BluetoothProvisioningStatus status);
    [[nodiscard]] static QColor foreground(BluetoothProvisioningStatus status);
    [[nodiscard]] static QColor background(BluetoothProvisioningStatus status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BluetoothProvisioningStatus m_status;
};

// One scanned device: name, address and signal, its status and the button that provisions it.
class BluetoothDeviceCard : public QWidget
{
    Q_OBJECT

public:
    BluetoothDeviceCard(UserSettingController& controller,
                        const BluetoothProvisioningDevice& device,
                        bool isEnabled,
                        QWidget* parent = nullptr);

    // Shows the device's latest scan record in place: the card, and the pointer's hover on it, stay.
    void setDevice(const BluetoothProvisioningDevice& device, bool isEnabled);

    [[nodiscard]] const BluetoothProvisioningDevice& device() const
    {
        return m_device;
    }

    [[nodiscard]] static QColor borderColor(BluetoothProvisioningStatus status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The button, the spinner or nothing, after the status and whether the card takes a tap.
    void rebuildAction();
    // The red line under a failed attempt, only while there is one.
    void syncFailure();

    UserSettingController& m_controller;
    BluetoothProvisioningDevice m_device;
    bool m_isEnabled = false;
    QLabel* m_name;
    QLabel* m_address;
    BluetoothStatusPill* m_pill;
    QWidget* m_action;
    QLabel* m_failure = nullptr;
    DebouncedInkWell* m_well;
};

// The card of the "蓝牙配网" section: the Wi-Fi choice, the scan button, the hand-typed network and
// the scanned devices; redrawn whenever the provisioning state changes.
class SettingBluetoothProvisioningWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingBluetoothProvisioningWidget(UserSettingController& controller, QWidget* parent = nullptr);

    // Asks for the draft, confirms it in the dialog and provisions the device: a device card's tap.
    static QCoro::Task<>
    confirmAndProvision(QPointer<QWidget> view, UserSettingController* controller, BluetoothProvisioningDevice device);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Brings the device list in step with the scan: cards of known devices are updated where they
    // are, so the list keeps its scroll position and the pointer's hover.
    void syncDevices();
    void placeCards();
    void layoutManualFields();

    UserSettingController& m_controller;
    AppDropdown* m_wifiDropdown;
    AppButton* m_scanButton;
    BluetoothNotice* m_notice;
    QWidget* m_manualFields;
    QLineEdit* m_manualSsid;
    QLineEdit* m_manualPassword;
    QWidget* m_deviceArea;
    QVBoxLayout* m_deviceLayout;
    QWidget* m_scanBanner;
    BluetoothNotice* m_emptyNotice;
    QScrollArea* m_deviceScroll;
    QGridLayout* m_deviceGrid;
    // In list order.
    std::vector<BluetoothDeviceCard*> m_cards;
    std::vector<LocalWifiCredential> m_shownOptions;
    int m_cardsPerRow = 0;
    bool m_manualSideBySide = true;
    SubscriptionBag m_subscriptions;
};

// The right-hand side of the section: the card filling it. Every opening starts a scan pass once
// the section has been drawn; two quick openings start one, the scan flags see to that.
class BluetoothProvisioningSection : public QWidget
{
    Q_OBJECT

public:
    explicit BluetoothProvisioningSection(UserSettingController& controller, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UserSettingController& m_controller;
    bool m_isScanScheduled = false;
};

} // namespace qv
