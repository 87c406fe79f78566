/*
 * Drives the main controller's bind, change-patient and remove operations from end to end and
 * checks what they leave behind. A scripted answer takes the place of the bind dialog, the fake
 * ward records the HTTP requests, and a second MQTT client collects the broadcasts that pass
 * through the broker. A test sets dialogAnswer or a server reply first, awaits the operation, and
 * then compares requests, toasts, room lists and broadcasts. Broadcasts arrive on their own time,
 * so they are waited for rather than read straight after the call.
 */
#include "common/services/storage_service.h"
#include "core/mqtt/client_broadcast_codec.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "home_test_models.h"
#include "home_test_window.h"
#include "pages/main/main_controller.h"
#include "registered_storage.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using namespace std::chrono_literals;
using BindingJson = nlohmann::ordered_json;
using test::await;
using test::waitUntil;

using test::room;

// Devices and rooms as the fake ward holds them.
DeviceModel
operationsDevice(std::int64_t id, const QString& sn, std::int64_t wardId, std::optional<std::int64_t> roomId)
{
    DeviceModel d;
    d.id = id;
    d.deviceNumber = sn;
    d.displayName = QStringLiteral("监护") + QString::number(id);
    d.wardId = wardId;
    d.roomId = roomId;
    return d;
}

// A patient as entered by hand: no id is set here, so one has to come from the save reply or from
// a lookup.
PatientModel typedIn(const QString& number, const QString& name)
{
    PatientModel p;
    p.wardId = 3;
    p.patientNumber = number;
    p.name = name;
    p.birthDay = QStringLiteral("1971-07-23");
    p.gender = 2;
    return p;
}

// The home with ward 3's rooms 301 (devices 1, 2) and 302 (device 3), ward 5's room 501, and the
// spare device 5 unassigned; a real broker carries the station's broadcasts to a second client.
class MainBindingOperations : public test::HomeWindowFixture
{
protected:
    MainBindingOperations()
    {
        await(StorageService::to().setString(QStringLiteral("client_key"), QStringLiteral("windows-ward-pc-7")));
        await(Global::initClientKey());
        // The peer subscribes before the station connects and before a test acts, so no broadcast
        // can go out ahead of the subscription.
        await(peer.subscribeMany({MainController::kBroadcastTopic}));
        await(station.connect());
        Global::setMqttClient(&station);
        peerSub = peer.messages().listen([this](const MqttMessage& m) {
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(m.bytes.constData()),
                                         static_cast<std::size_t>(m.bytes.size()));
            // Messages whose payload does not decode as a client broadcast are dropped, so the
            // count in broadcasts covers decoded ones alone.
            const auto decoded = PacketTool::decodeFrame(bytes, 0);
            if (auto body = ClientBroadcastCodec::decode(decoded.packet.payload)) {
                broadcasts.push_back(*body);
            }
        });
        // The order matters: room 302 sits at index 1, and the bind test reads the moved device
        // through that index.
        controller.state().rooms.update([](auto& rooms) {
            rooms = {room(301,
                          "301",
                          3,
                          {operationsDevice(1, "QV2401000101", 3, 301), operationsDevice(2, "QV2401000102", 3, 301)}),
                     room(302, "302", 3, {operationsDevice(3, "QV2401000103", 3, 302)}),
                     room(501, "501", 5)};
        });
        controller.state().emptyDevices.update(
            [](auto& list) { list = {operationsDevice(5, "QV2401000105", 3, std::nullopt)}; });
        // Stands in for the real dialog. The room id is noted on each call, so an empty
        // dialogRooms proves that the controller stopped before asking. An unset dialogAnswer
        // plays a dismissed dialog, a set one is handed back unchanged.
        controller.setBindDialogOpener(
            [this](QWidget*, RoomModel r, DeviceModel) -> QCoro::Task<std::optional<DeviceSetResult>> {
                dialogRooms.push_back(r.id);
                co_return dialogAnswer;
            });
    }

    ~MainBindingOperations() override
    {
        // The global pointer refers to a member of this fixture, so it is cleared before the
        // station disconnects and is destroyed.
        Global::setMqttClient(nullptr);
        await(station.disconnect());
        await(peer.disconnect());
    }

    // Gives the ids in list order, so comparisons also check where a device was inserted. An
    // unknown room yields an empty list, just like a room without devices.
    [[nodiscard]] std::vector<std::int64_t> deviceIdsOf(std::int64_t roomId)
    {
        std::vector<std::int64_t> ids;
        for (const RoomModel& r : controller.state().rooms.get()) {
            if (r.id == roomId) {
                for (const DeviceModel& d : r.devices) {
                    ids.push_back(d.id);
                }
            }
        }
        return ids;
    }

    [[nodiscard]] std::vector<std::int64_t> unassignedIds()
    {
        std::vector<std::int64_t> ids;
        for (const DeviceModel& d : controller.state().emptyDevices.get()) {
            ids.push_back(d.id);
        }
        return ids;
    }

    // The dialog result for picking an existing patient: the id is laid over the typed data, and
    // shouldSavePatientInfo keeps its default, with which the bind test expects no /Patient/save
    // request.
    static DeviceSetResult chosen(std::int64_t patientId)
    {
        DeviceSetResult result;
        result.patient = typedIn(QStringLiteral("ZY2025030103"), QStringLiteral("李娜")).copyWith({.id = patientId});
        result.bedNumber = QStringLiteral("5");
        result.remark = QStringLiteral("加床");
        return result;
    }

    test::RegisteredStorage storage;
    // Members are built from top to bottom, and both clients take their options from the broker,
    // so the broker has to stay declared above them.
    test::MosquittoBroker broker;
    MqttService station{broker.stationOptions(QStringLiteral("station-main"))};
    MqttService peer{broker.stationOptions(QStringLiteral("station-peer"))};
    Subscription peerSub;
    std::vector<QVariantMap> broadcasts;
    MainController controller;
    std::optional<DeviceSetResult> dialogAnswer;
    std::vector<std::int64_t> dialogRooms;
};

// Three drops of device 1, which is in room 301 of ward 3, end at different points: its own room
// stops silently, room 501 stops with a toast, and room 302 gets as far as the dialog, which is
// dismissed because dialogAnswer is unset.
TEST_F(MainBindingOperations, DropsThatMustNotBindOpenNothingAndSendNothing)
{
    const DeviceModel inOwnRoom = operationsDevice(1, "QV2401000101", 3, 301);
    await(controller.transferToTarget(window.get(), room(301, "301", 3), inOwnRoom));
    EXPECT_TRUE(dialogRooms.empty());

    // Ward 3 onto ward 5: the mismatch toast instead of a dialog.
    await(controller.transferToTarget(window.get(), room(501, "501", 5), inOwnRoom));
    EXPECT_TRUE(dialogRooms.empty());
    ASSERT_TRUE(waitUntil([&] { return !toastTexts().isEmpty(); }));
    EXPECT_TRUE(toastTexts().join('|').contains(QStringLiteral("不一致，不能绑定")));

    // A dismissed dialog sends nothing.
    await(controller.transferToTarget(window.get(), room(302, "302", 3), inOwnRoom));
    EXPECT_EQ(dialogRooms, (std::vector<std::int64_t>{302}));
    EXPECT_TRUE(requestsTo(QStringLiteral("/Main/setDevicePatientToRoom")).isEmpty());
    EXPECT_TRUE(requestsTo(QStringLiteral("/Patient/save")).isEmpty());
    EXPECT_EQ(deviceIdsOf(301), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(MainBindingOperations, AnUnassignedDeviceMovesIntoTheRoomOnlyAfterTheServerAgreedAndIsAnnouncedOnce)
{
    // The room passed in below is a bare copy without devices; the checks read the controller's
    // own lists, which must change although the copy does not.
    dialogAnswer = chosen(1003);
    await(controller.transferToTarget(
        window.get(), room(302, "302", 3), operationsDevice(5, "QV2401000105", 3, std::nullopt)));

    const auto sent = requestsTo(QStringLiteral("/Main/setDevicePatientToRoom"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(json::lenientInt(json::member(sent[0].json, "patientId")), 1003);
    EXPECT_TRUE(requestsTo(QStringLiteral("/Patient/save")).isEmpty()); // a chosen patient is not saved
    EXPECT_EQ(deviceIdsOf(302), (std::vector<std::int64_t>{3, 5}));
    EXPECT_TRUE(unassignedIds().empty());
    // The new device is appended behind device 3, so back() is device 5, now carrying the bed and
    // patient from the dialog answer.
    const DeviceModel& moved = controller.state().rooms.get()[1].devices.back();
    EXPECT_EQ(moved.bedNumber, QStringLiteral("5"));
    EXPECT_EQ(moved.patientId, 1003);

    ASSERT_TRUE(waitUntil([&] { return broadcasts.size() == 1; }));
    EXPECT_EQ(broadcasts[0].value("opCode").toInt(), 1);
    // A device that had no room is announced with -1 as its origin; device 5 therefore goes from
    // -1 to 302.
    EXPECT_EQ(broadcasts[0].value("fromRoomId").toInt(), -1);
    EXPECT_EQ(broadcasts[0].value("toRoomId").toInt(), 302);
    EXPECT_EQ(broadcasts[0].value("patientId").toInt(), 1003);
}

// The save reply can carry the new id in several shapes, and a null "data" leaves the patient
// number as the way to find it. ZY2025030103 leads to 1003 even when the name differs, while
// ZY202503010, which is merely the start of that number, must not be taken for the same patient.
TEST_F(MainBindingOperations, ASavedPatientIsBoundOnlyWithAnIdThatIsReallyItsOwn)
{
    struct Case
    {
        const char* name;
        BindingJson saveReply; // code 0 with this "data"
        PatientModel patient;
        std::optional<std::int64_t> boundId; // none: nothing bound, the missing-id toast
    };

    const std::vector<Case> cases = {
        {"bare id", 2001, typedIn("ZY77", "新病人"), 2001},
        {"bare id as text", "2002", typedIn("ZY78", "新病人"), 2002},
        {"the patient map", {{"id", 2003}, {"patientNumber", "ZY79"}}, typedIn("ZY79", "新病人"), 2003},
        {"wrapped patient", {{"patient", {{"id", 2004}}}}, typedIn("ZY80", "新病人"), 2004},
        {"nothing: exact number and name", nullptr, typedIn("ZY2025030103", "李娜"), 1003},
        {"nothing: number alone", nullptr, typedIn("ZY2025030103", "娜"), 1003},
        {"nothing: only longer numbers match", nullptr, typedIn("ZY202503010", ""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST", "/Patient/save", test::FakeReply::json(200, {{"code", 0}, {"data", c.saveReply}}));
        DeviceSetResult result;
        result.patient = c.patient;
        result.shouldSavePatientInfo = true;
        dialogAnswer = result;
        // Requests and toasts pile up over the cases of this one fixture, so each case compares
        // with the count before it. The first case goes from 0 to 1 bind request, the second from
        // 1 to 2.
        const auto before = requestsTo(QStringLiteral("/Main/setDevicePatientToRoom")).size();
        const int toastsBefore = static_cast<int>(toastTexts().size());
        await(controller.changePatient(window.get(), room(302, "302", 3), operationsDevice(3, "QV2401000103", 3, 302)));
        const auto sent = requestsTo(QStringLiteral("/Main/setDevicePatientToRoom"));
        if (c.boundId) {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(json::lenientInt(json::member(sent.constLast().json, "patientId")), *c.boundId);
        } else {
            EXPECT_EQ(sent.size(), before);
            ASSERT_TRUE(waitUntil([&] { return toastTexts().size() > toastsBefore; }));
            EXPECT_TRUE(toastTexts().contains(QStringLiteral("病人信息已保存，但未获取到病人ID")));
        }
    }
}

// The replies come with HTTP status 200, and the refusal lies in the non-zero "code" of the body.
// The server's "message" is shown if there is one, otherwise a fixed text that depends on which of
// the two requests was refused.
TEST_F(MainBindingOperations, ServerRefusalsShowTheirMessageOrTheFallbackAndChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* path;
        BindingJson reply;
        QString toast;
    };

    const std::vector<Case> cases = {
        {"bind with message", "/Main/setDevicePatientToRoom", {{"code", 1}, {"message", "床位已占用"}}, "床位已占用"},
        {"bind without message", "/Main/setDevicePatientToRoom", {{"code", 1}}, "保存失败"},
        {"save without message", "/Patient/save", {{"code", 3}}, "保存病人信息失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST", c.path, test::FakeReply::json(200, c.reply));
        DeviceSetResult result = chosen(1003);
        // Saving is switched on just for the /Patient/save case, so the other two go straight to
        // the bind request they want refused. The std::string makes this a comparison of text, not
        // of pointers.
        result.shouldSavePatientInfo = std::string(c.path) == "/Patient/save";
        dialogAnswer = result;
        const int toastsBefore = static_cast<int>(toastTexts().size());
        await(controller.transferToTarget(
            window.get(), room(302, "302", 3), operationsDevice(5, "QV2401000105", 3, std::nullopt)));
        ASSERT_TRUE(waitUntil([&] { return toastTexts().size() > toastsBefore; }));
        EXPECT_TRUE(toastTexts().contains(c.toast)) << toastTexts().join('|').toStdString();
        // Device 5 must still be unassigned, which is also what lets the next case start from the
        // same state.
        EXPECT_EQ(unassignedIds(), (std::vector<std::int64_t>{5}));
        EXPECT_EQ(deviceIdsOf(302), (std::vector<std::int64_t>{3}));
    }
    EXPECT_TRUE(broadcasts.empty());
}

TEST_F(MainBindingOperations, ARecordingDeviceCannotBeEdited)
{
    DeviceModel recording = operationsDevice(1, "QV2401000101", 3, 301);
    // The MQTT info is an optional and has to be filled before the status can be written through
    // it.
    recording.deviceInfoMqtt = DeviceInfoMqtt{};
    recording.deviceInfoMqtt->curAcqStatus = 2;
    bool finished = false;
    // The operation waits for the info dialog to be closed, so awaiting it here would keep the
    // test from reaching the click below. The lambda captures nothing and takes its data as
    // parameters, because parameters live in the coroutine frame while captures would go with the
    // temporary lambda once this statement ends.
    detach([](MainController& c, QWidget* w, DeviceModel d, bool* done) -> QCoro::Task<> {
        co_await c.changePatient(w, room(301, "301", 3), d);
        *done = true;
    }(controller, window.get(), recording, &finished));
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_NE(topDialog()->findChild<QLabel*>(QStringLiteral("dialogMessageLabel")), nullptr);
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("infoDialogConfirmButton")));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The refusal comes before the bind dialog, so the opener was not called.
    EXPECT_TRUE(dialogRooms.empty());
}

TEST_F(MainBindingOperations, RemovingThePreviewedDeviceStopsThePreviewFirstAndSortsItAmongTheUnassigned)
{
    Global::overrideEditionForTesting(AppEdition::full);
    // The previewed serial number is that of device 2, the one about to be removed, which is what
    // brings the stopper into play.
    controller.state().previewSn.set(QStringLiteral("QV2401000102"));
    std::vector<QString> steps;
    controller.setPreviewStopper([&](RoomModel, DeviceModel d) -> QCoro::Task<> {
        steps.push_back(QStringLiteral("stop ") + d.deviceNumber);
        co_return;
    });
    bool finished = false;
    detach([](MainController& c, QWidget* w, bool* done) -> QCoro::Task<> {
        co_await c.removeFromRoom(room(301, "301", 3), operationsDevice(2, "QV2401000102", 3, 301), w);
        *done = true;
    }(controller, window.get(), &finished));
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The edition override is global, so it is lifted ahead of the checks below.
    Global::overrideEditionForTesting(std::nullopt);

    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("stop QV2401000102")}));
    EXPECT_EQ(deviceIdsOf(301), (std::vector<std::int64_t>{1}));
    // The removed device goes behind the spare device 5 that was already in the list.
    EXPECT_EQ(unassignedIds(), (std::vector<std::int64_t>{5, 2}));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("移除成功")));
    ASSERT_TRUE(waitUntil([&] { return broadcasts.size() == 1; }));
    EXPECT_EQ(broadcasts[0].value("opCode").toInt(), 3);
    EXPECT_EQ(broadcasts[0].value("fromRoomId").toInt(), 301);
    // A removal gives 0 as the target room, unlike the -1 that a bind gives as the origin of a
    // roomless device.
    EXPECT_EQ(broadcasts[0].value("toRoomId").toInt(), 0);
}

} // namespace
} // namespace qv
