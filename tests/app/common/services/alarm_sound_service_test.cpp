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

#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;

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
    EXPECT_EQ(h.player->calls, QStringList({"play:high"}));

    // The 1 s check ends the alarm of a device that went quiet.
    m_clock.advance(10s + 1ms);
    test::await(h.service->checkNow());
    EXPECT_EQ(h.alarmCount(), 0);
}

TEST_F(AlarmServiceTest, AHandOverOfAnEarlierSessionChangesNothing)
{
    test::AlarmServiceHarness& h = m_harness;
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

    auto muting = h.service->muteFor60Seconds();
    EXPECT_EQ(h.alarmCount(), 0) << "without waiting for the queue";
    EXPECT_EQ(h.player->calls.last(), QStringLiteral("stop"));
    test::await(std::move(muting));
    m_clock.advance(30s);
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0);

    test::await(h.service->clearSessionAlarms());
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 0) << "after the next sign-in nothing alarms until the home has loaded";
    h.allow({QStringLiteral("A")});
    h.beat(QStringLiteral("A"), 1);
    EXPECT_EQ(h.alarmCount(), 1) << "the logout ended the mute";
}

TEST(AlarmServiceIdleLogout, AnActiveAlarmHoldsTheIdleLogoutOffUntilItEnds)
{
    test::FakeTimers idleTimers;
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
    idleTimers.advance(29min);
    EXPECT_TRUE(station.store->isLogin.get());
    idleTimers.advance(1min);
    EXPECT_TRUE(test::waitUntil([&] { return !station.store->isLogin.get(); }, 2s))
        << "the idle logout follows a full idle time after the alarm ended";
    idle.stop();
    registry().remove<SessionIdleTimeoutService>({}, true);
}

} // namespace
} // namespace qv
