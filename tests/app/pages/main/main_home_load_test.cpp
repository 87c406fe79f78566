/*
 * Loads rooms and devices from a fake HTTPS back-end and checks what the controller makes of them:
 * order, ward names, restored patients, recording starts, alarm names and the drawn cards. Most
 * tests follow one path: serveHome() sets the reply, asyncLoadAllData() is awaited, and then the
 * state lists or the widgets are read. The fixtures build on each other, the base providing a
 * signed-in user and the derived ones adding an alarm service or a real window. User store, global
 * caches and screen size are shared by the process, so the fixtures set them up and reset them
 * around each test. Overlapping loads are ordered by holding a reply back until the test releases
 * it.
 */
#include "alarm_sound_fakes.h"
#include "api_test_fixture.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_service.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/device_alarm_lamp.h"
#include "common/widgets/elided_label.h"
#include "global/global.h"
#include "main_controller_test_peer.h"
#include "pages/main/main_controller.h"
#include "pages/main/room_device_card.h"
#include "pages/main/rooms_widget.h"
#include "registered_storage.h"
#include "reply_hold.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;
using json::Json;
using test::await;
using test::FakeReply;
using test::FakeRequest;
using test::waitUntil;

// Searches the rooms first and then the unassigned devices; null means the device is not shown.
// The pointer leads into the controller's own lists, so it must be fetched again after each load
// or update.
const DeviceModel* findDevice(const MainController& controller, const QString& sn)
{
    for (const RoomModel& room : controller.state().rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            if (device.deviceNumber == sn) {
                return &device;
            }
        }
    }
    for (const DeviceModel& device : controller.state().emptyDevices.get()) {
        if (device.deviceNumber == sn) {
            return &device;
        }
    }
    return nullptr;
}

// Gives one entry per room in list order, such as "301:2" for room 301 with two devices, so that a
// single comparison covers both order and distribution.
QStringList roomNumbers(const MainController& controller)
{
    QStringList numbers;
    for (const RoomModel& room : controller.state().rooms.get()) {
        numbers << room.roomNumber + QLatin1Char(':') + QString::number(room.devices.size());
    }
    return numbers;
}

// The home of the cardiology ward's administrator against the fake back-end over HTTPS.
class HomeLoadTest : public test::WardApiFixture
{
protected:
    // Members are built before this body runs, so the controller already exists when the store and
    // the profile are put in place. The profile must be set before the first load, which takes the
    // user's ward from it. The ward name has blanks around it on purpose: the cache is expected to
    // hold it trimmed.
    HomeLoadTest()
    {
        Global::resetRuntimeStateForTesting();
        registry().remove<UserStore>({}, true);
        m_users = &registry().put(std::make_shared<UserStore>(), {}, true);
        UserLoginResponseEntity profile;
        profile.wardId = 3;
        profile.wardName = QStringLiteral(" 心内科 ");
        profile.roles = {QStringLiteral("Admin")};
        m_users->profile.set(profile);
    }

    ~HomeLoadTest() override
    {
        registry().remove<UserStore>({}, true);
        Global::resetRuntimeStateForTesting();
    }

    // The current-ward source answers with the given home; the other sources stay the fake's.
    void serveHome(Json rooms, Json devices)
    {
        // The handler runs when a request arrives, after this call has returned, so it keeps its
        // own copies of the rooms and devices. Tests call this again between loads to change what
        // the next load sees.
        m_backend.onJson(QStringLiteral("GET"),
                         QStringLiteral("/Main/getCurrentWardRoomsAndDevices"),
                         [this, rooms, devices](const FakeRequest&) {
                             ++m_homeRequests;
                             return FakeReply::json(
                                 200,
                                 {{"code", 0}, {"data", {{"rooms", rooms}, {"devices", devices}}}, {"message", ""}});
                         });
    }

    // The ward name is blank by default, which leaves it to the controller to fill it in from the
    // ward id.
    static Json room(std::int64_t id, const char* number, std::int64_t wardId = 3, const char* wardName = "")
    {
        return {{"id", id}, {"roomNumber", number}, {"roomName", number}, {"wardId", wardId}, {"wardName", wardName}};
    }

    static Json device(std::int64_t id, const char* sn, std::optional<std::int64_t> roomId, Json patient = nullptr)
    {
        Json d = {{"id", id},
                  {"deviceNumber", sn},
                  {"displayName", std::string("床旁") + sn},
                  {"wardId", 3},
                  {"wardName", ""},
                  {"bedNumber", "1"}};
        // An unassigned device carries an explicit null as its room id; the key is present in
        // either case.
        d["roomId"] = roomId ? Json(*roomId) : Json(nullptr);
        // The patient and its id are written together. Without a patient both keys are absent,
        // which is how the back-end here says that it names none.
        if (!patient.is_null()) {
            d["patient"] = patient;
            d["patientId"] = patient["id"];
        }
        return d;
    }

    static Json patient(std::int64_t id, const char* name)
    {
        return {{"id", id}, {"patientNumber", "ZY1"}, {"name", name}, {"wardId", 3}};
    }

    test::RegisteredStorage m_storage;
    UserStore* m_users = nullptr;
    std::atomic<int> m_homeRequests{0};
    // Declared last in this class, so the controller is destroyed before the storage and the
    // counter.
    MainController m_controller;
};

// Runs on the fake back-end's own data, without serveHome(). The ward cache is checked with ward
// 5, which is not the user's ward 3, so the name must have come from the ward list.
TEST_F(HomeLoadTest, TheWardsRoomsDevicesAndWardNamesLoadFromTheBackEnd)
{
    await(m_controller.asyncLoadAllData());
    // Rooms holding devices first, then by room number.
    EXPECT_EQ(roomNumbers(m_controller), QStringList({"301:2", "302:1", "303:1"}));
    for (const RoomModel& loaded : m_controller.state().rooms.get()) {
        EXPECT_TRUE(loaded.isExpanded);
        EXPECT_EQ(loaded.wardName, QStringLiteral("心内科"));
    }
    ASSERT_EQ(m_controller.state().emptyDevices.get().size(), 1u);
    EXPECT_EQ(m_controller.state().emptyDevices.get().front().deviceNumber, QStringLiteral("QV2401000105"));
    EXPECT_EQ(m_controller.wardNameCache().value(5), QStringLiteral("呼吸内科"));
}

// Room 777 is not among the served rooms, so B has no room to go into. The case is made harder by
// a patient that B showed before the load: a restore that ignored the missing room would bring
// patient 88 back.
TEST_F(HomeLoadTest, ADeviceNamingAnAbsentRoomStaysUnassignedAndWardNamesFillBlanks)
{
    serveHome(Json::array({room(301, "301"), room(302, "302")}),
              Json::array({device(1, "A", 301), device(2, "B", 777), device(3, "C", 302)}));
    // The home showed B with a patient before: it is not restored outside a room.
    m_controller.state().emptyDevices.update([](std::vector<DeviceModel>& devices) {
        DeviceModel shown;
        shown.id = 2;
        shown.deviceNumber = QStringLiteral("B");
        shown.patient.emplace();
        shown.patient->id = 88;
        devices = {shown};
    });
    await(m_controller.asyncLoadAllData());

    const DeviceModel* absent = findDevice(m_controller, QStringLiteral("B"));
    ASSERT_NE(absent, nullptr);
    // Being listed as unassigned does not clear the id: B stands in that list and still says 777.
    EXPECT_EQ(absent->roomId, 777) << "keeps the room id it was given";
    EXPECT_FALSE(absent->patient);
    ASSERT_EQ(m_controller.state().emptyDevices.get().size(), 1u);
    EXPECT_EQ(m_controller.state().emptyDevices.get().front().deviceNumber, QStringLiteral("B"));

    // Ward names: the ward list fills blank names.
    EXPECT_EQ(m_controller.state().rooms.get().at(1).wardName, QStringLiteral("心内科"));
    EXPECT_EQ(findDevice(m_controller, QStringLiteral("A"))->wardName, QStringLiteral("心内科"));

    // The user's own ward joins the cache when the list lacks it.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/Ward/list"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"data", Json::array()}, {"message", ""}});
    });
    await(m_controller.asyncLoadAllData());
    // The earlier load had filled the cache with other wards. A size of 1 shows that a load
    // replaces the cache instead of adding to it, with only the user's own ward joined in.
    EXPECT_EQ(m_controller.wardNameCache().size(), 1);
    EXPECT_EQ(m_controller.wardNameCache().value(3), QStringLiteral("心内科"));
}

// Calls the restore step directly, with devices as a server would send them and devices as they
// were shown before. A patient is carried over only if the device is recognised and the server
// gives no different positive patient id.
TEST(HomePatientRestore, AShownPatientReturnsOnlyWhereTheServerNamesNoOther)
{
    const auto shownDevice = [](std::int64_t id, const QString& sn, std::int64_t patientId) {
        DeviceModel d;
        d.id = id;
        d.deviceNumber = sn;
        d.patient = PatientModel{};
        d.patient->id = patientId;
        d.patient->name = QStringLiteral("病人") + QString::number(patientId);
        return d;
    };
    const auto loadedDevice = [](std::int64_t id, const QString& sn, std::optional<std::int64_t> patientId) {
        DeviceModel d;
        d.id = id;
        d.deviceNumber = sn;
        d.roomId = 301;
        d.patientId = patientId;
        return d;
    };

    struct Case
    {
        const char* name;
        DeviceModel loaded;
        std::optional<std::int64_t> patient;   // restored patient's id
        std::optional<std::int64_t> patientId; // the device's patient id afterwards
    };

    // Device 1 was shown with patient 11 and device "S2", whose id is 0, with patient 12. An id of
    // 0 identifies nothing, so " S2 " is matched by its trimmed SN. A server id of 99 differs from
    // 11, so no patient is restored and 99 stays; a server id of 0 counts as none and becomes 11.
    const std::vector<Case> cases = {
        {"by id, patient id set from it", loadedDevice(1, "X", std::nullopt), 11, 11},
        {"by trimmed SN when the id is unknown", loadedDevice(0, " S2 ", std::nullopt), 12, 12},
        {"same positive id", loadedDevice(1, "X", 11), 11, 11},
        {"another positive id wins", loadedDevice(1, "X", 99), std::nullopt, 99},
        {"zero patient id is replaced", loadedDevice(1, "X", 0), 11, 11},
        {"nothing remembered", loadedDevice(5, "Z", std::nullopt), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DeviceModel> devices = {c.loaded};
        // The device list is changed in place; a single device per case keeps the outcomes apart.
        MainControllerTestPeer::restorePatients(devices,
                                                {shownDevice(1, QStringLiteral("X"), 11), shownDevice(0, "S2", 12)});
        EXPECT_EQ(devices.front().patient ? std::optional(devices.front().patient->id) : std::nullopt, c.patient);
        EXPECT_EQ(devices.front().patientId, c.patientId);
    }

    // A device that has a meaningful patient of its own keeps it and takes its id.
    std::vector<DeviceModel> own = {loadedDevice(1, "X", std::nullopt)};
    // The server's own patient 40 competes with the remembered 11. Only the device's patient id
    // was missing, and it must be taken from 40.
    own.front().patient = PatientModel{};
    own.front().patient->name = QStringLiteral("本人");
    own.front().patient->id = 40;
    MainControllerTestPeer::restorePatients(own, {shownDevice(1, QStringLiteral("X"), 11)});
    EXPECT_EQ(own.front().patient->name, QStringLiteral("本人"));
    EXPECT_EQ(own.front().patientId, 40);
}

// Three devices differ in what the caches say about them. KEPT is recording but reports no start,
// so the start known before the load stays. OWN reports its own start, which is used. GONE has
// stopped recording, so its known start is removed.
TEST_F(HomeLoadTest, RecordingStartsFollowTheDeviceLinkCaches)
{
    // Near the real time: the request envelope carries the clock's time stamp.
    FakeClock clock(SystemClock().now());
    test::ScopedClock scoped(clock);
    serveHome(Json::array({room(301, "301")}),
              Json::array({device(1, "KEPT", 301), device(2, "OWN", 301), device(3, "GONE", 301)}));

    const DateTime earlier = clock.now().addMicros(-3'600'000'000);
    // The extra 1.5 seconds make the cut to whole seconds visible: if the earlier time ends in .2,
    // this start ends in .7 one second later and loses those .7 seconds in the reload.
    m_controller.setRecordStartedAt(QStringLiteral("KEPT"), earlier.addMicros(1'500'000));
    m_controller.setRecordStartedAt(QStringLiteral("GONE"), earlier);

    DeviceInfoMqtt recording;
    recording.deviceSn = QStringLiteral("KEPT");
    recording.curAcqStatus = 2; // recording, no start of its own
    Global::latestDeviceCache().upsertDeviceInfo(recording, clock.now());
    DeviceInfoMqtt own = recording;
    own.deviceSn = QStringLiteral("OWN");
    // The device message counts in whole seconds, so the clock's microseconds are divided by a
    // million.
    own.recordStartTimestamp = earlier.microsSinceEpoch() / 1'000'000;
    Global::latestDeviceCache().upsertDeviceInfo(own, clock.now());
    DeviceInfoMqtt stopped = recording;
    stopped.deviceSn = QStringLiteral("GONE");
    stopped.curAcqStatus = 0;
    Global::latestDeviceCache().upsertDeviceInfo(stopped, clock.now());
    // Five seconds lies between the three-second and ten-second limits, so OWN comes out of the
    // load as weak but alive.
    Global::latestDeviceCache().noteHeartbeat(QStringLiteral("OWN"), clock.now().addMicros(-5'000'000), 0);

    await(m_controller.asyncLoadAllData());
    ASSERT_NE(findDevice(m_controller, QStringLiteral("KEPT")), nullptr);
    const auto wholeSecond = [](const DateTime& time) { return time.microsSinceEpoch() / 1'000'000; };
    ASSERT_TRUE(m_controller.recordStartedAtForDevice(QStringLiteral("KEPT")));
    EXPECT_EQ(m_controller.recordStartedAtForDevice(QStringLiteral("KEPT"))->microsSinceEpoch(),
              wholeSecond(earlier.addMicros(1'500'000)) * 1'000'000)
        << "kept across the reload, cut to the second";
    ASSERT_TRUE(m_controller.recordStartedAtForDevice(QStringLiteral("OWN")));
    EXPECT_EQ(m_controller.recordStartedAtForDevice(QStringLiteral("OWN"))->microsSinceEpoch(),
              wholeSecond(earlier) * 1'000'000)
        << "the device's own start wins";
    EXPECT_FALSE(m_controller.recordStartedAtForDevice(QStringLiteral("GONE")));
    // The start was cut down to its second, so slightly more than an hour may have passed, but by
    // less than a second; the text therefore still reads one hour exactly.
    EXPECT_EQ(m_controller.buildRecordButtonTitle(QStringLiteral("OWN"), false, 0), QStringLiteral("记录中 01:00:00"));

    // Looked up only after the load, because the load replaces the records.
    const DeviceModel* heard = findDevice(m_controller, QStringLiteral("OWN"));
    EXPECT_TRUE(heard->alive);
    EXPECT_EQ(m_controller.heartbeatStatusFor(QStringLiteral("OWN")), DeviceHeartbeatStatus::suspectWeakNetwork);
    EXPECT_FALSE(findDevice(m_controller, QStringLiteral("KEPT"))->alive) << "no heartbeat: the server's flag stays";
}

class HomeLoadAlarmTest : public HomeLoadTest
{
protected:
    bool m_signedIn = true;
    // The callback reads the flag each time it is asked, so a test could change it midway; the
    // flag is declared first so that it is set before the harness is built. The base class,
    // including the controller, exists before the harness and outlives it.
    test::AlarmServiceHarness m_alarms{[this] { return m_signedIn; }};
};

// The alarm is raised only after the load, so the names it carries must have been handed over by
// the load itself. The second device has an SN of blanks only and must not be given a name.
TEST_F(HomeLoadAlarmTest, AlarmNamesAndContextsComeFromTheLoadAndABlankSnGetsNone)
{
    serveHome(Json::array({room(301, "301")}),
              Json::array({device(1, "A", 301, patient(7, "张伟")), device(2, "  ", std::nullopt)}));
    await(m_controller.asyncLoadAllData());
    m_alarms.beat(QStringLiteral("A"), 1);
    ASSERT_EQ(m_alarms.alarmCount(), 1);
    const ActiveDeviceAlarm alarm = m_alarms.service->activeAlarms.get().front();
    EXPECT_EQ(alarm.deviceName, QStringLiteral("床旁A"));
    EXPECT_EQ(alarm.roomName, QStringLiteral("301"));
    EXPECT_EQ(alarm.patientName, QStringLiteral("张伟"));
    // False here means that nothing changed: the load had already registered this very name. For
    // the blank SN in the next check, false means that the name is refused.
    EXPECT_FALSE(m_alarms.service->coordinator().upsertDeviceName(QStringLiteral("A"), QStringLiteral("床旁A")));
    EXPECT_FALSE(m_alarms.service->coordinator().upsertDeviceName(QStringLiteral("  "), QStringLiteral("x")));
}

// The same slow reply is used twice: first a newer reload overtakes it, then a logout happens
// while it is pending. Both times it says that A is in room 301, while the view already shown has
// A unassigned, so applying it by mistake would move A.
TEST_F(HomeLoadAlarmTest, ALogoutDuringTheLoadOrAnOlderReloadFinishingLastChangesNothing)
{
    std::atomic<int> calls{0};
    auto first = std::make_shared<test::ReplyHold>();
    first->hold();
    // The hold is captured as a shared pointer, so it stays alive as long as the handler does; the
    // counter is only referenced.
    m_backend.onJson(
        QStringLiteral("GET"), QStringLiteral("/Main/getCurrentWardRoomsAndDevices"), [&, first](const FakeRequest&) {
            const int call = ++calls;
            // The first reply is slow and carries the older view: device A still in room 301.
            if (call == 1) {
                // Only the first request waits. The second is answered immediately and can finish
                // first.
                first->waitWhileHeld();
            }
            const Json devices =
                call == 1 ? Json::array({device(1, "A", 301)}) : Json::array({device(1, "A", std::nullopt)});
            return FakeReply::json(
                200, {{"code", 0}, {"data", {{"rooms", Json::array({room(301, "301")})}, {"devices", devices}}}});
        });

    // Overlapping reloads: the newer one applies, the older one finishing last is dropped.
    bool olderDone = false;
    // The load and the flag are passed as parameters because a coroutine keeps its parameters in
    // its own frame. Captures would belong to the lambda object, which is gone at the end of this
    // statement while the load is still running.
    [](QCoro::Task<> load, bool& done) -> QCoro::Task<> {
        co_await std::move(load);
        done = true;
    }(m_controller.asyncLoadAllData(), olderDone);
    // The first request must have reached the handler before the second load starts; otherwise the
    // second could be counted as call 1 and be the one held back.
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    await(m_controller.asyncLoadAllData());
    EXPECT_EQ(m_controller.state().emptyDevices.get().size(), 1u);
    first->release();
    // Without waiting for the older load to end, the checks below could pass simply because its
    // result had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return olderDone; }));
    EXPECT_EQ(m_controller.state().emptyDevices.get().size(), 1u) << "the older view does not come back";
    EXPECT_TRUE(m_controller.state().rooms.get().front().devices.empty());

    // A logout while a load is under way drops its result.
    calls = 0;
    // The counter is back at 0, so the next load is call 1 again and receives the held reply with
    // the older view.
    first->hold();
    bool loggedOutDone = false;
    [](QCoro::Task<> load, bool& done) -> QCoro::Task<> {
        co_await std::move(load);
        done = true;
    }(m_controller.asyncLoadAllData(), loggedOutDone);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    // Clearing the session's alarms stands for the logout. It has to be complete before the reply
    // is released, so that the load finishes in a session that has already ended.
    await(m_alarms.service->clearSessionAlarms());
    first->release();
    ASSERT_TRUE(waitUntil([&] { return loggedOutDone; }));
    // One unassigned device is what the newer reload left behind; the dropped result would have
    // made it none.
    EXPECT_EQ(m_controller.state().emptyDevices.get().size(), 1u);
    EXPECT_TRUE(m_controller.state().rooms.get().front().devices.empty());
}

// What the drawn rooms say after reloads, with no device message in between.
class HomeReloadViewTest : public HomeLoadTest
{
protected:
    // The screen size is set before the widgets are created, so they are built at this scale. The
    // window owns the rooms widget, and as a member of the derived class it is destroyed before
    // the controller the widget refers to.
    HomeReloadViewTest()
    {
        AppScale::setScreenSize(QSizeF(2560, 1600));
        m_window.resize(2560, 1200);
        m_rooms = new RoomsWidget(m_controller, {}, &m_window);
        m_rooms->setGeometry(m_window.rect());
        m_window.show();
    }

    ~HomeReloadViewTest() override
    {
        AppScale::setScreenSize(std::nullopt);
    }

    // Cards are found by object name, and null means that none is drawn for the SN. A reload may
    // rebuild cards, so the pointer is fetched anew after each one.
    RoomDeviceCard* card(const QString& sn) const
    {
        return m_window.findChild<RoomDeviceCard*>(QStringLiteral("room-device-") + sn);
    }

    RoomBox* box(const QString& number) const
    {
        for (RoomBox* candidate : m_rooms->roomBoxes()) {
            if (candidate->room().roomNumber == number) {
                return candidate;
            }
        }
        return nullptr;
    }

    // The SNs come in the order of the cards, so comparing them also checks the sorting by bed.
    static QStringList cardSns(RoomBox* room)
    {
        QStringList sns;
        for (RoomDeviceCard* roomCard : room->cards()) {
            sns << roomCard->device().deviceNumber;
        }
        return sns;
    }

    static Json placed(std::int64_t id, const char* sn, std::int64_t roomId, const char* bed, const char* remark)
    {
        Json d = device(id, sn, roomId);
        d["bedNumber"] = bed;
        d["remark"] = remark;
        return d;
    }

    QWidget m_window;
    RoomsWidget* m_rooms = nullptr;
};

// Each step is another reload on top of the previous one, so the steps build on each other. The
// widgets are never told anything directly: whatever changes in them must have come through the
// controller's notices.
TEST_F(HomeReloadViewTest, EveryReloadRedrawsCardsSummariesAndRooms)
{
    const Json rooms = Json::array({room(301, "301"), room(302, "302")});
    Json a = placed(1, "A", 301, "1", "靠窗");
    a["patient"] = patient(7, "张伟");
    a["patientId"] = 7;
    serveHome(rooms, Json::array({a, placed(2, "B", 302, "1", ""), placed(3, "C", 302, "2", "")}));
    await(m_controller.asyncLoadAllData());
    ASSERT_NE(card(QStringLiteral("A")), nullptr);
    // Room 301 is collapsed by hand so that the first reload has something to undo.
    box(QStringLiteral("301"))->toggleExpanded();
    ASSERT_FALSE(box(QStringLiteral("301"))->room().isExpanded);

    struct Step
    {
        const char* name;
        Json devices;
        QStringList room301;
        QStringList room302;
        QString titleA;
        QString remarkA;
        QString summary301;
    };

    Json rebound = placed(1, "A", 301, "1", "夜班");
    rebound["patient"] = patient(9, "王芳");
    rebound["patientId"] = 9;
    Json renamed = placed(1, "A", 301, "5", "换床");
    renamed["patient"] = patient(8, "李娜");
    renamed["patientId"] = 8;
    // In the second step C joins room 301 without a patient, so the room has two cards while its
    // summary still names one patient. In the last step B's room id is 0, which leaves room 302
    // without cards, yet its box must remain. The expected title joins bed and name, as in "5_李娜"
    // for bed 5.
    const std::vector<Step> steps = {
        {"patient, bed and remark change in place",
         Json::array({renamed, placed(2, "B", 302, "1", ""), placed(3, "C", 302, "2", "")}),
         {"A"},
         {"B", "C"},
         QStringLiteral("5_李娜"),
         QStringLiteral("备注:换床"),
         QStringLiteral("5,李娜")},
        {"a device moves between two rooms that keep devices",
         Json::array({renamed, placed(2, "B", 302, "1", ""), placed(3, "C", 301, "3", "")}),
         {"A", "C"},
         {"B"},
         QStringLiteral("5_李娜"),
         QStringLiteral("备注:换床"),
         QStringLiteral("5,李娜")},
        {"a room is emptied",
         Json::array({rebound, placed(2, "B", 0, "", ""), placed(3, "C", 301, "3", "")}),
         {"A", "C"},
         {},
         QStringLiteral("1_王芳"),
         QStringLiteral("备注:夜班"),
         QStringLiteral("1,王芳")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        serveHome(rooms, step.devices);
        await(m_controller.asyncLoadAllData());
        RoomBox* first = box(QStringLiteral("301"));
        RoomBox* second = box(QStringLiteral("302"));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(first->room().isExpanded) << "every load expands every room";
        EXPECT_EQ(cardSns(first), step.room301);
        EXPECT_EQ(cardSns(second), step.room302);
        ASSERT_NE(card(QStringLiteral("A")), nullptr);
        // Only the beginning is compared; the title may go on after the patient's name.
        EXPECT_TRUE(card(QStringLiteral("A"))->titleText().startsWith(step.titleA))
            << card(QStringLiteral("A"))->titleText().toStdString();
        EXPECT_EQ(card(QStringLiteral("A"))->remarkText(), step.remarkA);
        auto* summary = first->findChild<ElidedLabel*>(QStringLiteral("roomPatientsSummaryLabel"));
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(), step.summary301);
    }
    QCoreApplication::processEvents(); // the room list lays out its changed boxes
    EXPECT_TRUE(test::savePicture(m_window, QStringLiteral("home_rooms_after_reloads.png")));
}

// Counts how deeply resize events of device cards nest; past a small depth it swallows them, so a
// card that lays itself out again from its own resize fails the test instead of overflowing the
// stack.
class CardResizeDepthGuard : public QObject
{
public:
    // A filter on the application object sees the events of all objects in its thread, so cards
    // created later are covered without being registered one by one.
    CardResizeDepthGuard()
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    ~CardResizeDepthGuard() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Everything but a card's resize is passed on untouched.
        if (event->type() != QEvent::Resize || qobject_cast<RoomDeviceCard*>(watched) == nullptr) {
            return false;
        }
        // Four nested resizes are let through and the fifth is swallowed. The count is what fails
        // the test afterwards, with the stack intact.
        if (m_depth >= kStopDepth) {
            ++m_swallowed;
            return true;
        }
        ++m_depth;
        m_deepest = std::max(m_deepest, m_depth);
        // The call goes straight to the object, past filters installed on the card itself.
        // Returning true afterwards keeps Qt from delivering the same event a second time.
        watched->event(event); // delivered here, so the depth spans its handling
        --m_depth;
        return true;
    }

    [[nodiscard]] int deepest() const
    {
        return m_deepest;
    }

    [[nodiscard]] int swallowed() const
    {
        return m_swallowed;
    }

private:
    static constexpr int kStopDepth = 4;
    // One depth for all cards: a resize of one card inside the handling of another's counts as
    // nested too.
    int m_depth = 0;
    int m_deepest = 0;
    int m_swallowed = 0;
};

class HomeReloadAlarmViewTest : public HomeReloadViewTest
{
protected:
    test::AlarmServiceHarness m_alarms{[] { return true; }};
};

// The devices stay the same while the rooms change, so in the second step B names a room that no
// longer exists, and in the third it can return. Both devices are alarming before the first
// change, so each rebuild has to bring the lamps along.
TEST_F(HomeReloadAlarmViewTest, RoomsAddedAndRemovedWhileDevicesAlarmRebuildTheCardsWithoutRecursion)
{
    // Set up before the first load so that the initial building of the cards is watched too. As a
    // local object it is removed before the fixture's widgets are destroyed.
    CardResizeDepthGuard guard;
    const Json two = Json::array({room(301, "301"), room(302, "302")});
    const Json devices = Json::array({placed(1, "A", 301, "1", ""), placed(2, "B", 302, "1", "")});
    serveHome(two, devices);
    await(m_controller.asyncLoadAllData());
    m_alarms.beat(QStringLiteral("A"), 1);
    m_alarms.beat(QStringLiteral("B"), 2);
    ASSERT_EQ(m_alarms.alarmCount(), 2);

    struct Step
    {
        const char* name;
        Json rooms;
        QStringList numbers;
    };

    const std::vector<Step> steps = {
        {"room 305 added", Json::array({room(301, "301"), room(302, "302"), room(305, "305")}), {"301", "302", "305"}},
        {"rooms 302 and 305 deleted", Json::array({room(301, "301")}), {"301"}},
        {"room 302 back", two, {"301", "302"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        serveHome(step.rooms, devices);
        await(m_controller.asyncLoadAllData());
        // Pending layout and resize events are handled now, so that the checks and the guard see
        // their effects in this step.
        QCoreApplication::processEvents();
        QStringList shown;
        for (RoomBox* roomBox : m_rooms->roomBoxes()) {
            shown << roomBox->room().roomNumber;
        }
        EXPECT_EQ(shown, step.numbers);
        RoomDeviceCard* alarming = card(QStringLiteral("A"));
        ASSERT_NE(alarming, nullptr);
        // The lamp is looked up below the current card in each round, because a rebuild may have
        // replaced both.
        auto* lamp = alarming->findChild<DeviceAlarmLamp*>(QStringLiteral("device-alarm-lamp-A"));
        ASSERT_NE(lamp, nullptr);
        EXPECT_FALSE(lamp->backdrop().isNull()) << "the lamp lies on the card's own drawing";
    }
    // The card's white face, its title band at least, stands in the window's picture.
    RoomDeviceCard* alarming = card(QStringLiteral("A"));
    // The card's rectangle is converted to window coordinates and grabbed from the window, so the
    // picture shows what is visible there and not the card drawn on its own.
    const QImage picture = m_window.grab(QRect(alarming->mapTo(&m_window, QPoint()), alarming->size())).toImage();
    int white = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            white += picture.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
        }
    }
    // Only pure white pixels are counted, and more than a tenth must be white: for a card of 200
    // by 100 that is over 2,000 of 20,000. Lamp, text and borders leave ample room for this.
    EXPECT_GT(white, picture.width() * picture.height() / 10) << "the card is drawn";
    // A depth of 1 means that resizes came one after another and never inside each other.
    EXPECT_LE(guard.deepest(), 1) << "a card's resize event led to another one of its own";
    EXPECT_EQ(guard.swallowed(), 0);
    EXPECT_TRUE(test::savePicture(m_window, QStringLiteral("home_rooms_changed_while_alarming.png")));
}

TEST_F(HomeReloadViewTest, ALongPatientSummaryEndsInAnEllipsis)
{
    Json devices = Json::array();
    for (int i = 1; i <= 4; ++i) {
        // The character pointer belongs to a temporary byte array that lives until the end of this
        // statement, long enough for the call.
        Json d = placed(i, QStringLiteral("D%1").arg(i).toLatin1().constData(), 301, "1", "");
        // The call above gave every device bed 1; different beds give each patient a separate
        // entry in the summary.
        d["bedNumber"] = std::to_string(i);
        d["patient"] = patient(10 + i, "欧阳娜娜娜娜娜娜娜娜娜娜娜娜娜娜娜娜");
        d["patientId"] = 10 + i;
        devices.push_back(d);
    }
    serveHome(Json::array({room(301, "301")}), devices);
    await(m_controller.asyncLoadAllData());
    // Narrower than the fixture's window, so that four long names cannot fit. The rooms widget is
    // in no layout and has to be given the new size by hand.
    m_window.resize(1440, 900);
    m_rooms->setGeometry(m_window.rect());
    QCoreApplication::processEvents();
    auto* summary = box(QStringLiteral("301"))->findChild<ElidedLabel*>(QStringLiteral("roomPatientsSummaryLabel"));
    ASSERT_NE(summary, nullptr);
    const QString shown = summary->shownText();
    // Makes sure that the full text really is wider than the label; otherwise nothing would be cut
    // and the ellipsis could not be expected.
    ASSERT_LT(summary->width(), QFontMetrics(summary->font()).horizontalAdvance(summary->text()));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without its last character, the ellipsis, the shown text must be the beginning of the full
    // one: it is cut at the end and nowhere else.
    EXPECT_TRUE(summary->text().startsWith(shown.chopped(1)));
}

} // namespace
} // namespace qv
