/*
 * Checks the main controller's binding rules on in-memory data, without server or broker. The
 * tests load rooms and unassigned devices into the controller's state, call it directly, and read
 * the same state, the toasts or the repaint signals afterwards. They cover which wards may be
 * combined, the wording of a refusal, the hint at the end of a drag, and what unbinding moves and
 * clears. Delayed work is queued by the drag fixture and run by hand, so the order of release and
 * delayed clear is fixed.
 */
#include "common/widgets/toast_service.h"
#include "home_test_models.h"
#include "main_controller_test_peer.h"
#include "pages/main/main_controller.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace qv {

namespace {

using namespace std::chrono_literals;

DeviceModel
rulesDevice(std::int64_t id, const QString& sn, std::optional<std::int64_t> roomId = {}, bool online = false)
{
    DeviceModel d;
    d.id = id;
    d.deviceNumber = sn;
    d.roomId = roomId;
    d.alive = online;
    // An online device gets a fresh tick from the program's own clock along with the alive flag;
    // an offline one keeps the default tick.
    if (online) {
        d.lastTickTime = qv::clock().now();
    }
    return d;
}

using test::room;

QStringList toastTexts(const QWidget& host)
{
    QStringList texts;
    for (QWidget* toast : host.findChildren<QWidget*>(QStringLiteral("toast"))) {
        if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
            texts << label->text().remove(QLatin1Char('\n')); // the toast wraps long texts
        }
    }
    return texts;
}

TEST(MainBindingRules, OnlyTwoKnownDifferentWardsRefuseAndTheLoadedRoomDecides)
{
    MainController controller;
    // Loaded: room 1 in ward 3, room 2 with ward 0, room 5 in ward 5.
    controller.state().rooms.update([](auto& rooms) {
        rooms = {room(1, "101", 3), room(2, "102", 0), room(5, "105", 5)};
    });
    // This device has no ward set on itself, just room 1; its ward 3 has to come from the loaded
    // room. The next one is the reverse, with a ward of its own and no room.
    DeviceModel inWard3 = rulesDevice(1, "W3", 1);
    DeviceModel unassigned3 = rulesDevice(2, "U3");
    unassigned3.wardId = 3;
    DeviceModel noWard = rulesDevice(3, "NW");

    struct Case
    {
        const char* name;
        DeviceModel device;
        RoomModel target;
        bool allowed;
    };

    // A ward of 0 counts as unknown and lets the device pass. Room 2 shows which source wins: the
    // target copy says ward 5, which would refuse a ward 3 device, but the loaded room says 0, so
    // the result is true. Room 7 is not loaded, so the ward 5 of its copy stands and refuses.
    const std::vector<Case> cases = {
        {"wards 3 and 5 refuse", inWard3, room(5, "105", 5), false},
        {"same ward passes", unassigned3, room(1, "101", 3), true},
        {"device without ward passes", noWard, room(5, "105", 5), true},
        {"loaded room with ward 0 wins over the copy's ward 5", unassigned3, room(2, "102", 5), true},
        {"unloaded room keeps its own ward", unassigned3, room(7, "107", 5), false},
        {"unloaded room of unknown ward passes", unassigned3, room(8, "108", 0), true},
        {"own room is no transfer", inWard3, room(1, "101", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controller.canTransferToRoom(c.device, c.target), c.allowed);
    }
}

// The text is built from fallbacks. The display name is trimmed, and if nothing is left the serial
// number is used. The device's ward name comes from the device, the room's from the cache under
// ward id 5; without a name, the id is written after 科室, as in 科室5.
TEST(MainBindingRules, MismatchTextNamesTheWardsOrFallsBackToTheirIdsAndTheSn)
{
    MainController controller;
    DeviceModel named = rulesDevice(1, "SN-1");
    named.displayName = QStringLiteral(" 床旁机 ");
    named.wardId = 3;
    named.wardName = QStringLiteral("心内科");
    controller.wardNameCache().insert(5, QStringLiteral("呼吸科"));
    EXPECT_EQ(MainControllerTestPeer::mismatchText(controller, named, room(9, "205", 5)),
              QStringLiteral("设备「床旁机」所属「心内科」，与房间「205」所属「呼吸科」不一致，不能绑定"));

    // Without this the name cached for ward 5 would still be found and the fallback to the id
    // would not be reached.
    controller.wardNameCache().clear();
    DeviceModel bare = rulesDevice(2, "SN-2");
    bare.displayName = QStringLiteral("  ");
    bare.wardId = 3;
    EXPECT_EQ(MainControllerTestPeer::mismatchText(controller, bare, room(9, "205", 5)),
              QStringLiteral("设备「SN-2」所属「科室3」，与房间「205」所属「科室5」不一致，不能绑定"));
}

// Holds back the controller's delayed calls in m_pending instead of starting timers, so a test can
// place the release before or after the clear that leaving a room schedules.
class MainDragTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host.resize(800, 600);
        m_host.show();
        ToastService::setHost(&m_host);
        m_controller.setDelayScheduler([this](std::chrono::milliseconds delay, std::function<void()> fn) {
            EXPECT_EQ(delay, 120ms);
            m_pending.push_back(std::move(fn));
        });
        m_controller.state().rooms.update([](auto& rooms) { rooms = {room(1, "101", 3), room(5, "105", 5)}; });
        // Ward 3 makes room 1 an accepting target and room 5 a refusing one.
        m_device.wardId = 3;
    }

    void TearDown() override
    {
        ToastService::setHost(nullptr);
    }

    void runPending()
    {
        // The list is moved out first, so a function that schedules another call while running
        // adds to m_pending and not to the vector being walked; that call then waits for the next
        // run.
        auto pending = std::move(m_pending);
        for (auto& fn : pending) {
            fn();
        }
    }

    QWidget m_host;
    MainController m_controller;
    std::vector<std::function<void()>> m_pending;
    DeviceModel m_device = rulesDevice(4, "DRAG-1");
};

// Leaving the refusing room merely schedules the clearing of the refusal. The release comes first,
// still finds it and shows the hint; the clear that runs afterwards must neither fail nor add a
// second toast.
TEST_F(MainDragTest, ReleaseBeforeTheDelayedClearShowsTheHintAndTheLateClearDoesNothing)
{
    m_controller.startDeviceDrag(m_device, true);
    EXPECT_EQ(m_controller.state().draggingDeviceSn.get(), QStringLiteral("DRAG-1"));
    EXPECT_TRUE(m_controller.state().dragFromEmptyList.get());
    // This is more than a query: during a drag the controller remembers the refusal, and the hint
    // at the release depends on it.
    EXPECT_FALSE(m_controller.canTransferToRoomDuringDrag(m_device, room(5, "105", 5)));
    m_controller.leaveRoomDropTarget(room(5, "105", 5));
    ASSERT_EQ(m_pending.size(), 1u);

    m_controller.finishDeviceDrag(&m_host);
    EXPECT_EQ(toastTexts(m_host),
              QStringList({QStringLiteral("设备「DRAG-1」所属「科室3」，与房间「105」所属「科室5」不一致，不能绑定")}));
    runPending(); // the drag end bumped the generation
    EXPECT_TRUE(m_controller.state().draggingDeviceSn.get().isEmpty());
    EXPECT_FALSE(m_controller.state().dragFromEmptyList.get());
    EXPECT_EQ(toastTexts(m_host).size(), 1);
}

// Three drags on one controller, each ending without a hint for its own reason: the refusal was
// cleared before the release, the target was the device's own room, or an accepting room was
// entered last. The single toast check at the end covers all three.
TEST_F(MainDragTest, AClearThatRanBeforeTheReleaseAndTheOwnRoomEndWithoutHint)
{
    m_controller.startDeviceDrag(m_device, true);
    EXPECT_FALSE(m_controller.canTransferToRoomDuringDrag(m_device, room(5, "105", 5)));
    m_controller.leaveRoomDropTarget(room(5, "105", 5));
    runPending();
    m_controller.finishDeviceDrag(&m_host);

    DeviceModel bound = rulesDevice(6, "OWN-1", 1);
    m_controller.startDeviceDrag(bound, false, 1);
    EXPECT_EQ(m_controller.state().dragFromRoomId.get(), std::optional<std::int64_t>(1));
    // The own room also answers false, but as no transfer rather than a ward mismatch, so nothing
    // is remembered for the hint.
    EXPECT_FALSE(m_controller.canTransferToRoomDuringDrag(bound, room(1, "101", 3)));
    m_controller.finishDeviceDrag(&m_host);

    // Entering an accepting room after a refusing one forgets the refusal as well.
    m_controller.startDeviceDrag(m_device, true);
    EXPECT_FALSE(m_controller.canTransferToRoomDuringDrag(m_device, room(5, "105", 5)));
    EXPECT_TRUE(m_controller.canTransferToRoomDuringDrag(m_device, room(1, "101", 3)));
    m_controller.finishDeviceDrag(&m_host);
    EXPECT_TRUE(toastTexts(m_host).isEmpty());
}

// Unbinding ends with the broadcast; without an MQTT client that is the one failure, and it comes
// after the home has changed.
void unbindExpectingBroadcastFailure(MainController& controller, std::int64_t id, const QString& sn)
{
    try {
        controller.handlePatientDeviceUnbound(id, sn);
        // Returning normally counts as a failure, since the broadcast cannot go out. The exception
        // is caught here, so callers can go on to check the lists changed before it was thrown.
        ADD_FAILURE() << "no MQTT client: the broadcast must fail";
    } catch (const StateError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Bad state: MQTT 服务正在连接或暂不可用"));
    }
}

TEST(MainUnbinding, FindsTheDeviceByIdOrTrimmedSnAndMovesItToTheStrip)
{
    struct Case
    {
        const char* name;
        std::int64_t id;
        QString sn;
        bool changes;
    };

    const std::vector<Case> cases = {
        {"by id", 11, QString(), true},
        {"by trimmed SN", 0, QStringLiteral("  R-11 "), true},
        {"blank SN without id", 0, QStringLiteral("   "), false},
        {"device not shown", 99, QStringLiteral("NOPE"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainController controller;
        DeviceModel bound = rulesDevice(11, "R-11", 1, true);
        bound.patientId = 7;
        bound.bedNumber = QStringLiteral("3");
        bound.remark = QStringLiteral("r");
        controller.state().rooms.update([&](auto& rooms) { rooms = {room(1, "101", 3, {bound})}; });
        // One online and one offline device show where the unbound one is placed: R-11 is online
        // and joins behind ON-1 but ahead of OFF-1.
        controller.state().emptyDevices.update([](auto& list) {
            list = {rulesDevice(20, "ON-1", std::nullopt, true), rulesDevice(21, "OFF-1")};
        });
        // Room and card are to be repainted once for a change and not at all when no device was
        // found.
        int roomRepaints = 0;
        int cardRepaints = 0;
        const Subscription roomSub =
            controller.repaintHub().listen(MainController::roomUpdateId(1), [&] { ++roomRepaints; });
        const Subscription cardSub =
            controller.repaintHub().listen(MainController::emptyDeviceUpdateId("R-11"), [&] { ++cardRepaints; });

        if (c.changes) {
            unbindExpectingBroadcastFailure(controller, c.id, c.sn);
        } else {
            controller.handlePatientDeviceUnbound(c.id, c.sn); // nothing to do, nothing to send
        }
        QStringList strip;
        for (const auto& d : controller.state().emptyDevices.get()) {
            strip << d.deviceNumber;
        }
        EXPECT_EQ(strip, c.changes ? QStringList({"ON-1", "R-11", "OFF-1"}) : QStringList({"ON-1", "OFF-1"}));
        EXPECT_EQ(controller.state().rooms.get().front().devices.empty(), c.changes);
        EXPECT_EQ(roomRepaints, c.changes ? 1 : 0);
        EXPECT_EQ(cardRepaints, c.changes ? 1 : 0);
        if (c.changes) {
            const DeviceModel& moved = controller.state().emptyDevices.get()[1];
            // Patient id, bed and remark are overwritten with 0 and empty texts instead of being
            // left without a value, whereas the room id and the patient record end up with no
            // value at all.
            EXPECT_EQ(moved.patientId, std::optional<std::int64_t>(0));
            EXPECT_EQ(moved.bedNumber, std::optional<QString>(QString()));
            EXPECT_EQ(moved.remark, std::optional<QString>(QString()));
            EXPECT_FALSE(moved.roomId.has_value());
            EXPECT_FALSE(moved.patient.has_value());
        }
    }
}

// Unbinding also works on a device that is already in the strip. U-1 is taken out and put back
// behind the last online device, so U-1, V-1, OFF-1 becomes V-1, U-1, OFF-1, and its patient id
// drops from 4 to 0.
TEST(MainUnbinding, AnAlreadyUnassignedDeviceGoesToTheEndOfItsOnlineGroup)
{
    MainController controller;
    DeviceModel first = rulesDevice(20, "U-1", std::nullopt, true);
    first.patientId = 4;
    controller.state().emptyDevices.update([&](auto& list) {
        list = {first, rulesDevice(21, "V-1", std::nullopt, true), rulesDevice(22, "OFF-1")};
    });
    unbindExpectingBroadcastFailure(controller, 20, {});
    QStringList strip;
    for (const auto& d : controller.state().emptyDevices.get()) {
        strip << d.deviceNumber;
    }
    EXPECT_EQ(strip, QStringList({"V-1", "U-1", "OFF-1"}));
    EXPECT_EQ(controller.state().emptyDevices.get()[1].patientId, std::optional<std::int64_t>(0));
}

TEST(MainUnbinding, UnbindingThePreviewedDeviceClosesThePreview)
{
    MainController controller;
    DeviceModel bound = rulesDevice(11, "PV-1", 1, true);
    controller.state().rooms.update([&](auto& rooms) { rooms = {room(1, "101", 3, {bound})}; });
    controller.state().previewSn.set(QStringLiteral("PV-1"));
    // Room list and previewed serial number have to be in place before this call, which works from
    // the current data.
    controller.syncActivePreviewIdentityFromCurrentData();
    // The throw comes from the broadcast without an MQTT client; the preview must already be
    // closed by then.
    EXPECT_THROW(controller.handlePatientDeviceUnbound(11, {}), StateError);
    EXPECT_TRUE(controller.state().previewSn.get().isEmpty());
    EXPECT_FALSE(controller.state().previewRoom.get().has_value());
    EXPECT_TRUE(controller.state().previewRoomNumber.get().isEmpty());
}

} // namespace
} // namespace qv
