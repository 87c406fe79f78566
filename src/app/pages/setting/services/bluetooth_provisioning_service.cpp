/*
 * Scans for Bluetooth LE devices and gives a chosen one its Wi-Fi network and server address. Scan
 * results come from the transport's stream, are converted to provisioning devices and, for one of
 * the two subscriptions, filtered by name first; starting and stopping the scan are separate
 * calls. The exchange with a device runs in a fixed order: radio on, session lease, request and
 * reply, release. The static functions at the end keep no state: they decide which names are
 * targets and reduce a name to a key by which two scan records can be matched.
 */
#include "bluetooth_provisioning_service.h"

#include "common/utils/text_encoding.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_errors.h"
#include "pages/setting/models/bluetooth_provisioning_protocol.h"
#include "toolkit/detach.h"

#include <algorithm>

namespace qv {

namespace {

const QString bioPrefix = QStringLiteral("bio");
// Both prefixes are lower-case because they are compared with lower-cased names.
const QString bioSnPrefix = QStringLiteral("bio_");
constexpr qsizetype maxSerialLength = 32;

} // namespace

// A field left unset in the changes keeps its present value. An empty string that is set does
// replace the old one, so a status text can be cleared this way.
BluetoothProvisioningDevice BluetoothProvisioningDevice::copyWith(const Changes& changes) const
{
    BluetoothProvisioningDevice copy = *this;
    copy.address = changes.address.value_or(address);
    copy.name = changes.name.value_or(name);
    copy.rssi = changes.rssi.value_or(rssi);
    copy.serviceUuids = changes.serviceUuids.value_or(serviceUuids);
    copy.status = changes.status.value_or(status);
    copy.statusText = changes.statusText.value_or(statusText);
    return copy;
}

BluetoothProvisioningService::BluetoothProvisioningService(std::unique_ptr<BleTransport> transport)
    : m_transport(std::move(transport))
    , m_sessionManager(&BleDeviceSessionManager::instance())
{
}

QCoro::Task<> BluetoothProvisioningService::ensureBluetoothOn()
{
    // The coroutine holds its own reference, so the transport stays alive across the wait even if
    // the service is destroyed meanwhile.
    const auto transport = m_transport;
    co_await transport->ensureReady();
}

QCoro::Task<BluetoothProvisioningResult> BluetoothProvisioningService::provisionWifi(
    BluetoothProvisioningDevice device, QString deviceSn, QString password, std::array<int, 4> serverIp, QString ssid)
{
    // Declared outside the try block so that the release after the handlers can reach it. It stays
    // empty when the radio check or the acquire fails, and then there is nothing to release.
    std::optional<BleProtocolLease> lease;
    BluetoothProvisioningResult result;
    try {
        co_await ensureBluetoothOn();
        lease = m_sessionManager->acquire(device.address, BleSessionOwner::provisioning, BleUuidSet::defaultSet());
        std::vector<std::uint8_t> frame =
            BluetoothProvisioningProtocol::buildWifiConfigFrame(deviceSn, password, serverIp, ssid);
        QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
        // The frame carries the Wi-Fi key: no copy of it outlives the send.
        std::fill(frame.begin(), frame.end(), 0);
        password.fill(QLatin1Char('\0'));
        const auto isReply = [](const PacketModel& packet) {
            return packet.type == BluetoothProvisioningProtocol::replyType;
        };
        const std::shared_ptr<BleProtocolService> service = lease->service();
        // Packets of another type do not pass isReply and so are not taken for the answer. The
        // wait is limited by provisionReplyTimeout, 35 seconds unless it was changed.
        const BleProtocolPacket reply = co_await service->requestPacket(bytes, isReply, provisionReplyTimeout);
        bytes.fill('\0');
        // The code in the reply is passed on with its text, so the arrival of a reply does not by
        // itself mean that the device accepted the configuration.
        const int code = BluetoothProvisioningProtocol::statusCodeOf(reply.packet.payload);
        result = {code, BluetoothProvisioningProtocol::statusText(code)};
    } catch (const BleTimeoutError& timeout) {
        const QString text = TextEncoding::repairUtf8Mojibake(timeout.text()).trimmed();
        result = {-1, text.isEmpty() ? QStringLiteral("蓝牙配网超时") : text};
    } catch (const std::exception& failure) {
        const QString text = TextEncoding::cleanErrorText(failure);
        result = {-1, text.isEmpty() ? QStringLiteral("蓝牙配网失败") : text};
    }
    // C++ does not allow co_await inside a catch handler, so the release is awaited here, once for
    // success and failure alike.
    if (lease) {
        co_await lease->release();
    }
    co_return result;
}

QCoro::Task<> BluetoothProvisioningService::startScanning()
{
    const auto transport = m_transport;
    co_await transport->initialize();
    co_await transport->startScanning();
}

void BluetoothProvisioningService::stopScanning()
{
    // A stop that fails leaves nothing to undo: the next scan starts the helper's scan afresh.
    const auto transport = m_transport;
    // The transport is handed over as a parameter because parameters are kept in the coroutine's
    // frame. A captured pointer would live in the lambda object, which is gone once this statement
    // ends.
    detach([](std::shared_ptr<BleTransport> held) -> QCoro::Task<> {
        co_await ignoreFailure(held->stopScanning());
    }(transport));
}

Subscription
BluetoothProvisioningService::scanAllDevices(std::function<void(const BluetoothProvisioningDevice&)> listener,
                                             std::function<void(std::exception_ptr)> onError)
{
    return m_transport->scanStream([listener = std::move(listener)](
                                       const BlePeripheral& peripheral) { listener(toProvisioningDevice(peripheral)); },
                                   std::move(onError));
}

Subscription
BluetoothProvisioningService::scanProvisioningDevices(std::function<void(const BluetoothProvisioningDevice&)> listener,
                                                      std::function<void(std::exception_ptr)> onError)
{
    return m_transport->scanStream(
        [listener = std::move(listener)](const BlePeripheral& peripheral) {
            // The test uses the advertised name, before the conversion puts the address in place
            // of a blank one.
            if (isTargetProvisioningDeviceName(peripheral.name)) {
                listener(toProvisioningDevice(peripheral));
            }
        },
        std::move(onError));
}

bool BluetoothProvisioningService::isTargetProvisioningDeviceName(const QString& name)
{
    return name.trimmed().toLower().startsWith(bioPrefix);
}

QString BluetoothProvisioningService::deviceSnFromBluetoothName(const QString& name)
{
    QString sn = name.trimmed();
    // Only the comparison is lower-cased; the SN is cut from the original text and keeps its
    // letter case. "BIO_Ab12" gives "Ab12", while "bioAb12" has no underscore and stays whole.
    if (sn.toLower().startsWith(bioSnPrefix)) {
        sn = sn.mid(bioSnPrefix.size());
    }
    return sn.left(maxSerialLength);
}

QString BluetoothProvisioningService::targetDeviceIdentityKeyFromName(const QString& name)
{
    if (!isTargetProvisioningDeviceName(name)) {
        return {};
    }
    // Lower-casing makes the key independent of how the name is written: "Bio_AB12" and "bio_ab12"
    // both give "bio:ab12". A bare "bio_" leaves no SN and so gets no key.
    const QString sn = deviceSnFromBluetoothName(name).trimmed().toLower();
    return sn.isEmpty() ? QString() : QStringLiteral("bio:") + sn;
}

QString BluetoothProvisioningService::targetDeviceIdentityKey(const BluetoothProvisioningDevice& device)
{
    return targetDeviceIdentityKeyFromName(device.name);
}

bool BluetoothProvisioningService::isSameTargetDeviceIdentity(const BluetoothProvisioningDevice& a,
                                                              const BluetoothProvisioningDevice& b)
{
    const QString key = targetDeviceIdentityKey(a);
    // Two devices without an identity both have the key "", so without the empty check they would
    // count as the same device.
    return !key.isEmpty() && key == targetDeviceIdentityKey(b);
}

BluetoothProvisioningDevice BluetoothProvisioningService::toProvisioningDevice(const BlePeripheral& peripheral)
{
    BluetoothProvisioningDevice device;
    device.address = peripheral.address;
    device.name = peripheral.name.trimmed().isEmpty() ? peripheral.address : peripheral.name;
    device.rssi = peripheral.rssi;
    device.serviceUuids = peripheral.serviceUuids;
    return device;
}

} // namespace qv
