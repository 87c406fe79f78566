/*
 * Runs the Bluetooth scan and the Wi-Fi choice for provisioning, and publishes the results through
 * the controller's state. A refresh empties the device list, loads the Wi-Fi options, makes sure
 * Bluetooth is on, subscribes to results, starts the scan and lets a one-shot timer end it. Each
 * result is merged into the list, also outside that window. The controller can go away during any
 * wait, so the coroutines check a guarded pointer to it before they touch members again.
 */
#include "user_setting_provisioning.h"

#include "common/utils/text_encoding.h"
#include "common/widgets/toast_service.h"
#include "core/bluetooth/ble_scan_error_message.h"
#include "pages/setting/services/local_wifi_credentials_service.h"
#include "toolkit/detach.h"
#include "user_setting_controller.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace qv {

namespace {

const QString noSavedWifiMessage = QStringLiteral("未读取到 Windows 保存的 Wi-Fi，可手动输入 SSID 和密码");

} // namespace

UserSettingProvisioning::UserSettingProvisioning(UserSettingController& controller)
    : m_controller(controller)
    , m_bluetoothProvisioningService(std::make_unique<BluetoothProvisioningService>())
    , m_localWifiCredentialsService(std::make_unique<LocalWifiCredentialsService>())
{
}

UserSettingProvisioning::~UserSettingProvisioning() = default;

UserSettingState& UserSettingProvisioning::state() const
{
    return m_controller.state;
}

// Replaces and destroys the former service. The new one must not be null, since loading the
// options calls it unchecked.
void UserSettingProvisioning::setLocalWifiCredentialsService(std::unique_ptr<LocalWifiCredentialsService> service)
{
    m_localWifiCredentialsService = std::move(service);
}

void UserSettingProvisioning::onReady() {}

void UserSettingProvisioning::onClose()
{
    // Read before the timer is reset, because the reset removes one of the two signs of an open
    // scan.
    const bool wasScanning = m_bluetoothScanTimer != nullptr || state().isBluetoothScanning.get();
    m_bluetoothScanTimer.reset();
    m_bluetoothScanSubscription.cancel();
    if (wasScanning || m_isListening) {
        m_bluetoothProvisioningService->stopScanning();
    }
}

void UserSettingProvisioning::stopScanWindow()
{
    // The timer goes first, so its timeout cannot later cut short a scan started after this one.
    m_bluetoothScanTimer.reset();
    m_bluetoothProvisioningService->stopScanning();
    state().isBluetoothScanning.set(false);
}

QCoro::Task<> UserSettingProvisioning::refreshBluetoothProvisioning()
{
    if (!m_controller.canAccessSection(UserSettingSection::bluetoothProvisioning)) {
        co_return;
    }
    // The two flags cover a refresh still in its waits and a scan window already open, so a
    // repeated request is dropped without a message.
    if (state().isBluetoothRefreshing.get() || state().isBluetoothScanning.get()) {
        co_return;
    }
    // Asked without an address, so one device being provisioned is enough to refuse: emptying the
    // list below would drop its entry and status.
    if (isBluetoothProvisioningBusy()) {
        ToastService::warning(busyWarning);
        co_return;
    }
    // m_isListening stays true after the first refresh, so a later one first stops whatever scan
    // may still be running.
    if (m_bluetoothScanTimer || m_isListening) {
        stopScanWindow();
    }
    state().isBluetoothScanning.set(false);
    state().isBluetoothRefreshing.set(true);
    state().bluetoothMessage.set(QString());
    // Observers hear of the emptied list even when it was empty.
    state().bluetoothDevices.update([](std::vector<BluetoothProvisioningDevice>& devices) { devices.clear(); });

    const QPointer<UserSettingController> self(&m_controller);
    std::exception_ptr failure;
    try {
        co_await loadBluetoothWifiOptions();
        if (!self || m_controller.isClosed()) {
            co_return;
        }
        co_await m_bluetoothProvisioningService->ensureBluetoothOn();
        if (!self || m_controller.isClosed()) {
            co_return;
        }
        // Subscribes before the scan starts, so that the first results are not missed.
        listenBluetoothScanResults();
        co_await m_bluetoothProvisioningService->startScanning();
        if (!self || m_controller.isClosed()) {
            co_return;
        }
        // The flag and the timer are set only once the start has succeeded; a failed start opens
        // no scan window.
        state().isBluetoothScanning.set(true);
        m_bluetoothScanTimer = std::make_unique<QTimer>();
        m_bluetoothScanTimer->setSingleShot(true);
        QObject::connect(m_bluetoothScanTimer.get(), &QTimer::timeout, &m_controller, [this] {
            // Deleting the timer inside its own signal is not safe: leave that to the next event.
            m_bluetoothScanTimer.release()->deleteLater();
            m_bluetoothProvisioningService->stopScanning();
            state().isBluetoothScanning.set(false);
        });
        m_bluetoothScanTimer->start(scanWindow);
    } catch (...) {
        // Only stored here, so that the check for a living controller comes before the state is
        // written.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        state().bluetoothMessage.set(bluetoothScanErrorMessage(failure));
    }
    // Reached after success and failure alike, so a failed refresh can be tried again.
    state().isBluetoothRefreshing.set(false);
}

void UserSettingProvisioning::listenBluetoothScanResults()
{
    if (m_isListening) {
        return;
    }
    m_isListening = true;
    // Kept until the controller closes: late results, and those of a scan the preview station
    // started, are merged in too.
    m_bluetoothScanSubscription = m_bluetoothProvisioningService->scanProvisioningDevices(
        [this](const BluetoothProvisioningDevice& device) { upsertBluetoothDevice(device); },
        [this](std::exception_ptr error) { state().bluetoothMessage.set(bluetoothScanErrorMessage(error)); });
}

// Adds a scanned device or updates its entry, matched by address or by identity. It works on a
// copy of the list and publishes it in one update, so observers never see it half merged or
// unsorted.
void UserSettingProvisioning::upsertBluetoothDevice(BluetoothProvisioningDevice device)
{
    if (!device.statusText.trimmed().isEmpty()) {
        device.statusText = TextEncoding::repairUtf8Mojibake(device.statusText);
    }
    std::vector<BluetoothProvisioningDevice> devices = state().bluetoothDevices.get();
    const auto match = std::find_if(devices.begin(), devices.end(), [&](const BluetoothProvisioningDevice& entry) {
        return entry.address == device.address
               || BluetoothProvisioningService::isSameTargetDeviceIdentity(entry, device);
    });
    if (match == devices.end()) {
        devices.push_back(std::move(device));
    } else {
        BluetoothProvisioningDevice merged = mergeBluetoothScanDevice(*match, device);
        // A scan result never turns a device under or after provisioning back to idle.
        const bool keepStatus =
            device.status == BluetoothProvisioningStatus::idle && match->status != BluetoothProvisioningStatus::idle;
        // Example: an entry is being provisioned and a scan reports the device as idle. The entry
        // keeps its status and text and takes the other merged fields, such as the signal
        // strength.
        if (keepStatus) {
            merged.status = match->status;
            merged.statusText = match->statusText;
        }
        *match = std::move(merged);
    }
    // Stable, so devices with equal names keep their order from one result to the next. The
    // comparison is case-sensitive, which puts "Zeta" before "alpha".
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    state().bluetoothDevices.update([&](std::vector<BluetoothProvisioningDevice>& list) { list = std::move(devices); });
}

BluetoothProvisioningDevice
UserSettingProvisioning::mergeBluetoothScanDevice(const BluetoothProvisioningDevice& existing,
                                                  const BluetoothProvisioningDevice& scanned)
{
    // With equal addresses the scan result replaces the entry whole. Only one device seen under
    // two addresses is merged field by field.
    if (!BluetoothProvisioningService::isSameTargetDeviceIdentity(existing, scanned)
        || existing.address == scanned.address) {
        return scanned;
    }
    // The same device under another address: the first address stays the key.
    BluetoothProvisioningDevice merged = existing;
    if (!scanned.name.trimmed().isEmpty()) {
        merged.name = scanned.name;
    }
    merged.rssi = scanned.rssi;
    if (!scanned.serviceUuids.isEmpty()) {
        merged.serviceUuids = scanned.serviceUuids;
    }
    return merged;
}

// With an address, that device is left out, so the question becomes whether another one is being
// provisioned.
bool UserSettingProvisioning::isBluetoothProvisioningBusy(const std::optional<QString>& address) const
{
    const auto& devices = state().bluetoothDevices.get();
    return std::any_of(devices.begin(), devices.end(), [&](const BluetoothProvisioningDevice& device) {
        return isProvisioningInFlight(device.status) && (!address || device.address != *address);
    });
}

QCoro::Task<> UserSettingProvisioning::loadBluetoothWifiOptions()
{
    const QPointer<UserSettingController> self(&m_controller);
    // Both reads run at once; the selection waits for both.
    QCoro::Task<std::optional<QString>> connectedRead = m_localWifiCredentialsService->loadCurrentConnectedSsid();
    std::vector<LocalWifiCredential> options;
    bool savedUnreadable = false;
    // A failure here leaves the options empty and the load goes on. A failure of the connected
    // read is not caught in this method and reaches the caller.
    try {
        QCoro::Task<std::vector<LocalWifiCredential>> savedRead =
            m_localWifiCredentialsService->loadSavedWifiCredentials();
        options = co_await std::move(savedRead);
    } catch (const std::exception&) {
        savedUnreadable = true;
    }
    const std::optional<QString> connected = co_await std::move(connectedRead);
    if (!self) {
        co_return;
    }
    if (savedUnreadable) {
        state().bluetoothMessage.set(noSavedWifiMessage);
    }
    state().bluetoothWifiOptions.set(options);

    // The connected network wins. With "Home" and "Lab" saved and "Lab" connected, "Lab" is
    // selected; a connected network that is not saved goes into the manual fields. With no
    // connection, a selection that is still valid stays, and otherwise "Home", the first option,
    // is taken.
    if (const auto saved = findBluetoothWifiOption(options, connected)) {
        state().selectedBluetoothWifi.set(saved);
    } else if (connected && !connected->isEmpty()) {
        selectBluetoothManualWifi(connected);
    } else if (options.empty()) {
        state().bluetoothMessage.set(noSavedWifiMessage);
        selectBluetoothManualWifi();
    } else if (!isBluetoothWifiSelectionValid(state().selectedBluetoothWifi.get(), options)) {
        state().selectedBluetoothWifi.set(options.front());
    }
}

void UserSettingProvisioning::selectBluetoothWifi(std::optional<LocalWifiCredential> option)
{
    // No option means manual entry.
    state().selectedBluetoothWifi.set(option.value_or(LocalWifiCredential::manual()));
}

void UserSettingProvisioning::selectBluetoothManualWifi(std::optional<QString> ssid)
{
    // The password is cleared only when the SSID changes, so one typed for the same network
    // survives a refresh.
    if (ssid && *ssid != bluetoothManualSsidController.get()) {
        bluetoothManualSsidController.set(*ssid);
        bluetoothManualPasswordController.set(QString());
    }
    state().selectedBluetoothWifi.set(LocalWifiCredential::manual());
}

bool UserSettingProvisioning::isBluetoothWifiSelectionValid(const std::optional<LocalWifiCredential>& option,
                                                            const std::vector<LocalWifiCredential>& options)
{
    if (!option) {
        return false;
    }
    // Manual entry does not depend on the saved networks, so it stays valid whatever the list
    // holds.
    if (option->isManual) {
        return true;
    }
    return std::any_of(options.begin(), options.end(), [&](const auto& entry) { return entry.ssid == option->ssid; });
}

std::optional<LocalWifiCredential>
UserSettingProvisioning::findBluetoothWifiOption(const std::vector<LocalWifiCredential>& options,
                                                 const std::optional<QString>& ssid)
{
    // An empty SSID counts as no network and matches nothing.
    if (!ssid || ssid->isEmpty()) {
        return std::nullopt;
    }
    const auto it =
        std::find_if(options.begin(), options.end(), [&](const auto& entry) { return entry.ssid == *ssid; });
    if (it == options.end()) {
        return std::nullopt;
    }
    return *it;
}

// What to display: a selection that is no longer among the options reads as manual. The stored
// selection is not changed.
LocalWifiCredential UserSettingProvisioning::shownBluetoothWifi() const
{
    const auto& selected = state().selectedBluetoothWifi.get();
    if (!selected || selected->isManual) {
        return LocalWifiCredential::manual();
    }
    return findBluetoothWifiOption(state().bluetoothWifiOptions.get(), selected->ssid)
        .value_or(LocalWifiCredential::manual());
}

// The choice to act on. Unlike shownBluetoothWifi it can show a warning, and it returns nothing
// when there is no usable network.
std::optional<LocalWifiCredential> UserSettingProvisioning::selectedBluetoothWifiOption() const
{
    const auto& selected = state().selectedBluetoothWifi.get();
    if (!selected) {
        return std::nullopt;
    }
    if (!selected->isManual) {
        return selected;
    }
    const QString typed = bluetoothManualSsidController.get();
    // Trimming serves only this test, which rejects an SSID of spaces alone. The SSID is passed on
    // as typed, because spaces are part of a network's name.
    if (typed.trimmed().isEmpty()) {
        ToastService::warning(QStringLiteral("请输入 Wi-Fi SSID"));
        return std::nullopt;
    }
    return LocalWifiCredential{typed, true};
}

} // namespace qv
