/*
 * Checks how scan reports become an ordered device list, a smoothed signal, a status line and card
 * models, and how whole scans run. The first tests hand reports to a controller marked as
 * scanning, so the results can be read straight away. The later ones call refreshDevices against a
 * simulated helper, record status lines and toasts through callbacks, and follow a scan through
 * extension, failure, cancel and restart. Two of them also count the storage writes that
 * remembering the scanned devices causes. Previewable devices are queued for reading when a scan
 * ends, not while it runs, and several tests rely on that.
 */
#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/org/org_records.h"
#include "core/bluetooth/ble_errors.h"
#include "global/global.h"
#include "pages/bluetooth_preview/bluetooth_preview_controller.h"
#include "pages/bluetooth_preview/known_preview_identities.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/detach.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

using Device = BluetoothProvisioningDevice;

// The signal stays text, as in a real report, because parsing it is part of what the tests cover.
Device scanned(const char* address, const char* name, const char* rssi = "-60", QStringList uuids = {})
{
    return Device{.address = QString::fromLatin1(address),
                  .name = QString::fromUtf8(name),
                  .rssi = QString::fromLatin1(rssi),
                  .serviceUuids = std::move(uuids)};
}

DeviceInfoMqtt infoFor(const QString& sn)
{
    DeviceInfoMqtt info;
    info.deviceSn = sn;
    return info;
}

// A controller whose scan reports are fed by hand; with isScanning set, reports queue nothing.
struct HandFedController
{
    HandFedController()
    {
        controller.state().isScanning.set(true);
    }

    // Joining address and name lets one comparison check the order, the merging and the chosen
    // name together.
    QStringList names() const
    {
        QStringList result;
        for (const auto& device : controller.state().devices.get()) {
            result.append(device.address + QLatin1Char('=') + device.name);
        }
        return result;
    }

    BluetoothPreviewController controller{BluetoothPreviewEntryMode::authenticated};
};

TEST(BluetoothPreviewDiscovery, SmoothsTheSignalOverThreeSamples)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> samples;
        int smoothed;
    };

    // The window holds the last three numbers. After the fourth sample it is -70, -65, -90, whose
    // middle is -70; with -60 still in it the mean of -70 and -65 would give -68. In the last case
    // -50 and the trimmed -52 remain, which gives -51.
    const std::vector<Case> cases = {
        {"odd count takes the middle", {"-60", "-70", "-65"}, -65},
        {"even count rounds the mean away from zero", {"-61", "-62"}, -62},
        {"a fourth drops the first", {"-60", "-70", "-65", "-90"}, -70},
        {"text that is no number is ignored", {"-50", "n/a", " -52 ", ""}, -51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedController fed;
        for (const char* rssi : c.samples) {
            fed.controller.handleScannedDevice(scanned("AA:01", "Watch", rssi));
        }
        EXPECT_EQ(fed.controller.state().smoothedRssi.get().at(QStringLiteral("AA:01")), c.smoothed);
    }
    // The means are -1.5 and 1.5. Testing both signs rules out plain rounding down, which would
    // give 1 for the second, and plain rounding up, which would give -1 for the first.
    EXPECT_EQ(BluetoothPreviewController::medianRssi({-1, -2}), -2);
    EXPECT_EQ(BluetoothPreviewController::medianRssi({1, 2}), 2);
}

TEST(BluetoothPreviewDiscovery, MergesReportsOfOneDeviceAndOrdersTheList)
{
    struct Case
    {
        const char* name;
        std::vector<Device> reports;
        QStringList list; // address=name, in list order
    };

    // A name counts as unreadable when it is empty or repeats the address in either letter case.
    // The bio prefix and the SN also ignore case, so bio_QV1 and BIO_qv1 are one device. Sorting
    // does not: B comes before b. Being previewable outranks the name, so BIO_QV1 goes ahead of
    // Alpha.
    const std::vector<Case> cases = {
        {"an unreadable name never replaces a readable one",
         {scanned("AA:01", "Watch"), scanned("AA:01", ""), scanned("AA:01", "aa:01")},
         {QStringLiteral("AA:01=Watch")}},
        {"a readable name replaces an unreadable one",
         {scanned("AA:01", "AA:01"), scanned("AA:01", "Watch")},
         {QStringLiteral("AA:01=Watch")}},
        {"a nameless address later named bio moves ahead",
         {scanned("CC:03", "Alpha"), scanned("AA:01", "AA:01"), scanned("AA:01", "BIO_QV1")},
         {QStringLiteral("AA:01=BIO_QV1"), QStringLiteral("CC:03=Alpha")}},
        {"a previewable record is not replaced by a non-previewable one",
         {scanned("AA:01", "bio_QV1"), scanned("AA:01", "Other")},
         {QStringLiteral("AA:01=bio_QV1")}},
        {"one SN on two addresses stays one entry with the newest address",
         {scanned("AA:01", "bio_QV1"), scanned("BB:02", "BIO_qv1"), scanned("ZZ:09", "Zed")},
         {QStringLiteral("BB:02=BIO_qv1"), QStringLiteral("ZZ:09=Zed")}},
        {"names order by code unit, previewable first",
         {scanned("AA:01", "b"), scanned("AA:02", "B"), scanned("AA:03", "bio_2"), scanned("AA:04", "BIO_1")},
         {QStringLiteral("AA:04=BIO_1"),
          QStringLiteral("AA:03=bio_2"),
          QStringLiteral("AA:02=B"),
          QStringLiteral("AA:01=b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedController fed;
        // Reports go in one at a time in the given order, which matters: the cases depend on which
        // name or address came first.
        for (const auto& report : c.reports) {
            fed.controller.handleScannedDevice(report);
        }
        EXPECT_EQ(fed.names(), c.list);
    }
}

TEST(BluetoothPreviewDiscovery, StatusLineFollowsTheCounts)
{
    struct Card
    {
        const char* address;
        const char* name;
        bool hasInfo = false;
        const char* status = "";
    };

    struct Case
    {
        const char* name;
        std::vector<Card> cards;
        QString line;
    };

    // A previewable device with information counts as available; the others count as reading or
    // failed by their status text, which is trimmed first. A missing text or a plain "not
    // connected" counts as reading. While one is still reading, failures are left out of the line.
    // A single failure is quoted in its own words, several are summed up.
    const std::vector<Case> cases = {
        {"nothing", {}, QStringLiteral("未发现蓝牙设备")},
        {"no bio device", {{"AA:01", "Watch"}}, QStringLiteral("已发现 1 个蓝牙设备，未发现 bio 预览设备")},
        {"all reading",
         {{"AA:01", "bio_1", false, "状态同步中"}, {"AA:02", "bio_2", false, "蓝牙未连接"}},
         QStringLiteral("已发现 2 个蓝牙设备，其中 2 个可预览，正在读取设备信息")},
        {"the only one failed",
         {{"AA:01", "Watch"}, {"AA:02", "bio_2", false, " 状态同步失败 "}},
         QStringLiteral("已发现 2 个蓝牙设备，状态同步失败")},
        {"all failed",
         {{"AA:01", "bio_1", false, "状态同步失败"}, {"AA:02", "bio_2", false, "连接超时"}},
         QStringLiteral("已发现 2 个蓝牙设备，其中 2 个可预览，连接或读取失败")},
        {"some still reading",
         {{"AA:01", "bio_1", true}, {"AA:02", "bio_2", false, "连接中断"}, {"AA:03", "bio_3"}},
         QStringLiteral("已发现 3 个蓝牙设备，其中 1 个可用，1 个正在读取")},
        {"all available", {{"AA:01", "bio_1", true}}, QStringLiteral("已发现 1 个蓝牙设备，其中 1 个可用")},
        {"one failure beside the available",
         {{"AA:01", "bio_1", true}, {"AA:02", "bio_2", false, "连接超时"}},
         QStringLiteral("已发现 2 个蓝牙设备，其中 1 个可用，连接超时")},
        {"several failures beside the available",
         {{"AA:01", "bio_1", true}, {"AA:02", "bio_2", false, "连接超时"}, {"AA:03", "bio_3", false, "状态同步失败"}},
         QStringLiteral("已发现 3 个蓝牙设备，其中 1 个可用，2 个连接或读取失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedController fed;
        auto& controller = fed.controller;
        // All devices are listed before any information or status is set, so each case starts from
        // a complete list.
        for (const auto& card : c.cards) {
            controller.handleScannedDevice(scanned(card.address, card.name));
        }
        for (const auto& card : c.cards) {
            const QString address = QString::fromLatin1(card.address);
            if (card.hasInfo) {
                controller.applyDeviceInfo(address, infoFor(QStringLiteral("QV1")), {.publishGlobal = false});
            }
            controller.setDeviceStatus(address, QString::fromUtf8(card.status));
        }
        // The line is worked out from the list, the information and the status texts, so this call
        // has to follow all three.
        controller.updateScanAvailabilityStatus();
        EXPECT_EQ(controller.state().statusText.get(), c.line);
    }
}

TEST(BluetoothPreviewDiscovery, CardModelShowsOnlyValidVitals)
{
    HandFedController fed;
    auto& controller = fed.controller;
    const Device device = scanned("AA:01", "bio_QV24020001");
    controller.handleScannedDevice(device);

    // Without information the number is the part of the name after the bio prefix, and the address
    // serves as remark. Missing motion shows as 0, while a missing heart rate stays empty.
    DeviceModel empty = controller.buildDeviceModel(device);
    EXPECT_EQ(empty.deviceNumber, QStringLiteral("QV24020001"));
    EXPECT_EQ(empty.remark, QStringLiteral("AA:01"));
    EXPECT_FALSE(empty.alive);
    EXPECT_EQ(empty.hr, std::nullopt);
    EXPECT_EQ(empty.motion, 0);
    EXPECT_FALSE(empty.hasBedStatus);

    // The SN from the information takes over from the one in the name, with its surrounding spaces
    // removed.
    controller.applyDeviceInfo(
        QStringLiteral("AA:01"), infoFor(QStringLiteral(" QV-FROM-INFO ")), {.publishGlobal = false});
    BluetoothCardVitals vitals;
    vitals.hr = 1;
    vitals.resp = 18;
    // 0 is a valid bed state, so hasBedStatus is needed to tell it from no state at all.
    vitals.onbed = 0;
    vitals.hasBedStatus = true;
    vitals.bedStatusTimestamp = 1700000000;
    const DeviceModel model = controller.buildDeviceModel(device, vitals);
    EXPECT_EQ(model.deviceNumber, QStringLiteral("QV-FROM-INFO"));
    EXPECT_TRUE(model.alive);
    EXPECT_TRUE(model.lastTickTime.has_value());
    EXPECT_EQ(model.hr, std::nullopt); // 1 means no reading
    EXPECT_EQ(model.resp, 18);
    EXPECT_EQ(model.onbed, 0);
    EXPECT_EQ(model.bedStatusTimestamp, 1700000000);
    EXPECT_FALSE(controller.state().isDeviceListVisible.get());
}

// --- scans against the simulated helper ---

Json discoveryBioPeripheral(const char* address, const char* sn, Json extra = Json::object())
{
    Json entry = Json{{"address", address}, {"sn", sn}, {"name", std::string("bio_") + sn}, {"gatt", "previewStation"}};
    // Keys in extra win over the defaults, as with the signal series further down.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        entry[it.key()] = it.value();
    }
    return entry;
}

// At 30 ms between reports a device is heard several times within a 300 ms scan, so the
// weak-signal extension does not set in.
Json scenario(Json peripherals, int scanIntervalMs = 30)
{
    return Json{{"radio", "on"}, {"scanIntervalMs", scanIntervalMs}, {"peripherals", std::move(peripherals)}};
}

// A controller with short scan waits that records every status line.
struct ScanningController
{
    // The page is not made visible here, so scans queue devices but no card sessions start.
    ScanningController()
    {
        Global::clearLatestDeviceStates(); // cached information would count as read at once
        controller.durations.scan = 300ms;
        controller.durations.scanExtension = 200ms;
        // Both callbacks capture this, so the object must stay where it was built and must not be
        // copied or moved.
        controller.setErrorToast([this](const QString& text) { toasts.append(text); });
        listening = controller.state().statusText.listen([this](const QString& text) { lines.append(text); });
    }

    BluetoothPreviewController controller{BluetoothPreviewEntryMode::authenticated};
    QStringList lines;
    QStringList toasts;
    // Declared last and therefore destroyed first, so the listener ends before the list of lines
    // it appends to.
    Subscription listening;
};

TEST(BluetoothPreviewScan, NothingFoundExtendsTheScanOnce)
{
    const ScopedBleHelper helper(scenario(Json::array()));
    ScanningController scanning;
    await(scanning.controller.refreshDevices());
    // Comparing the whole list also proves that the extension text appears once and that the scan
    // does not extend again after a second empty result.
    EXPECT_EQ(scanning.lines,
              (QStringList{QStringLiteral("正在扫描蓝牙设备"),
                           QStringLiteral("暂未发现预览设备，正在延长扫描"),
                           QStringLiteral("未发现蓝牙设备")}));
    EXPECT_FALSE(scanning.controller.state().isScanning.get());
    // The helper's own scanning flag is polled because it may drop a little later than the
    // controller's.
    EXPECT_TRUE(waitUntil([] { return !BleHelperRuntime::instance().isScanning; }));
}

TEST(BluetoothPreviewScan, WeakSignalsExtendAndEveryPreviewableDeviceIsQueued)
{
    struct Case
    {
        const char* name;
        int scanIntervalMs;
        bool extends;
    };

    // With one report at the scan's start and none after, each device is seen once.
    const std::vector<Case> cases = {{"seen often", 30, false}, {"seen once", 60000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third device has no bio name. It counts in the total of 3 but gets no status text,
        // hence 2 statuses below. An interval of 60000 ms is far longer than the scan with its
        // extension, so no second report arrives.
        const ScopedBleHelper helper(scenario(Json::array({discoveryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001"),
                                                           discoveryBioPeripheral("C0:FF:EE:00:00:02", "QV30000002"),
                                                           Json{{"address", "C0:FF:EE:00:00:03"}, {"name", "Watch"}}}),
                                              c.scanIntervalMs));
        ScanningController scanning;
        await(scanning.controller.refreshDevices());
        EXPECT_EQ(scanning.lines.contains(QStringLiteral("蓝牙信号较弱，继续确认设备")), c.extends);
        // The page is hidden: the queued starts end without a card session, the cards keep waiting.
        const auto& statuses = scanning.controller.state().deviceStatusTexts.get();
        EXPECT_EQ(statuses.size(), 2U);
        // A start that finds the page hidden leaves the waiting text as it was and does not turn
        // it into a failure.
        EXPECT_EQ(statuses.at(QStringLiteral("C0:FF:EE:00:00:01")), QStringLiteral("状态同步中"));
        EXPECT_TRUE(waitUntil([&] { return scanning.controller.queuedDeviceInfoSyncs().empty(); }));
        EXPECT_TRUE(scanning.controller.cardTelemetrySessions().empty());
        EXPECT_EQ(scanning.lines.back(), QStringLiteral("已发现 3 个蓝牙设备，其中 2 个可预览，正在读取设备信息"));
    }
}

TEST(BluetoothPreviewScan, RadioFailureShowsTheMappedTextAndQueuesNothing)
{
    const ScopedBleHelper helper(Json{{"radio", "on"}, {"failInit", "permission"}, {"peripherals", Json::array()}});
    ScanningController scanning;
    await(scanning.controller.refreshDevices());
    const QString text = QStringLiteral("未开启蓝牙权限，请在系统设置中允许蓝牙权限后重试");
    EXPECT_EQ(scanning.controller.state().errorText.get(), text);
    // Comparing the whole list proves that the failure raises exactly one toast.
    EXPECT_EQ(scanning.toasts, QStringList{text});
    // An empty list would normally extend the scan, but after a radio failure waiting longer
    // cannot find anything.
    EXPECT_FALSE(scanning.lines.contains(QStringLiteral("暂未发现预览设备，正在延长扫描")));
    EXPECT_TRUE(scanning.controller.state().deviceStatusTexts.get().empty());
    EXPECT_FALSE(scanning.controller.state().isScanning.get());
}

TEST(BluetoothPreviewScan, HelperThatDiesMidScanIsReportedAndTheNextScanStartsItAgain)
{
    const ScopedBleHelper helper(scenario(Json::array({discoveryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001")})));
    ScanningController scanning;
    auto& controller = scanning.controller;
    // Long enough that the scan is still running when the error is checked, so isScanning can be
    // seen to stay set after the failure.
    controller.durations.scan = 800ms;
    Completion<void> ended;
    // Runs the scan in the background so the test can act while it is going on; the completion
    // tells when it has ended.
    detach(settleWith(ended, controller.refreshDevices()));
    ASSERT_TRUE(waitUntil([&] { return controller.state().devices.get().size() == 1; }));
    // The helper quits instead of answering the command, so the call itself throws. This is
    // expected and not the failure under test.
    EXPECT_THROW(ScopedBleHelper::sim("sim.exit"), BleHelperError);

    const QString text = QStringLiteral("蓝牙扫描失败，请稍后重试");
    ASSERT_TRUE(waitUntil([&] { return controller.state().errorText.get() == text; }));
    EXPECT_EQ(scanning.toasts, QStringList{text});
    EXPECT_TRUE(controller.state().isScanning.get()) << "the scan runs to its end";
    await(ended.wait(), 5s);
    EXPECT_FALSE(controller.state().isScanning.get());
    // The device may have been heard just once before the exit, yet a failed scan is not extended.
    EXPECT_FALSE(scanning.lines.contains(QStringLiteral("蓝牙信号较弱，继续确认设备")));

    // Cleared so that the check after the second scan speaks for that scan alone.
    scanning.toasts.clear();
    await(controller.refreshDevices(), 5s);
    EXPECT_TRUE(controller.state().errorText.get().isEmpty());
    EXPECT_TRUE(scanning.toasts.isEmpty());
    EXPECT_EQ(controller.state().devices.get().size(), 1U);
}

TEST(BluetoothPreviewScan, CancelEndsTheScanWithoutQueueing)
{
    struct Case
    {
        const char* name;
        Json peripherals;
        QString line;
    };

    // The line after a cancel depends on the list: an empty one says that the scan stopped,
    // otherwise the usual counts are shown, with a device that has neither information nor a
    // failure counted as reading.
    const std::vector<Case> cases = {
        {"empty list", Json::array(), QStringLiteral("扫描已停止")},
        {"devices listed",
         Json::array({discoveryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001")}),
         QStringLiteral("已发现 1 个蓝牙设备，其中 1 个可预览，正在读取设备信息")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedBleHelper helper(scenario(c.peripherals));
        ScanningController scanning;
        auto& controller = scanning.controller;
        // Far beyond the 2 s limit on the wait below, so it must be the cancel that ends the scan.
        controller.durations.scan = 30s;
        Completion<void> ended;
        detach(settleWith(ended, controller.refreshDevices()));
        // For the empty case the size matches from the start, so the helper's scanning flag is
        // what proves that the scan is under way.
        ASSERT_TRUE(waitUntil([&] {
            return BleHelperRuntime::instance().isScanning
                   && controller.state().devices.get().size() == c.peripherals.size();
        }));
        await(controller.cancelActiveScan());
        EXPECT_EQ(controller.state().statusText.get(), c.line);
        EXPECT_FALSE(controller.state().isScanning.get());
        EXPECT_FALSE(controller.state().isDeviceListVisible.get());
        await(ended.wait(), 2s);
        // Even with a previewable device in the list, a cancelled scan must not reach the queueing
        // step of a normal end.
        EXPECT_TRUE(controller.state().deviceStatusTexts.get().empty());
        EXPECT_TRUE(controller.queuedDeviceInfoSyncs().empty());
    }
}

TEST(BluetoothPreviewScan, ScanStartedRightAfterACancelKeepsItsResults)
{
    const ScopedBleHelper helper(scenario(Json::array({discoveryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001")})));
    ScanningController scanning;
    auto& controller = scanning.controller;
    controller.durations.scan = 30s;
    Completion<void> first;
    detach(settleWith(first, controller.refreshDevices()));
    ASSERT_TRUE(waitUntil([&] { return controller.state().devices.get().size() == 1; }));
    await(controller.cancelActiveScan());

    // The second scan gets its own short time; the first was started with 30 s and ends through
    // the cancel.
    controller.durations.scan = 400ms;
    Completion<void> second;
    detach(settleWith(second, controller.refreshDevices()));
    // The first scan is awaited after the second has begun, so its late clean-up overlaps the new
    // scan. If it reset shared state, the checks below would find scanning off or the list empty.
    await(first.wait(), 2s);
    // The cancelled scan ended after the new one began: the new one still runs and hears reports.
    EXPECT_TRUE(controller.state().isScanning.get());
    ASSERT_TRUE(waitUntil([&] { return controller.state().devices.get().size() == 1; }));
    await(second.wait(), 5s);
    EXPECT_FALSE(controller.state().isScanning.get());
    EXPECT_EQ(controller.state().statusText.get(),
              QStringLiteral("已发现 1 个蓝牙设备，其中 1 个可预览，正在读取设备信息"));
}

Json systemDevicesAdvertising(int count)
{
    Json peripherals = Json::array();
    for (int i = 0; i < count; ++i) {
        // The number is split so that each address is unique: 7 ends in 0:07 and 123 ends in 1:23.
        // The byte arrays are named variables because the pointers passed below must outlive the
        // call.
        const QByteArray address =
            QStringLiteral("C0:FF:EE:01:%1:%2").arg(i / 100).arg(i % 100, 2, 10, QLatin1Char('0')).toLatin1();
        const QByteArray sn = QStringLiteral("QV31%1").arg(i, 6, 10, QLatin1Char('0')).toLatin1();
        // Every report moves the signal, so each one reaches the list.
        peripherals.push_back(discoveryBioPeripheral(
            address.constData(), sn.constData(), Json{{"rssiSeries", Json::array({"-60", "-61", "-75"})}}));
    }
    return peripherals;
}

TEST(BluetoothPreviewScan, TwoHundredSystemDevicesWriteTheRememberedListAtMostOnceASecond)
{
    // Declared first so that it outlives the controller, which still writes a waiting change when
    // it is destroyed.
    RegisteredStorage storage;
    const ScopedBleHelper helper(scenario(systemDevicesAdvertising(200), 100));
    QElapsedTimer elapsed;
    elapsed.start();
    int listChanges = 0;
    std::vector<KnownPreviewDeviceIdentity> remembered;
    {
        // The inner block destroys the controller before the writes are counted, so its last write
        // is included.
        ScanningController scanning;
        scanning.controller.durations.scan = 1500ms;
        const Subscription counting =
            scanning.controller.state().devices.listen([&listChanges](const auto&) { ++listChanges; });
        await(scanning.controller.refreshDevices(), 10s);
        EXPECT_EQ(scanning.controller.state().devices.get().size(), 200U);
        // Copied out while the controller still exists, to be compared with the stored list
        // afterwards.
        remembered = scanning.controller.knownPreviewIdentities().identities();
    } // a change still waiting is written as the page goes
    await(storage.service->waitForPendingWrites());
    // Read after the pending writes are done, so the time covers all of them. Whole seconds cut
    // the value down: 1900 ms gives 1, and the limit below then allows 3 writes.
    const auto seconds = elapsed.elapsed() / 1000;

    // Past the fiftieth remembered device every report of another one changes the list; the
    // reports came by the thousand, the writes one a second.
    EXPECT_GT(listChanges, 600);
    EXPECT_GE(storage.secure->writeCount, 1);
    EXPECT_LE(storage.secure->writeCount, seconds + 2) << "in " << elapsed.elapsed() << " ms";
    // 200 devices were seen but 50 are kept, so the remembered list is capped.
    ASSERT_EQ(remembered.size(), 50U);
    // Parsing the stored text gives back the list held in memory, so the change that was still
    // waiting did reach storage.
    EXPECT_EQ(KnownPreviewIdentities::parse(storage.service->getString(KnownPreviewIdentities::storageKey)),
              remembered);
}

TEST(BluetoothPreviewScan, DevicesAlreadyRememberedAreNotWrittenAgain)
{
    RegisteredStorage storage;
    // Twenty devices stay below the cap of 50, so none is pushed out and the second scan meets no
    // device that it would have to remember anew.
    const ScopedBleHelper helper(scenario(systemDevicesAdvertising(20), 50));
    ScanningController scanning;
    scanning.controller.durations.scan = 400ms;
    await(scanning.controller.refreshDevices(), 10s);
    const auto stored = [&storage] {
        return KnownPreviewIdentities::parse(storage.service->getString(KnownPreviewIdentities::storageKey)).size();
    };
    // Polled because writes are spaced out: right after the scan the stored list may still lack
    // the latest devices.
    ASSERT_TRUE(waitUntil([&] { return stored() == 20U; })); // the last new ones wait for the interval
    await(storage.service->waitForPendingWrites());
    const int writesOfFirstScan = storage.secure->writeCount;

    await(scanning.controller.refreshDevices(), 10s);
    await(storage.service->waitForPendingWrites());
    // The signal keeps changing during the second scan, but a new signal value alone is no reason
    // to write.
    EXPECT_EQ(storage.secure->writeCount, writesOfFirstScan);
}

TEST(BluetoothPreviewScan, NamelessDeviceNamedLaterBecomesPreviewable)
{
    // The nameless device has an SN in the scenario, but that does not make it previewable; the
    // bio name does.
    const ScopedBleHelper helper(
        scenario(Json::array({Json{{"address", "C0:FF:EE:00:00:05"}, {"name", ""}, {"sn", "QV30000005"}},
                              Json{{"address", "C0:FF:EE:00:00:06"}, {"name", "Alpha"}}})));
    ScanningController scanning;
    auto& controller = scanning.controller;
    // Leaves time to rename the device and see the list change before the scan ends.
    controller.durations.scan = 2s;
    Completion<void> ended;
    detach(settleWith(ended, controller.refreshDevices()));
    ASSERT_TRUE(waitUntil([&] { return controller.state().devices.get().size() == 2; }));
    // The nameless device sorts behind Alpha although neither is previewable yet.
    EXPECT_EQ(controller.state().devices.get().back().address, QStringLiteral("C0:FF:EE:00:00:05"));

    ScopedBleHelper::sim("sim.set", Json{{"address", "C0:FF:EE:00:00:05"}, {"name", "BIO_QV30000005"}});
    ASSERT_TRUE(
        waitUntil([&] { return controller.state().devices.get().front().name == QStringLiteral("BIO_QV30000005"); }));
    EXPECT_TRUE(controller.state().deviceStatusTexts.get().empty()); // queued only at the end of the scan

    await(ended.wait(), 5s);
    // The whole map is compared, so this also proves that Alpha was not queued.
    EXPECT_EQ(controller.state().deviceStatusTexts.get(),
              (std::map<QString, QString>{{QStringLiteral("C0:FF:EE:00:00:05"), QStringLiteral("状态同步中")}}));
}

} // namespace
} // namespace qv::test
