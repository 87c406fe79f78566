#include "byte_helpers.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_error.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::await;
using test::DeviceFault;
using test::waitUntil;

// The simulator's frames must be what the station's own decoder and record parsers accept, and its
// faults must fail them the way a broken device would.
TEST(DeviceSimulator, SendsFramesTheStationParsesAndInjectsFaults)
{
    test::MosquittoBroker broker;
    std::vector<QByteArray> messages;
    MqttService station(broker.stationOptions(QStringLiteral("station-sim")));
    const Subscription messageSub =
        station.messages().listen([&messages](const MqttMessage& m) { messages.push_back(m.bytes); });
    await(station.subscribeMany({QStringLiteral("client/broadcast")}));

    const test::DeviceSimulatorConfig config = broker.deviceConfig(QStringLiteral("SIM-F-01"));
    test::DeviceSimulator device(config);
    device.start();

    const auto payloadOf = [](const QByteArray& frame) {
        const auto decoded = PacketTool::decodeFrame(test::spanOf(frame), 0);
        return std::vector<std::uint8_t>(decoded.packet.payload.begin(), decoded.packet.payload.end());
    };
    EXPECT_EQ(DeviceHeartbeatMqtt::fromPayload(payloadOf(device.publishHeartbeat()), {}).sn, config.sn);
    EXPECT_EQ(DeviceInfoMqtt::fromPayload(payloadOf(device.publishDeviceInfo())).wifiSignal(), 3);
    EXPECT_EQ(HrReplyMqtt::fromPayload(payloadOf(device.publishHeartRate())).hr, 72.0);
    EXPECT_EQ(RespReplyMqtt::fromPayload(payloadOf(device.publishRespiration())).resp, 16);

    // A start-recording command is answered with 0x8046 and shows in the next device information.
    const QByteArray command = [&] {
        const auto frame = PacketTool::buildFrame(70, config.sn, PacketTool::buildStartRecordingPayload({}));
        return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    }();
    await(station.publishBytes(device.commandTopic(), command, 1));
    ASSERT_TRUE(waitUntil([&] { return device.sentReplies().size() == 1; }));
    const auto reply = PacketTool::decodeFrame(test::spanOf(device.sentReplies().front()), 0).packet;
    EXPECT_EQ(reply.type, 0x8046);
    EXPECT_EQ(StartEndMqtt::fromPayload(reply.payload).code, 0);
    EXPECT_TRUE(device.state().recording);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 5; })) << "four reports and one reply";

    struct Case
    {
        const char* name;
        DeviceFault fault;
        int messages;
        QString error; // of the first message; empty: the frame decodes
    };

    const std::vector<Case> cases = {
        {"bad CRC", DeviceFault::badCrc, 1, QStringLiteral("帧校验失败")},
        {"split frame", DeviceFault::splitFrame, 2, QStringLiteral("帧长度不足")},
        {"length field too long", DeviceFault::lengthFieldTooLong, 1, QStringLiteral("帧长度不足")},
        {"payload too long", DeviceFault::payloadTooLong, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.setFault(c.fault);
        messages.clear();
        device.publishHeartbeat();
        ASSERT_TRUE(waitUntil([&] { return static_cast<int>(messages.size()) == c.messages; }));
        try {
            const auto decoded = PacketTool::decodeFrame(test::spanOf(messages.front()), 0);
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_THROW((void)DeviceHeartbeatMqtt::fromPayload(decoded.packet.payload, {}), PacketError);
        } catch (const PacketError& e) {
            EXPECT_TRUE(!c.error.isEmpty() && e.message().startsWith(c.error)) << e.what();
        }
    }

    device.setFault(DeviceFault::silence);
    await(station.publishBytes(device.commandTopic(), command, 1));
    ASSERT_TRUE(waitUntil([&] { return device.receivedCommands().size() == 2; }));
    EXPECT_EQ(device.sentReplies().size(), 1u) << "a silent device answers nothing";
}

} // namespace
} // namespace qv
