/*
 * Tests the main controller without a broker: the display order of devices and rooms, the cut of
 * recording times to whole seconds, the ids its repaint hub notifies, the hold a recording puts on
 * the idle logout, and the release of a preview's controller. The plain tests build a controller
 * on the stack and fill its state by hand. The lifecycle tests register it instead, because the
 * idle logout and the failing of open waiters depend on when the registry drops it.
 */
#include "common/services/session_idle_timeout_service.h"
#include "fake_idle_timers.h"
#include "home_test_models.h"
#include "main_controller_test_peer.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/main/main_controller.h"
#include "signed_in_station.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace qv {

namespace {

using namespace std::chrono_literals;

// An online device gets the current time as its last tick besides the alive flag; an offline one
// keeps the model's default tick.
DeviceModel mainDevice(std::int64_t id, const QString& sn, bool online = false)
{
    DeviceModel d;
    d.id = id;
    d.deviceNumber = sn;
    d.alive = online;
    if (online) {
        d.lastTickTime = qv::clock().now();
    }
    return d;
}

using test::room;

QStringList mainSns(const std::vector<DeviceModel>& devices)
{
    QStringList out;
    for (const auto& d : devices) {
        out << d.deviceNumber;
    }
    return out;
}

TEST(MainControllerOrder, UnassignedDevicesPutOnlineFirstAndKeepTheirRememberedPositions)
{
    struct Case
    {
        const char* name;
        std::vector<DeviceModel> devices;
        QStringList expected;
    };

    // In the first case B and D are online, so they move ahead of A and C while each pair keeps
    // its own order. In the last one " S1 " leads because it is online, and the device with an
    // empty SN ends up behind S2.
    const std::vector<Case> cases = {
        {"online move forward, groups keep order",
         {mainDevice(1, "A"), mainDevice(2, "B", true), mainDevice(3, "C"), mainDevice(4, "D", true)},
         {"B", "D", "A", "C"}},
        {"one device untouched", {mainDevice(1, "A")}, {"A"}},
        {"no id: by SN, then by own position",
         {mainDevice(0, "S2"), mainDevice(0, ""), mainDevice(0, " S1 ", true)},
         {" S1 ", "S2", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto devices = c.devices;
        MainController::sortEmptyDevicesForDisplay(devices);
        EXPECT_EQ(mainSns(devices), c.expected);
    }

    // Both records of one id take the later position (their mutual order is open), so they follow
    // the device that stood between them.
    std::vector<DeviceModel> twins = {mainDevice(7, "T1"), mainDevice(2, "M"), mainDevice(7, "T2")};
    // The positions are 0, 1 and 2: id 7 ends up with 2, so M at 1 comes first. Had the first
    // record's 0 counted, M would be last.
    MainController::sortEmptyDevicesForDisplay(twins);
    EXPECT_EQ(twins.front().deviceNumber, QStringLiteral("M"));
}

TEST(MainControllerOrder, RoomsWithDevicesFirstThenRoomNumberAsText)
{
    // Room 101 is the only one without devices and goes last although its number would sort
    // second. The others compare as text, so "205" stands before "9".
    std::vector<RoomModel> rooms = {room(1, "205", 1, {mainDevice(1, "a"), mainDevice(2, "b")}),
                                    room(2, "101", 1),
                                    room(3, "9", 1, {mainDevice(3, "c")}),
                                    room(4, "10", 1, {mainDevice(4, "d")})};
    MainController::sortRoomsForDisplay(rooms);
    QStringList numbers;
    for (const auto& r : rooms) {
        numbers << r.roomNumber;
    }
    EXPECT_EQ(numbers, QStringList({"10", "205", "9", "101"}));
}

TEST(MainControllerRecording, NormalizeToSecondCutsTheFractionAndGivesLocalTime)
{
    // With 999 ms a rounding implementation would give 12:00:01, so this value tells cutting from
    // rounding.
    const QDateTime local(QDate(2026, 3, 4), QTime(12, 0, 0, 999), Qt::LocalTime);
    const DateTime cut = MainControllerTestPeer::normalizeToSecond(DateTime::fromQDateTime(local));
    EXPECT_EQ(cut.toQDateTime(), QDateTime(QDate(2026, 3, 4), QTime(12, 0, 0), Qt::LocalTime));
    EXPECT_FALSE(cut.isUtc());

    const QDateTime utc(QDate(2026, 3, 4), QTime(4, 30, 15, 250), Qt::UTC);
    const DateTime fromUtc = MainControllerTestPeer::normalizeToSecond(DateTime::fromQDateTime(utc));
    EXPECT_FALSE(fromUtc.isUtc());
    // The instant stays the same apart from the 250 ms cut off; only its representation turns
    // local.
    EXPECT_EQ(fromUtc.msecsSinceEpoch(), utc.toMSecsSinceEpoch() - 250);
    // Compared in UTC so that the result does not depend on the time zone of the machine.
    EXPECT_EQ(fromUtc.toQDateTime().toUTC().time(), QTime(4, 30, 15));
}

TEST(MainControllerRepaint, SectionIdsFollowTheFlagsAndARoomFromOne)
{
    MainController controller;
    QStringList seen;
    const QString sn = QStringLiteral("SN1");
    std::vector<Subscription> subs;
    // The id of room 0 is listened to as well, so that a repaint sent for it would show up in the
    // list.
    for (const QString& id : {MainController::deviceFrameUpdateId(sn),
                              MainController::deviceTitleUpdateId(sn),
                              MainController::deviceMetricsUpdateId(sn),
                              MainController::deviceActionsUpdateId(sn),
                              MainController::roomUpdateId(0),
                              MainController::roomUpdateId(5),
                              MainController::deviceUpdateId(sn),
                              MainController::emptyDeviceUpdateId(sn)}) {
        // The id is captured by value: the loop variable refers to a temporary list that is gone
        // when the listener runs.
        subs.push_back(controller.repaintHub().listen(id, [&seen, id] { seen << id; }));
    }

    // No flag is set and 0 is not a room, so nothing is repainted; room ids count from 1.
    controller.updateDeviceSections(sn, 0);
    EXPECT_TRUE(seen.isEmpty());
    // The first flag alone stands for the actions section, and without a room id no room is
    // repainted.
    controller.updateDeviceSections(sn, std::nullopt, true);
    EXPECT_EQ(seen, QStringList({"main_device_actions_SN1"}));
    seen.clear();
    controller.updateDeviceSections(sn, 5, true, true, true, true);
    EXPECT_EQ(seen,
              QStringList({"main_device_frame_SN1",
                           "main_device_title_SN1",
                           "main_device_metrics_SN1",
                           "main_device_actions_SN1",
                           "main_room_5"}));
    seen.clear();
    // Both ids are notified, so the caller need not know whether the device is shown in a room or
    // among the unassigned ones.
    controller.updateDeviceUI(sn);
    EXPECT_EQ(seen, QStringList({"main_device_SN1", "main_empty_device_SN1"}));

    // Dropping the Subscription objects is what cancels the listeners.
    subs.clear();
    seen.clear();
    controller.updateDeviceUI(sn);
    EXPECT_TRUE(seen.isEmpty()) << "a cancelled listener is gone";
}

// A signed-in station with the real idle logout on fake time.
class MainControllerLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_station.signIn();
        m_service = &SessionIdleTimeoutService::ensureRegistered();
        // The fake timer factory has to be in place before start(), so that the service runs on
        // the time the test advances.
        m_service->setTimerFactory(m_timers.factory());
        m_service->start();
    }

    void TearDown() override
    {
        // Also runs when a test has removed the controller itself, as the one below does.
        registry().remove<MainController>({}, true);
    }

    MainController& registerController()
    {
        return registry().put(std::make_shared<MainController>());
    }

    test::SignedInStation m_station;
    test::FakeTimers m_timers;
    SessionIdleTimeoutService* m_service = nullptr;
};

TEST_F(MainControllerLifecycle, AStoredRecordingStartHoldsTheIdleLogoutOffUntilTheControllerCloses)
{
    MainController& controller = registerController();
    EXPECT_FALSE(controller.hasActivePreviewOrRecording());

    DeviceModel recording = mainDevice(1, "REC1", true);
    recording.deviceInfoMqtt = DeviceInfoMqtt{};
    recording.deviceInfoMqtt->curAcqStatus = 0; // the bit is gone, the stored start still counts
    controller.state().emptyDevices.update([&](auto& list) { list.push_back(recording); });
    controller.setRecordStartedAt(QStringLiteral("REC1"), clock().now());
    EXPECT_TRUE(controller.hasActivePreviewOrRecording());
    EXPECT_TRUE(controller.isDeviceRecording(QStringLiteral("REC1"), recording.deviceInfoMqtt));

    // The same 31 minutes do log the user out at the end of this test, so the step is long enough
    // to prove the hold.
    m_timers.advance(31min);
    EXPECT_TRUE(m_station.store->isLogin.get()) << "no idle logout while a device records";

    // Taken while the controller lives; its removal has to complete the waiter with an error, or
    // whoever awaits it would hang.
    const Completion<StartEndMqtt> ack = controller.previewStartAckWaiter(QStringLiteral("REC1"));
    registry().remove<MainController>({}, true);
    ASSERT_TRUE(ack.isDone());
    try {
        // The completion is already done, so awaiting it just rethrows the stored error.
        test::await(ack.wait());
        FAIL() << "the waiter must fail";
    } catch (const StateError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Bad state: 预览控制器已关闭"));
    }

    m_timers.advance(31min);
    EXPECT_TRUE(test::waitUntil([&] { return !m_station.store->isLogin.get(); }))
        << "suppression ends with the controller even though the device still records";
}

// Stands in for a display controller whose release takes time: disposeRx counts the call and then
// stays suspended until the test completes release.
class FakeEcgDisplayController : public EcgDisplayController
{
public:
    FakeEcgDisplayController()
        : EcgDisplayController(DeviceModel{})
    {
    }

    QCoro::Task<> disposeRx() override
    {
        ++disposals;
        co_await release.wait();
    }

    int disposals = 0;
    Completion<void> release;
};

TEST(MainControllerPreview, ClearingThePreviewReleasesOnlyTheControllerItStarted)
{
    MainController controller;
    DeviceModel previewed = mainDevice(3, "PV1", true);
    const RoomModel home = room(9, "301", 1, {previewed});
    controller.state().rooms.update([&](auto& rooms) { rooms = {home}; });
    controller.state().previewSn.set(QStringLiteral("PV1"));
    // Looks the preview SN up in the current rooms and fills in the room and device that belong to
    // it.
    controller.syncActivePreviewIdentityFromCurrentData();
    EXPECT_EQ(controller.state().previewRoomNumber.get(), QStringLiteral("301"));

    auto first = std::make_shared<FakeEcgDisplayController>();
    // Cast to the base type, because the lookups below ask for EcgDisplayController under the SN.
    registry().put(std::static_pointer_cast<EcgDisplayController>(first), QStringLiteral("PV1"));
    controller.clearPreviewStateForDevice(home, previewed);
    EXPECT_TRUE(controller.state().previewSn.get().isEmpty());
    EXPECT_FALSE(controller.state().previewDevice.get().has_value());
    EXPECT_FALSE(controller.state().previewRoom.get().has_value());
    // The preview state is already empty here although disposeRx is still suspended: clearing does
    // not wait for the release.
    EXPECT_EQ(first->disposals, 1);

    // A new preview of the same device registers its own controller before the release ends.
    auto second = std::make_shared<FakeEcgDisplayController>();
    registry().put(std::static_pointer_cast<EcgDisplayController>(second), QStringLiteral("PV1"));
    first->release.complete();
    // Gives the resumed release its turns in the event loop, so that a wrong removal would have
    // happened before the checks.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(registry().isRegistered<EcgDisplayController>(QStringLiteral("PV1")));
    // Compared by address: the name is the same for both, and the finished release of the first
    // must not take the second out.
    EXPECT_EQ(registry().findShared<EcgDisplayController>(QStringLiteral("PV1")).get(), second.get());
    // The registry outlives this test, so the second controller is taken out by hand.
    registry().remove<EcgDisplayController>(QStringLiteral("PV1"), true);
}

} // namespace
} // namespace qv
