/*
 * Checks the wire form of the station's own announcements by sending them through a real broker
 * and reading them back with a second MQTT client. The controller works on rooms and unassigned
 * devices put straight into its state; two unbinding calls and two broadcasts reached through the
 * test peer publish over the client set in Global. The second client's listener decodes the frames
 * into a list, which is compared with a table once four are in. The client key has to be
 * initialised and the listener subscribed before the first broadcast.
 */
#include "common/services/storage_service.h"
#include "core/mqtt/client_broadcast_codec.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "main_controller_test_peer.h"
#include "pages/main/main_controller.h"
#include "registered_storage.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::await;
using test::waitUntil;

struct Received
{
    QString snField;
    QVariantMap body;
};

RoomModel broadcastRoom(std::int64_t id, const QString& number, std::vector<DeviceModel> devices = {})
{
    RoomModel r;
    r.id = id;
    r.roomNumber = number;
    r.devices = std::move(devices);
    return r;
}

// The station's own broadcast read back by a second client on the real broker: each frame carries
// the client key in its SN field and the delta of one binding change.
TEST(MainBroadcastThroughBroker, EachBindingChangeIsOneFrameWithTheClientKeyAndItsDelta)
{
    test::RegisteredStorage storage;
    await(StorageService::to().setString(QStringLiteral("client_key"), QStringLiteral("windows-ward-pc-7")));
    await(Global::initClientKey());

    test::MosquittoBroker broker;
    MqttService station(broker.stationOptions(QStringLiteral("station-main")));
    MqttService peer(broker.stationOptions(QStringLiteral("station-peer")));
    std::vector<Received> received;
    const Subscription peerSub = peer.messages().listen([&](const MqttMessage& m) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(m.bytes.constData()),
                                     static_cast<std::size_t>(m.bytes.size()));
        const auto decoded = PacketTool::decodeFrame(bytes, 0);
        // A failed ASSERT leaves just this callback: the frame is not stored, so the wait for four
        // frames fails later too.
        ASSERT_EQ(decoded.packet.type, MainController::kClientBroadcastType);
        const auto snField = decoded.packet.payload.first(PacketTool::snFieldLength);
        QByteArray sn(reinterpret_cast<const char*>(snField.data()), static_cast<qsizetype>(snField.size()));
        const auto body = ClientBroadcastCodec::decode(decoded.packet.payload);
        ASSERT_TRUE(body.has_value());
        // The key is cut at the first zero byte, since the field has a fixed length and a key may
        // be shorter.
        received.push_back({QString::fromUtf8(sn.left(sn.indexOf('\0'))), *body});
    });
    // Awaited before anything is published, because a broker does not hand earlier messages,
    // unless retained, to a later subscriber.
    await(peer.subscribeMany({MainController::kBroadcastTopic}));
    await(station.connect());
    Global::setMqttClient(&station);

    MainController controller;
    DeviceModel withPatient;
    withPatient.id = 31;
    withPatient.deviceNumber = QStringLiteral("BC-31");
    withPatient.roomId = 4;
    withPatient.patientId = 77;
    withPatient.bedNumber = QStringLiteral("12");
    DeviceModel unassigned;
    unassigned.id = 32;
    unassigned.deviceNumber = QStringLiteral("BC-32");
    unassigned.patientId.reset();
    controller.state().rooms.update([&](auto& rooms) { rooms = {broadcastRoom(4, "204", {withPatient})}; });
    controller.state().emptyDevices.update([&](auto& list) { list = {unassigned}; });

    // Found by id in room 4: the delta names that room as the origin and 0 as the target, and
    // patient 77 and bed 12 are left out.
    controller.handlePatientDeviceUnbound(31, {});
    // Id 0 names no device, so the SN decides; its outer blanks are ignored and the delta carries
    // id 32 from the model.
    controller.handlePatientDeviceUnbound(0, QStringLiteral(" BC-32 "));
    // The senders of the other codes: a first binding (no room before) and a patient change.
    DeviceModel fresh;
    fresh.id = 33;
    fresh.deviceNumber = QStringLiteral("BC-33");
    fresh.patientId.reset();
    // No earlier room and no patient both go out as -1, unlike the 0 that an unbinding sends.
    MainControllerTestPeer::broadcast(controller, fresh, std::nullopt, 1, 6);
    DeviceModel nested = fresh;
    nested.patient = PatientModel{};
    // patientId itself stays empty, so the 55 expected below can come from the nested patient
    // alone.
    nested.patient->id = 55;
    nested.bedNumber = QStringLiteral("8");
    nested.remark = QStringLiteral("靠窗");
    MainControllerTestPeer::broadcast(controller, nested, 6, 2, 6);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 4; }));

    struct Expected
    {
        qint64 deviceId;
        QString sn;
        int opCode;
        int fromRoomId;
        int toRoomId;
        int patientId;
        QString bedNumber;
        QString remark;
    };

    // The rows stand in the order of the calls above, because frames are compared by position.
    const std::vector<Expected> expected = {{31, "BC-31", 3, 4, 0, 0, "", ""},
                                            {32, "BC-32", 3, 0, 0, 0, "", ""},
                                            {33, "BC-33", 1, -1, 6, -1, "", ""},
                                            {33, "BC-33", 2, 6, 6, 55, "8", "靠窗"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].sn.toStdString());
        const Received& r = received[i];
        EXPECT_EQ(r.snField, QStringLiteral("windows-ward-pc-7"));
        EXPECT_EQ(r.body.value("source").toString(), QStringLiteral("windows-ward-pc-7"));
        EXPECT_EQ(r.body.value("actionCode").toInt(), 1);
        EXPECT_EQ(r.body.value("opCode").toInt(), expected[i].opCode);
        EXPECT_EQ(r.body.value("fromRoomId").toInt(), expected[i].fromRoomId);
        EXPECT_EQ(r.body.value("toRoomId").toInt(), expected[i].toRoomId);
        EXPECT_EQ(r.body.value("deviceId").toLongLong(), expected[i].deviceId);
        EXPECT_EQ(r.body.value("deviceSn").toString(), expected[i].sn);
        EXPECT_EQ(r.body.value("patientId").toInt(), expected[i].patientId);
        EXPECT_EQ(r.body.value("bedNumber").toString(), expected[i].bedNumber);
        EXPECT_EQ(r.body.value("remark").toString(), expected[i].remark);
    }

    // Global was given the address of a local object, so it is cleared before that object goes
    // away.
    Global::setMqttClient(nullptr);
    await(station.disconnect());
    await(peer.disconnect());
}

} // namespace
} // namespace qv
