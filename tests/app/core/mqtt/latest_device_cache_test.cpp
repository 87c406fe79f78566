/*
 * Checks a cache of the last heartbeat, device information and recording state per device serial,
 * feeding it reports with made-up times instead of reading a clock. Heartbeats decide who is
 * online, device information and stop replies decide who is recording, and both feed one bounded
 * set of strangers. Several tests run one cache through a sequence, so each step depends on the
 * times and ward set left by the steps before it. The edges of each limit are tested on both
 * sides.
 */
#include "common/entities/device/start_end_mqtt.h"
#include "core/mqtt/latest_device_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qv {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

const DateTime t0 = DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000);

// Test times are offsets from t0, so the differences between offsets in a test are the silences
// the cache sees.
DateTime at(microseconds offset)
{
    return t0.addMicros(offset.count());
}

// The device heard exactly 10 s ago is still online and the one heard 10.001 s ago is not, so the
// window includes its edge. A heartbeat dated 15 s ahead of now also counts as online. Blank
// serials are ignored, and the order is case-sensitive: capitals come before small letters.
TEST(LatestDeviceCache, ListsDevicesHeardWithinTheOnlineWindowInTextOrder)
{
    LatestDeviceCache cache;
    const DateTime now = at(seconds(60));
    cache.noteHeartbeat(QStringLiteral("exactly-10s"), at(seconds(50)), 0);
    cache.noteHeartbeat(QStringLiteral("10.001s"), at(seconds(50) - milliseconds(1)), 0);
    cache.noteHeartbeat(QStringLiteral("  Z-now  "), now, 0);
    cache.noteHeartbeat(QStringLiteral("B-future"), at(seconds(75)), 0);
    cache.noteHeartbeat(QStringLiteral("   "), now, 0);

    EXPECT_EQ(cache.onlineSns(now), (QStringList{"B-future", "Z-now", "exactly-10s"}));
    EXPECT_EQ(cache.heartbeatAt(QStringLiteral("Z-now ")), now) << "lookups trim the SN";
    EXPECT_FALSE(cache.heartbeatAt(QStringLiteral("   ")));

    // The window can be changed on a filled cache. At 60.020 s the heartbeat of Z-now is exactly
    // 20 ms old and stays, while exactly-10s is 10.020 s old and drops out.
    cache.onlineWindow = milliseconds(20);
    EXPECT_EQ(cache.onlineSns(at(seconds(60) + milliseconds(20))), (QStringList{"B-future", "Z-now"}));
}

// A device counts as newly online at its first heartbeat and after more than the resync silence;
// the station then pushes its alarm limits to it.
TEST(LatestDeviceCache, NotesWhenADeviceComesBackOnline)
{
    LatestDeviceCache cache;

    struct Step
    {
        const char* name;
        microseconds time;
        bool cameOnline;
    };

    // The steps share one cache, and each silence is counted from the previous step: 123 - 3 = 120
    // s is not yet a return, 244 - 123 = 121 s is, and 364.001 - 244 = 120.001 s is just over the
    // limit.
    const std::vector<Step> steps = {
        {"first heartbeat", seconds(0), true},
        {"regular heartbeat", seconds(3), false},
        {"exactly 120 s of silence", seconds(123), false},
        {"121 s of silence", seconds(244), true},
        {"120.001 s of silence", seconds(364) + milliseconds(1), true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(cache.noteHeartbeat(QStringLiteral("D1"), at(s.time), 4), s.cameOnline);
    }
    EXPECT_EQ(cache.heartbeatCode(QStringLiteral("D1")), 4);

    cache.clear();
    // The last heartbeat was only 0.999 s earlier, at 364.001 s, so the true result can come only
    // from the clear before it.
    EXPECT_TRUE(cache.noteHeartbeat(QStringLiteral("D1"), at(seconds(365)), 0)) << "first again after a logout";
    EXPECT_FALSE(cache.noteHeartbeat(QString(), at(seconds(0)), 0));
}

// The start time is taken from the first source available: the start in the report, then the start
// already cached, then the time the report was received. A report without the recording bit
// removes the state, even when it carries a start time.
TEST(LatestDeviceCache, RecordingStateFollowsDeviceInformation)
{
    const DateTime now = at(seconds(100));
    const DateTime earlier = at(seconds(10));
    // The same instant as the 1'600'000'000 in the cases, which is in seconds, while this value is
    // in microseconds.
    const DateTime reportedStart = DateTime::fromMicrosSinceEpoch(1'600'000'000'000'000, true);

    struct Case
    {
        const char* name;
        std::optional<DateTime> cachedStart;
        std::int64_t acqStatus;
        std::int64_t recordStartTimestamp;
        std::optional<DateTime> startedAt; // empty: no recording state
    };

    // Statuses 2 and 3 both contain the bit of value 2 and count as recording; status 1 lacks it.
    // A start timestamp of 0 means that the device reported none.
    const std::vector<Case> cases = {
        {"recording with its start time", earlier, 2, 1'600'000'000, reportedStart},
        {"recording without start keeps the cached start", earlier, 3, 0, earlier},
        {"recording without start, nothing cached", std::nullopt, 2, 0, now},
        {"recording bit clear", earlier, 1, 1'600'000'000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LatestDeviceCache cache;
        DeviceInfoMqtt info;
        info.deviceSn = QStringLiteral(" D1 ");
        // Seeds a recording through the public call: this first report sets no start timestamp, so
        // its receive time becomes the cached start.
        if (c.cachedStart) {
            info.curAcqStatus = 2;
            cache.upsertDeviceInfo(info, *c.cachedStart);
        }
        info.curAcqStatus = c.acqStatus;
        info.recordStartTimestamp = c.recordStartTimestamp;
        cache.upsertDeviceInfo(info, now);

        const auto state = cache.recording(QStringLiteral("D1"));
        ASSERT_EQ(state.has_value(), c.startedAt.has_value());
        if (state) {
            EXPECT_TRUE(state->recording);
            // Compares the instants in microseconds, not the DateTime objects, because
            // reportedStart is built with an extra argument that the other times lack.
            EXPECT_EQ(state->startedAt.microsSinceEpoch(), c.startedAt->microsSinceEpoch());
        }
    }
}

// A reply ends the recording only if its code is 0, its type is 71 and its serial, once trimmed,
// names this device. Each of the first four cases breaks one of these conditions and must leave
// the cached information untouched.
TEST(LatestDeviceCache, OnlyASuccessfulStopReplyEndsTheRecording)
{
    struct Case
    {
        const char* name;
        StartEndMqtt reply;
        bool stillRecording;
    };

    const std::vector<Case> cases = {
        {"stop refused", {QStringLiteral("D1"), 5, 71}, true},
        {"start confirmed", {QStringLiteral("D1"), 0, 70}, true},
        {"stop of another device", {QStringLiteral("D2"), 0, 71}, true},
        {"blank SN", {QStringLiteral("  "), 0, 71}, true},
        {"stop confirmed", {QStringLiteral(" D1"), 0, 71}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LatestDeviceCache cache;
        DeviceInfoMqtt info;
        info.deviceSn = QStringLiteral("D1");
        info.curAcqStatus = 3;
        info.recordStartTimestamp = 1'600'000'000;
        cache.upsertDeviceInfo(info, t0);

        cache.applyRecordAck(c.reply);
        EXPECT_EQ(cache.recording(QStringLiteral("D1")).has_value(), c.stillRecording);
        const auto cached = cache.deviceInfo(QStringLiteral("D1"));
        ASSERT_TRUE(cached);
        // A confirmed stop clears just the recording bit, 3 becoming 1, so the other bit of the
        // status survives. The start timestamp goes back to 0 with it.
        EXPECT_EQ(cached->curAcqStatus, c.stillRecording ? 3 : 1);
        EXPECT_EQ(cached->recordStartTimestamp, c.stillRecording ? 1'600'000'000 : 0);
    }
}

// Sets the recording bit so that a stranger also gets a recording state, which lets the test see
// that dropping a stranger removes that state too.
DeviceInfoMqtt infoOfStranger(const QString& sn)
{
    DeviceInfoMqtt info;
    info.deviceSn = sn;
    info.curAcqStatus = DeviceInfoMqtt::curAcqRecordingBit;
    return info;
}

// Any SN may report on the broker: the ward's devices stay for the session, every other SN is a
// stranger, kept only while recently heard and only so many of them.
TEST(LatestDeviceCache, StrangersAreBoundedInCountAndAgeWhileTheWardsDevicesStay)
{
    LatestDeviceCache cache;
    cache.strangersKept = 3;
    cache.strangerSilence = seconds(60);
    cache.setWardSns({QStringLiteral(" WARD-1 "), QStringLiteral("WARD-2")});
    cache.noteHeartbeat(QStringLiteral("WARD-1"), at(seconds(0)), 0);
    cache.upsertDeviceInfo(infoOfStranger(QStringLiteral("WARD-2")), at(seconds(0)));
    // Each stranger reports twice, by heartbeat and by device information, yet counts once. With
    // room for three, X-997 to X-999 remain, and the two ward devices bring the device count to
    // five.
    for (int i = 0; i < 1000; ++i) {
        const QString sn = QStringLiteral("X-%1").arg(i);
        cache.noteHeartbeat(sn, at(milliseconds(i)), 0);
        cache.upsertDeviceInfo(infoOfStranger(sn), at(milliseconds(i)));
    }
    EXPECT_EQ(cache.strangerCount(), 3u);
    EXPECT_EQ(cache.deviceCount(), 5u);
    EXPECT_TRUE(cache.deviceInfo(QStringLiteral("X-999")));
    EXPECT_TRUE(cache.recording(QStringLiteral("X-999")));
    EXPECT_FALSE(cache.heartbeatAt(QStringLiteral("X-996")));
    EXPECT_FALSE(cache.recording(QStringLiteral("X-996")));

    // Heard again, a stranger is the last to go; silent beyond the limit, it goes at the next
    // report of anyone, the ward's own included.
    cache.noteHeartbeat(QStringLiteral("X-997"), at(seconds(30)), 0);
    // A fourth stranger pushes out the one silent longest. That is X-998, since X-997 was heard
    // again a moment before.
    cache.noteHeartbeat(QStringLiteral("X-1000"), at(seconds(30)), 0);
    EXPECT_TRUE(cache.heartbeatAt(QStringLiteral("X-997")));
    EXPECT_FALSE(cache.heartbeatAt(QStringLiteral("X-998")));
    cache.noteHeartbeat(QStringLiteral("WARD-1"), at(seconds(61)), 0);
    EXPECT_EQ(cache.strangerCount(), 2u) << "X-999 was last heard 60.001 s before";
    EXPECT_FALSE(cache.deviceInfo(QStringLiteral("X-999")));
    cache.noteHeartbeat(QStringLiteral("WARD-1"), at(seconds(200)), 0);
    EXPECT_EQ(cache.strangerCount(), 0u);
    EXPECT_TRUE(cache.heartbeatAt(QStringLiteral("WARD-1")));
    EXPECT_TRUE(cache.deviceInfo(QStringLiteral("WARD-2"))) << "the ward's devices never age out";

    // A device that joins the ward stays; one that leaves it is a stranger from then on.
    cache.noteHeartbeat(QStringLiteral("NEW"), at(seconds(200)), 0);
    // Replacing the set makes WARD-2 a stranger at once, last heard at 0 s, but it is dropped only
    // by the next report, the heartbeat of NEW at 400 s.
    cache.setWardSns({QStringLiteral("WARD-1"), QStringLiteral("NEW")});
    EXPECT_EQ(cache.strangerCount(), 1u);
    EXPECT_TRUE(cache.isWardSn(QStringLiteral("NEW")));
    EXPECT_FALSE(cache.isWardSn(QStringLiteral("WARD-2")));
    cache.noteHeartbeat(QStringLiteral("NEW"), at(seconds(400)), 0);
    EXPECT_FALSE(cache.deviceInfo(QStringLiteral("WARD-2")));
    EXPECT_TRUE(cache.heartbeatAt(QStringLiteral("NEW")));

    // Both calls are needed to empty the cache; clearDeviceStates also forgets the ward set, as
    // the last check shows.
    cache.clearHeartbeats();
    cache.clearDeviceStates();
    EXPECT_EQ(cache.deviceCount(), 0u);
    EXPECT_EQ(cache.strangerCount(), 0u);
    EXPECT_FALSE(cache.isWardSn(QStringLiteral("NEW")));
}

// A device's heartbeats count it as the ward's or a stranger by the ward's set at the time of each
// heartbeat, also for a device heard before the set changed.
TEST(LatestDeviceCache, AHeartbeatTakesTheWardsCurrentSetForADeviceHeardBefore)
{
    LatestDeviceCache cache;
    cache.strangerSilence = seconds(60);
    cache.setWardSns({QStringLiteral("LEFT"), QStringLiteral("STAYS")});
    cache.noteHeartbeat(QStringLiteral("LEFT"), at(seconds(0)), 0);
    cache.noteHeartbeat(QStringLiteral("STAYS"), at(seconds(0)), 0);
    cache.noteHeartbeat(QStringLiteral("JOINS"), at(seconds(0)), 0);
    EXPECT_EQ(cache.strangerCount(), 1u);

    cache.setWardSns({QStringLiteral("STAYS"), QStringLiteral("JOINS")});
    EXPECT_EQ(cache.strangerCount(), 1u) << "LEFT is a stranger now, JOINS no longer";
    // Heard again, the device that left is kept as a stranger heard at 50 s, not at 0 s.
    cache.noteHeartbeat(QStringLiteral("LEFT"), at(seconds(50)), 0);
    cache.noteHeartbeat(QStringLiteral("JOINS"), at(seconds(50)), 0);
    // At 100 s LEFT has been silent for 50 s, within the limit of 60 s. Counted from its first
    // heartbeat it would be 100 s, and it would be gone.
    cache.noteHeartbeat(QStringLiteral("STAYS"), at(seconds(100)), 0);
    EXPECT_TRUE(cache.heartbeatAt(QStringLiteral("LEFT")));
    EXPECT_EQ(cache.strangerCount(), 1u);
    cache.noteHeartbeat(QStringLiteral("STAYS"), at(seconds(111)), 0);
    EXPECT_FALSE(cache.heartbeatAt(QStringLiteral("LEFT"))) << "silent for 61 s";
    EXPECT_TRUE(cache.heartbeatAt(QStringLiteral("JOINS"))) << "the ward's devices never age out";

    // With the ward forgotten and the heartbeats kept, every device heard is a stranger again.
    cache.clearDeviceStates();
    cache.noteHeartbeat(QStringLiteral("STAYS"), at(seconds(120)), 0);
    cache.noteHeartbeat(QStringLiteral("JOINS"), at(seconds(120)), 0);
    EXPECT_EQ(cache.strangerCount(), 2u);
    // Both former ward devices have been silent for 80 s by now, so this report drops them and
    // OTHER is the one stranger left.
    cache.noteHeartbeat(QStringLiteral("OTHER"), at(seconds(200)), 0);
    EXPECT_FALSE(cache.heartbeatAt(QStringLiteral("STAYS")));
    EXPECT_EQ(cache.strangerCount(), 1u);
}

} // namespace
} // namespace qv
