/*
 * Tests the MQTT test controller and its page. The controller finds its client through the
 * process-wide Global slot, so the tests set that slot before acting and the round-trip test
 * clears it at the end. That test uses two clients on one broker: the controller publishes through
 * one while the other records what arrives. The page test needs no broker and checks only
 * registration and widgets.
 */
#include "core/mqtt/mqtt_service.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "pages/mqtt_test/mqtt_test_controller.h"
#include "pages/mqtt_test/mqtt_test_page.h"
#include "test_support.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The timeouts are set before connecting so that they are in place for the handshake. The caller
// owns the returned client.
std::unique_ptr<MqttService> connectedClient(test::MosquittoBroker& broker, const QString& clientId)
{
    auto service = std::make_unique<MqttService>(broker.stationOptions(clientId));
    service->setConnectTimeout(3s);
    service->setAckTimeout(3s);
    test::await(service->connect());
    return service;
}

TEST(MqttTestController, WithoutAClientBothActionsFailWithTheStateError)
{
    Global::setMqttClient(nullptr);
    MqttTestController controller;
    controller.setJoinSettle(1ms);
    // Action 0 joins and action 1 sends; the trace adds that number to any failure message.
    for (int action = 0; action < 2; ++action) {
        SCOPED_TRACE(action);
        try {
            test::await(action == 0 ? controller.joinRoom() : controller.sendMessage());
            ADD_FAILURE() << "no error";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Bad state: MQTT 服务正在连接或暂不可用");
        }
    }
}

TEST(MqttTestController, JoinAndSendReachASubscriberOfTheTestTopic)
{
    test::MosquittoBroker broker;
    auto station = connectedClient(broker, QStringLiteral("station-mqtt-test"));
    // The ids must differ, because an MQTT broker drops the older connection when a client id is
    // reused.
    auto listener = connectedClient(broker, QStringLiteral("listener-mqtt-test"));
    std::vector<MqttMessage> heard;
    // The callback holds heard by reference, so heard is declared first and outlives the
    // subscription.
    const Subscription sub = listener->messages().listen([&](const MqttMessage& m) { heard.push_back(m); });
    // Awaited before the join, since a broker does not forward earlier non-retained messages to a
    // late subscriber.
    test::await(listener->subscribeMany({QStringLiteral("test/resp")}));

    // Only a raw pointer is shared; station keeps ownership.
    Global::setMqttClient(station.get());
    MqttTestController controller;
    controller.setJoinSettle(1ms);
    test::await(controller.joinRoom());
    ASSERT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard.front().topic, QStringLiteral("test/resp"));
    EXPECT_EQ(heard.front().bytes, MqttService::hexToBuffer());
    test::await(controller.sendMessage());
    // The join's message is still in heard, so the send must bring the count to at least 2.
    EXPECT_TRUE(test::waitUntil([&] { return heard.size() >= 2; }));
    Global::setMqttClient(nullptr);
}

TEST(MqttTestPage, RegistersItsControllerAndShowsBothButtons)
{
    // Starting from an empty registry means the registration found below comes from building the
    // page.
    registry().reset();
    {
        MqttTestPage page;
        EXPECT_TRUE(registry().isRegistered<MqttTestController>());
        auto* join = page.findChild<QPushButton*>(QStringLiteral("mqtt-test-join"));
        auto* send = page.findChild<QPushButton*>(QStringLiteral("mqtt-test-send"));
        ASSERT_NE(join, nullptr);
        ASSERT_NE(send, nullptr);
    }
    // The inner scope has already destroyed the page before the registry is emptied.
    registry().reset();
}

} // namespace
} // namespace qv
