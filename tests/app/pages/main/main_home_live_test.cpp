/*
 * Feeds device messages and clock steps to a main-page controller and checks two results: the
 * model fields left behind and the ordered repaint ids raised. The fixture fills the room list and
 * the unassigned list, then hangs one listener on each id, so repaints collect in a single list
 * that take() reads and empties. An expectation therefore covers what happened since the previous
 * take(), and a step that only prepares state has to be followed by one. Time moves only through
 * the fake clock, and heartbeat ages are judged when checkDeviceHeartbeat() is called. The last
 * test stands apart and checks a plain value conversion without the fixture.
 */
#include "common/utils/performance_log.h"
#include "main_controller_test_peer.h"
#include "pages/main/main_controller.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

// A home with one room (7) holding "R1" and one unassigned device "U1", both heard just now, on
// a fake clock; every repaint id raised is recorded in order.
class HomeLiveTest : public ::testing::Test
{
protected:
    // The lists are filled before the listeners are attached, so the seeding itself leaves nothing
    // in the record. Both SNs are listened to under all six id kinds, which makes a repaint of the
    // wrong kind appear as an extra entry instead of passing unseen.
    HomeLiveTest()
    {
        DeviceModel inRoom = device(QStringLiteral("R1"), 7);
        DeviceModel unassigned = device(QStringLiteral("U1"), std::nullopt);
        RoomModel liveRoom;
        liveRoom.id = 7;
        liveRoom.roomNumber = QStringLiteral("301");
        liveRoom.devices = {inRoom};
        m_controller.state().rooms.update([&](auto& rooms) { rooms = {liveRoom}; });
        m_controller.state().emptyDevices.update([&](auto& devices) { devices = {unassigned}; });
        for (const QString& sn : {QStringLiteral("R1"), QStringLiteral("U1")}) {
            for (const QString& id : {MainController::deviceUpdateId(sn),
                                      MainController::emptyDeviceUpdateId(sn),
                                      MainController::deviceFrameUpdateId(sn),
                                      MainController::deviceTitleUpdateId(sn),
                                      MainController::deviceMetricsUpdateId(sn),
                                      MainController::deviceActionsUpdateId(sn)}) {
                // The id is captured by value because the loop's string is gone by the time a
                // message raises the repaint.
                m_spies.push_back(m_controller.repaintHub().listen(id, [this, id] { m_repaints << id; }));
            }
        }
        m_spies.push_back(m_controller.repaintHub().listen(MainController::roomUpdateId(7),
                                                           [this] { m_repaints << QStringLiteral("room"); }));
    }

    DeviceModel device(const QString& sn, std::optional<std::int64_t> roomId) const
    {
        DeviceModel d;
        d.id = sn == QStringLiteral("R1") ? 1 : 2;
        d.deviceNumber = sn;
        d.roomId = roomId;
        d.alive = true;
        d.lastTickTime = m_clock.now();
        return d;
    }

    // Takes the first device of the first room, so it holds only while R1 is there: front() on an
    // empty vector is undefined. The test that moves R1 about looks records up by SN instead.
    [[nodiscard]] const DeviceModel& r1() const
    {
        return m_controller.state().rooms.get().front().devices.front();
    }

    [[nodiscard]] const DeviceModel& u1() const
    {
        return m_controller.state().emptyDevices.get().front();
    }

    // The repaints since the last call (of one SN and the room when given), without the SN suffix
    // ("main_device_metrics_", "room").
    QStringList take(const QString& only = {})
    {
        // With a filter, "main_device_metrics_R1" is kept for "R1" and "main_device_metrics_U1" is
        // skipped; "room" carries no SN and passes in either case.
        QStringList kinds;
        for (QString id : std::as_const(m_repaints)) {
            if (!only.isEmpty() && id != QStringLiteral("room") && !id.endsWith(only)) {
                continue;
            }
            // Both SNs are cut out so that one set of constants serves for R1 and U1 alike.
            id.remove(QStringLiteral("R1")).remove(QStringLiteral("U1"));
            kinds << id;
        }
        // Ids the filter skipped are dropped here too; a later call cannot ask for them again.
        m_repaints.clear();
        return kinds;
    }

    static DeviceHeartbeatMqtt heartbeat(const QString& sn, DateTime at)
    {
        DeviceHeartbeatMqtt beat;
        beat.sn = sn;
        beat.receivedAt = at;
        return beat;
    }

    // Member order matters: the clock and its scope are built before the controller and destroyed
    // after it, so the controller lives entirely under the fake time.
    FakeClock m_clock{DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000)};
    test::ScopedClock m_scoped{m_clock};
    MainController m_controller;
    std::vector<Subscription> m_spies;
    QStringList m_repaints;
};

// The ids as take() returns them, with the SN already removed.
const QString liveFrame = QStringLiteral("main_device_frame_");
const QString liveTitle = QStringLiteral("main_device_title_");
const QString liveMetrics = QStringLiteral("main_device_metrics_");
const QString liveActions = QStringLiteral("main_device_actions_");
const QString liveWhole = QStringLiteral("main_device_");
const QString wholeEmpty = QStringLiteral("main_empty_device_");
const QString liveRoom = QStringLiteral("room");

// Each case renews R1's heartbeat, moves the clock by the case's age and runs one check. The ages
// lie on and just past the limits: 3000 ms is still online while 3500 ms is weak, and 10000 ms is
// still weak and alive while 10500 ms is offline.
TEST_F(HomeLiveTest, TheStatusFollowsTheHeartbeatAgeAndRepaintsOnlyChanges)
{
    using namespace std::chrono_literals;

    struct Case
    {
        const char* name;
        std::chrono::milliseconds age;
        DeviceHeartbeatStatus status;
        bool alive;
    };

    const std::vector<Case> cases = {
        {"3 s", 3000ms, DeviceHeartbeatStatus::online, true},
        {"3.5 s", 3500ms, DeviceHeartbeatStatus::suspectWeakNetwork, true},
        {"10 s", 10000ms, DeviceHeartbeatStatus::suspectWeakNetwork, true},
        {"10.5 s", 10500ms, DeviceHeartbeatStatus::offline, false},
        {"a stamp from the future", -5000ms, DeviceHeartbeatStatus::online, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_controller.handleDeviceHeartbeat132(heartbeat(QStringLiteral("R1"), m_clock.now()));
        // The heartbeat may have brought R1 back from the previous case's state; those repaints
        // are not part of this case.
        take();
        // A negative age turns the clock back, so the heartbeat's stamp then lies 5 s in the
        // future.
        m_clock.advance(std::chrono::duration_cast<std::chrono::microseconds>(c.age));
        m_controller.checkDeviceHeartbeat();
        EXPECT_EQ(m_controller.heartbeatStatusFor(QStringLiteral("R1")), c.status);
        EXPECT_EQ(r1().alive, c.alive);
        const bool changed = c.status != DeviceHeartbeatStatus::online;
        // U1 gets no heartbeat in this loop and ages along with the clock, hence the filter on R1.
        EXPECT_EQ(take(QStringLiteral("R1")),
                  changed ? QStringList({liveFrame, liveMetrics, liveRoom}) : QStringList());
        // Every case starts from the same instant; otherwise the ages would add up from case to
        // case.
        m_clock.setNow(DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000));
    }

    // Offline stays quiet; the first heartbeat brings it back and repaints frame, title and metrics.
    m_controller.handleDeviceHeartbeat132(heartbeat(QStringLiteral(" R1 "), m_clock.now()));
    // Eleven seconds is past the ten-second limit, so the first check turns R1 offline and the
    // second has no change to report. The blanks around the SN in the heartbeats must not keep
    // them from reaching R1.
    m_clock.advance(std::chrono::seconds(11));
    m_controller.checkDeviceHeartbeat();
    take();
    m_controller.checkDeviceHeartbeat();
    EXPECT_TRUE(take().isEmpty());
    m_controller.handleDeviceHeartbeat132(heartbeat(QStringLiteral(" R1 "), m_clock.now()));
    EXPECT_EQ(take(), QStringList({liveFrame, liveTitle, liveMetrics, liveRoom}));
    m_controller.handleDeviceHeartbeat132(heartbeat(QStringLiteral("R1"), m_clock.now()));
    EXPECT_TRUE(take().isEmpty()) << "a steady device repaints nothing";

    // An unassigned device that goes offline is re-sorted and repainted whole.
    m_controller.handleDeviceHeartbeat132(heartbeat(QStringLiteral("U1"), m_clock.now()));
    take();
    m_clock.advance(std::chrono::seconds(11));
    m_controller.checkDeviceHeartbeat();
    // R1 was last heard 11 s ago as well and falls offline in the same check, so only U1's ids are
    // of interest. The test asks for both whole-card ids without fixing their order.
    const QStringList both = take(QStringLiteral("U1"));
    EXPECT_TRUE(both.contains(liveWhole) && both.contains(wholeEmpty));
    EXPECT_FALSE(u1().alive);
}

// State carries over from step to step. Most messages are sent twice: the first sending shows
// which section a changed value repaints, the second shows what is still raised when nothing
// changed.
TEST_F(HomeLiveTest, MessagesRepaintTheirSectionsPerTheTable)
{
    DeviceInfoMqtt info;
    info.deviceSn = QStringLiteral("R1");
    info.batteryPercent = 80;
    m_controller.handleDeviceUpdate128(info);
    EXPECT_EQ(take(), QStringList({liveTitle, liveRoom}));
    m_controller.handleDeviceUpdate128(info);
    EXPECT_EQ(take(), QStringList({liveRoom})) << "the room always repaints";
    info.curAcqStatus = 2;
    info.recordStartTimestamp = 1'700'000'000;
    m_controller.handleDeviceUpdate128(info);
    EXPECT_EQ(take(), QStringList({liveActions, liveRoom}));
    EXPECT_TRUE(m_controller.recordStartedAtForDevice(QStringLiteral("R1")));
    // No message arrives here; the periodic check alone repaints the actions, because R1 now has a
    // recording start.
    m_controller.checkDeviceHeartbeat();
    EXPECT_EQ(take(), QStringList({liveActions, liveRoom})) << "a recording's elapsed time moves every second";

    // The same message object is reused, so U1 also receives the battery level of 80. Outside a
    // room the card is repainted whole under both of its ids, and no room repaint follows.
    info.deviceSn = QStringLiteral("U1");
    info.curAcqStatus = 0;
    m_controller.handleDeviceUpdate128(info);
    EXPECT_EQ(take(), QStringList({liveWhole, wholeEmpty}));
    m_controller.handleDeviceUpdate128(info);
    EXPECT_TRUE(take().isEmpty()) << "an unchanged unassigned device is left alone";

    HrReplyMqtt hr;
    hr.sn = QStringLiteral("R1");
    // The fraction is cut, not rounded: 71.9 is stored as 71.
    hr.hr = 71.9;
    hr.motion = 2;
    hr.onbed = 2; // no bed state in this report
    m_controller.handleReceiveHR(hr);
    EXPECT_EQ(take(), QStringList({liveMetrics, liveRoom}));
    EXPECT_EQ(r1().hr, 71);
    EXPECT_EQ(r1().motion, 2);
    EXPECT_FALSE(r1().hasBedStatus);
    m_controller.handleReceiveHR(hr);
    EXPECT_EQ(take(), QStringList({liveRoom}));
    hr.onbed = 1;
    hr.bedStatusTimestamp = 1'700'000'010;
    m_controller.handleReceiveHR(hr);
    EXPECT_TRUE(r1().hasBedStatus);
    EXPECT_EQ(r1().onbed, 1);
    EXPECT_EQ(r1().bedStatusTimestamp, 1'700'000'010);
    // The first known bed state has just been drawn; its repaint is discarded so that the next
    // step shows only the effect of a newer time stamp.
    take();
    // Devices stamp the bed state anew in every report: the time is kept, the card shows nothing new.
    hr.bedStatusTimestamp = 1'700'000'011;
    m_controller.handleReceiveHR(hr);
    EXPECT_EQ(r1().bedStatusTimestamp, 1'700'000'011);
    EXPECT_EQ(take(), QStringList({liveRoom}));
    hr.onbed = 0;
    m_controller.handleReceiveHR(hr);
    EXPECT_EQ(take(), QStringList({liveMetrics, liveRoom})) << "leaving the bed shows";
    // Back to 1 so that the heart-rate steps below start from a settled bed state.
    hr.onbed = 1;
    m_controller.handleReceiveHR(hr);
    take();

    // A heart rate without an integer part counts as absent.
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e30}) {
        // A valid 80 goes in before each odd value, so the 0 afterwards must come from that value
        // and not from the previous round. 1e30 is finite but far above the largest 64-bit
        // integer, about 9.2e18.
        hr.hr = 80;
        m_controller.handleReceiveHR(hr);
        hr.hr = odd;
        m_controller.handleReceiveHR(hr);
        EXPECT_EQ(r1().hr, 0) << odd;
    }

    FirmwareOtaUiStatus ota;
    // Blanks around the SN and the tone are ignored: the status is found under "R1", and its
    // stored SN is trimmed as well.
    ota.deviceSn = QStringLiteral(" R1 ");
    ota.tone = QStringLiteral(" progress ");
    ota.ackText = QStringLiteral("45%");
    // Drops the repaints left by the heart-rate loop.
    take();
    m_controller.handleFirmwareOtaUiStatus(ota);
    EXPECT_EQ(take(), QStringList({liveMetrics, liveRoom}));
    ASSERT_TRUE(m_controller.firmwareOtaUiStatusFor(QStringLiteral("R1")));
    EXPECT_EQ(m_controller.firmwareOtaUiStatusFor(QStringLiteral("R1"))->deviceSn, QStringLiteral("R1"));
    // A success ends the stored status, and the metrics are repainted once more because what they
    // showed is gone. The "progress" and "sending" tones keep an entry.
    ota.tone = QStringLiteral("success");
    m_controller.handleFirmwareOtaUiStatus(ota);
    EXPECT_FALSE(m_controller.firmwareOtaUiStatusFor(QStringLiteral("R1")));
    EXPECT_EQ(take(), QStringList({liveMetrics, liveRoom}));
    ota.deviceSn = QStringLiteral("U1");
    ota.tone = QStringLiteral("sending");
    m_controller.handleFirmwareOtaUiStatus(ota);
    EXPECT_TRUE(take().isEmpty()) << "an unassigned device is not repainted";
    EXPECT_TRUE(m_controller.firmwareOtaUiStatusFor(QStringLiteral("U1")));
}

// Device messages find their record through an index of the shown lists: it must follow every
// change of the lists' shape, announced or made quietly.
// Any SN may report on the broker: device information of devices the home does not show changes
// nothing and is not counted for them.
TEST_F(HomeLiveTest, DeviceInformationOfDevicesNotShownLeavesNoTrace)
{
    DeviceInfoMqtt info;
    info.batteryPercent = 80;
    // Each SN is different, so a counter kept for every sender would end at 1001 entries; only
    // R1's may remain.
    for (int i = 0; i < 1000; ++i) {
        info.deviceSn = QStringLiteral("STRANGER-%1").arg(i);
        m_controller.handleDeviceUpdate128(info);
    }
    info.deviceSn = QStringLiteral("R1");
    m_controller.handleDeviceUpdate128(info);
    EXPECT_EQ(MainControllerTestPeer::countedDeviceInfoSns(m_controller), 1u);
    EXPECT_EQ(take(), QStringList({liveTitle, liveRoom}));
}

// R1 passes from room 7 to room 8, then to the unassigned list, to another place in that list and
// finally out of view. Every message carries a new value from 61 to 67, so a write that lands in a
// former record or in the wrong device is told apart from the right one.
TEST_F(HomeLiveTest, MessagesFindTheirRecordAfterEveryMoveRemovalAndReload)
{
    auto& rooms = m_controller.state().rooms;
    auto& unassigned = m_controller.state().emptyDevices;
    // The value 2 for the bed state means none is reported, so only the heart rate can change.
    const auto sendHr = [this](const QString& sn, double value) {
        HrReplyMqtt hr;
        hr.sn = sn;
        hr.hr = value;
        hr.onbed = 2;
        m_controller.handleReceiveHR(hr);
    };
    // Searches the lists afresh by SN, independently of how the controller finds its records. No
    // value means the device is not shown, which differs from a shown device whose heart rate is
    // 0.
    const auto hrOf = [&](const QString& sn) -> std::optional<std::int64_t> {
        for (const RoomModel& r : rooms.get()) {
            for (const DeviceModel& d : r.devices) {
                if (d.deviceNumber == sn) {
                    return d.hr;
                }
            }
        }
        for (const DeviceModel& d : unassigned.get()) {
            if (d.deviceNumber == sn) {
                return d.hr;
            }
        }
        return std::nullopt;
    };
    const QString r1Sn = QStringLiteral("R1");
    const QString u1Sn = QStringLiteral("U1");

    sendHr(r1Sn, 61);
    EXPECT_EQ(hrOf(r1Sn), 61);

    // Moved to a new room listed first: the record is now the new room's.
    rooms.update([&](std::vector<RoomModel>& list) {
        RoomModel other;
        other.id = 8;
        other.roomNumber = QStringLiteral("302");
        // R1 is copied before its old room is cleared; afterwards there would be nothing left to
        // copy.
        other.devices = {list.front().devices.front()};
        list.front().devices.clear();
        list.insert(list.begin(), other);
    });
    // The fixture listens only to room 7, so without this the new room's repaint would go
    // unrecorded.
    m_spies.push_back(m_controller.repaintHub().listen(MainController::roomUpdateId(8),
                                                       [this] { m_repaints << QStringLiteral("room 8"); }));
    take();
    sendHr(r1Sn, 62);
    EXPECT_EQ(rooms.get().front().devices.front().hr, 62);
    EXPECT_EQ(take(), QStringList({liveMetrics, QStringLiteral("room 8")})) << "the repaint names the new room";

    // Unbound: the record is the unassigned one.
    DeviceModel moved = rooms.get().front().devices.front();
    moved.roomId.reset();
    // The first room is now room 8. R1 is in neither list until the next update, and the copy in
    // "moved" carries it across.
    rooms.update([](std::vector<RoomModel>& list) { list.front().devices.clear(); });
    unassigned.update([&](std::vector<DeviceModel>& list) { list.push_back(moved); });
    sendHr(r1Sn, 63);
    EXPECT_EQ(unassigned.get().back().hr, 63);
    EXPECT_EQ(unassigned.get().front().hr, 0) << "U1 untouched";

    // Reordered without a notice: each SN still reaches its own record.
    unassigned.editQuietly([](std::vector<DeviceModel>& list) { std::swap(list.front(), list.back()); });
    // The swap kept the list's length and turned U1, R1 into R1, U1, so positions remembered from
    // before would send each value to the other device.
    sendHr(u1Sn, 64);
    sendHr(r1Sn, 65);
    EXPECT_EQ(unassigned.get().back().hr, 64);
    EXPECT_EQ(unassigned.get().front().hr, 65);

    // A reload that no longer shows R1: its messages change nothing, and U1's still land.
    unassigned.update([](std::vector<DeviceModel>& list) { list.erase(list.begin()); });
    // R1 was the first entry and has been erased, which moved U1 from position 1 to 0.
    sendHr(r1Sn, 66);
    sendHr(u1Sn, 67);
    EXPECT_EQ(hrOf(r1Sn), std::nullopt);
    EXPECT_EQ(hrOf(u1Sn), 67);
}

TEST_F(HomeLiveTest, RespirationHoldsOneInvalidValueAndNinetyNineShowsZero)
{
    struct Step
    {
        std::int64_t value;
        std::int64_t shown;
    };

    // The order matters, since each value is judged against what came before. After 18, a 0 is the
    // first invalid value and 18 stays; the 1 that follows is the second in a row and shows 0. 99
    // shows 0 at once, without being held. The last value, the largest of 32 unsigned bits, is
    // again a first invalid one, so 16 stays.
    const std::vector<Step> steps = {{18, 18}, {0, 18}, {1, 0}, {17, 17}, {99, 0}, {16, 16}, {4'294'967'295, 16}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        RespReplyMqtt resp;
        resp.sn = QStringLiteral("R1");
        resp.resp = step.value;
        m_controller.handleReceiveResp(resp);
        EXPECT_EQ(r1().resp, step.shown);
    }
}

TEST_F(HomeLiveTest, RecordButtonTitlesAndDurations)
{
    const QString sn = QStringLiteral("R1");
    EXPECT_EQ(m_controller.buildRecordButtonTitle(sn, false, 0), QStringLiteral("开始记录"));
    EXPECT_EQ(m_controller.buildRecordButtonTitle(sn, true, 0), QStringLiteral("记录中 00:00:00"));
    EXPECT_EQ(m_controller.buildRecordButtonTitle(sn, true, 71), QStringLiteral("结束记录中..."));
    // 3,723 seconds are 1 hour, 2 minutes and 3 seconds. With a start known, the title counts even
    // though the recording flag passed below is false.
    m_controller.setRecordStartedAt(sn, m_clock.now().addMicros(-3'723'000'000));
    EXPECT_EQ(m_controller.buildRecordButtonTitle(sn, false, 0), QStringLiteral("记录中 01:02:03"));
    // A device without a known start yields a zero duration instead of an empty text.
    EXPECT_EQ(m_controller.recordDurationTextForDevice(QStringLiteral("other")), QStringLiteral("00:00:00"));
}

// Callbacks handed to the scheduler are collected and run by the test, so their number tells how
// many samples were taken. Sixteen messages with eight different values use eight samples; of the
// next eight changes only two are timed, which makes ten.
TEST_F(HomeLiveTest, AtMostTenHeartRatesAreTimedToTheirFrame)
{
    std::vector<std::function<void()>> frames;
    m_controller.setPostFrameScheduler([&](std::function<void()> fn) { frames.push_back(std::move(fn)); });
    PerformanceLog::setEnabledQuery([] { return true; });
    HrReplyMqtt hr;
    hr.sn = QStringLiteral("R1");
    hr.clientReceivedAtMicroseconds = PerformanceLog::nowMicroseconds();
    for (int i = 0; i < 8; ++i) {
        hr.hr = 60 + i; // only a change is timed
        m_controller.handleReceiveHR(hr);
        m_controller.handleReceiveHR(hr);
    }
    EXPECT_EQ(frames.size(), 8u);
    // Drawing the frames completes the samples but does not free their places in the limit.
    for (auto& drawn : frames) {
        drawn();
    }
    frames.clear();
    for (int i = 0; i < 8; ++i) {
        hr.hr = 90 + i;
        m_controller.handleReceiveHR(hr);
    }
    EXPECT_EQ(frames.size(), 2u) << "ten samples in the controller's life";
    hr.clientReceivedAtMicroseconds.reset();
    // The query is set for the whole process, so it is cleared to keep later tests from running
    // with logging on.
    PerformanceLog::setEnabledQuery({});
}

TEST(HomeBroadcastValues, ToIntOrNullReadsNumbersAndDecimalTextOnly)
{
    struct Case
    {
        const char* name;
        QVariant value;
        std::optional<std::int64_t> expected;
    };

    // Doubles are cut toward zero, 12.9 to 12 and -3.7 to -3, while text has to be a whole number
    // once its blanks are trimmed: "1.5" is refused although a double would be cut. 1e300 does not
    // fit into 64 bits and yields no value, as do nan and infinity.
    const std::vector<Case> cases = {
        {"none", QVariant(), std::nullopt},
        {"integer", QVariant(12), 12},
        {"64-bit", QVariant(qlonglong(5'000'000'000)), 5'000'000'000},
        {"double", QVariant(12.9), 12},
        {"negative double", QVariant(-3.7), -3},
        {"text", QVariant(QStringLiteral("12")), 12},
        {"text with blanks", QVariant(QStringLiteral(" 12 ")), 12},
        {"not a number", QVariant(QStringLiteral("12a")), std::nullopt},
        {"decimal text", QVariant(QStringLiteral("1.5")), std::nullopt},
        {"nan", QVariant(std::nan("")), std::nullopt},
        {"infinity", QVariant(std::numeric_limits<double>::infinity()), std::nullopt},
        {"huge", QVariant(1e300), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainController::toIntOrNull(c.value), c.expected);
    }
}

} // namespace
} // namespace qv
