/*
 * Checks how the preview controller turns heart-rate and respiration replies into card vitals, and
 * how it starts, stops and restarts the telemetry sessions behind the cards. The first tests hand
 * replies straight to a controller and read its state back, with no helper running. The later ones
 * run a scan against a simulated BLE helper while the page is visible, then poll the controller's
 * state and the helper's log of writes and connects. Those tests create the helper before the
 * controller, so the controller and its sessions are torn down while the helper still exists.
 */
#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/utils/truncated_heart_rate.h"
#include "global/global.h"
#include "pages/bluetooth_preview/bluetooth_preview_controller.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

const QString cardAddress = QStringLiteral("AA:01");

// The defaults describe a valid bed state, so a test that varies hr alone changes nothing else.
// Motion is fixed at 3 to show that it survives when the heart rate is rejected.
HrReplyMqtt heartRate(double hr, std::int64_t onbed = 1, std::int64_t bedTime = 1700000000)
{
    HrReplyMqtt reply;
    reply.sn = QStringLiteral("QV1");
    reply.hr = hr;
    reply.motion = 3;
    reply.onbed = onbed;
    reply.bedStatusTimestamp = bedTime;
    return reply;
}

TEST(BluetoothPreviewCardVitals, HeartRateIsTruncatedOnlyWhenItHasAnIntegerForm)
{
    struct Case
    {
        const char* name;
        double hr;
        std::optional<std::int64_t> shown;
    };

    const double inf = std::numeric_limits<double>::infinity();
    // Truncation goes toward zero, so -3.7 gives -3 where rounding down would give -4. 1e10 is
    // finite but above the 32-bit int maximum of 2147483647, so it has no integer form, just like
    // NaN and the infinities.
    const std::vector<Case> cases = {
        {"fraction dropped", 72.9, 72},
        {"negative toward zero", -3.7, -3},
        {"NaN", std::nan(""), std::nullopt},
        {"plus infinity", inf, std::nullopt},
        {"minus infinity", -inf, std::nullopt},
        {"beyond int", 1e10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BluetoothPreviewController controller(BluetoothPreviewEntryMode::authenticated);
        // A good reading of 72 goes first, so an empty hr after the second reply proves that the
        // old value was cleared and not merely left unset.
        controller.handleCardHr(cardAddress, heartRate(72));
        controller.handleCardHr(cardAddress, heartRate(c.hr));
        const auto vitals = controller.state().cardVitals.get().at(cardAddress);
        EXPECT_EQ(vitals.hr, c.shown);
        EXPECT_EQ(vitals.motion, 3);
        EXPECT_EQ(truncatedHeartRate(c.hr), c.shown ? std::optional<int>(static_cast<int>(*c.shown)) : std::nullopt);
    }
}

TEST(BluetoothPreviewCardVitals, BedStateOutsideZeroAndOneKeepsThePrevious)
{
    BluetoothPreviewController controller(BluetoothPreviewEntryMode::authenticated);
    controller.handleCardHr(cardAddress, heartRate(70, 0, 111));
    // A bed state of 2 is rejected together with its timestamp: 0 and 111 stay, although the same
    // reply moves hr to 71. latestHr still holds the raw reply, including the 2.
    controller.handleCardHr(cardAddress, heartRate(71, 2, 222));
    const auto vitals = controller.state().cardVitals.get().at(cardAddress);
    EXPECT_EQ(vitals.onbed, 0);
    EXPECT_TRUE(vitals.hasBedStatus);
    EXPECT_EQ(vitals.bedStatusTimestamp, 111);
    EXPECT_EQ(vitals.hr, 71);
    ASSERT_TRUE(vitals.latestHr.has_value());
    EXPECT_EQ(vitals.latestHr->onbed, 2);
}

TEST(BluetoothPreviewCardVitals, RespirationHoldsOneInvalidSamplePerAddress)
{
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> samples;
        std::vector<std::int64_t> shown;
    };

    const std::vector<Case> cases = {
        {"one gap held, the second shows zero", {16, 0, 0}, {16, 16, 0}},
        {"99 shows zero at once", {16, 99}, {16, 0}},
        {"recovers", {16, 0, 18}, {16, 16, 18}},
    };
    // For {16, 0, 0} the first 0 is covered by the held 16 and the second shows 0. A 99 gets no
    // such grace, and a good sample after one gap is shown at once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BluetoothPreviewController controller(BluetoothPreviewEntryMode::authenticated);
        std::vector<std::int64_t> shown;
        for (const auto sample : c.samples) {
            // Both addresses are fed in every round. If they shared one gap count, the other
            // card's 0 after the 16 would use up the grace, and this card's first 0 would show 0
            // instead of 16.
            controller.handleCardResp(cardAddress, RespReplyMqtt{.sn = QStringLiteral("QV1"), .resp = sample});
            // Another card's gaps count for that card only.
            controller.handleCardResp(QStringLiteral("BB:02"), RespReplyMqtt{.sn = QStringLiteral("QV1"), .resp = 0});
            // -1 stands for an absent value, which keeps it apart from a shown 0.
            shown.push_back(controller.state().cardVitals.get().at(cardAddress).resp.value_or(-1));
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// --- card sessions started by the controller on the simulated helper ---

Json telemetryBioPeripheral(const char* address, const char* sn, Json extra = Json::object())
{
    Json entry = Json{{"address", address}, {"sn", sn}, {"name", std::string("bio_") + sn}, {"gatt", "previewStation"}};
    // Keys in extra replace the defaults of the same name or add new ones.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        entry[it.key()] = it.value();
    }
    return entry;
}

// A controller on a visible page with short waits. A queued start needs the visible page to get a
// card session, so the session tests go through this type.
struct VisibleController
{
    VisibleController()
    {
        Global::clearLatestDeviceStates(); // cached information would count as read at once
        controller.durations.scan = 150ms;
        controller.durations.scanExtension = 50ms;
        controller.cardTelemetryDurations.reconnectDelays = {50ms};
        controller.setErrorToast([](const QString&) {});
        // Comes last, so the short durations are in place before the visible page can start
        // anything.
        controller.setPreviewPageVisible(true);
    }

    ~VisibleController()
    {
        // The destructor body runs before the controller member is destroyed, so the sessions
        // finish closing while their owner is still alive.
        await(controller.disposeCardTelemetrySessions());
    }

    [[nodiscard]] QString status(const char* address) const
    {
        const auto& texts = controller.state().deviceStatusTexts.get();
        const auto found = texts.find(QString::fromLatin1(address));
        // A missing address and an empty status text compare equal here, as both give an empty
        // string.
        return found == texts.end() ? QString() : found->second;
    }

    BluetoothPreviewController controller{BluetoothPreviewEntryMode::authenticated};
};

// The first write of each address, in time order.
QStringList firstWriters()
{
    QStringList order;
    for (const Json& write : ScopedBleHelper::writes()) {
        const QString address = QString::fromStdString(write["address"].get<std::string>());
        if (!order.contains(address)) {
            order.append(address);
        }
    }
    return order;
}

int clockWrites(const char* address)
{
    int count = 0;
    for (const Json& write : ScopedBleHelper::writes()) {
        // the frame type sits at byte 12, little-endian
        const std::string hex = write["hex"].get<std::string>();
        // Two hex digits make one byte, so byte 12 starts at character 24, and "0380" is 0x8003
        // with the low byte first. The size check also keeps substr from throwing on a short
        // write.
        if (write["address"] == address && hex.size() > 28 && hex.substr(24, 4) == "0380") {
            ++count;
        }
    }
    return count;
}

TEST(BluetoothPreviewCardSessions, QueuedStartsRunInTurnAndSetTheClockOncePerScan)
{
    const ScopedBleHelper helper(Json{{"radio", "on"},
                                      {"scanIntervalMs", 30},
                                      {"peripherals",
                                       Json::array({telemetryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001"),
                                                    telemetryBioPeripheral("C0:FF:EE:00:00:02", "QV30000002")})}});
    VisibleController visible;
    auto& controller = visible.controller;
    await(controller.refreshDevices());
    ASSERT_TRUE(waitUntil([&] { return controller.state().deviceInfos.get().size() == 2; }));
    EXPECT_EQ(controller.state().statusText.get(), QStringLiteral("已发现 2 个蓝牙设备，其中 2 个可用"));
    EXPECT_TRUE(controller.state().stateUnknownAddresses.get().empty());
    EXPECT_FALSE(controller.state().isDeviceListVisible.get());
    EXPECT_EQ(firstWriters(), (QStringList{QStringLiteral("C0:FF:EE:00:00:01"), QStringLiteral("C0:FF:EE:00:00:02")}));
    // Starts run in list order, so once the second device has its clock write, the first one's
    // count can be checked without waiting.
    ASSERT_TRUE(waitUntil([] { return clockWrites("C0:FF:EE:00:00:02") == 1; }));
    EXPECT_EQ(clockWrites("C0:FF:EE:00:00:01"), 1);

    // A lost link comes back without a second clock setting; a new scan sets it again.
    ScopedBleHelper::sim("sim.drop", Json{{"address", "C0:FF:EE:00:00:01"}});
    // Two connects came from the scan; the third is the reconnect after the drop.
    ASSERT_TRUE(waitUntil([] { return ScopedBleHelper::calls("connect") == 3; }));
    await(controller.refreshDevices());
    ASSERT_TRUE(waitUntil([] { return clockWrites("C0:FF:EE:00:00:02") == 2; }));
    // The log is cumulative: one clock write per scan makes 2. A clock write on the reconnect
    // would have made it 3.
    EXPECT_EQ(clockWrites("C0:FF:EE:00:00:01"), 2);
}

TEST(BluetoothPreviewCardSessions, RefusedConnectShowsTheFailureUntilInformationArrives)
{
    const ScopedBleHelper helper(
        Json{{"radio", "on"},
             {"scanIntervalMs", 30},
             {"peripherals",
              Json::array({telemetryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001", Json{{"refuseConnects", 1}})})}});
    VisibleController visible;
    auto& controller = visible.controller;
    QStringList statuses;
    // The failure text is gone again by the time the information arrives, so a listener set up
    // before the scan has to catch it in passing.
    const Subscription listening = controller.state().deviceStatusTexts.listen([&](const auto& texts) {
        const auto found = texts.find(QStringLiteral("C0:FF:EE:00:00:01"));
        statuses.append(found == texts.end() ? QString() : found->second);
    });
    await(controller.refreshDevices());
    ASSERT_TRUE(waitUntil([&] { return controller.state().deviceInfos.get().size() == 1; }));
    EXPECT_TRUE(statuses.contains(QStringLiteral("状态同步失败")));
    // The refusal covers one connect, so a later attempt succeeds and must clear both the text and
    // the failed mark.
    EXPECT_EQ(visible.status("C0:FF:EE:00:00:01"), QString());
    EXPECT_TRUE(controller.state().stateSyncFailedAddresses.get().empty());
    EXPECT_TRUE(controller.state().stateUnknownAddresses.get().empty());
}

TEST(BluetoothPreviewCardSessions, HidingThePageStopsTheCards)
{
    const ScopedBleHelper helper(
        Json{{"radio", "on"},
             {"scanIntervalMs", 30},
             {"peripherals", Json::array({telemetryBioPeripheral("C0:FF:EE:00:00:01", "QV30000001")})}});
    VisibleController visible;
    auto& controller = visible.controller;
    await(controller.refreshDevices());
    ASSERT_TRUE(waitUntil([&] { return controller.state().deviceInfos.get().size() == 1; }));
    // Taken before the page is hidden: the controller drops its entry at once, while the service
    // finishes disposing later and has to be polled.
    const auto session = controller.cardTelemetrySessions().begin()->second;
    controller.setPreviewPageVisible(false);
    EXPECT_TRUE(controller.cardTelemetrySessions().empty());
    ASSERT_TRUE(waitUntil([&] { return session->service()->isDisposed(); }));

    controller.setPreviewPageVisible(true); // the listed device gets its card again
    ASSERT_EQ(controller.cardTelemetrySessions().size(), 1U);
    ASSERT_TRUE(waitUntil([&] { return controller.cardTelemetrySessions().begin()->second->listening(); }));

    // The background stops every card; the foreground brings them back while the page is seen.
    controller.setAppForeground(false);
    // Unlike hiding the page, going to the background may take a moment to empty the sessions,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return controller.cardTelemetrySessions().empty(); }));
    controller.setAppForeground(true);
    ASSERT_EQ(controller.cardTelemetrySessions().size(), 1U);
    ASSERT_TRUE(waitUntil([&] { return controller.cardTelemetrySessions().begin()->second->listening(); }));
}

TEST(BluetoothPreviewCardSessions, LocalWardDevicesShowTheirCards)
{
    const ScopedBleHelper helper(Json::object());
    qunsetenv("QV_BLE_HELPER_SCENARIO"); // the helper plays the local ward's own devices
    VisibleController visible;
    auto& controller = visible.controller;
    controller.durations.scan = 2500ms; // the ward's devices advertise once a second
    await(controller.refreshDevices(), 20s);
    ASSERT_EQ(controller.state().devices.get().size(), 5U);
    // The list puts previewable devices first, so the wristband comes last.
    EXPECT_EQ(controller.state().devices.get().back().name, QStringLiteral("Mi Smart Band 7"));
    // The provisioning device speaks another service: its card cannot connect.
    ASSERT_TRUE(waitUntil([&] {
        // Of the five devices three are available and one failed, so its own text is quoted; the
        // fifth is counted in neither group.
        return controller.state().statusText.get()
               == QStringLiteral("已发现 5 个蓝牙设备，其中 3 个可用，状态同步失败");
    }));
    ASSERT_TRUE(waitUntil([&] {
        const auto& vitals = controller.state().cardVitals.get();
        const auto weak = vitals.find(QStringLiteral("C0:FF:EE:24:01:02"));
        return weak != vitals.end() && weak->second.hr == 64 && weak->second.resp == 14;
    }));
    // Signal strength is negative, so a weaker signal is a smaller number and the bound is an
    // upper one.
    EXPECT_LE(controller.state().smoothedRssi.get().at(QStringLiteral("C0:FF:EE:24:01:02")), -83);
}

} // namespace
} // namespace qv::test
