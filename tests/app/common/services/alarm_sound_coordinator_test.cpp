/*
 * Feeds device heartbeats to the alarm sound coordinator and checks which sounds, volume calls,
 * repeat delays and list entries come out. The fixture awaits each step, moves a fake clock by
 * hand and fires repeat timers itself, so bursts, silence and mutes are tested without waiting
 * them out. Player and volume fakes record their calls in order and can succeed, fail or hang, and
 * a hang is cut by real time limits rather than by the fake clock. The last test needs no
 * coordinator: it covers the sort order and texts of a single alarm entry.
 */
#include "alarm_sound_fakes.h"
#include "common/services/active_device_alarm.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/platform_alarm_system_volume_controller.h"
#include "scoped_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

using test::heartbeatOf;

// The coordinator over a recording player, the real volume controller on a real messenger with a
// scripted runner handler, hand-fired repeat timers and a fake clock.
class AlarmCoordinatorTest : public ::testing::Test
{
protected:
    // The volume controller is handed a lambda that looks up the messenger, not the messenger
    // itself. That lambda captures this, so the messenger has to outlive the coordinator; it does,
    // because it is declared earlier and is destroyed later.
    AlarmCoordinatorTest()
        : m_scopedClock(m_clock)
        , volume(messenger)
        , player(std::make_shared<test::RecordingAlarmPlayer>())
        , coordinator(std::make_unique<AlarmSoundCoordinator>(
              player, std::make_shared<PlatformAlarmSystemVolumeController>([this] { return &messenger; })))
    {
        coordinator->setRepeatTimerFactory(timers.factory());
        // Both limits are far below the defaults of 2000 ms and 500 ms, since tests with a hanging
        // fake sit through them in real time. Tests that must hold a burst open for longer raise
        // the player limit themselves.
        coordinator->playerOperationTimeout = 150ms;
        coordinator->volumeOperationTimeout = 80ms;
    }

    // Status 1 is the high level, 2 medium and 3 low, while 0 ends the device's alarm. The await
    // returns after the whole step, including the sound and volume calls it caused, so callers can
    // read the recorded calls directly. A burst that fails comes out of here as an exception.
    void beat(const QString& sn, int alarmStatus, int alarmReason = 0)
    {
        test::await(coordinator->handleHeartbeat(heartbeatOf(sn, alarmStatus, alarmReason)));
    }

    void check()
    {
        test::await(coordinator->checkOfflineNow());
    }

    void advance(std::chrono::microseconds by)
    {
        m_clock.advance(by);
    }

    // Returns the delay the live repeat timer was armed with, not the time left on it: advancing
    // the clock does not shrink it. With no timer pending it gives -1us, which no expected delay
    // equals, so a missing timer fails the comparison instead of passing as zero.
    [[nodiscard]] std::chrono::microseconds pendingRepeat() const
    {
        const auto slot = timers.pending();
        return slot ? slot->delay : -1us;
    }

    // The heartbeats of one burst, taken in now.
    [[nodiscard]] std::vector<AlarmSoundCoordinator::HeartbeatIntake>
    burstOf(const std::vector<std::pair<const char*, int>>& statuses) const
    {
        // Each entry carries the same monotonic intake time, read here and not when the
        // coordinator gets to it. Entries keep the order of the argument, which the batch tests
        // rely on.
        std::vector<AlarmSoundCoordinator::HeartbeatIntake> burst;
        for (const auto& [sn, status] : statuses) {
            burst.push_back({heartbeatOf(QString::fromLatin1(sn), status), m_clock.monotonic()});
        }
        return burst;
    }

    // Keeps the coordinator's own order, so comparisons with this list check the sorting as well
    // as the membership.
    [[nodiscard]] QStringList alarmingSns() const
    {
        QStringList sns;
        for (const ActiveDeviceAlarm& alarm : coordinator->activeAlarms()) {
            sns << alarm.sn;
        }
        return sns;
    }

    // Declaration order matters from here on: the scoped clock is built from the clock and the
    // scripted volume channel from the messenger, so each source must come first. The coordinator
    // stands last and is therefore destroyed before the player, timers, messenger and clock it
    // works with.
    FakeClock m_clock{DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000)};
    test::ScopedClock m_scopedClock;
    engine::BinaryMessenger messenger;
    test::ScriptedVolumeChannel volume;
    test::ManualRepeatTimers timers;
    std::shared_ptr<test::RecordingAlarmPlayer> player;
    std::unique_ptr<AlarmSoundCoordinator> coordinator;
};

TEST_F(AlarmCoordinatorTest, HighestLevelSoundsAndTheLowerOneTakesOverOnAFreshGrid)
{
    // Both passes share one coordinator, and each ends with A still sounding at the low level. The
    // clear and the emptied call records give the second pass the same start as the first.
    for (const bool endsBySilence : {false, true}) {
        SCOPED_TRACE(endsBySilence ? "high device falls silent" : "high device reports status 0");
        test::await(coordinator->clear());
        player->calls.clear();
        volume.calls.clear();

        beat(QStringLiteral("A"), 3);
        beat(QStringLiteral("B"), 1);
        EXPECT_EQ(player->calls, QStringList({"play:low", "stop", "play:high"}));
        // One acquisition for the low burst and one for the high burst that replaced it; switching
        // levels acquires again without a release in between.
        EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 2);
        EXPECT_EQ(pendingRepeat(), 15s);

        advance(5s);
        beat(QStringLiteral("A"), 3);
        beat(QStringLiteral("B"), 1);
        advance(5s);
        beat(QStringLiteral("A"), 3);
        advance(5s);
        // The clock is now at 15 s, the first repeat of the high grid. A was last heard at 10 s
        // and B at 5 s, so B's age is exactly the 10 s limit, and the limit itself still counts as
        // alarming.
        ASSERT_TRUE(timers.fire());
        check(); // B is exactly 10 s old: it still counts
        EXPECT_EQ(player->calls.last(), QStringLiteral("play:high"));
        EXPECT_EQ(player->count(QStringLiteral("play:high")), 2);
        EXPECT_EQ(pendingRepeat(), 15s);

        // At 16 s B is 11 s old and A 6 s old, so a check drops only B. In the other pass B
        // reports status 0 and the outcome must be the same.
        advance(1s);
        if (endsBySilence) {
            check();
        } else {
            beat(QStringLiteral("B"), 0);
        }
        EXPECT_EQ(player->calls.mid(player->calls.size() - 2), QStringList({"stop", "play:low"}));
        EXPECT_EQ(coordinator->currentLevel(), AlarmSoundLevel::low);
        // Low repeats after 30 s, counted from the switch at 16 s. Carrying on a grid from the
        // first low burst at 0 s would give 14 s here.
        EXPECT_EQ(pendingRepeat(), 30s) << "a fresh grid starts at the switch";
        EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 3);
        ASSERT_EQ(coordinator->activeAlarms().size(), 1u);
        EXPECT_EQ(coordinator->activeAlarms().front().sn, QStringLiteral("A"));
    }
}

TEST_F(AlarmCoordinatorTest, AgeRunsOnTheMonotonicClockSoAWallClockStepBackEndsNothingLate)
{
    for (const bool stepBack : {false, true}) {
        SCOPED_TRACE(stepBack ? "wall clock set back an hour" : "steady wall clock");
        test::await(coordinator->clear());
        volume.calls.clear();
        beat(QStringLiteral("A"), 1);
        if (stepBack) {
            // Only the wall clock moves back, while the alarm's age has to come from the monotonic
            // one. Measured by wall time the heartbeat would lie 3590 s in the future after the
            // next 10 s, and the alarm would go on for about an hour too long.
            m_clock.setNow(m_clock.now().addSecs(-3600));
        }
        advance(10s);
        check();
        EXPECT_EQ(coordinator->activeAlarms().size(), 1u) << "exactly 10 s still counts";
        EXPECT_TRUE(coordinator->isPlaying());

        // One millisecond past the limit is enough. Ending the last alarm stops the player and
        // then gives the volume back, so the release is the last volume call.
        advance(1ms);
        check();
        EXPECT_TRUE(coordinator->activeAlarms().empty());
        EXPECT_FALSE(coordinator->isPlaying());
        EXPECT_EQ(player->calls.last(), QStringLiteral("stop"));
        EXPECT_EQ(volume.calls.last(), QStringLiteral("releaseAlarmMaximumVolume"));
    }
}

// Devices at the sounding level neither restart the burst nor add a timer. Heartbeats come every
// 300 ms, so the first one at least 1 s after the acquisition falls at 1.2 s. The next allowed one
// is due from 2.2 s and falls at 2.4 s, and the one after that would be due at 3.4 s, past the 3 s
// run.
TEST_F(AlarmCoordinatorTest, SameLevelHeartbeatsKeepTheBurstAndEnforceTheVolumeAtMostOncePerSecond)
{
    beat(QStringLiteral("A"), 1);
    for (int i = 0; i < 10; ++i) {
        advance(300ms);
        beat(QStringLiteral("A"), 1);
        beat(QStringLiteral("B"), 1);
    }
    EXPECT_EQ(player->calls, QStringList({"play:high"}));
    EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 1);
    EXPECT_EQ(volume.count("enforceAlarmMaximumVolume"), 2) << "at 1.2 s and 2.4 s of 3 s";
    EXPECT_EQ(timers.liveCount(), 1);
}

TEST_F(AlarmCoordinatorTest, RepeatKeepsItsGridAfterAnEarlyOrALateWakeUp)
{
    beat(QStringLiteral("A"), 1);
    ASSERT_EQ(pendingRepeat(), 15s);

    // The timer is fired at 10 s although the burst is due at 15 s. An early wake-up must not
    // sound; it arms the timer again for the 5 s that remain. Firing only starts the work, hence
    // the waitUntil.
    advance(10s);
    ASSERT_TRUE(timers.fire());
    ASSERT_TRUE(test::waitUntil([&] { return pendingRepeat() == 5s; }, 2s)) << "early: same due time again";
    EXPECT_EQ(player->count(QStringLiteral("play:high")), 1);

    // This brings the clock to 62 s with the burst due at 15 s still outstanding. The points at
    // 15, 30, 45 and 60 s have passed and yield one burst, and the next point is 75 s, 13 s away.
    // Counting from the wake-up would give 15 s and shift the grid.
    advance(5s + 47s);
    ASSERT_TRUE(timers.fire());
    ASSERT_TRUE(test::waitUntil([&] { return player->count(QStringLiteral("play:high")) == 2; }, 2s));
    EXPECT_EQ(pendingRepeat(), 13s) << "next at due + 60 s, one burst for the missed ones";
    EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 1) << "a repeat does not call the volume";
}

TEST_F(AlarmCoordinatorTest, AFailingBurstIsTriedAgainAtEveryPointOfItsLevelsGrid)
{
    coordinator->repeatIntervals.medium = 4s;
    player->playAnswer = test::FakeAnswer::fail;
    // The failure reaches the caller of the heartbeat, yet the repeat timer is armed all the same.
    // Without that, one failed start would leave the alarm silent until its level changed.
    EXPECT_ANY_THROW(beat(QStringLiteral("A"), 2));
    ASSERT_EQ(pendingRepeat(), 4s);
    // The attempt from the heartbeat was number 1, so the count of play calls after each firing
    // equals the loop variable. Bursts 2 to 4 fail and 5 and 6 succeed, and the 4 s spacing is the
    // same for both.
    for (int burst = 2; burst <= 6; ++burst) {
        SCOPED_TRACE(burst);
        if (burst == 5) {
            player->playAnswer = test::FakeAnswer::succeed; // the output came back
        }
        advance(4s);
        ASSERT_TRUE(timers.fire());
        ASSERT_TRUE(test::waitUntil([&] { return player->count(QStringLiteral("play:medium")) == burst; }, 2s));
        EXPECT_EQ(pendingRepeat(), 4s);
    }
    EXPECT_EQ(timers.liveCount(), 1) << "one grid, never a second one";
}

TEST_F(AlarmCoordinatorTest, MuteStopsAtOnceIgnoresSixtySecondsAndThenReacquires)
{
    // The hanging player keeps the first heartbeat's step open, so the mute arrives in the middle
    // of a burst and cannot simply wait for its turn behind it.
    player->playAnswer = test::FakeAnswer::hang;
    auto beating = coordinator->handleHeartbeat(heartbeatOf(QStringLiteral("A"), 1));
    ASSERT_TRUE(test::waitUntil([&] { return player->calls.contains(QStringLiteral("play:high")); }, 2s));

    // The checks that follow run before the returned task is awaited. They hold only if muteFor
    // stops the player, empties the list and sets the mute before it first suspends.
    auto muting = coordinator->muteFor(60s);
    EXPECT_EQ(player->calls.last(), QStringLiteral("stop")) << "the sound ends at the press";
    EXPECT_TRUE(coordinator->activeAlarms().empty());
    EXPECT_FALSE(coordinator->isPlaying());
    EXPECT_TRUE(coordinator->isMuted());
    player->playAnswer = test::FakeAnswer::succeed;
    player->release();
    // The heartbeat's task has to be finished here whichever way it ends, since it was started
    // without an await and later steps need the burst out of the way.
    try {
        test::await(std::move(beating));
    } catch (const std::exception&) {
        // the cut-off burst fails its step; that is all
    }
    test::await(std::move(muting));
    // The volume is acquired after the burst has started or been cut off. The mute came in
    // between, so the step must notice it and skip the acquisition, or the device would be left
    // loud with nothing sounding.
    EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 0) << "the muted burst never raised the volume";
    EXPECT_EQ(volume.calls.last(), QStringLiteral("releaseAlarmMaximumVolume"));

    // Heartbeats during the mute are dropped, not kept for later, so the play count stays at 1. At
    // exactly 60 s the mute is over, and a new heartbeat is needed to start the alarm again.
    advance(59s);
    beat(QStringLiteral("A"), 1);
    EXPECT_TRUE(coordinator->activeAlarms().empty());
    EXPECT_EQ(player->count(QStringLiteral("play:high")), 1);

    advance(1s);
    beat(QStringLiteral("A"), 1);
    EXPECT_EQ(player->count(QStringLiteral("play:high")), 2);
    EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 1);
    EXPECT_EQ(coordinator->activeAlarms().size(), 1u);
}

TEST_F(AlarmCoordinatorTest, ClearEndsAMuteAndForgetsNamesAndContexts)
{
    // The return value tells whether anything changed, after trimming both arguments. The same
    // name with other spacing is therefore no change, and a blank serial number is refused.
    EXPECT_TRUE(coordinator->upsertDeviceName(QStringLiteral(" A "), QStringLiteral(" 床旁一 ")));
    EXPECT_FALSE(coordinator->upsertDeviceName(QStringLiteral("A"), QStringLiteral("床旁一")));
    EXPECT_FALSE(coordinator->upsertDeviceName(QStringLiteral("  "), QStringLiteral("x")));
    EXPECT_TRUE(coordinator->upsertDeviceName(QStringLiteral("B"), QStringLiteral("床旁二")));
    EXPECT_TRUE(coordinator->upsertDeviceName(QStringLiteral("B"), QStringLiteral("   "))) << "a blank name removes";
    EXPECT_FALSE(coordinator->upsertDeviceName(QStringLiteral("B"), QString())) << "nothing left to remove";
    EXPECT_TRUE(coordinator->upsertDeviceContext(QStringLiteral("A"), QStringLiteral("301"), QStringLiteral("张三")));
    EXPECT_FALSE(
        coordinator->upsertDeviceContext(QStringLiteral("A"), QStringLiteral(" 301"), QStringLiteral("张三 ")));
    // No time passes between the mute and the next heartbeat. That the heartbeat alarms at all
    // shows that clear ended the mute, and its labels fall back to the serial number and the
    // placeholders because name, room and patient were forgotten.
    test::await(coordinator->muteFor(60s));
    test::await(coordinator->clear());
    EXPECT_FALSE(coordinator->isMuted());

    beat(QStringLiteral("A"), 1);
    ASSERT_EQ(coordinator->activeAlarms().size(), 1u);
    EXPECT_EQ(coordinator->activeAlarms().front().displayLabel(), QStringLiteral("A"));
    EXPECT_EQ(coordinator->activeAlarms().front().roomPatientLabel(), QStringLiteral("未分配房间 / 未绑定患者"));
}

TEST_F(AlarmCoordinatorTest, RetainDevicesDropsOthersAndSilencesAtOnce)
{
    beat(QStringLiteral("A"), 1);
    beat(QStringLiteral("B"), 3);
    // Serial numbers are trimmed and the null one has no effect. Dropping A removes the high
    // alarm, so the level falls to B's low at once, without waiting for a heartbeat or a check. An
    // empty list then drops the remaining device and ends the sound.
    test::await(coordinator->retainDevices({QStringLiteral(" B "), QString()}));
    EXPECT_EQ(coordinator->currentLevel(), AlarmSoundLevel::low);
    test::await(coordinator->retainDevices({}));
    EXPECT_FALSE(coordinator->isPlaying());
    EXPECT_EQ(volume.calls.last(), QStringLiteral("releaseAlarmMaximumVolume"));
}

TEST_F(AlarmCoordinatorTest, HangingCallsAreCutAtTheirBoundsAndTheirLateEndsFindNoCoordinator)
{
    {
        // Built only to read the default limits, since the fixture has shortened them on its own
        // coordinator. It gets no volume controller and is given no heartbeat.
        AlarmSoundCoordinator defaults(player, nullptr);
        EXPECT_EQ(defaults.playerOperationTimeout, 2000ms);
        EXPECT_EQ(defaults.volumeOperationTimeout, 500ms);
        EXPECT_EQ(defaults.staleAfter, 10s);
    }

    player->playAnswer = test::FakeAnswer::hang;
    volume.answer = test::FakeAnswer::hang;
    // The player's limit cuts the burst off after 150 ms and the volume call after 80 ms. The
    // volume is still acquired and the repeat still armed, so a player that hangs once does not
    // cost the alarm its later bursts.
    EXPECT_ANY_THROW(beat(QStringLiteral("A"), 1)) << "a burst that never starts fails its step";
    EXPECT_TRUE(coordinator->isPlaying()) << "the state machine has moved on regardless";
    EXPECT_EQ(volume.count("acquireAlarmMaximumVolume"), 1) << "acquired after the cut-off burst";
    EXPECT_EQ(pendingRepeat(), 15s);

    // Another burst and another volume call hang; the coordinator goes while they run.
    beat(QStringLiteral("A"), 1);
    auto switching = coordinator->handleHeartbeat(heartbeatOf(QStringLiteral("A"), 3));
    ASSERT_TRUE(test::waitUntil([&] { return player->calls.last() == QStringLiteral("play:low"); }, 2s));
    // Destroys the coordinator while the switch to the low level is suspended inside the player.
    // The late answers released next resume code whose coordinator is gone, so that code must not
    // reach for its members without checking.
    coordinator.reset();
    player->release();
    volume.answerLate();
    try {
        test::await(std::move(switching));
    } catch (const std::exception&) {
        // either outcome is fine; only touching the destroyed coordinator is not
    }
    // Keeps the event loop turning for another 50 ms, so that continuations still queued run
    // inside this test, where a bad access would show up, and not after it.
    bool settled = false;
    QTimer::singleShot(50ms, [&] { settled = true; });
    EXPECT_TRUE(test::waitUntil([&] { return settled; }, 2s));
}

// Each case goes through one full alarm: start, a repeat heartbeat 2 s later, end. The 2 s exceed
// the one-second gap between enforcements, so an enforcement is due. None of the heartbeats may
// throw, and the player's calls must be the same whichever way the volume fails.
TEST_F(AlarmCoordinatorTest, VolumeFailuresOfEveryKindNeverStopTheSound)
{
    struct Case
    {
        const char* name;
        test::FakeAnswer answer;
        bool handlerPresent;
    };

    const Case cases[] = {
        {"windows_audio_error", test::FakeAnswer::fail, true},
        {"never answers", test::FakeAnswer::hang, true},
        {"no handler", test::FakeAnswer::succeed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        volume.answer = c.answer;
        if (c.handlerPresent) {
            volume.install();
        } else {
            volume.remove();
        }
        volume.calls.clear();
        player->calls.clear();
        beat(QStringLiteral("A"), 2);
        advance(2s);
        beat(QStringLiteral("A"), 2);
        beat(QStringLiteral("A"), 0);
        EXPECT_EQ(player->calls, QStringList({"play:medium", "stop"}));
        EXPECT_FALSE(coordinator->isPlaying());
        // The scripted handler is what records the calls, so with it removed the list stays empty.
        // With it present, a failed or hanging acquisition must not hold back the enforcement or
        // the release that follow.
        const QStringList expected =
            c.handlerPresent
                ? QStringList({"acquireAlarmMaximumVolume", "enforceAlarmMaximumVolume", "releaseAlarmMaximumVolume"})
                : QStringList();
        EXPECT_EQ(volume.calls, expected);
        volume.answerLate();
    }
}

// A batch may not be reduced to its final state. In the first case the medium burst of A starts
// and is then replaced by B's high one, just as with two separate heartbeats. In the last case
// nothing new reaches the player, because high is already sounding.
TEST_F(AlarmCoordinatorTest, ABurstSoundsAsItsHeartbeatsWouldOneAfterTheOther)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, int>> before; // taken one by one first
        std::vector<std::pair<const char*, int>> burst;
        QStringList playerCalls; // of the burst
        QStringList alarming;
    };

    const std::vector<Case> cases = {
        {"a medium device, then a high one",
         {},
         {{"A", 2}, {"B", 1}},
         {"play:medium", "stop", "play:high"},
         {"B", "A"}},
        // Only the last state of the burst would leave the high burst as it was, on its old grid.
        {"the sounding device recovers as another starts at its level",
         {{"A", 1}},
         {{"A", 0}, {"B", 1}},
         {"stop", "play:high"},
         {"B"}},
        {"one device twice", {}, {{"A", 1}, {"A", 0}}, {"play:high", "stop"}, {}},
        {"the sounding level again", {{"A", 1}}, {{"B", 1}, {"A", 1}, {"C", 1}}, {}, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::await(coordinator->clear());
        for (const auto& [sn, status] : c.before) {
            beat(QString::fromLatin1(sn), status);
        }
        // Drops the calls made by the preceding heartbeats, so that the comparison sees only what
        // the batch itself caused.
        player->calls.clear();
        test::await(coordinator->handleHeartbeats(burstOf(c.burst)));
        EXPECT_EQ(player->calls, c.playerCalls);
        EXPECT_EQ(alarmingSns(), c.alarming);
    }
}

TEST_F(AlarmCoordinatorTest, AFailingBurstFailsTheBatchOnlyAfterTheRestIsTaken)
{
    player->playAnswer = test::FakeAnswer::fail;
    // A's high burst is the one that fails. B and C rank below it and start no sound of their own,
    // which leaves one play call, but both must be in the list before the exception reaches the
    // caller. Q has status 0 and leaves no trace.
    EXPECT_ANY_THROW(test::await(coordinator->handleHeartbeats(burstOf({{"Q", 0}, {"A", 1}, {"B", 2}, {"C", 3}}))));
    EXPECT_EQ(alarmingSns(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(player->calls, QStringList({"play:high"}));
    EXPECT_TRUE(coordinator->isPlaying()) << "the state machine moved on, so the grid tries again";
    EXPECT_EQ(pendingRepeat(), 15s);
}

TEST_F(AlarmCoordinatorTest, EachHeartbeatOfABatchIsAdmittedWhenItsTurnComes)
{
    coordinator->playerOperationTimeout = 10s; // the burst hangs until released, never cut off
    player->playAnswer = test::FakeAnswer::hang;
    bool sessionOpen = true;
    std::vector<std::size_t> asked;
    // The callback is asked just before each heartbeat is taken, not for the whole batch up front.
    // A is admitted and its burst hangs; the answer then turns to false, so B and C are refused.
    // Asked up front, B would have been admitted and played high. A refusal does not end the
    // batch: all three indexes are asked.
    auto taking = coordinator->handleHeartbeats(burstOf({{"A", 2}, {"B", 1}, {"C", 3}}),
                                                [&](std::size_t index, const DeviceHeartbeatMqtt&) {
                                                    asked.push_back(index);
                                                    return sessionOpen;
                                                });
    ASSERT_TRUE(test::waitUntil([&] { return player->calls.contains(QStringLiteral("play:medium")); }, 2s));
    sessionOpen = false; // the caller's session ends while the first burst starts
    player->release();
    test::await(std::move(taking));
    EXPECT_EQ(asked, std::vector<std::size_t>({0, 1, 2}));
    EXPECT_EQ(alarmingSns(), QStringList({"A"}));
    EXPECT_EQ(player->calls, QStringList({"play:medium"}));
}

TEST_F(AlarmCoordinatorTest, AHeartbeatAfterADeviceWasDroppedUpdatesItsOwnState)
{
    for (const bool bySilence : {false, true}) {
        SCOPED_TRACE(bySilence ? "the first device fell silent" : "the first device was not retained");
        test::await(coordinator->clear());
        beat(QStringLiteral("A"), 1);
        if (bySilence) {
            // Puts A 6 s ahead of B and C. After 5 s more A is 11 s old and past the limit while
            // the others are 5 s old, so the check removes only A. The other pass needs no time,
            // since retainDevices does the removal.
            advance(6s);
        }
        beat(QStringLiteral("B"), 1);
        beat(QStringLiteral("C"), 2);
        if (bySilence) {
            advance(5s);
            check();
        } else {
            test::await(coordinator->retainDevices({QStringLiteral("B"), QStringLiteral("C")}));
        }
        ASSERT_EQ(alarmingSns(), QStringList({"B", "C"}));

        // A was the first device taken in, so its removal can shift where the others are kept. A
        // heartbeat for B that still used an old position would change C's state; here C must stay
        // at medium, and B must be able to leave and come back.
        beat(QStringLiteral("B"), 0);
        EXPECT_EQ(alarmingSns(), QStringList({"C"}));
        EXPECT_EQ(coordinator->currentLevel(), AlarmSoundLevel::medium);
        beat(QStringLiteral("B"), 3);
        EXPECT_EQ(alarmingSns(), QStringList({"C", "B"}));
    }
}

// The list is kept between heartbeats: a device repeating its alarm moves only its own time in it,
// and every other change of a listed alarm (its status, its reasons, its end) shows as well.
TEST_F(AlarmCoordinatorTest, TheListFollowsEachHeartbeatOfAListedAlarm)
{
    // Returns a copy, so the result stays valid when a later heartbeat changes the list, and an
    // empty optional when the device is not alarming.
    const auto entryOf = [this](const QString& sn) -> std::optional<ActiveDeviceAlarm> {
        for (const ActiveDeviceAlarm& alarm : coordinator->activeAlarms()) {
            if (alarm.sn == sn) {
                return alarm;
            }
        }
        return std::nullopt;
    };
    beat(QStringLiteral("A"), 2);
    beat(QStringLiteral("B"), 2);
    ASSERT_EQ(alarmingSns(), QStringList({"A", "B"}));

    advance(1s);
    beat(QStringLiteral("B"), 2);
    ASSERT_TRUE(entryOf(QStringLiteral("B")));
    EXPECT_EQ(entryOf(QStringLiteral("B"))->receivedAt, clock().now()) << "the repeat's time";
    EXPECT_EQ(entryOf(QStringLiteral("A"))->receivedAt, clock().now().addSecs(-1)) << "the other keeps its own";

    // Status and level stay the same and only the reason differs, so an update that looked at the
    // level alone would leave the old labels in the list.
    beat(QStringLiteral("B"), 2, 1);
    EXPECT_EQ(entryOf(QStringLiteral("B"))->reasonLabels, heartbeatOf(QStringLiteral("B"), 2, 1).alarmReasonLabels());
    beat(QStringLiteral("B"), 1, 1);
    EXPECT_EQ(entryOf(QStringLiteral("B"))->alarmStatus, 1);
    EXPECT_EQ(alarmingSns(), QStringList({"B", "A"})) << "the higher alarm first";
    beat(QStringLiteral("B"), 0);
    EXPECT_EQ(alarmingSns(), QStringList({"A"}));
}

// The station publishes the list only when its revision moved: every change the list shows must
// move it, and a quiet device's heartbeat must not.
TEST_F(AlarmCoordinatorTest, TheListsRevisionMovesWithEveryChangeItShows)
{
    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool listChanges;
    };

    // The steps build on each other and must run in this order. In the silence step the heartbeat
    // from A is what ends B's overdue alarm, with no separate check. After the retain step C may
    // still alarm, so retainDevices drops present devices but does not bar others later.
    const std::vector<Step> steps = {
        {"a device starts alarming", [this] { beat(QStringLiteral("A"), 2); }, true},
        {"its alarm repeats later", [this] { advance(1s), beat(QStringLiteral("A"), 2); }, true},
        {"its alarm repeats at the same time", [this] { beat(QStringLiteral("A"), 2); }, false},
        {"a quiet device reports", [this] { beat(QStringLiteral("Q"), 0); }, false},
        {"its level rises", [this] { beat(QStringLiteral("A"), 1); }, true},
        {"its reasons change", [this] { beat(QStringLiteral("A"), 1, 1); }, true},
        {"its name is learnt",
         [this] { coordinator->upsertDeviceName(QStringLiteral("A"), QStringLiteral("床旁1")); },
         true},
        {"its room and patient are learnt",
         [this] {
             coordinator->upsertDeviceContext(QStringLiteral("A"), QStringLiteral("301"), QStringLiteral("张伟"));
         },
         true},
        {"a second device alarms", [this] { beat(QStringLiteral("B"), 3); }, true},
        {"the second falls silent", [this] { advance(11s), beat(QStringLiteral("A"), 1, 1); }, true},
        {"the first is not retained", [this] { test::await(coordinator->retainDevices({QStringLiteral("Q")})); }, true},
        {"another alarms again", [this] { beat(QStringLiteral("C"), 1); }, true},
        {"the session's alarms are cleared", [this] { test::await(coordinator->clear()); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::vector<ActiveDeviceAlarm> before = coordinator->activeAlarms();
        const std::uint64_t revision = coordinator->alarmListRevision();
        step.change();
        const std::vector<ActiveDeviceAlarm> after = coordinator->activeAlarms();
        // First confirms that the step really does, or does not, alter the list as its row says.
        // Only then does comparing the revision prove anything, in both directions: a missed
        // change and a needless move both fail.
        ASSERT_EQ(after != before, step.listChanges);
        EXPECT_EQ(coordinator->alarmListRevision() != revision, step.listChanges);
    }
}

// Level decides first, then the label, then the serial number. S2 and S9 share the name Bed and
// are settled by serial number, while A5 and S3 have no name and sort by the serial number shown
// in its place. Status 7 is 111 in binary, its two low bits give 3, and so A5 is low.
TEST(ActiveDeviceAlarm, SortsByPriorityThenLabelThenSnAndDerivesItsTexts)
{
    const auto alarm = [](const char* sn, const char* name, int status) {
        ActiveDeviceAlarm a;
        a.sn = QString::fromUtf8(sn);
        a.deviceName = QString::fromUtf8(name);
        a.alarmStatus = status;
        return a;
    };
    std::vector<ActiveDeviceAlarm> alarms = {
        alarm("S3", "", 3),
        alarm("S9", "Bed", 2),
        alarm("S2", "Bed", 2),
        alarm("S1", " ", 1),
        alarm("S0", "Alpha", 2),
        alarm("A5", "", 7), // low: only the two low bits count
    };
    std::stable_sort(alarms.begin(), alarms.end(), alarmDisplayOrder);
    QStringList order;
    for (const auto& a : alarms) {
        order << a.sn;
    }
    EXPECT_EQ(order, QStringList({"S1", "S0", "S2", "S9", "A5", "S3"}));
    EXPECT_EQ(alarms.front().displayLabel(), QStringLiteral("S1"));

    struct Case
    {
        int status;
        int reason;
        QStringList meaningful;
        const char* level;
        const char* lamp;
    };

    // The reason is a bit mask: 0x21 has two bits set and yields two labels, 0x40 has one and
    // yields one, and 0 yields an empty list.
    const Case cases[] = {
        {1, 0x21, {QStringLiteral("电量过低"), QStringLiteral("心率超限")}, "高级告警", "红灯闪烁"},
        {1, 0, {}, "高级告警", "红灯闪烁"},
        {2, 0, {}, "中级告警", "黄灯闪烁"},
        {3, 0x40, {QStringLiteral("呼吸率超限")}, "低级告警", "黄灯常亮"},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number for the failure message: status 1 with reason 0x21
        // shows as 1033, and status 3 with 0x40 as 3064.
        SCOPED_TRACE(c.status * 1000 + c.reason);
        DeviceHeartbeatMqtt beat;
        beat.alarmStatus = c.status;
        beat.alarmReason = c.reason;
        ActiveDeviceAlarm a;
        a.alarmStatus = c.status;
        a.reasonLabels = beat.alarmReasonLabels();
        EXPECT_EQ(a.meaningfulReasonLabels(), c.meaningful);
        EXPECT_EQ(a.alarmLevelLabel(), QString::fromUtf8(c.level));
        EXPECT_EQ(a.alarmStatusLabel(), QString::fromUtf8(c.lamp));
    }

    // Room and patient are trimmed before they are joined, and an entry with neither shows a
    // placeholder for each.
    ActiveDeviceAlarm placed;
    placed.roomName = QStringLiteral(" 301 ");
    placed.patientName = QStringLiteral("李四");
    EXPECT_EQ(placed.roomPatientLabel(), QStringLiteral("301 / 李四"));
    EXPECT_EQ(ActiveDeviceAlarm().roomPatientLabel(), QStringLiteral("未分配房间 / 未绑定患者"));
}

} // namespace
} // namespace qv
