#include "alarm_sound_fakes.h"
#include "common/store/user_store.h"
#include "core/mqtt/mqtt_service.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::await;
using test::waitUntil;

// Device alarms over the whole road: simulated devices → real broker over TLS with client
// certificates → the station's MQTT client → the receive dispatch → the alarm engine.
TEST(AlarmEngineThroughBroker, OnlyAHandedOverDeviceAlarmsAndTheVolumeIsAcquiredThenReleased)
{
    test::RegisteredStorage storage;
    UserStore& store = registry().put(std::make_shared<UserStore>(), {}, true);
    store.isLogin.set(true);
    test::AlarmServiceHarness alarms([] { return Global::hasAuthenticatedUser(); });

    test::MosquittoBroker broker;
    MqttService station(broker.stationOptions(QStringLiteral("station-alarms")));
    const Subscription messageSub =
        station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
    await(station.subscribeMany({QStringLiteral("client/broadcast")}));

    test::DeviceSimulator handedOver(broker.deviceConfig(QStringLiteral("SIM-ALARM-01")));
    test::DeviceSimulator stranger(broker.deviceConfig(QStringLiteral("SIM-ALARM-02")));
    handedOver.start();
    stranger.start();
    alarms.allow({handedOver.sn()});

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
    await(alarms.service->checkNow());
    ASSERT_EQ(alarms.service->activeAlarms.get().size(), 1u);
    const ActiveDeviceAlarm alarm = alarms.service->activeAlarms.get().front();
    EXPECT_EQ(alarm.sn, handedOver.sn());
    EXPECT_EQ(alarm.meaningfulReasonLabels(), QStringList({QStringLiteral("心率超限")}));
    EXPECT_EQ(alarms.player->calls, QStringList({"play:high"}));
    EXPECT_EQ(alarms.volume.calls, QStringList({"acquireAlarmMaximumVolume"}));

    test::SimulatedDeviceState quiet = handedOver.state();
    quiet.alarmStatus = 0;
    quiet.alarmReason = 0;
    handedOver.setState(quiet);
    handedOver.publishHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return alarms.service->activeAlarms.get().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return alarms.volume.calls.size() == 2; }));
    EXPECT_EQ(alarms.volume.calls.last(), QStringLiteral("releaseAlarmMaximumVolume"));
    EXPECT_EQ(alarms.player->calls.last(), QStringLiteral("stop"));

    handedOver.stop();
    stranger.stop();
    store.isLogin.set(false);
    Global::latestDeviceCache().clear();
}

} // namespace
} // namespace qv
