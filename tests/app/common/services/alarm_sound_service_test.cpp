/*
 * Checks how the alarm service decides which heartbeats reach the alarm coordinator and what list
 * it publishes. A heartbeat counts only while someone is signed in and its device was handed over
 * for the current session. Heartbeats posted together are taken as one batch in order, and session
 * clearing, mutes and device replacements must keep their place among them. The harness offers a
 * beat whose result can be read at once and a post that leaves the work to the event loop; the
 * tests about order use post. The last test ties the alarm to the idle logout.
 */
#include "alarm_sound_fakes.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/platform_alarm_system_volume_controller.h"
#include "core/event_bus/app_event_bus.h"
#include "fake_idle_timers.h"
#include "scoped_clock.h"
#include "signed_in_station.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The harness gets a lambda that reads m_signedIn when it is called, so a test can sign the user
// out between two heartbeats by setting the flag. The flag and the clock are declared before the
// harness, which uses both.
class AlarmServiceTest : public ::testing::Test
{
protected:
    FakeClock m_clock{DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000)};
    test::ScopedClock m_scopedClock{m_clock};
    bool m_signedIn = true;
    test::AlarmServiceHarness m_harness{[this] { return m_signedIn; }};
};

TEST_F(AlarmServiceTest, OnlyHandedOverDevicesOfASignedInSessionAlarm)
{
    test::AlarmServiceHarness& h = m_harness;
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0) << "before the home handed its devices over";

    // Serial numbers are trimmed on both sides, in the list handed over and in the heartbeat, so "
    // A " and " A" meet as the same device. The empty entry admits nothing.
    h.allow({QStringLiteral(" A "), QStringLiteral("")});
    h.beat(QStringLiteral("B"), 1);
    EXPECT_EQ(h.alarmCount(), 0) << "a device the home has not loaded";

    m_signedIn = false;
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0) << "nobody signed in";

    m_signedIn = true;
    h.beat(QStringLiteral(" A"), 1);
    ASSERT_EQ(h.alarmCount(), 1);
    EXPECT_EQ(h.service->activeAlarmFor(QStringLiteral("A "))->alarmStatus, 1);
    EXPECT_FALSE(h.service->activeAlarmFor(QStringLiteral("B")));
    EXPECT_FALSE(h.service->activeAlarmFor(QString()));
    // A single play call for the whole test so far: the three refused heartbeats did not merely
    // stay out of the list, they made no sound either.
    EXPECT_EQ(h.player->calls, QStringList({"play:high"}));

    // The 1 s check ends the alarm of a device that went quiet.
    m_clock.advance(10s + 1ms);
    test::await(h.service->checkNow());
    EXPECT_EQ(h.alarmCount(), 0);
}

TEST_F(AlarmServiceTest, AHandOverOfAnEarlierSessionChangesNothing)
{
    test::AlarmServiceHarness& h = m_harness;
    // Clearing the session moves the generation on, so a device list loaded under the old number
    // arrives too late and is ignored. Without this, a slow load from before a logout would let
    // its devices alarm in the next session.
    const auto before = h.service->sessionGeneration();
    test::await(h.service->clearSessionAlarms());
    test::await(h.service->replaceAllowedDeviceSns({QStringLiteral("A")}, before));
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0);

    h.allow({QStringLiteral("A")});
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 1);

    // A reload without the device stops its alarm at once.
    h.allow({QStringLiteral("C")});
    EXPECT_EQ(h.alarmCount(), 0);
    EXPECT_EQ(h.player->calls.last(), QStringLiteral("stop"));
}

TEST_F(AlarmServiceTest, MuteEmptiesTheListAtOnceAndLogoutEndsIt)
{
    test::AlarmServiceHarness& h = m_harness;
    h.allow({QStringLiteral("A"), QStringLiteral("B")});
    h.beat(QStringLiteral("A"), 1);
    h.beat(QStringLiteral("B"), 2);
    ASSERT_EQ(h.alarmCount(), 2);

    // The list and the player are checked before the task is awaited, so the service has to
    // publish the empty list and stop the sound inside the call itself.
    auto muting = h.service->muteFor60Seconds();
    EXPECT_EQ(h.alarmCount(), 0) << "without waiting for the queue";
    EXPECT_EQ(h.player->calls.last(), QStringLiteral("stop"));
    test::await(std::move(muting));
    m_clock.advance(30s);
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0);

    // The clock stands 30 s into the 60 s mute. Clearing the session forgets the allowed devices
    // as well as the mute: the first heartbeat is refused for lack of a device list, and the
    // second, with the list back and no time passed, alarms.
    test::await(h.service->clearSessionAlarms());
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0) << "after the next sign-in nothing alarms until the home has loaded";
    h.allow({QStringLiteral("A")});
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 1) << "the logout ended the mute";
}

TEST_F(AlarmServiceTest, ABurstIsTakenInOrderAndPublishedOnce)
{
    test::AlarmServiceHarness& h = m_harness;
    h.allow({QStringLiteral("A"), QStringLiteral("B")});
    int publications = 0;
    // The subscription is held in a variable so that the listener stays connected for the rest of
    // the test.
    const Subscription counting = h.service->activeAlarms.listen([&](const auto&) { ++publications; });

    h.post(QStringLiteral("A"), 1);
    h.post(QStringLiteral("B"), 2);
    h.post(QStringLiteral("A"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return publications > 0; }, 2s)) << "the burst is taken on the next turn";
    // Awaiting a further check lets a second publication appear if one was still on its way. The
    // count of 1 then shows that A's short alarm sounded but was never published by itself.
    test::await(h.service->checkNow());
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(h.alarmingSns(), QStringList({"B"}));
    EXPECT_EQ(h.player->calls, QStringList({"play:high", "stop", "play:medium"})) << "each heartbeat in its turn";
}

// A's medium burst hangs while B's high heartbeat waits in the same batch. The session is cleared
// before the burst is released, so B's turn comes after the session has ended and it must be
// refused then, although it was posted while the session was still valid.
TEST_F(AlarmServiceTest, ALogoutDuringABurstsFirstSoundDropsTheRestOfThatBurst)
{
    test::AlarmServiceHarness& h = m_harness;
    h.allow({QStringLiteral("A"), QStringLiteral("B")});
    h.service->coordinator().playerOperationTimeout = 10s; // the burst hangs until released, never cut off
    h.player->playAnswer = test::FakeAnswer::hang;
    h.post(QStringLiteral("A"), 2);
    h.post(QStringLiteral("B"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return h.player->calls.contains(QStringLiteral("play:medium")); }, 2s));

    auto clearing = h.service->clearSessionAlarms();
    h.player->playAnswer = test::FakeAnswer::succeed;
    h.player->release();
    test::await(std::move(clearing));
    EXPECT_FALSE(h.player->calls.contains(QStringLiteral("play:high"))) << "B belongs to the ended session";
    EXPECT_EQ(h.alarmCount(), 0);
}

// Longer than any test: what a burst's step published is not overwritten by a periodic check.
constexpr auto noPeriodicCheck = std::chrono::hours(1);

// B's high burst fails, which must neither keep C out nor suppress the publication. C ranks lower
// and starts no sound, so the player sees one call. With the periodic check an hour away, the two
// entries can only have been published by the batch itself.
TEST(AlarmServiceBurst, AHeartbeatWhoseBurstFailsLeavesTheRestOfItsBurstTakenAndShown)
{
    test::AlarmServiceHarness h([] { return true; }, noPeriodicCheck);
    h.allow({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    h.player->playAnswer = test::FakeAnswer::fail;
    h.post(QStringLiteral("A"), 0);
    h.post(QStringLiteral("B"), 1);
    h.post(QStringLiteral("C"), 2);
    ASSERT_TRUE(test::waitUntil([&] { return h.alarmCount() == 2; }, 2s));
    EXPECT_EQ(h.alarmingSns(), QStringList({"B", "C"}));
    EXPECT_EQ(h.player->calls, QStringList({"play:high"}));
}

// B and C arrive while A's burst hangs and are published together as the second list. The
// replacement closes that batch, so D, posted after it, forms a third. D is allowed only by the
// replacement and would be refused in the earlier batch. The replacement alters no alarm and adds
// no publication of its own.
TEST(AlarmServiceBurst, HeartbeatsWaitingBehindABurstJoinOneBatchUntilAnotherStepIsAsked)
{
    test::AlarmServiceHarness h([] { return true; }, noPeriodicCheck);
    h.allow({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    std::vector<QStringList> published;
    const Subscription recording =
        h.service->activeAlarms.listen([&](const auto&) { published.push_back(h.alarmingSns()); });
    h.service->coordinator().playerOperationTimeout = 10s; // the burst hangs until released, never cut off
    h.player->playAnswer = test::FakeAnswer::hang;
    h.post(QStringLiteral("A"), 2);
    ASSERT_TRUE(test::waitUntil([&] { return h.player->calls.contains(QStringLiteral("play:medium")); }, 2s));

    h.post(QStringLiteral("B"), 3);
    h.post(QStringLiteral("C"), 3);
    auto replacing = h.service->replaceAllowedDeviceSns({"A", "B", "C", "D"}, h.service->sessionGeneration());
    h.post(QStringLiteral("D"), 1);
    h.player->playAnswer = test::FakeAnswer::succeed;
    h.player->release();
    test::await(std::move(replacing));
    test::await(h.service->checkNow());
    EXPECT_EQ(published, std::vector<QStringList>({{"A"}, {"A", "B", "C"}, {"D", "A", "B", "C"}}));
    EXPECT_EQ(h.player->calls, QStringList({"play:medium", "stop", "play:high"}));
}

TEST(AlarmServiceBurst, AHeartbeatAfterAReplacementOfTheDevicesIsTakenAfterIt)
{
    test::AlarmServiceHarness h([] { return true; }, noPeriodicCheck);
    h.allow({QStringLiteral("A")});
    h.post(QStringLiteral("A"), 1);
    // Not awaited, so both heartbeats and the replacement are pending together and only the order
    // of the calls separates them. Taken before the replacement, B would be refused; taken after
    // it, A would never sound. The stop in between is A being dropped by the new device list.
    auto replacing = h.service->replaceAllowedDeviceSns({QStringLiteral("B")}, h.service->sessionGeneration());
    h.post(QStringLiteral("B"), 1);
    test::await(std::move(replacing));
    test::await(h.service->checkNow());
    EXPECT_EQ(h.player->calls, QStringList({"play:high", "stop", "play:high"})) << "A before it, B after it";
    EXPECT_EQ(h.alarmingSns(), QStringList({"B"}));
}

// Whether a heartbeat just before a logout or a mute still sounded does not matter; one just after
// it, in the same turn of the event loop, must never sound or show.
TEST(AlarmServiceBurst, AHeartbeatRightAfterALogoutOrAMuteIsDropped)
{
    struct Case
    {
        const char* name;
        std::function<QCoro::Task<>(AlarmSoundService&)> step;
    };

    // Each case gets a harness of its own, so the mute left behind by one cannot hide a fault in
    // another.
    const std::vector<Case> cases = {
        {"session cleared", [](AlarmSoundService& s) { return s.clearSessionAlarms(); }},
        {"muted", [](AlarmSoundService& s) { return s.muteFor60Seconds(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AlarmServiceHarness h([] { return true; }, noPeriodicCheck);
        h.allow({QStringLiteral("A"), QStringLiteral("B")});
        // Stays true once B has appeared in some published list. The alarm count at the end would
        // miss a B that was shown briefly and then removed.
        bool bShown = false;
        const Subscription watching = h.service->activeAlarms.listen(
            [&](const auto&) { bShown = bShown || h.service->activeAlarmFor(QStringLiteral("B")).has_value(); });
        h.post(QStringLiteral("A"), 1);
        // Started but not awaited, so B is posted in the same turn of the event loop, before the
        // queued part of the step has run. The step must therefore shut out later heartbeats from
        // the moment it is called.
        auto stepping = c.step(*h.service);
        h.post(QStringLiteral("B"), 2);
        test::await(std::move(stepping));
        test::await(h.service->checkNow());
        EXPECT_FALSE(bShown);
        EXPECT_FALSE(h.player->calls.contains(QStringLiteral("play:medium")));
        EXPECT_EQ(h.alarmCount(), 0);
    }
}

TEST(AlarmServiceIdleLogout, AnActiveAlarmHoldsTheIdleLogoutOffUntilItEnds)
{
    test::FakeTimers idleTimers;
    // Alarm service and idle timers share this clock, so each advance moves the alarm's age and
    // the idle time together.
    test::ScopedClock scopedClock(idleTimers.clock);
    test::SignedInStation station;
    station.signIn();
    router().offAllNamed(QStringLiteral("/application"));
    auto& idle = SessionIdleTimeoutService::ensureRegistered();
    idle.setTimerFactory(idleTimers.factory());
    idle.start();
    test::AlarmServiceHarness h([] { return Global::hasAuthenticatedUser(); });
    h.allow({QStringLiteral("A")});

    h.beat(QStringLiteral("A"), 1);
    ASSERT_EQ(h.alarmCount(), 1);
    // A heartbeat every 5 s keeps the alarm well inside its 10 s limit. The alarm's repeat timer
    // is not driven by idleTimers and is fired by hand every 15 s. Over 1860 s that makes 124
    // repeats, and with the first burst the 125 play calls awaited below.
    for (int second = 5; second <= 31 * 60; second += 5) {
        idleTimers.advance(5s);
        h.beat(QStringLiteral("A"), 1);
        if (second % 15 == 0) {
            ASSERT_TRUE(h.timers.fire());
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return h.player->count(QStringLiteral("play:high")) == 125; }, 2s));
    EXPECT_TRUE(station.store->isLogin.get()) << "past the idle time during a high alarm";

    h.beat(QStringLiteral("A"), 0);
    EXPECT_EQ(h.alarmCount(), 0);
    // The idle time of 30 minutes starts again when the alarm ends: after 29 minutes the user is
    // still signed in, and one more minute signs them out. Time spent idle during the alarm must
    // not count.
    idleTimers.advance(29min);
    EXPECT_TRUE(station.store->isLogin.get());
    idleTimers.advance(1min);
    EXPECT_TRUE(test::waitUntil([&] { return !station.store->isLogin.get(); }, 2s))
        << "the idle logout follows a full idle time after the alarm ended";
    // The service lives in the shared registry with a timer factory that belongs to this test's
    // local fake timers. It is stopped and removed so that no later test finds it still using
    // them.
    idle.stop();
    registry().remove<SessionIdleTimeoutService>({}, true);
}

} // namespace
} // namespace qv
