#include "common/store/user_store.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "device_frames.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::await;
using test::DeviceFault;
using test::waitUntil;

// The whole road of a device report: simulated device → real broker over TLS → the station's MQTT
// client → the receive dispatch → event bus and latest-device caches.
TEST(StationDispatch, DeviceReportsThroughTheBrokerFillTheCachesAndABrokenFrameCostsOnlyItself)
{
    test::RegisteredStorage storage;
    UserStore& store = registry().put(std::make_shared<UserStore>(), {}, true);
    store.isLogin.set(true);
    Global::latestDeviceCache().clear();

    std::vector<DeviceHeartbeatMqtt> heartbeats;
    int notices = 0;
    int respirations = 0;
    const Subscription heartbeatSub =
        AppEventBus::deviceHeartbeatStream.listen([&](const DeviceHeartbeatMqtt& h) { heartbeats.push_back(h); });
    const Subscription noticeSub = AppEventBus::mqttMsgStream.listen([&](const MqttMsg&) { ++notices; });
    const Subscription respSub = AppEventBus::respStream.listen([&](const RespReplyMqtt&) { ++respirations; });

    test::MosquittoBroker broker;
    MqttService station(broker.stationOptions(QStringLiteral("station-dispatch")));
    const Subscription messageSub =
        station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
    await(station.subscribeMany({QStringLiteral("client/broadcast")}));

    const test::DeviceSimulatorConfig config = broker.deviceConfig(QStringLiteral("SIM-D-01"));
    test::DeviceSimulator device(config);
    test::SimulatedDeviceState state = device.state();
    state.recording = true;
    state.recordStartTimestamp = 1'700'000'000;
    device.setState(state);
    device.start();

    device.publishHeartbeat();
    device.publishDeviceInfo();
    ASSERT_TRUE(waitUntil([&] { return Global::getLatestDeviceInfo(config.sn).has_value(); }));
    ASSERT_TRUE(Global::getLatestDeviceHeartbeatAt(config.sn));
    EXPECT_EQ(Global::getOnlineMqttDeviceSns(clock().now()), QStringList{config.sn});
    ASSERT_TRUE(Global::getLatestDeviceRecording(config.sn));
    EXPECT_EQ(Global::getLatestDeviceRecording(config.sn)->startedAt.msecsSinceEpoch(), 1'700'000'000'000);

    // A red alarm: first a message holding only a corrupted heartbeat, then one with a corrupted
    // frame glued in front of the valid alarming heartbeat; a respiration report marks the end.
    state.alarmStatus = 1;
    device.setState(state);
    heartbeats.clear();
    notices = 0;
    device.setFault(DeviceFault::badCrc);
    const QByteArray alarming = device.publishHeartbeat();
    device.setFault(DeviceFault::none);
    device.publishRaw(test::withBadCrc(alarming) + alarming);
    device.publishRespiration();
    ASSERT_TRUE(waitUntil([&] { return respirations == 1; }));

    ASSERT_EQ(heartbeats.size(), 1u) << "only the valid frame of the glued message";
    EXPECT_TRUE(heartbeats.front().redAlarmActive());
    // Two failed checks, the fruitless search behind the lone corrupted frame, and the notices of
    // the heartbeat and the respiration.
    EXPECT_EQ(notices, 5);

    device.stop();
    Global::latestDeviceCache().clear();
}

} // namespace
} // namespace qv
