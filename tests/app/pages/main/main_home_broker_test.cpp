/*
 * Runs the station's home end to end against a fake back-end, a real broker and a simulated
 * device. The base fixture signs a user in, connects the clients and registers the controller,
 * whose load fills the rooms; tests then call its commands and read its state, the shown toasts
 * and the commands the device received. Derived fixtures add announcements from another station,
 * with reloads that can be held back, and a second station in its own process. Setup order
 * matters: profile and MQTT client must be ready before the controller is registered, and the
 * controller must go before them.
 */
#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "common/widgets/toast_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/client_broadcast_codec.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "main_controller_test_peer.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "pages/main/room_device_card.h"
#include "registered_storage.h"
#include "reply_hold.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

constexpr auto bedSn = "QV2401000101"; // room 301, patient 张伟

// The home of the cardiology ward against the fake back-end over HTTPS, with the station's MQTT
// client on a real broker over TLS, a simulated bedside device answering on "bio/" + SN and a
// second client that publishes what another station would.
class HomeOverBrokerTest : public test::WardApiFixture
{
protected:
    // The profile with ward 3 is stored before the controller is registered, since its load starts
    // in the next event loop turn. Checks are EXPECT because gtest's ASSERT returns from the
    // function, which a constructor does not allow.
    HomeOverBrokerTest()
    {
        Global::resetRuntimeStateForTesting();
        Global::overrideEditionForTesting(AppEdition::full);
        UserLoginResponseEntity profile;
        profile.wardId = 3;
        profile.wardName = QStringLiteral("心内科");
        profile.roles = {QStringLiteral("Admin")};
        m_store->profile.set(profile);
        m_store->isLogin.set(true);

        m_toastHost.resize(2560, 1600); // wide enough for the longest warning on one line
        ToastService::setHost(&m_toastHost);
        // Toasts stay up far longer than a test step takes, so they can still be read after the
        // waits; the 1 ms animation keeps them from lagging behind.
        ToastService::setDisplayDuration(1min);
        ToastService::setAnimationDuration(1ms);

        m_device.start();
        await(m_station.connect());
        // Listening starts before the subscription, so no message can slip through between the
        // two; each one takes the application's own way through Global.
        m_received = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
        Global::setMqttClient(&m_station);
        await(m_peer.connect());

        m_controller = &registry().put(std::make_shared<MainController>());
        // Shortened so that the tests which let a wait run out finish quickly. The confirmation
        // limit stays longer than the reply wait, which leaves time to look at a start that was
        // answered but not yet confirmed.
        m_controller->previewReplyWait = 400ms;
        m_controller->deviceInfoWait = 400ms;
        m_controller->recordReplyWait = 400ms;
        m_controller->recordStartConfirmation = 1200ms;
        m_controller->heartbeatCheckInterval = 1h; // the tests run the check themselves
        // The registry starts it (load, subscriptions) in the next turn of the event loop.
        EXPECT_TRUE(waitUntil([this] { return bed() != nullptr; }));
    }

    ~HomeOverBrokerTest() override
    {
        // The controller goes first, while the MQTT client it works with is still set. Global's
        // pointer is cleared next, before the m_station member is destroyed.
        registry().remove<MainController>({}, true);
        Global::setMqttClient(nullptr);
        m_device.stop();
        ToastService::setHost(nullptr);
        // These settings are static and would carry over into later tests in the same process.
        ToastService::setDisplayDuration(3000ms);
        ToastService::setAnimationDuration(300ms);
        registry().remove<UserStore>({}, true);
        Global::resetRuntimeStateForTesting();
        Global::overrideEditionForTesting(std::nullopt);
    }

    // Searches the rooms only, so it gives null when the device is unassigned or nothing is loaded
    // yet. The pointer leads into the controller's room list: take it anew after a step that may
    // change the list.
    [[nodiscard]] const DeviceModel* bed() const
    {
        for (const RoomModel& room : m_controller->state().rooms.get()) {
            for (const DeviceModel& device : room.devices) {
                if (device.deviceNumber == QString::fromLatin1(bedSn)) {
                    return &device;
                }
            }
        }
        return nullptr;
    }

    // Returns a reference and so has no way to say "not found"; the exception fails the test
    // instead.
    [[nodiscard]] const RoomModel& bedRoom() const
    {
        for (const RoomModel& room : m_controller->state().rooms.get()) {
            if (room.id == 301) {
                return room;
            }
        }
        throw std::runtime_error("room 301 not shown");
    }

    [[nodiscard]] QStringList toasts() const
    {
        QStringList texts;
        // Only direct children count, so widgets inside a toast are not taken for toasts of their
        // own.
        for (const QWidget* toast :
             m_toastHost.findChildren<QWidget*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            texts << toast->findChild<QLabel*>(QStringLiteral("toastText"))->text();
        }
        texts.sort(); // shown toasts stack newest first; the tests compare what was shown
        return texts;
    }

    void clearToasts()
    {
        for (QWidget* toast : m_toastHost.findChildren<QWidget*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            // Deleted at once and not with deleteLater, so that the next toasts() no longer finds
            // them.
            delete toast;
        }
    }

    // Counts what the simulated device has received, by command type, so a test can prove that a
    // command was sent once or not at all.
    [[nodiscard]] int commandsOfType(std::uint16_t type) const
    {
        int count = 0;
        for (const auto& command : m_device.receivedCommands()) {
            count += command.type == type ? 1 : 0;
        }
        return count;
    }

    // Starts from the device's current state, so fields the change does not touch keep their
    // values. A setting stays in force for later steps: a new list of unanswered commands replaces
    // the old one and does not add to it.
    void setDevice(const std::function<void(test::SimulatedDeviceState&)>& change)
    {
        test::SimulatedDeviceState s = m_device.state();
        change(s);
        m_device.setState(s);
    }

    // Runs a command the way a card does: not awaited by the caller.
    static void click(QCoro::Task<> task, bool* done = nullptr)
    {
        // The task and the flag are parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures would die with this temporary lambda at the first
        // suspension. The flag must outlive the task.
        [](QCoro::Task<> inner, bool* finished) -> QCoro::Task<> {
            co_await std::move(inner);
            if (finished) {
                *finished = true;
            }
        }(std::move(task), done);
    }

    test::RegisteredStorage m_storage;
    // Registered while the members are built, so the store is there when the constructor body
    // fills it; the destructor takes it out again.
    UserStore* m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    QWidget m_toastHost;
    // Declared before the device and both clients, because their initialisers ask it for their
    // settings; it is also destroyed after them.
    test::MosquittoBroker m_broker;
    test::DeviceSimulator m_device{m_broker.deviceConfig(QString::fromLatin1(bedSn))};
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-home"))};
    MqttService m_peer{m_broker.stationOptions(QStringLiteral("station-other"))};
    Subscription m_received;
    // Not owned: the registry holds the controller until the destructor removes it.
    MainController* m_controller = nullptr;
};

TEST_F(HomeOverBrokerTest, RefusedPreviewStartsShowTheirTextAndOpenNothing)
{
    struct Case
    {
        int code;
        const char* text;
    };

    // Each refusal code has its own text. The toasts are cleared per round, so exactly one text
    // must appear, and neither the preview nor the mark of a running start may stay behind.
    for (const Case c : {Case{2, "设备正在上传文件，暂时无法预览"}, Case{5, "设备暂时无法开始预览，请稍后重试"}}) {
        SCOPED_TRACE(c.code);
        clearToasts();
        setDevice([&](auto& s) { s.commandReplyCode = c.code; });
        await(m_controller->startPreviewEcg(bedRoom(), *bed()));
        EXPECT_EQ(toasts(), QStringList{QString::fromUtf8(c.text)});
        EXPECT_TRUE(m_controller->state().previewSn.get().isEmpty());
        EXPECT_TRUE(m_controller->state().previewStartingSn.get().isEmpty());
    }

    // The same controller then starts normally, which shows that the refusals left nothing that
    // blocks a later click.
    setDevice([](auto& s) { s.commandReplyCode = 0; });
    clearToasts();
    await(m_controller->startPreviewEcg(bedRoom(), *bed()));
    EXPECT_EQ(m_controller->state().previewSn.get(), QString::fromLatin1(bedSn));
    EXPECT_EQ(m_controller->state().previewRoomNumber.get(), QStringLiteral("301"));
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(HomeOverBrokerTest, AnUnansweredStartIsDecidedByTheDeviceState)
{
    // Silent on 67, the device starts anyway: the state read opens the preview without a message.
    setDevice([](auto& s) { s.unansweredCommandTypes = {67}; });
    bool firstDone = false;
    // Not awaited, so the second click falls into the time in which the first still waits for its
    // reply.
    click(m_controller->startPreviewEcg(bedRoom(), *bed()), &firstDone);
    click(m_controller->startPreviewEcg(bedRoom(), *bed())); // a second click during the start
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_EQ(commandsOfType(67), 1) << "the second click did nothing";
    EXPECT_EQ(commandsOfType(128), 1);
    EXPECT_EQ(m_controller->state().previewSn.get(), QString::fromLatin1(bedSn));
    EXPECT_TRUE(toasts().isEmpty());
    // Only 67 is unanswered at this point, so the stop gets its reply and the next step begins
    // without an open preview.
    await(m_controller->stopPreviewEcg(bedRoom(), *bed()));
    EXPECT_TRUE(m_controller->state().previewSn.get().isEmpty());

    // Silent on 67 and 128: the read runs out; the next click reads again without a 67.
    setDevice([](auto& s) { s.unansweredCommandTypes = {67, 128}; });
    // Neither command is answered, so both shortened waits run out before this returns.
    await(m_controller->startPreviewEcg(bedRoom(), *bed()));
    EXPECT_EQ(toasts(), QStringList{MainController::kPreviewUnconfirmedText});
    // The device is remembered as unconfirmed; that mark is what makes the next click read the
    // state first.
    EXPECT_TRUE(m_controller->state().previewUnconfirmedSns.get().contains(QString::fromLatin1(bedSn)));
    EXPECT_TRUE(m_controller->state().previewCheckingSn.get().isEmpty());
    // Taken as the base for the comparison below, because starts were already sent earlier in this
    // test.
    const int startsBefore = commandsOfType(67);

    // Answering again, but no longer previewing (68 was obeyed): nothing opens, nothing is shown.
    setDevice([](auto& s) {
        s.unansweredCommandTypes = {};
        s.previewing = false;
    });
    clearToasts();
    // The state read answers "not previewing", which settles the question: the mark is removed and
    // no preview opens.
    await(m_controller->startPreviewEcg(bedRoom(), *bed()));
    EXPECT_EQ(commandsOfType(67), startsBefore) << "an unconfirmed device is re-read, not commanded";
    EXPECT_TRUE(m_controller->state().previewSn.get().isEmpty());
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_FALSE(m_controller->state().previewUnconfirmedSns.get().contains(QString::fromLatin1(bedSn)));
}

TEST_F(HomeOverBrokerTest, LowBatteryProtectionClosesTheOpenPreviewOnly)
{
    await(m_controller->startPreviewEcg(bedRoom(), *bed()));
    ASSERT_EQ(m_controller->state().previewSn.get(), QString::fromLatin1(bedSn));

    // First the same protection status from a different device, put straight on the event bus; the
    // open preview must not react to it.
    DeviceInfoMqtt other;
    other.deviceSn = QStringLiteral("QV2401000102");
    other.protectionModeStatus = 0x05;
    AppEventBus::deviceInfoStream.add(other);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(m_controller->state().previewSn.get(), QString::fromLatin1(bedSn));

    setDevice([](auto& s) { s.protectionModeStatus = 0x05; });
    // This time the report takes the real way, from the device over the broker to the controller.
    m_device.publishDeviceInfo();
    ASSERT_TRUE(waitUntil([&] { return m_controller->state().previewSn.get().isEmpty(); }));
    // The single toast also proves that the other device's report has not shown one late.
    EXPECT_EQ(toasts(), QStringList{MainController::kLowBatteryPreviewClosedText});
    EXPECT_FALSE(m_controller->state().previewRoom.get());
    EXPECT_EQ(commandsOfType(68), 0) << "no stop command is sent";
}

TEST_F(HomeOverBrokerTest, RecordingStartNeedsAValidPatientAndWaitsForTheDevice)
{
    // Both the patient object and the id are cleared, so that neither can count as a binding.
    DeviceModel noPatient = *bed();
    noPatient.patient.reset();
    noPatient.patientId = 0;
    await(m_controller->startRecordEcg(bedRoom(), noPatient));
    DeviceModel blank = *bed();
    // The blank inside "ZY 1" is the one character that breaks the rule named in the second text.
    blank.patient->patientNumber = QStringLiteral("ZY 1");
    await(m_controller->startRecordEcg(bedRoom(), blank));
    QStringList refusals = {QStringLiteral("请先绑定有效病人后再开始记录"),
                            QStringLiteral("病人编号只能输入英文字母、数字和连字符（-）")};
    // toasts() returns its texts sorted, so the expected list has to be sorted as well.
    refusals.sort();
    EXPECT_EQ(toasts(), refusals);
    // Both refusals happen before anything is sent to the device.
    EXPECT_EQ(commandsOfType(70), 0);

    // Success reply, then the device stays quiet on device information: pending until the 20 s limit.
    setDevice([](auto& s) { s.unansweredCommandTypes = {128}; });
    const QString sn = QString::fromLatin1(bedSn);
    // Returns with the start still pending: the reply alone does not end it, the device's own
    // state has to confirm it.
    await(m_controller->startRecordEcg(bedRoom(), *bed()));
    EXPECT_EQ(m_controller->pendingRecordAckType(sn), 70);
    EXPECT_EQ(m_controller->buildRecordButtonTitle(sn, false, 70), QStringLiteral("开始记录中..."));
    ASSERT_TRUE(waitUntil([&] { return commandsOfType(128) == 1; })) << "asked for its state after the reply";
    EXPECT_EQ(m_controller->pendingRecordAckType(sn), 70);
    // The fixture sets that limit to 1200 ms, so 5 s leave ample room.
    ASSERT_TRUE(waitUntil([&] { return m_controller->pendingRecordAckType(sn) == 0; }, 5s));
    // The two refusals from above are still displayed, so a count of 2 means that no new toast was
    // added.
    EXPECT_EQ(toasts().size(), 2) << "the confirmation limit ends the wait silently";

    // The stop is not answered: the reply wait ends with its toast.
    setDevice([](auto& s) { s.unansweredCommandTypes = {71}; });
    await(m_controller->stopRecordEcg(bedRoom(), *bed()));
    // The stop is pending under its own type, and the button title follows that type.
    EXPECT_EQ(m_controller->buildRecordButtonTitle(sn, true, m_controller->pendingRecordAckType(sn)),
              QStringLiteral("结束记录中..."));
    ASSERT_TRUE(waitUntil([&] { return m_controller->pendingRecordAckType(sn) == 0; }));
    // The two refusals plus the one timeout text.
    EXPECT_EQ(toasts().size(), 3);
    EXPECT_TRUE(toasts().contains(QStringLiteral("设备") + sn + QStringLiteral("结束记录等待超时，请稍后重试")));
}

TEST_F(HomeOverBrokerTest, AnsweredRecordCommandsEndTheirWaits)
{
    const QString sn = QString::fromLatin1(bedSn);
    // The whole round: command 70 is answered, the controller asks for the state with 128, and the
    // report that the device records ends the wait.
    await(m_controller->startRecordEcg(bedRoom(), *bed()));
    ASSERT_TRUE(waitUntil([&] { return m_controller->pendingRecordAckType(sn) == 0; }));
    EXPECT_EQ(commandsOfType(128), 1) << "the start is confirmed by the device information";
    ASSERT_TRUE(waitUntil([&] { return m_controller->recordStartedAtForDevice(sn).has_value(); }));
    EXPECT_TRUE(m_controller->isDeviceRecording(sn, bed()->deviceInfoMqtt));

    await(m_controller->stopRecordEcg(bedRoom(), *bed()));
    ASSERT_TRUE(waitUntil([&] { return m_controller->pendingRecordAckType(sn) == 0; }));
    // The stop also forgets the stored start time; a time left there would make the device count
    // as recording.
    EXPECT_FALSE(m_controller->recordStartedAtForDevice(sn));
    EXPECT_EQ(m_controller->buildRecordButtonTitle(sn, false, 0), QStringLiteral("开始记录"));
    EXPECT_TRUE(toasts().isEmpty());
}

// What another station announces: a type-1001 frame on "client/broadcast" with its own client key.
class HomeBroadcastReceiveTest : public HomeOverBrokerTest
{
protected:
    // The base constructor has already loaded the home once, so this handler and the count apply
    // to later loads.
    HomeBroadcastReceiveTest()
    {
        // Every reload asks for the ward names: counted, and held back where a test needs a reload
        // under way.
        m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/Ward/list"), [this](const test::FakeRequest&) {
            // Counted before the wait, so a test can see a reload that has begun but is not
            // answered yet.
            ++m_reloads;
            m_wardListHold->waitWhileHeld();
            return test::FakeReply::json(
                200, {{"code", 0}, {"data", json::Json::array({{{"id", 3}, {"name", "心内科"}}})}, {"message", ""}});
        });
        // Set to zero last, so that the tests count from the finished first load.
        m_reloads = 0;
    }

    ~HomeBroadcastReceiveTest() override
    {
        // Runs before the base fixture is torn down; a reply still held back would otherwise never
        // end.
        m_wardListHold->release();
    }

    // Builds the frame as another station would, with the source both in the SN field and in the
    // body, and publishes it through the second client.
    void announce(ClientMainDelta delta,
                  const QString& source = QStringLiteral("station-other-key"),
                  std::uint8_t action = 1)
    {
        QByteArray body = ClientBroadcastCodec::encode(delta, source, 1'700'000'000'000);
        // encode() takes no action code, so the byte is overwritten in the finished body; the
        // default 1 is the value that the controller handles.
        body[1] = static_cast<char>(action);
        const auto frame = PacketTool::buildFrame(
            MainController::kClientBroadcastType,
            source,
            std::span(reinterpret_cast<const std::uint8_t*>(body.constData()), static_cast<std::size_t>(body.size())));
        await(m_peer.publishBytes(QStringLiteral("client/broadcast"),
                                  QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())),
                                  1));
    }

    // A shorthand for the fields that place a device. The codes are used as follows: 1 for a first
    // binding with -1 as the old room, 2 for a change, 3 for a removal with 0 as the new room.
    // Patient, bed and remark keep their defaults.
    static ClientMainDelta delta(int opCode, std::int32_t deviceId, const char* sn, std::int32_t from, std::int32_t to)
    {
        ClientMainDelta d;
        d.opCode = opCode;
        d.deviceId = deviceId;
        d.deviceSn = QString::fromLatin1(sn);
        d.fromRoomId = from;
        d.toRoomId = to;
        return d;
    }

    // Empty when the controller knows no room for the device, so comparing it with a number fails
    // instead of matching by chance.
    [[nodiscard]] std::optional<std::int64_t> roomOf(const char* sn) const
    {
        return m_controller->roomIdForDevice(QString::fromLatin1(sn));
    }

    // Looks in the list of unassigned devices only; a device that is not shown at all gives false
    // too.
    [[nodiscard]] bool isUnassigned(const char* sn) const
    {
        for (const DeviceModel& device : m_controller->state().emptyDevices.get()) {
            if (device.deviceNumber == QString::fromLatin1(sn)) {
                return true;
            }
        }
        return false;
    }

    // Device 103 leaves room 302 without a patient: applied in place, no reload. Broadcasts of one
    // sender arrive in order, so once it shows, everything announced before it has been handled.
    void announceMarkerAndWait()
    {
        announce(delta(3, 3, "QV2401000103", 302, 0));
        // A failed ASSERT leaves only this helper, and the calling test goes on with its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return isUnassigned("QV2401000103"); }));
    }

    // Lets a held reply go first, as the reload could not end otherwise, then polls the
    // controller's flag. A further reload that was requested meanwhile is waited for too. Call it
    // once a reload is under way, since it returns at once while the flag is down.
    void waitForReloadsToEnd()
    {
        m_wardListHold->release();
        ASSERT_TRUE(waitUntil([&] { return !MainControllerTestPeer::broadcastReloadRunning(*m_controller); }));
    }

    // Atomic, because the request handler need not run on the test's thread.
    std::atomic<int> m_reloads{0};
    std::shared_ptr<test::ReplyHold> m_wardListHold = std::make_shared<test::ReplyHold>();
};

TEST_F(HomeBroadcastReceiveTest, OwnAnnouncementsAndOtherActionsAreIgnored)
{
    // Both would put device 105 into room 302 if they were accepted: the first carries this
    // station's own key, the second a different action code.
    announce(delta(1, 5, "QV2401000105", -1, 302), Global::clientKey());
    announce(delta(1, 5, "QV2401000105", -1, 302), QStringLiteral("station-other-key"), 2);
    announceMarkerAndWait();
    // The marker has been applied by now, so the two earlier announcements were handled and
    // changed nothing.
    EXPECT_TRUE(isUnassigned("QV2401000105"));
    EXPECT_EQ(m_reloads, 0);
}

TEST_F(HomeBroadcastReceiveTest, UnknownDevicesReloadOnceAndBroadcastsDuringItAddExactlyOneMore)
{
    // Held before the first announcement, so the reload stays open while the others arrive.
    m_wardListHold->hold();
    announce(delta(1, 999, "QV9999999999", -1, 301));
    ASSERT_TRUE(waitUntil([&] { return m_reloads == 1; }));
    // Ids 998 down to 989, none of them known. Each alone would ask for a reload, but while one
    // runs they merge into a single follow-up.
    for (int i = 0; i < 10; ++i) {
        announce(delta(1, 998 - i, "QV9999999998", -1, 301));
    }
    announceMarkerAndWait();
    EXPECT_EQ(m_reloads, 1) << "still the first reload";
    waitForReloadsToEnd();
    // One for the first unknown device and one for the ten that came during it, not eleven.
    EXPECT_EQ(m_reloads, 2);
}

TEST_F(HomeBroadcastReceiveTest, AMoveToAnUnshownRoomKeepsTheDeviceUntilTheReload)
{
    m_wardListHold->hold();
    announce(delta(1, 1, "QV2401000101", 301, 999));
    ASSERT_TRUE(waitUntil([&] { return m_reloads == 1; }));
    // Room 999 is not on the home, so moving the device at once would make it vanish from view
    // while its reload is still held.
    EXPECT_EQ(roomOf("QV2401000101"), 301);
    ASSERT_NE(bed(), nullptr);
    EXPECT_TRUE(bed()->patient) << "the monitored bed keeps its patient";
    waitForReloadsToEnd();
    // The back-end was never told of a move, so the reload confirms room 301.
    EXPECT_EQ(roomOf("QV2401000101"), 301);
}

TEST_F(HomeBroadcastReceiveTest, ARemovalOfThePreviewedDeviceRepointsThePreview)
{
    // The preview is set in the state directly and completed from the current rooms, so no command
    // to the device is involved.
    m_controller->state().previewSn.set(QString::fromLatin1(bedSn));
    m_controller->syncActivePreviewIdentityFromCurrentData();
    ASSERT_EQ(m_controller->state().previewRoomNumber.get(), QStringLiteral("301"));

    // A removal can be applied in place, as both the device and its old room are known, which is
    // why no reload follows.
    announce(delta(3, 1, "QV2401000101", 301, 0));
    ASSERT_TRUE(waitUntil([&] { return isUnassigned("QV2401000101"); }));
    // The preview itself stays open on the same device; only its room and patient are taken away.
    EXPECT_EQ(m_controller->state().previewSn.get(), QString::fromLatin1(bedSn));
    EXPECT_FALSE(m_controller->state().previewRoom.get());
    EXPECT_TRUE(m_controller->state().previewRoomNumber.get().isEmpty());
    ASSERT_TRUE(m_controller->state().previewDevice.get());
    EXPECT_FALSE(m_controller->state().previewDevice.get()->patient);
    EXPECT_EQ(m_controller->state().previewDevice.get()->patientId, 0);
    EXPECT_EQ(m_reloads, 0);
}

TEST_F(HomeBroadcastReceiveTest, ABedChangeIsShownAtOnceAndThenReloaded)
{
    // With the reload held, the new bed number can come from the announcement alone.
    m_wardListHold->hold();
    ClientMainDelta change = delta(2, 2, "QV2401000102", 301, 301);
    change.patientId = 1002;
    // The blanks around the 9 must be gone in what the home shows.
    change.bedNumber = QStringLiteral(" 9 ");
    announce(change);
    ASSERT_TRUE(waitUntil([&] { return m_reloads == 1; }));
    // Gives an empty string both for a device without a bed number and for one that is in no room.
    const auto bedNumber = [&] {
        for (const RoomModel& room : m_controller->state().rooms.get()) {
            for (const DeviceModel& device : room.devices) {
                if (device.deviceNumber == QStringLiteral("QV2401000102")) {
                    return device.bedNumber.value_or(QString());
                }
            }
        }
        return QString();
    };
    EXPECT_EQ(bedNumber(), QStringLiteral("9")) << "before the reload answered";
    waitForReloadsToEnd();
    EXPECT_EQ(m_reloads, 1);
}

TEST_F(HomeBroadcastReceiveTest, ARoomIdGivenAsTextIsRead)
{
    QVariantMap map;
    // The action code and the room id are given as text. The map is built by hand because
    // ClientMainDelta holds the room ids as numbers.
    map.insert(QStringLiteral("actionCode"), QStringLiteral("1"));
    map.insert(QStringLiteral("source"), QStringLiteral("station-other-key"));
    map.insert(QStringLiteral("opCode"), 1);
    map.insert(QStringLiteral("deviceId"), 5);
    map.insert(QStringLiteral("deviceSn"), QStringLiteral("QV2401000105"));
    map.insert(QStringLiteral("toRoomId"), QStringLiteral("302"));
    map.insert(QStringLiteral("patientId"), -1);
    // Goes straight to the event bus, past broker and codec, and is handled before add() returns:
    // the next line already expects the new room.
    AppEventBus::clientBroadcastStream.add(map);
    EXPECT_EQ(roomOf("QV2401000105"), 302);
    waitForReloadsToEnd(); // a device placed without a patient is reloaded
    EXPECT_EQ(m_reloads, 1);
}

TEST_F(HomeBroadcastReceiveTest, AnotherStationsBedChangeReachesTheCardAndTheOpenPreviewWindow)
{
    // Fixes the scale to one screen size, so the layout does not follow the machine's screen; it
    // is reset at the end because the setting is static.
    AppScale::setScreenSize(QSizeF(2560, 1600));
    QWidget window;
    window.resize(2560, 1600);
    auto* page = new MainPage(*m_controller, {}, {}, &window);
    page->setGeometry(window.rect());
    window.show();
    const QString sn = QString::fromLatin1(bedSn);
    m_controller->state().previewSn.set(sn);
    m_controller->syncActivePreviewIdentityFromCurrentData();
    ASSERT_NE(page->previewPanel(), nullptr);
    // Looked up once and kept: the panel's title is updated in place, while the cards may be
    // replaced.
    auto* title = page->previewPanel()->findChild<QWidget*>(QStringLiteral("panelTitleLabel"));
    EXPECT_TRUE(title->toolTip().endsWith(QStringLiteral("病人：张伟 ｜ 301 / 1床"))) << title->toolTip().toStdString();

    // The other station moved the patient to bed 7 on the server and announces it.
    m_ward->placeDevice(sn, 301, QStringLiteral("7"));
    // The same room as origin and target: only the bed changes. The server already has bed 7, so
    // the reload that follows agrees with the announcement and does not undo it.
    ClientMainDelta change = delta(2, 1, bedSn, 301, 301);
    change.patientId = 1001;
    change.bedNumber = QStringLiteral("7");
    announce(change);
    // The room may build its cards again when the order of its beds changed: look the card up.
    const auto cardTitle = [&] {
        auto* card = window.findChild<RoomDeviceCard*>(QStringLiteral("room-device-") + sn);
        return card != nullptr ? card->titleText() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return cardTitle().startsWith(QStringLiteral("7_张伟")); }))
        << cardTitle().toStdString();
    EXPECT_TRUE(title->toolTip().endsWith(QStringLiteral("病人：张伟 ｜ 301 / 7床"))) << title->toolTip().toStdString();
    // Checked a second time after the reload, to show that the server's data leaves the same
    // titles.
    waitForReloadsToEnd();
    EXPECT_TRUE(cardTitle().startsWith(QStringLiteral("7_张伟"))) << cardTitle().toStdString();
    EXPECT_TRUE(title->toolTip().endsWith(QStringLiteral("301 / 7床")));
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("home_preview_after_other_station.png")));
    // The page refers to the controller, so it goes before the fixture removes it.
    delete page;
    AppScale::setScreenSize(std::nullopt);
}

// Two stations on one broker and one back-end: this process's home with its page and an open
// preview, and a second station in a process of its own (its own client key, MQTT client and
// MainController). A binding either one changes reaches the other's home through the server and
// the station broadcast, never through shared memory.
class TwoStationsTest : public HomeOverBrokerTest
{
protected:
    TwoStationsTest()
    {
        // Both stations need different keys, because a station ignores announcements that carry
        // its own. The base constructor ran before, so the key is read again here.
        await(m_storage.service->setString(QStringLiteral("client_key"), QStringLiteral("station-first-key")));
        await(Global::initClientKey());

        const QString caFile = m_files.filePath(QStringLiteral("api-ca.pem"));
        QFile ca(caFile);
        // Written to a file because the other process is given a path for the back-end's
        // certificate.
        EXPECT_TRUE(ca.open(QIODevice::WriteOnly) && ca.write(m_backend.caCertificatePem()) > 0);
        // Closed before the process starts, so that the whole certificate is on disk when it is
        // read.
        ca.close();
        const auto mqttFiles = m_broker.issueClientCertificate(QStringLiteral("station-second"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_PROBE_MASTER_KEY_HEX"), QString::fromLatin1(m_masterKey.toHex()));
        env.insert(QStringLiteral("QV_PROBE_TOKEN"), m_backend.issueToken(QStringLiteral("nurse")));
        m_other.setProcessEnvironment(env);
        // Errors of the other station appear in this test's own output, which leaves its standard
        // output free for the answers.
        m_other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The arguments are positional, so their order here has to match the order in which the
        // probe reads them.
        m_other.start(QStringLiteral(QV_HOME_STATION_PROBE_PATH),
                      {m_backend.baseUrl(),
                       caFile,
                       m_broker.host(),
                       QString::number(m_broker.port()),
                       QStringLiteral("station-second"),
                       m_broker.caPath(),
                       mqttFiles.certificatePath,
                       mqttFiles.privateKeyPath,
                       QStringLiteral("station-second-key")});
        // The line is kept once found: takeLine removes it from the buffer, so asking again would
        // miss it.
        std::optional<QString> ready;
        EXPECT_TRUE(waitUntil([&] { return ready || (ready = takeLine(QStringLiteral("ready"))); }, 30s))
            << m_otherOutput.toStdString();
    }

    ~TwoStationsTest() override
    {
        m_other.closeWriteChannel(); // the probe ends when its input ends
        // This runs before the base destructor, so broker and back-end are still up while the
        // probe ends. It gets 10 s before it is killed.
        if (!m_other.waitForFinished(10000)) {
            m_other.kill();
            m_other.waitForFinished(5000);
        }
    }

    // The first whole line of the other station's output that starts with the prefix, taken out.
    std::optional<QString> takeLine(const QString& prefix)
    {
        // With a timeout of 0 this only picks up output that is already there, so polling does not
        // block.
        m_other.waitForReadyRead(0);
        m_otherOutput += QString::fromUtf8(m_other.readAllStandardOutput());
        const QStringList lines = m_otherOutput.split(QLatin1Char('\n'));
        // The last piece after the split has no line end yet and stays in the buffer. From "done
        // bed X\nsho" only the first piece is looked at.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            // A line beginning with "error" is returned whatever was asked for, so the caller sees
            // the message instead of waiting for its time limit.
            if (lines[i].startsWith(prefix) || lines[i].startsWith(QStringLiteral("error"))) {
                // The lines before and after the match are put back in their order, for later
                // calls with another prefix.
                QStringList rest = lines;
                rest.removeAt(i);
                m_otherOutput = rest.join(QLatin1Char('\n'));
                return lines[i];
            }
        }
        return std::nullopt;
    }

    // Sends a command to the other station and returns its answer.
    QString onOther(const QString& command, const QString& answerPrefix)
    {
        // The line end closes the command; the probe is sent one line at a time and its answer is
        // awaited before the next.
        m_other.write((command + QLatin1Char('\n')).toUtf8());
        std::optional<QString> line;
        EXPECT_TRUE(waitUntil([&] { return line || (line = takeLine(answerPrefix)); }, 20s))
            << command.toStdString() << ": " << m_otherOutput.toStdString();
        // Without an answer this is empty, so a comparison with the expected line fails as well.
        return line.value_or(QString());
    }

    // Asks the other station until its home shows the expected line for the device.
    bool otherShows(const QString& sn, const QString& expected)
    {
        QString last;
        // 200 tries with pauses of 50 ms give the broadcast and the reload at least 10 s to
        // arrive.
        for (int attempt = 0; attempt < 200; ++attempt) {
            last = onOther(QStringLiteral("show ") + sn, QStringLiteral("shown"));
            if (last == expected) {
                return true;
            }
            waitUntil([] { return false; }, 50ms); // the broadcast and the reload are on their way
        }
        // Reports the failure itself, so callers may ignore the result.
        ADD_FAILURE() << "the other station shows " << last.toStdString();
        return false;
    }

    QTemporaryDir m_files;
    QProcess m_other;
    QString m_otherOutput;
};

TEST_F(TwoStationsTest, ABindingChangedOnOneStationReachesTheOthersCardAndPreviewWindow)
{
    AppScale::setScreenSize(QSizeF(2560, 1600));
    QWidget window;
    window.resize(2560, 1600);
    auto* page = new MainPage(*m_controller, {}, {}, &window);
    page->setGeometry(window.rect());
    window.show();
    const QString sn = QString::fromLatin1(bedSn);
    m_controller->state().previewSn.set(sn);
    m_controller->syncActivePreviewIdentityFromCurrentData();
    ASSERT_NE(page->previewPanel(), nullptr);
    auto* title = page->previewPanel()->findChild<QWidget*>(QStringLiteral("panelTitleLabel"));
    // Read through a lambda, so each check sees the title as it is at that moment.
    const auto previewTitle = [&] { return title->toolTip(); };
    const auto cardTitle = [&] {
        auto* card = window.findChild<RoomDeviceCard*>(QStringLiteral("room-device-") + sn);
        return card != nullptr ? card->titleText() : QString();
    };
    ASSERT_TRUE(previewTitle().endsWith(QStringLiteral("病人：张伟 ｜ 301 / 1床"))) << previewTitle().toStdString();

    // The other station gives the previewed bed a new number in its room...
    EXPECT_EQ(onOther(QStringLiteral("bed %1 7").arg(sn), QStringLiteral("done")), QStringLiteral("done bed ") + sn);
    ASSERT_TRUE(waitUntil([&] { return cardTitle().startsWith(QStringLiteral("7_张伟")); }))
        << cardTitle().toStdString();
    EXPECT_TRUE(previewTitle().endsWith(QStringLiteral("病人：张伟 ｜ 301 / 7床"))) << previewTitle().toStdString();

    // ...then moves it to room 302 as bed 2: the card changes rooms and the preview follows it.
    EXPECT_EQ(onOther(QStringLiteral("move %1 302 2").arg(sn), QStringLiteral("done")),
              QStringLiteral("done move ") + sn);
    // The controller's data is awaited first and the card afterwards, which tells a missing
    // broadcast from a card that was not rebuilt.
    ASSERT_TRUE(waitUntil([&] { return m_controller->roomIdForDevice(sn) == 302; }));
    ASSERT_TRUE(waitUntil([&] { return cardTitle().startsWith(QStringLiteral("2_张伟")); }))
        << cardTitle().toStdString();
    EXPECT_TRUE(previewTitle().endsWith(QStringLiteral("病人：张伟 ｜ 302 / 2床"))) << previewTitle().toStdString();
    // The preview's room number must have moved along, not just the text in its title.
    EXPECT_EQ(m_controller->state().previewRoomNumber.get(), QStringLiteral("302"));
    // Both rooms whose beds changed were built again; their headers show.
    for (const char* label : {"room-label-301-301", "room-label-302-302"}) {
        auto* header = window.findChild<QLabel*>(QString::fromLatin1(label));
        ASSERT_NE(header, nullptr) << label;
        EXPECT_TRUE(header->isVisible()) << label;
    }
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("home_two_stations_moved_by_other.png")));

    // The other way: this station changes the bed of the device beside it, the other one shows it.
    const QString neighbour = QStringLiteral("QV2401000102");
    // Replaces the binding dialog with one that answers at once: the patient and the remark stay
    // as they are and the bed becomes 5.
    m_controller->setBindDialogOpener(
        [](QWidget*, RoomModel, DeviceModel device) -> QCoro::Task<std::optional<DeviceSetResult>> {
            DeviceSetResult result;
            result.patient = device.patient.value_or(PatientModel{});
            result.bedNumber = QStringLiteral("5");
            result.remark = device.remark.value_or(QString());
            co_return result;
        });
    DeviceModel device;
    // The device is copied out of the list, because the change below alters the rooms it comes
    // from.
    for (const DeviceModel& candidate : bedRoom().devices) {
        if (candidate.deviceNumber == neighbour) {
            device = candidate;
        }
    }
    // If the neighbour is not in the room, the device is still a default one and the test stops
    // here.
    ASSERT_EQ(device.deviceNumber, neighbour);
    // This saves the binding on the back-end and announces it; no parent widget is needed as the
    // opener ignores it.
    await(m_controller->changePatient(nullptr, bedRoom(), device));
    otherShows(neighbour, QStringLiteral("shown %1 room=301 bed=5 patient=王芳").arg(neighbour));
    // The earlier move must still stand on the other station after the neighbour's change.
    otherShows(sn, QStringLiteral("shown %1 room=302 bed=2 patient=张伟").arg(sn));
    // Deleted while the controller it refers to and the window that holds it both still exist.
    delete page;
    AppScale::setScreenSize(std::nullopt);
}

} // namespace
} // namespace qv
