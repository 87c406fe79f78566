/*
 * Runs simulated devices against a real broker and checks which of their alarms reach the alarm
 * engine of the station. Messages travel from the device to the broker, to the station's client
 * and into Global::onMessage, which fills the shared cache of latest device data. The first test
 * follows one alarm from its start to its end, with sound and volume. The second floods the
 * station with unknown serial numbers and checks that a ward device still gets through while
 * caches and lookups stay within their limits. Login state, cache and registry outlive a test, so
 * each test restores what it changed.
 */
#include "alarm_sound_fakes.h"
#include "common/store/user_store.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/mqtt/mqtt_service.h"
#include "device_frames.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Device alarms over the whole road: simulated devices → real broker over TLS with client
// certificates → the station's MQTT client → the receive dispatch → the alarm engine.
TEST(AlarmEngineThroughBroker, OnlyAHandedOverDeviceAlarmsAndTheVolumeIsAcquiredThenReleased)
{
    test::RegisteredStorage storage;
    UserStore& store = registry().put(std::make_shared<UserStore>(), {}, true);
    // The alarm service is given the login state as its condition, so the user must be logged in
    // for the alarms to work.
    store.isLogin.set(true);
    test::AlarmServiceHarness alarms([] { return Global::hasAuthenticatedUser(); });

    test::MosquittoBroker broker;
    MqttService station(broker.stationOptions(QStringLiteral("station-alarms")));
    // The forwarding is set up before the subscription, and both before the devices start, so no
    // heartbeat is missed.
    const Subscription messageSub =
        station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
    await(station.subscribeMany({QStringLiteral("client/broadcast")}));

    test::DeviceSimulator handedOver(broker.deviceConfig(QStringLiteral("SIM-ALARM-01")));
    test::DeviceSimulator stranger(broker.deviceConfig(QStringLiteral("SIM-ALARM-02")));
    handedOver.start();
    stranger.start();
    // Only this serial number is handed over; the stranger will send the very same alarm and must
    // be ignored.
    alarms.allow({handedOver.sn()});

    // Both devices send an identical alarm, the stranger first, so the handover is the one
    // difference that can decide.
    for (test::DeviceSimulator* device : {&stranger, &handedOver}) {
        test::SimulatedDeviceState state = device->state();
        state.alarmStatus = 1;
        state.alarmReason = 0x20;
        device->setState(state);
        device->publishHeartbeat();
    }
    ASSERT_TRUE(waitUntil([&] { return !alarms.service->activeAlarms.get().empty(); }));
    // The stranger's heartbeat came in too (its own connection may be later); the engine saw it.
    ASSERT_TRUE(waitUntil([&] { return Global::getLatestDeviceHeartbeatAt(stranger.sn()).has_value(); }));
    // Checking again now, with both heartbeats in, makes the count of one a verdict on the
    // stranger and not a matter of its message being late.
    await(alarms.service->checkNow());
    ASSERT_EQ(alarms.service->activeAlarms.get().size(), 1u);
    const ActiveDeviceAlarm alarm = alarms.service->activeAlarms.get().front();
    EXPECT_EQ(alarm.sn, handedOver.sn());
    EXPECT_EQ(alarm.meaningfulReasonLabels(), QStringList({QStringLiteral("心率超限")}));
    // Exact lists show that sound and volume were requested once, although the check has run more
    // than once by now.
    EXPECT_EQ(alarms.player->calls, QStringList({"play:high"}));
    EXPECT_EQ(alarms.volume.calls, QStringList({"acquireAlarmMaximumVolume"}));

    test::SimulatedDeviceState quiet = handedOver.state();
    quiet.alarmStatus = 0;
    quiet.alarmReason = 0;
    handedOver.setState(quiet);
    handedOver.publishHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return alarms.service->activeAlarms.get().empty(); }));
    // An empty alarm list does not yet prove that the volume was released, so this is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return alarms.volume.calls.size() == 2; }));
    EXPECT_EQ(alarms.volume.calls.last(), QStringLiteral("releaseAlarmMaximumVolume"));
    EXPECT_EQ(alarms.player->calls.last(), QStringLiteral("stop"));

    handedOver.stop();
    stranger.stop();
    store.isLogin.set(false);
    // The cache is shared by the whole process; entries left here would show up in later tests.
    Global::latestDeviceCache().clear();
}

// A burst of devices the ward does not know (thousands of invented SNs within a second, each with a
// heartbeat and its device information) must not blind the station: afterwards a ward device's
// alarm still comes through at once, the caches hold a bounded number of strangers and the server
// was asked a few at a time, once per SN.
TEST(AlarmEngineThroughBroker, ABurstOfUnknownDevicesLeavesTheWardsAlarmsComingAndCostsBoundedWork)
{
    QTemporaryDir logRoot;
    // Log lines still pending are written out before the data root moves to the temporary
    // directory.
    LoggerFile::flush();
    StoragePaths::setDataRootForTesting(logRoot.path());
    test::RegisteredStorage storage;
    UserStore& store = registry().put(std::make_shared<UserStore>(), {}, true);
    store.isLogin.set(true);
    test::AlarmServiceHarness alarms([] { return Global::hasAuthenticatedUser(); });
    LatestDeviceCache& cache = Global::latestDeviceCache();
    cache.clear();
    // A limit of 200 is far below the 3000 serial numbers to come, so the burst has to push
    // strangers out.
    cache.strangersKept = 200;

    QStringList asked;
    int lookupsRunning = 0;
    int mostLookupsRunning = 0;
    auto& thresholds = registry().put(std::make_shared<AlarmThreshold75CommandService>(
                                          [](const DateTime&) { return QStringList(); },
                                          [](const QString&, const QByteArray&, int) -> QCoro::Task<> { co_return; },
                                          [&](QString sn) -> QCoro::Task<VitalSignAlarmThresholdSettingModel> {
                                              asked << sn;
                                              mostLookupsRunning = std::max(mostLookupsRunning, ++lookupsRunning);
                                              co_await QCoro::sleepFor(5ms); // the server's answer takes a moment
                                              // Counted down before the throw; otherwise the
                                              // failing lookups would seem to run forever and the
                                              // wait at the end would time out.
                                              --lookupsRunning;
                                              throw StateError(QStringLiteral("设备没有有效的科室阈值"));
                                          }),
                                      {},
                                      true);

    test::MosquittoBroker broker;
    MqttService station(broker.stationOptions(QStringLiteral("station-burst-unknown")));
    const Subscription messageSub =
        station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
    await(station.subscribeMany({QStringLiteral("client/broadcast")}));
    test::DeviceSimulator ward(broker.deviceConfig(QStringLiteral("SIM-WARD-01")));
    ward.start();
    alarms.allow({ward.sn()});
    // The cache is told about the ward device separately from the alarm service, so that it does
    // not count as one of the strangers.
    cache.setWardSns({ward.sn()});

    constexpr int publishers = 3;
    constexpr int snsEach = 1000;
    std::vector<std::unique_ptr<test::DeviceSimulator>> strangers;
    for (int p = 0; p < publishers; ++p) {
        strangers.push_back(
            std::make_unique<test::DeviceSimulator>(broker.deviceConfig(QStringLiteral("SIM-STRANGER-%1").arg(p))));
        strangers.back()->start();
    }
    // Atomic, because three threads raise it while the test thread reads it.
    std::atomic<int> published = 0;
    std::vector<std::thread> bursts;
    for (int p = 0; p < publishers; ++p) {
        bursts.emplace_back([&published, device = strangers[p].get(), p] {
            for (int i = 0; i < snsEach; ++i) {
                // Publisher and index together make each of the 3 * 1000 serial numbers unique, so
                // each one is a new device to the station.
                const std::string sn = "UNKNOWN-" + std::to_string(p) + "-" + std::to_string(i);
                // Both frames go out joined in one message, so the station has to split them
                // again.
                device->publishRaw(test::deviceFrame(132, test::heartbeatPayload(sn))
                                   + test::deviceFrame(128, test::deviceInfoPayload(sn)));
                ++published;
            }
        });
    }
    // Waiting here, before the joins, gives a stuck publisher 20 s to finish. The count tells that
    // everything was handed over for sending, not that the station has worked through it.
    ASSERT_TRUE(waitUntil([&] { return published == publishers * snsEach; }, 20s));
    for (std::thread& burst : bursts) {
        burst.join();
    }

    test::SimulatedDeviceState state = ward.state();
    state.alarmStatus = 1;
    state.alarmReason = 0x20;
    ward.setState(state);
    QElapsedTimer sinceAlarm;
    sinceAlarm.start();
    // The alarm is sent right behind the burst and may have to queue after it; the 2 s limit below
    // bounds that delay.
    ward.publishHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return alarms.alarmingSns() == QStringList{ward.sn()}; }, 2s))
        << "after " << sinceAlarm.elapsed() << " ms";

    EXPECT_LE(cache.strangerCount(), cache.strangersKept);
    // The extra one is the ward device, which is kept in addition to the 200 strangers.
    EXPECT_LE(cache.deviceCount(), cache.strangersKept + 1);
    EXPECT_TRUE(cache.heartbeatAt(ward.sn()));
    EXPECT_LE(thresholds.devicesWaiting(), AlarmThreshold75CommandService::kDevicesWaitingMax);
    EXPECT_LE(mostLookupsRunning, AlarmThreshold75CommandService::kLookupsInFlight);
    // A set drops repeated entries, so equal sizes mean that no serial number was looked up twice.
    EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()).size(), asked.size()) << "an SN asked twice";

    for (auto& stranger : strangers) {
        stranger->stop();
    }
    ward.stop();
    // The lookups still waiting use this test's counters: they end first.
    EXPECT_TRUE(waitUntil([&] { return lookupsRunning == 0 && thresholds.devicesWaiting() == 0; }));
    // The service's lookup holds references to local variables of this test, so it has to leave
    // the registry before they go out of scope.
    registry().remove<AlarmThreshold75CommandService>({}, true);
    store.isLogin.set(false);
    cache.clear();
    // A newly made cache supplies the default limit, so the number need not be repeated here.
    cache.strangersKept = LatestDeviceCache().strangersKept;
    // The same order as at the start: write the log out, then leave the temporary directory before
    // it is deleted.
    LoggerFile::flush();
    StoragePaths::setDataRootForTesting(std::nullopt);
}

} // namespace
} // namespace qv
