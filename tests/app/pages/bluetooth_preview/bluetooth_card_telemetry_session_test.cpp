/*
 * Drives one Bluetooth card session against a simulated helper and checks its reconnects, time
 * limits, information requests, forwarding of vitals and shutdown. Two clocks are involved: the
 * session's own timers move only when a test advances the fake clock, while helper traffic runs on
 * the real event loop. Tests therefore wait until the expected timer is pending, advance to just
 * before its limit, check that nothing happened, and then advance the last millisecond. The rig
 * takes the lease, hands it to the session and records what the callbacks deliver.
 */
#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "core/bluetooth/ble_errors.h"
#include "core/event_bus/app_event_bus.h"
#include "fake_idle_timers.h"
#include "pages/bluetooth_preview/bluetooth_card_telemetry_session.h"
#include "test_support.h"
#include "toolkit/detach.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

constexpr char telemetrySessionAddress[] = "C0:FF:EE:00:00:01";
constexpr char telemetrySessionSn[] = "QV30000001";

// One card session on the simulated helper whose own timers run on a fake clock; what it reports
// is recorded.
struct CardSessionRig
{
    // The callbacks capture this rig's address, so a rig must stay where it was built.
    explicit CardSessionRig(Json peripheralExtra = Json::object())
        : helper(scenarioWith(withExtra(std::move(peripheralExtra))))
    {
        BluetoothCardTelemetrySession::Callbacks callbacks;
        callbacks.onHr = [this](const HrReplyMqtt& reply) { heartRates.push_back(reply); };
        callbacks.onResp = [this](const RespReplyMqtt& reply) { respirations.push_back(reply); };
        callbacks.onLinkHealth = [this](const BleLinkHealthSnapshot& snapshot) { health.push_back(snapshot.status); };
        callbacks.onDeviceInfo = [this](const DeviceInfoMqtt& info) { infos.push_back(info); };
        callbacks.onSyncFailed = [this] { ++syncFailures; };
        // The count goes up when the session asks for a clock sync, and the returned task
        // completes at once. The inner coroutine captures nothing, so it does not depend on the
        // temporary lambda that created it.
        callbacks.syncRtc = [this]() -> QCoro::Task<> {
            ++clockSyncs;
            return []() -> QCoro::Task<> { co_return; }();
        };
        BleProtocolLease lease =
            BleDeviceSessionManager::instance().acquire(QString::fromLatin1(telemetrySessionAddress),
                                                        BleSessionOwner::cardTelemetry,
                                                        BleUuidSet::previewStationSet());
        // The serial number is padded with spaces on purpose: the tests compare against the bare
        // one, so the session has to trim it. The lease moves into the session, which becomes its
        // owner.
        session =
            BluetoothCardTelemetrySession::create(QString::fromLatin1(telemetrySessionAddress),
                                                  QStringLiteral(" %1 ").arg(QString::fromLatin1(telemetrySessionSn)),
                                                  std::move(lease),
                                                  callbacks,
                                                  timers.factory(),
                                                  BluetoothCardTelemetrySession::Durations{});
    }

    ~CardSessionRig()
    {
        // Stopping is awaited while the recording vectors still exist, since the callbacks write
        // into them. This also runs after a test has stopped the session itself, so a repeated
        // stop must complete normally.
        await(session->stop());
    }

    static Json withExtra(Json extra)
    {
        Json entry = peripheral(telemetrySessionAddress, telemetrySessionSn);
        // Extra keys replace the default entry's values of the same name and leave the rest, so a
        // test states only what differs.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            entry[it.key()] = it.value();
        }
        return entry;
    }

    // Starts the session and waits for its first connection attempt.
    bool start()
    {
        try {
            await(session->start());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Moves the fake clock; what the timers started runs on the real event loop meanwhile.
    void advance(std::chrono::milliseconds by)
    {
        timers.advance(by);
    }

    // The helper is built before the constructor body acquires the lease, and both it and the
    // timers outlive the session because they are declared first.
    ScopedBleHelper helper;
    FakeTimers timers;
    std::shared_ptr<BluetoothCardTelemetrySession> session;
    std::vector<HrReplyMqtt> heartRates;
    std::vector<RespReplyMqtt> respirations;
    std::vector<BleLinkHealthStatus> health;
    std::vector<DeviceInfoMqtt> infos;
    int syncFailures = 0;
    int clockSyncs = 0;
};

TEST(BluetoothCardTelemetrySession, RefusedConnectsBackOffOneThreeFiveTenThirtyThirty)
{
    // The 100 refusals outlast the seven attempts made here, so every attempt fails.
    CardSessionRig rig(Json{{"refuseConnects", 100}});
    EXPECT_FALSE(rig.start());
    EXPECT_EQ(ScopedBleHelper::calls("connect"), 1);
    int connects = 1;
    for (const auto delay : {1s, 3s, 5s, 10s, 30s, 30s}) {
        SCOPED_TRACE(delay.count());
        // The retry timer must be armed before the clock moves; time advanced earlier would not
        // count towards its delay.
        ASSERT_TRUE(waitUntil([&] { return rig.timers.pending() == 1; }));
        // For the 3 s step the clock moves 2999 ms and the count stays at 2, then the last
        // millisecond brings it to 3. The second 30 s round shows that the delay stops growing.
        rig.advance(delay - 1ms);
        EXPECT_EQ(ScopedBleHelper::calls("connect"), connects);
        rig.advance(1ms);
        ++connects;
        ASSERT_TRUE(waitUntil([&] { return ScopedBleHelper::calls("connect") == connects; }));
    }
    EXPECT_EQ(rig.infos.size(), 0U);
}

TEST(BluetoothCardTelemetrySession, ConnectThatNeverAnswersFailsAfterEightSeconds)
{
    // The connection itself is made, but the service discovery after it gets no answer, so the
    // limit has to cover both steps.
    CardSessionRig rig(Json{{"unansweredDiscoveries", 1}});
    Completion<void> started;
    // The start runs detached because awaiting it here would block the test before it could
    // advance the clock that ends it.
    detach(settleWith(started, rig.session->start()));
    ASSERT_TRUE(waitUntil([&] { return ScopedBleHelper::calls("discover") == 1 && rig.timers.pending() == 1; }));
    rig.advance(7999ms);
    // The 50 ms are real time, giving the event loop a chance to deliver an early failure if there
    // were one.
    EXPECT_FALSE(waitUntil([&] { return started.isDone(); }, 50ms));
    rig.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return started.isDone(); }));
    // Waiting on the completion rethrows what the detached start ended with, which gives the
    // exception's type.
    EXPECT_THROW(await(started.wait()), BleTimeoutError);
    EXPECT_FALSE(rig.session->listening());
}

TEST(BluetoothCardTelemetrySession, AsksForInformationAtOnceThenTenSecondsAfterEachEnd)
{
    CardSessionRig rig;
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.session->listening());
    // The first request sits on a timer with no delay, and even that fires only when the fake
    // clock is advanced.
    rig.advance(0ms);
    ASSERT_TRUE(waitUntil([&] { return rig.infos.size() == 1; }));
    EXPECT_EQ(rig.infos[0].deviceSn, QString::fromLatin1(telemetrySessionSn));
    EXPECT_EQ(rig.clockSyncs, 1);

    // The answered request has ended, so the one pending timer is the 10 s wait for the next.
    ASSERT_TRUE(waitUntil([&] { return rig.timers.pending() == 1; }));
    rig.advance(9999ms);
    EXPECT_FALSE(waitUntil([&] { return rig.infos.size() == 2; }, 50ms));
    rig.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return rig.infos.size() == 2; }));

    // An answer naming another device is no answer, and a request nobody answers ends at 35 s;
    // either way the next one follows 10 s later.
    const std::vector<std::pair<const char*, Json>> faults = {
        {"foreign SN", Json{{"deviceInfoSn", "QV99999999"}}},
        {"no answer", Json{{"deviceInfoSn", ""}, {"ignoreTypes", {128}}}},
    };
    int failures = 0;
    // Each round takes 10 s until the request and 35 s until its limit. A foreign answer does not
    // end the request early: just before 35 s the failure count is still the old one, and it rises
    // to 1 and then 2 over the two rounds.
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        Json settings = fault;
        settings["address"] = telemetrySessionAddress;
        ScopedBleHelper::sim("sim.set", settings);
        ASSERT_TRUE(waitUntil([&] { return rig.timers.pending() == 1; }));
        rig.advance(10s);
        ASSERT_TRUE(waitUntil([&] { return rig.timers.pending() == 1; })); // the request's own limit
        rig.advance(35s - 1ms);
        EXPECT_EQ(rig.syncFailures, failures);
        rig.advance(1ms);
        ++failures;
        ASSERT_TRUE(waitUntil([&] { return rig.syncFailures == failures; }));
    }
    // Simulator settings persist until they are set again, so the ignored type has to be lifted
    // before the device can answer.
    ScopedBleHelper::sim("sim.set", Json{{"address", telemetrySessionAddress}, {"ignoreTypes", Json::array()}});
    ASSERT_TRUE(waitUntil([&] { return rig.timers.pending() == 1; }));
    rig.advance(10s);
    // The count goes from 2 straight to 3, so neither fault delivered any information, and two
    // failures in a row did not stop the cycle.
    ASSERT_TRUE(waitUntil([&] { return rig.infos.size() == 3; }));
}

TEST(BluetoothCardTelemetrySession, ForwardsOnlyItsOwnVitals)
{
    CardSessionRig rig;
    ASSERT_TRUE(rig.start());
    std::vector<HrReplyMqtt> posted;
    std::vector<RespReplyMqtt> postedResp;
    // The subscriptions are held in named variables so that listening lasts until the end of the
    // test.
    const Subscription hr = AppEventBus::hrStream.listen([&](const HrReplyMqtt& reply) { posted.push_back(reply); });
    const Subscription resp =
        AppEventBus::respStream.listen([&](const RespReplyMqtt& reply) { postedResp.push_back(reply); });

    // The foreign reports go first and the device's own last. Once its own have arrived, a count
    // of one shows that the earlier ones were dropped and not merely late.
    ScopedBleHelper::sim("sim.foreign", Json{{"address", telemetrySessionAddress}, {"type", 4}, {"sn", "QV99999999"}});
    ScopedBleHelper::sim("sim.foreign", Json{{"address", telemetrySessionAddress}, {"type", 5}, {"sn", "QV99999999"}});
    ScopedBleHelper::sim("sim.vitals", Json{{"address", telemetrySessionAddress}});
    ASSERT_TRUE(waitUntil([&] { return rig.heartRates.size() == 1 && rig.respirations.size() == 1; }));
    EXPECT_EQ(rig.heartRates[0].sn, QString::fromLatin1(telemetrySessionSn));
    EXPECT_EQ(rig.respirations[0].sn, QString::fromLatin1(telemetrySessionSn));
    // The event bus is checked as well as the callbacks, because vitals leave the session by both
    // ways.
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0].sn, QString::fromLatin1(telemetrySessionSn));
    ASSERT_EQ(postedResp.size(), 1U);
}

TEST(BluetoothCardTelemetrySession, LostLinkReconnectsUnlessAPreviewWatchesIt)
{
    CardSessionRig rig;
    ASSERT_TRUE(rig.start());
    // The first information request is completed before the link drops, so the timers pending
    // afterwards are known.
    rig.advance(0ms);
    ASSERT_TRUE(waitUntil([&] { return rig.infos.size() == 1; }));

    ScopedBleHelper::sim("sim.drop", Json{{"address", telemetrySessionAddress}});
    ASSERT_TRUE(waitUntil([&] { return !rig.session->listening(); }));
    ASSERT_TRUE(waitUntil([&] { return rig.timers.pending() == 2; })); // next request, reconnect
    // One second is the first reconnect delay; the next information request, 10 s after the last
    // one ended, is not due yet.
    rig.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return ScopedBleHelper::calls("connect") == 2 && rig.session->listening(); }));
    EXPECT_EQ(rig.clockSyncs, 2); // the owner decides whether the clock is set again

    // The monitor is taken under the serial number, not the address. While the preview holds it,
    // the card session leaves a lost link alone.
    auto previewMonitor = rig.session->service()->acquireLinkMonitor(QString::fromLatin1(telemetrySessionSn),
                                                                     BleLinkMonitorOwner::preview);
    ScopedBleHelper::sim("sim.drop", Json{{"address", telemetrySessionAddress}});
    ASSERT_TRUE(waitUntil([&] { return !rig.session->listening(); }));
    // 60 s is well past the longest reconnect delay of 30 s, so any reconnect that had been
    // scheduled would have fired.
    rig.advance(60s);
    EXPECT_FALSE(waitUntil([] { return ScopedBleHelper::calls("connect") > 2; }, 100ms));
    previewMonitor.release();
}

TEST(BluetoothCardTelemetrySession, StopsOnceAndRefusesAnotherStart)
{
    CardSessionRig rig;
    ASSERT_TRUE(rig.start());
    // Both stops are begun before either is awaited, and the second is awaited first, so
    // overlapping calls must each complete whatever the order.
    auto first = rig.session->stop();
    auto second = rig.session->stop();
    await(std::move(second));
    await(std::move(first));
    EXPECT_TRUE(rig.session->isStopped());
    EXPECT_FALSE(rig.session->listening());
    EXPECT_TRUE(rig.session->service()->isDisposed()); // its lease was the last one
    // The message is compared too, which EXPECT_THROW alone could not do. FAIL covers a start that
    // succeeds, and an exception of another type leaves the test body and fails it as well.
    try {
        await(rig.session->start());
        FAIL() << "a stopped session does not start again";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("蓝牙卡片遥测会话已释放"));
    }
}

} // namespace
} // namespace qv::test
