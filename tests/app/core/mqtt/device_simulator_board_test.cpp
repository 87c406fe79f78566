#include "common/entities/device/device_info_mqtt.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The unassigned strip tells a device without signal board by its device information: the
// simulated device reports the board it was given.
TEST(DeviceSimulatorBoard, DeviceInformationCarriesTheSignalBoardSwitch)
{
    test::MosquittoBroker broker;
    test::DeviceSimulator device(broker.deviceConfig(QStringLiteral("SIM-BOARD-01")));
    device.start();
    const auto boardOf = [&] {
        const QByteArray frame = device.publishDeviceInfo();
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()), static_cast<std::size_t>(frame.size()));
        return DeviceInfoMqtt::fromPayload(PacketTool::decodeFrame(bytes, 0).packet.payload).boxAttached;
    };
    EXPECT_EQ(boardOf(), 1);
    test::SimulatedDeviceState state = device.state();
    state.boxAttached = false;
    device.setState(state);
    EXPECT_EQ(boardOf(), 0);
    device.stop();
}

} // namespace
} // namespace qv
