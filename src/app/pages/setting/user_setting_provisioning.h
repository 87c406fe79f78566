#pragma once

#include "pages/setting/models/bluetooth_provisioning_result.h"
#include "pages/setting/models/local_wifi_credential.h"
#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QString>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace qv {

class LocalWifiCredentialsService;
class UserSettingController;
struct UserSettingState;

// The part of the settings controller for the Wi-Fi provisioning section: the scan of nearby "bio"
// devices, the Wi-Fi choice and the exchange with one device. It shares the controller's state and
// is made, made ready and closed by the controller.
class UserSettingProvisioning
{
public:
    explicit UserSettingProvisioning(UserSettingController& controller);
    ~UserSettingProvisioning();
    UserSettingProvisioning(const UserSettingProvisioning&) = delete;
    UserSettingProvisioning& operator=(const UserSettingProvisioning&) = delete;

    // Privileged users only: the controller's ready hook calls it.
    void onReady();
    // Cancels the scan window and the scan subscription and stops the scan.
    void onClose();

    // How long a scan pass listens; tests shorten it.
    std::chrono::milliseconds scanWindow{12000};

    // The hand-typed network.
    Observable<QString> bluetoothManualSsidController;
    Observable<QString> bluetoothManualPasswordController;

    [[nodiscard]] BluetoothProvisioningService& bluetoothProvisioningService() const
    {
        return *m_bluetoothProvisioningService;
    }

    [[nodiscard]] LocalWifiCredentialsService& localWifiCredentialsService() const
    {
        return *m_localWifiCredentialsService;
    }

    void setLocalWifiCredentialsService(std::unique_ptr<LocalWifiCredentialsService> service);

    // Scan ------------------------------------------------------------------------------------
    // One scan pass: the Wi-Fi options, the radio, the lasting subscription and a scan window.
    QCoro::Task<> refreshBluetoothProvisioning();
    // Merges a scan result or a status change into the list, kept in name order.
    void upsertBluetoothDevice(BluetoothProvisioningDevice device);
    [[nodiscard]] static BluetoothProvisioningDevice
    mergeBluetoothScanDevice(const BluetoothProvisioningDevice& existing, const BluetoothProvisioningDevice& scanned);
    // Some device other than the given address is connecting or sending.
    [[nodiscard]] bool isBluetoothProvisioningBusy(const std::optional<QString>& address = std::nullopt) const;

    // Wi-Fi choice ----------------------------------------------------------------------------
    QCoro::Task<> loadBluetoothWifiOptions();
    // None selects the manual entry.
    void selectBluetoothWifi(std::optional<LocalWifiCredential> option);
    void selectBluetoothManualWifi(std::optional<QString> ssid = std::nullopt);
    [[nodiscard]] static bool isBluetoothWifiSelectionValid(const std::optional<LocalWifiCredential>& option,
                                                            const std::vector<LocalWifiCredential>& options);
    [[nodiscard]] static std::optional<LocalWifiCredential>
    findBluetoothWifiOption(const std::vector<LocalWifiCredential>& options, const std::optional<QString>& ssid);
    // The entry the drop-down shows: the manual one unless a saved one with that SSID is listed.
    [[nodiscard]] LocalWifiCredential shownBluetoothWifi() const;

    // The attempt -----------------------------------------------------------------------------
    QCoro::Task<std::optional<BluetoothProvisioningDraft>>
    createBluetoothProvisioningDraft(BluetoothProvisioningDevice device);
    QCoro::Task<> provisionBluetoothDevice(BluetoothProvisioningDevice device, BluetoothProvisioningDraft draft);

    // The IPv4 address of the MQTT host (loaded first when missing, looked up when a name).
    QCoro::Task<std::optional<QString>> resolveBluetoothProvisioningEndpoint();
    [[nodiscard]] static QString defaultBluetoothProvisioningServerIp();
    // Blank is 0.0.0.0; anything but an IPv4 literal is refused.
    [[nodiscard]] static std::optional<std::array<int, 4>> parseBluetoothProvisioningServerIp(const QString& text);
    [[nodiscard]] static QString bluetoothProvisioningFailureContent(const BluetoothProvisioningDevice& device,
                                                                     const QString& sn,
                                                                     const BluetoothProvisioningResult& result,
                                                                     const DateTime& occurredAt);

private:
    // Refuses a scan or an exchange while another device's exchange runs.
    static inline const QString busyWarning = QStringLiteral("已有设备正在配网，请等待完成");

    UserSettingState& state() const;
    void listenBluetoothScanResults();
    void stopScanWindow();
    [[nodiscard]] std::optional<LocalWifiCredential> selectedBluetoothWifiOption() const;
    QCoro::Task<QString> resolveBluetoothProvisioningPassword(BluetoothProvisioningDraft draft);
    void clearBluetoothManualPasswordIfNeeded(const BluetoothProvisioningDraft& draft);
    void
    setDeviceStatus(const BluetoothProvisioningDevice& device, BluetoothProvisioningStatus status, const QString& text);
    QCoro::Task<> submitBluetoothProvisioningFailureLog(BluetoothProvisioningDevice device,
                                                        QString sn,
                                                        BluetoothProvisioningResult result);

    UserSettingController& m_controller;
    std::unique_ptr<BluetoothProvisioningService> m_bluetoothProvisioningService;
    std::unique_ptr<LocalWifiCredentialsService> m_localWifiCredentialsService;
    Subscription m_bluetoothScanSubscription;
    std::unique_ptr<QTimer> m_bluetoothScanTimer;
    bool m_isListening = false;
};

} // namespace qv
