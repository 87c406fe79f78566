/*
 * Tests the provisioning service at two levels: its static name functions on plain strings, and
 * its scans and Wi-Fi attempts against a simulated Bluetooth helper. The helper gets its radio
 * state and peripherals as JSON before the service is used, and a test can change a peripheral
 * once it runs. An attempt writes the configuration frame, waits for the device's status and ends
 * in a result object, after which the address must be free for another owner. Scan results arrive
 * through callbacks, so those tests poll until the expected state is there.
 */
#include "app/core/bluetooth/ble_helper_fixture.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_protocol_types.h"
#include "core/protocol/frame_codec.h"
#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Service = BluetoothProvisioningService;

TEST(BluetoothProvisioningNames, TellBioDevicesTheirSnAndIdentity)
{
    struct Case
    {
        const char* name;
        QString bluetoothName;
        bool isTarget;
        QString sn;
        QString identity;
    };

    // Eight characters over the limit of 32 for an SN, so the cut is visible in both the SN and
    // the identity.
    const QString forty = QStringLiteral("ABCDEFGHIJ0123456789abcdefghij0123456789");
    // Names are trimmed and the prefix is compared without regard to case. The SN is what follows
    // "bio_", or the whole name when that prefix is absent, so "bio123" stays whole. The identity
    // is "bio:" and the SN in lower case: " bio_ABC123 " gives the SN "ABC123" and the identity
    // "bio:abc123". With nothing left for an SN, the identity is empty even though the name still
    // counts as a target.
    const std::vector<Case> cases = {
        {"dash form", QStringLiteral("BIO-7"), true, QStringLiteral("BIO-7"), QStringLiteral("bio:bio-7")},
        {"underscore with blanks",
         QStringLiteral("  bio_123 "),
         true,
         QStringLiteral("123"),
         QStringLiteral("bio:123")},
        {"word starting with bio",
         QStringLiteral("Biosensor"),
         true,
         QStringLiteral("Biosensor"),
         QStringLiteral("bio:biosensor")},
        {"bio later in the name", QStringLiteral("my bio"), false, QStringLiteral("my bio"), QString()},
        {"no underscore keeps the prefix",
         QStringLiteral("bio123"),
         true,
         QStringLiteral("bio123"),
         QStringLiteral("bio:bio123")},
        {"upper case SN", QStringLiteral(" bio_ABC123 "), true, QStringLiteral("ABC123"), QStringLiteral("bio:abc123")},
        {"mixed case prefix",
         QStringLiteral("BIO_Abc123"),
         true,
         QStringLiteral("Abc123"),
         QStringLiteral("bio:abc123")},
        {"forty characters cut to 32",
         QStringLiteral("bio_") + forty,
         true,
         forty.left(32),
         QStringLiteral("bio:") + forty.left(32).toLower()},
        {"prefix alone", QStringLiteral("bio_"), true, QString(), QString()},
        {"prefix alone with blanks", QStringLiteral("  bio_  "), true, QString(), QString()},
        {"blank", QStringLiteral("   "), false, QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Service::isTargetProvisioningDeviceName(c.bluetoothName), c.isTarget);
        EXPECT_EQ(Service::deviceSnFromBluetoothName(c.bluetoothName), c.sn);
        EXPECT_EQ(Service::targetDeviceIdentityKeyFromName(c.bluetoothName), c.identity);
    }
}

TEST(BluetoothProvisioningNames, SameIdentityNeedsAKey)
{
    const auto device = [](const char* address, const char* name) {
        return BluetoothProvisioningDevice{.address = QString::fromLatin1(address), .name = QString::fromLatin1(name)};
    };
    // The addresses differ, but both names lead to "bio:abc123", so they count as one device.
    EXPECT_TRUE(Service::isSameTargetDeviceIdentity(device("A1", " bio_ABC123 "), device("B2", "BIO_abc123")));
    EXPECT_FALSE(Service::isSameTargetDeviceIdentity(device("A1", "bio_ABC123"), device("B2", "bio_ABC124")));
    // Devices without "bio" names, or "bio_" alone, are matched by address only.
    EXPECT_FALSE(Service::isSameTargetDeviceIdentity(device("A1", "Watch"), device("B2", "Watch")));
    // Both keys are empty and therefore equal as strings; an empty key must not count as a match,
    // or unrelated devices would be merged into one.
    EXPECT_FALSE(Service::isSameTargetDeviceIdentity(device("A1", "bio_"), device("B2", "bio_")));
}

TEST(BluetoothProvisioningService, ServicesShareOneScanAndFilterByStream)
{
    const ScopedBleHelper helper(
        Json{{"radio", "on"},
             {"scanIntervalMs", 50},
             {"peripherals",
              Json::array({peripheral("C0:FF:EE:00:00:01", "QV30000001"),
                           Json{{"address", "C0:FF:EE:00:00:02"}, {"name", "   "}, {"sn", "QV30000002"}},
                           Json{{"address", "C0:FF:EE:00:00:03"}, {"name", "Watch"}, {"sn", "QV30000003"}}})}});
    BluetoothProvisioningService settings;
    BluetoothProvisioningService preview;
    // Keyed by address, so a device reported more than once still counts once in the wait for
    // three.
    std::map<QString, BluetoothProvisioningDevice> all;
    std::set<QString> provisioning;
    // Both subscriptions exist before the scan starts, so neither can miss the first reports.
    const Subscription allResults =
        preview.scanAllDevices([&](const BluetoothProvisioningDevice& device) { all[device.address] = device; });
    const Subscription provisioningResults = settings.scanProvisioningDevices(
        [&](const BluetoothProvisioningDevice& device) { provisioning.insert(device.address); });

    await(preview.ensureBluetoothOn());
    await(preview.startScanning()); // the other service hears this scan too
    ASSERT_TRUE(waitUntil([&] { return all.size() == 3; }));
    // Stops the scan that the other service started, which works because the two share it.
    settings.stopScanning();

    const auto& blank = all.at(QStringLiteral("C0:FF:EE:00:00:02"));
    // A name of blanks only is replaced by the address, so the entry still has something to show.
    EXPECT_EQ(blank.name, QStringLiteral("C0:FF:EE:00:00:02"));
    EXPECT_EQ(blank.status, BluetoothProvisioningStatus::idle);
    EXPECT_EQ(blank.statusText, QString());
    EXPECT_EQ(all.at(QStringLiteral("C0:FF:EE:00:00:01")).serviceUuids,
              QStringList{BleUuidSet::previewStationSet().service});
    // The unfiltered stream has delivered all three devices by now, so the two missing here were
    // left out by the filter and not merely late.
    EXPECT_EQ(provisioning, std::set<QString>{QStringLiteral("C0:FF:EE:00:00:01")});
    // Stopping takes effect later, hence the wait; the helper of this test goes away at the end of
    // the scope.
    ASSERT_TRUE(waitUntil([] { return !BleHelperRuntime::instance().isScanning; }));
}

TEST(BluetoothProvisioningService, RadioThatStaysOffIsReported)
{
    // This radio setting lets the request to switch on run but never succeed.
    const ScopedBleHelper helper(Json{{"radio", "stuckOff"}, {"peripherals", Json::array()}});
    BluetoothProvisioningService service;
    try {
        await(service.ensureBluetoothOn());
        // Reached only if the await returns normally, which would mean that the radio was reported
        // as on.
        FAIL() << "the radio stays off";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("蓝牙未开启"));
    }
}

// A provisioning peripheral on the default service; the lease is gone once another owner may open
// the address with other characteristics.
class ProvisionWifiTest : public ::testing::Test
{
protected:
    static constexpr char address[] = "C0:FF:EE:00:00:42";

    ProvisionWifiTest()
        : m_helper(Json{
            {"radio", "on"},
            {"peripherals",
             Json::array({Json{
                 {"address", address}, {"sn", "QV2401000142"}, {"gatt", "default"}, {"name", "bio_QV2401000142"}}})}})
    {
        // Short, so that the test with a silent device does not sit through a long wait.
        m_service.provisionReplyTimeout = std::chrono::milliseconds(400);
        m_device.address = QString::fromLatin1(address);
        m_device.name = QStringLiteral("bio_QV2401000142");
    }

    // The helper takes settings once it is running.
    void setDevice(Json settings)
    {
        // Also gets the helper running, which has to happen before sim.set can reach it.
        await(m_service.ensureBluetoothOn());
        // Tells the simulator which peripheral the settings are for; the parameter is a copy, so
        // the caller's case stays unchanged.
        settings["address"] = address;
        ScopedBleHelper::sim("sim.set", settings);
    }

    QCoro::Task<BluetoothProvisioningResult> provision()
    {
        const std::array<int, 4> ip{192, 168, 1, 20};
        return m_service.provisionWifi(
            m_device, QStringLiteral("QV2401000142"), QStringLiteral("ward5g_secure"), ip, QStringLiteral("ward"));
    }

    // Probes the lease by trying to take it: as long as provisioning holds the address, acquiring
    // it for another owner with another UUID set throws StateError.
    static bool isReleased()
    {
        try {
            BleProtocolLease other = BleDeviceSessionManager::instance().acquire(
                QString::fromLatin1(address), BleSessionOwner::preview, BleUuidSet::previewStationSet());
            // The probe has to give its own lease back, or it would block the next attempt on this
            // address.
            await(other.release());
            return true;
        } catch (const StateError&) {
            return false;
        }
    }

    ScopedBleHelper m_helper;
    BluetoothProvisioningService m_service;
    BluetoothProvisioningDevice m_device;
};

TEST_F(ProvisionWifiTest, ASilentDeviceFailsTheAttemptAndTheLeaseGoes)
{
    // 0x42 is the type of the configuration frame, so the device receives it and never answers,
    // and the attempt runs into the 400 ms limit.
    setDevice(Json{{"ignoreTypes", Json::array({0x42})}});
    const BluetoothProvisioningResult result = await(provision());
    // No status byte came, so the code is -1 and the message carries the cause, from which
    // displayMessage() makes the advice below.
    EXPECT_EQ(result.statusCode, -1);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_EQ(result.displayMessage(),
              QStringLiteral("蓝牙连接超时，请确认设备已进入配网模式、靠近设备并检查电量后重试"));
    EXPECT_TRUE(isReleased());
}

TEST_F(ProvisionWifiTest, TheDevicesStatusByteBecomesTheResult)
{
    struct Case
    {
        const char* name;
        Json settings;
        int code;
        const char* text;
    };

    // The first two cases cover both lengths of answer, the status behind a 32-byte SN and the
    // status alone. In the last two the simulated device compares the key it receives with
    // wifiKey: an equal one yields 0, a different one yields 3.
    const std::vector<Case> cases = {
        {"33-byte success", Json{{"commandReplyCode", 0}}, 0, "已配置（状态码：0x00）"},
        {"one-byte refusal", Json{{"replyForm", "code"}, {"commandReplyCode", 3}}, 3, "密码非法（状态码：0x03）"},
        {"key the device expects",
         Json{{"replyForm", "sn"}, {"wifiKey", "ward5g_secure"}},
         0,
         "已配置（状态码：0x00）"},
        {"another key", Json{{"wifiKey", "other_key"}}, 3, "密码非法（状态码：0x03）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDevice(c.settings);
        const BluetoothProvisioningResult result = await(provision());
        EXPECT_EQ(result.statusCode, c.code);
        EXPECT_EQ(result.displayMessage(), QString::fromUtf8(c.text));
        // Checked in each round, after refusals as well as successes, since the next case needs
        // the same address again.
        EXPECT_TRUE(isReleased());
    }
    // The record of writes keeps the frame's type but not the key it carried.
    const Json writes = ScopedBleHelper::writes();
    // A record that still held the key would contain these hex digits in one run.
    const std::string keyHex = QByteArray("ward5g_secure").toHex().toStdString();
    bool sawConfig = false;
    for (const Json& write : writes) {
        const std::string hex = write.value("hex", std::string());
        EXPECT_EQ(hex.find(keyHex), std::string::npos);
        // 272 hex digits are 136 bytes, the full length of a configuration frame.
        sawConfig = sawConfig || hex.size() == 272;
    }
    // Without this, an empty record of writes would pass the search for the key above.
    EXPECT_TRUE(sawConfig);
}

} // namespace
} // namespace qv::test
