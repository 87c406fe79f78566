#pragma once

#include "core/bluetooth/ble_transport.h"
#include "pages/setting/models/bluetooth_provisioning_result.h"
#include "toolkit/subscription.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class BleDeviceSessionManager;

// Wi-Fi provisioning progress of one scanned device on the settings page.
enum class BluetoothProvisioningStatus
{
    idle,
    connecting,
    sending,
    configured,
    failed,
};

// Whether an exchange with the device is under way, which holds back every other device's start.
[[nodiscard]] inline bool isProvisioningInFlight(BluetoothProvisioningStatus status)
{
    return status == BluetoothProvisioningStatus::connecting || status == BluetoothProvisioningStatus::sending;
}

// One scanned device; the address is its key.
struct BluetoothProvisioningDevice
{
    QString address;
    QString name; // the advertised name, or the address when that is blank
    QString rssi; // as the transport reports it
    QStringList serviceUuids;
    BluetoothProvisioningStatus status = BluetoothProvisioningStatus::idle;
    QString statusText;

    struct Changes
    {
        std::optional<QString> address{};
        std::optional<QString> name{};
        std::optional<QString> rssi{};
        std::optional<QStringList> serviceUuids{};
        std::optional<BluetoothProvisioningStatus> status{};
        std::optional<QString> statusText{};
    };

    [[nodiscard]] BluetoothProvisioningDevice copyWith(const Changes& changes) const;

    friend bool operator==(const BluetoothProvisioningDevice&, const BluetoothProvisioningDevice&) = default;
};

// The station's entry to Bluetooth LE scanning and the home of the rules that tell the system's own
// devices ("bio" names), the SN a name carries and when two scan records are one device. Making a
// service opens nothing; every service drives the one helper of the process, so a scan started by
// one page reaches the listeners of all.
class BluetoothProvisioningService
{
public:
    explicit BluetoothProvisioningService(std::unique_ptr<BleTransport> transport = createPlatformBleTransport());

    // Completes when the radio is on; fails with "读取蓝牙状态超时", "打开蓝牙超时" or "蓝牙未开启".
    QCoro::Task<> ensureBluetoothOn();
    QCoro::Task<> startScanning();
    // Does not wait for the helper.
    void stopScanning();

    // Every scan result.
    // Every scan result; onError hears a failure that ended the running scan.
    [[nodiscard]] Subscription scanAllDevices(std::function<void(const BluetoothProvisioningDevice&)> listener,
                                              std::function<void(std::exception_ptr)> onError = {});
    // The results whose name passes isTargetProvisioningDeviceName.
    [[nodiscard]] Subscription scanProvisioningDevices(std::function<void(const BluetoothProvisioningDevice&)> listener,
                                                       std::function<void(std::exception_ptr)> onError = {});

    // The longest wait for the device's answer to the Wi-Fi configuration.
    std::chrono::milliseconds provisionReplyTimeout{35000};

    // Sends the device its Wi-Fi network and server address over a provisioning lease of its
    // session and reads its answer. Every failure of the attempt becomes a result with code -1; only
    // a failing release of the lease, which is awaited on every path, reaches the caller.
    QCoro::Task<BluetoothProvisioningResult> provisionWifi(BluetoothProvisioningDevice device,
                                                           QString deviceSn,
                                                           QString password,
                                                           std::array<int, 4> serverIp,
                                                           QString ssid);

    [[nodiscard]] BleDeviceSessionManager& sessionManager() const
    {
        return *m_sessionManager;
    }

    // The trimmed name starts with "bio" in any letter case.
    [[nodiscard]] static bool isTargetProvisioningDeviceName(const QString& name);
    // The trimmed name without a leading "bio_" (any case), at most 32 characters; may be empty.
    [[nodiscard]] static QString deviceSnFromBluetoothName(const QString& name);
    // "bio:" + the lower-case SN of a "bio" name, else "" (no identity).
    [[nodiscard]] static QString targetDeviceIdentityKeyFromName(const QString& name);
    [[nodiscard]] static QString targetDeviceIdentityKey(const BluetoothProvisioningDevice& device);
    [[nodiscard]] static bool isSameTargetDeviceIdentity(const BluetoothProvisioningDevice& a,
                                                         const BluetoothProvisioningDevice& b);

private:
    [[nodiscard]] static BluetoothProvisioningDevice toProvisioningDevice(const BlePeripheral& peripheral);

    std::shared_ptr<BleTransport> m_transport;
    BleDeviceSessionManager* m_sessionManager;
};

} // namespace qv
