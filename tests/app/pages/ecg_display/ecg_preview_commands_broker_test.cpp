/*
 * Sends the preview commands through a real broker and follows them to three ends: the simulated
 * device, a watching client and the fake back-end that takes the audit events. The fixture starts
 * the device, subscribes the watcher, connects the station client and hands it to Global, from
 * where the port uses it. One test follows accepted commands, one shows that refused ones leave no
 * trace, and one takes the client away. Arrival is asynchronous at all three ends, so the tests
 * wait for a count before they compare content.
 */
#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "pages/ecg_display/commands/mqtt_ecg_preview_command_port.h"
#include "preview_bed.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv {
namespace {

using test::await;
using test::waitUntil;

constexpr auto brokerDeviceSn = "QV2401000101";

struct Seen
{
    QString topic;
    int qos = 0;
};

// The preview commands on their whole road: the port → the station's MQTT client → a real broker
// over TLS → a simulated device on "bio/" + SN; a second client on the broker watches the topic and
// QoS, and the audit events arrive at the fake back-end over HTTPS.
class EcgPreviewCommandsOverBrokerTest : public test::WardApiFixture
{
protected:
    EcgPreviewCommandsOverBrokerTest()
    {
        m_store->isLogin.set(true);
        m_device.start();
        // The listener is attached before the subscription is made, and both before a test sends
        // anything, so no message on the topic can pass unrecorded and upset the counts.
        m_watched = m_watcher.messages().listen([this](const MqttMessage& m) { m_seen.push_back({m.topic, m.qos}); });
        await(m_watcher.subscribeMany({QStringLiteral("bio/#")}));
        await(m_station.connect());
        Global::setMqttClient(&m_station);
    }

    ~EcgPreviewCommandsOverBrokerTest() override
    {
        // Global holds a plain pointer to m_station, a member that is destroyed only after this
        // body, so it is cleared before it can dangle.
        Global::setMqttClient(nullptr);
        m_device.stop();
        registry().remove<UserStore>({}, true);
    }

    [[nodiscard]] EcgPreviewContext context() const
    {
        // The SN as an operator might have typed it: the port trims it.
        EcgPreviewContext c = EcgPreviewContext::roomDevice(m_bed, m_room);
        c.deviceSn = QStringLiteral(" ") + c.deviceSn + QStringLiteral(" ");
        return c;
    }

    // Reads the fake back-end's requests afresh on each call, which is what lets waitUntil poll it
    // while events are still coming in.
    [[nodiscard]] QList<json::Json> audits() const
    {
        QList<json::Json> events;
        for (const test::FakeRequest& r : requestsTo(QStringLiteral("/Audit/client-event"))) {
            events << r.json;
        }
        return events;
    }

    [[nodiscard]] std::vector<std::uint16_t> typesReceived() const
    {
        std::vector<std::uint16_t> types;
        for (const auto& command : m_device.receivedCommands()) {
            types.push_back(command.type);
        }
        return types;
    }

    test::RegisteredStorage m_storage;
    UserStore* m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    // Members are built from top to bottom: the broker has to stand before the simulator and the
    // two clients, because their settings are taken from it.
    test::MosquittoBroker m_broker;
    test::DeviceSimulator m_device{m_broker.deviceConfig(QString::fromLatin1(brokerDeviceSn))};
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-preview"))};
    MqttService m_watcher{m_broker.stationOptions(QStringLiteral("preview-watcher"))};
    std::vector<Seen> m_seen;
    // Declared after m_seen and m_watcher and therefore destroyed before them, so the callback's
    // target outlives the subscription.
    Subscription m_watched;
    RoomModel m_room = test::previewRoom();
    DeviceModel m_bed = test::previewBed(QString::fromLatin1(brokerDeviceSn));
    MqttEcgPreviewCommandPort m_port;
};

TEST_F(EcgPreviewCommandsOverBrokerTest, EachCommandReachesTheDeviceAtLeastOnceAndIsAudited)
{
    struct Step
    {
        const char* action;
        std::uint16_t type;
    };

    std::vector<Step> steps;
    // The simple edition refuses to start a preview, so there the list has six steps instead of
    // seven. Steps must be listed in the order of sending, because the received types are compared
    // as a sequence.
    if (!Global::isSimpleEdition()) {
        await(m_port.startPreview(context()));
        steps.push_back({"startPreview", 67});
    }
    await(m_port.startRecording(context()));
    await(m_port.stopRecording(context()));
    await(m_port.stopPreview(context()));
    await(m_port.startImpedanceTest(context()));
    await(m_port.readDeviceInfo(context()));
    await(m_port.syncRtc(context()));
    steps.insert(steps.end(),
                 {{"startRecording", 70},
                  {"stopRecording", 71},
                  {"stopPreview", 68},
                  {"startImpedanceTest", 69},
                  {"readDeviceInfo", 128},
                  {"syncRtc", 0x8003}});

    std::vector<std::uint16_t> expectedTypes;
    for (const Step& s : steps) {
        expectedTypes.push_back(s.type);
    }
    ASSERT_TRUE(waitUntil([&] { return m_device.receivedCommands().size() == steps.size(); }));
    EXPECT_EQ(typesReceived(), expectedTypes);
    for (const auto& command : m_device.receivedCommands()) {
        // Guards the fixed 32-byte read below; a shorter payload ends the test here.
        ASSERT_GE(command.payload.size(), 32u);
        // The SN sits in a 32-byte field filled up with zero bytes. For this 12-character SN the
        // first zero is at index 12, so the text before it must equal the SN without the blanks
        // that context() added.
        const QByteArray snField(reinterpret_cast<const char*>(command.payload.data()), 32);
        EXPECT_EQ(snField.left(snField.indexOf('\0')), QByteArray(brokerDeviceSn))
            << "the SN, trimmed, leads the payload";
        // Data follows the SN field for two types only: 32 + 112 = 144 bytes for type 70 and 32 +
        // 7 = 39 for type 0x8003. The others are just the 32 bytes.
        const std::size_t extra = command.type == 70 ? 112 : command.type == 0x8003 ? 7 : 0;
        EXPECT_EQ(command.payload.size(), 32u + extra) << command.type;
    }

    // The watcher has its own connection, so the device having everything does not mean the
    // watcher has it too.
    ASSERT_TRUE(waitUntil([&] { return m_seen.size() == steps.size(); }));
    for (const Seen& s : m_seen) {
        EXPECT_EQ(s.topic, QStringLiteral("bio/") + brokerDeviceSn);
        EXPECT_EQ(s.qos, 1);
    }

    // The audit events are not awaited by the command: their order at the back-end is free.
    ASSERT_TRUE(waitUntil([&] { return audits().size() == static_cast<qsizetype>(steps.size()); }));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        // Kept in a local because found and e point into this list; audits() returns a new one on
        // each call.
        const auto events = audits();
        const auto found = std::find_if(
            events.begin(), events.end(), [&](const json::Json& e) { return e["details"]["action"] == s.action; });
        ASSERT_NE(found, events.end());
        const json::Json& e = *found;
        EXPECT_EQ(e["actionKey"], "Mqtt.CommandSent");
        EXPECT_EQ(e["actionName"], "MQTT设备控制");
        EXPECT_EQ(e["resourceType"], "Device");
        EXPECT_EQ(e["resourceId"], brokerDeviceSn);
        EXPECT_EQ(e["success"], true);
        EXPECT_FALSE(e.contains("errorMessage"));
        const json::Json& d = e["details"];
        // The back-end keeps the details masked, as every logged SN is.
        EXPECT_EQ(d["deviceSn"], "DEV-****0101");
        EXPECT_EQ(d["mqttType"], s.type);
        EXPECT_EQ(d["topic"], std::string("bio/") + brokerDeviceSn);
        EXPECT_EQ(d["qos"], "atLeastOnce");
        // Only the length counts here: a frame built from zeros is as long as the one that was
        // sent.
        const std::vector<std::uint8_t> extraPayload(s.type == 70 ? 112 : s.type == 0x8003 ? 7 : 0);
        const auto sameLengthFrame = PacketTool::buildFrame(s.type, QString::fromLatin1(brokerDeviceSn), extraPayload);
        EXPECT_EQ(d["frameLength"], sameLengthFrame.size());
        if (s.type == 70) {
            EXPECT_EQ(d["roomId"], 12);
            EXPECT_EQ(d["wardId"], 3);
            EXPECT_EQ(d["patientId"], 5);
            EXPECT_EQ(d["payloadLength"], 112);
        } else {
            EXPECT_FALSE(d.contains("roomId"));
        }
    }
}

TEST_F(EcgPreviewCommandsOverBrokerTest, ARefusedCommandPublishesAndAuditsNothing)
{
    EcgPreviewContext blankSn = context();
    blankSn.deviceSn = QStringLiteral("   ");
    EcgPreviewContext noRoom = context();
    noRoom.room.reset();
    EcgPreviewContext noPatient = context();
    noPatient.device->patient.reset();
    noPatient.device->patientId.reset();
    EcgPreviewContext badRoomNumber = context();
    badRoomNumber.room->roomNumber.clear();

    std::vector<std::pair<const char*, QCoro::Task<>>> refused;
    // Holds in both editions: the simple one refuses the command itself, the other refuses the
    // missing room.
    refused.emplace_back("start preview", m_port.startPreview(noRoom));
    refused.emplace_back("stop preview", m_port.stopPreview(blankSn));
    refused.emplace_back("start recording", m_port.startRecording(noPatient));
    refused.emplace_back("start recording", m_port.startRecording(badRoomNumber));
    refused.emplace_back("stop recording", m_port.stopRecording(blankSn));
    for (auto& [name, task] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(await(std::move(task)), EcgPreviewCommandException);
    }

    // One accepted command afterwards: once it has arrived everywhere, anything sent before it
    // would have arrived too (one connection, one topic, in order; audits are sent in order).
    await(m_port.stopPreview(context()));
    ASSERT_TRUE(waitUntil([&] { return !m_device.receivedCommands().empty() && !m_seen.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !audits().empty(); }));
    // Type 68 is the accepted stopPreview; a refused command that had slipped out would stand
    // before it in this list.
    EXPECT_EQ(typesReceived(), std::vector<std::uint16_t>{68});
    EXPECT_EQ(m_seen.size(), 1u);
    ASSERT_EQ(audits().size(), 1);
    EXPECT_EQ(audits().front()["details"]["action"], "stopPreview");
}

// A missing client is not a refusal: the context is valid, so the port gets as far as sending,
// fails there, records the failure as an audit event and lets the exception through.
TEST_F(EcgPreviewCommandsOverBrokerTest, WithoutAStationClientTheFailureIsAuditedAndPassedOn)
{
    Global::setMqttClient(nullptr);
    try {
        await(m_port.stopRecording(context()));
        FAIL() << "sent without a client";
    } catch (const EcgPreviewCommandException&) {
        FAIL() << "a refusal instead of the client's failure";
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(waitUntil([&] { return audits().size() == 1; }));
    const json::Json e = audits().front();
    EXPECT_EQ(e["success"], false);
    // Only the end of the text is fixed, so the exception's text may carry something in front of
    // it.
    EXPECT_TRUE(e["errorMessage"].get<std::string>().ends_with("MQTT 服务正在连接或暂不可用")) << e["errorMessage"];
    EXPECT_EQ(e["details"]["action"], "stopRecording");
    EXPECT_EQ(e["details"]["mqttType"], 71);
    EXPECT_TRUE(m_device.receivedCommands().empty());
}

} // namespace
} // namespace qv
