/*
 * Tests the sign-out after a time without activity, and how its countdown is restarted, held off,
 * changed and stopped. The fixture signs a user in, opens an ordinary route and starts the service
 * on timers from a fake factory; tests then move time with advance and look at the session through
 * wasLoggedOut and isStillSignedIn. The logout itself finishes asynchronously, so its outcome is
 * waited for in real time. Tests that log out several times share one station and have to clear
 * its toasts and logout counter between cases. The last test uses the Qt timer factory in real
 * time instead.
 */
#include "captured_errors.h"
#include "common/services/session_idle_timeout_service.h"
#include "fake_idle_timers.h"
#include "signed_in_station.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A signed-in user on "/application" with the real logout, router and toasts; only time is fake.
class IdleLogoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_station.signIn();
        router().offAllNamed(QStringLiteral("/application"));
        m_service = &SessionIdleTimeoutService::ensureRegistered();
        // Comes before start so that the very first countdown already runs on a fake timer.
        m_service->setTimerFactory(m_timers.factory());
        m_service->start();
    }

    // Signed out, sent to sign-in and told why: the whole idle logout.
    [[nodiscard]] bool wasLoggedOut() const
    {
        // The toast is the signal to wait for, for up to 2 s of real time; the other conditions
        // are looked at only once it is there. Exactly one toast and one server logout are
        // required, so remains of an earlier logout would spoil the result.
        return test::waitUntil([&] { return m_station.toastTexts().size() == 1; }, 2s)
               && !m_station.store->isLogin.get() && router().currentRoute() == QStringLiteral("/sign_in")
               && m_station.serverLogouts == 1 && !m_station.hasStoredToken()
               && m_station.toastTexts().first() == SessionIdleTimeoutService::kIdleLogoutText;
    }

    [[nodiscard]] bool isStillSignedIn() const
    {
        // Reads the state at once without waiting. A toast left from an earlier logout would make
        // this false even for a signed-in user.
        return m_station.store->isLogin.get() && m_station.toastTexts().isEmpty();
    }

    test::SignedInStation m_station;
    test::FakeTimers m_timers;
    // Refers to the instance returned by ensureRegistered; the fixture does not own it.
    SessionIdleTimeoutService* m_service = nullptr;
};

TEST_F(IdleLogoutTest, SignsOutAfterTheIdleTimeCountedFromTheLastActivity)
{
    m_timers.advance(29min);
    // Moves the deadline from minute 30 to minute 59: the user is still signed in at 58, and one
    // more minute ends the session.
    m_service->recordActivity();
    m_timers.advance(29min);
    EXPECT_TRUE(isStillSignedIn());

    m_timers.advance(1min);
    EXPECT_TRUE(wasLoggedOut());
    EXPECT_EQ(m_timers.pending(), 1u) << "the countdown goes on after the logout";
}

TEST_F(IdleLogoutTest, NeverFiresOnTheExemptRoutesButKeepsCounting)
{
    for (const QString& route : m_service->exemptRoutes) {
        SCOPED_TRACE(route.toStdString());
        router().offAllNamed(route);
        // One minute more than the idle time, so a countdown runs out on each of these routes; it
        // has to be followed by a new one, not by a logout.
        m_timers.advance(31min);
        EXPECT_TRUE(isStillSignedIn());
        EXPECT_EQ(m_timers.pending(), 1u);
    }
    router().offAllNamed(QStringLiteral("/application"));
    // The exempt routes may have left a countdown partly used. Its next end is at most 30 minutes
    // away, so this reaches it in any case.
    m_timers.advance(30min);
    EXPECT_TRUE(wasLoggedOut());
}

TEST_F(IdleLogoutTest, SuppressorsAndTheFlagHoldTheLogoutOffAndAThrowingPredicateDoesNot)
{
    struct Case
    {
        const char* name;
        bool flag;
        std::vector<SessionIdleTimeoutService::Predicate> predicates;
        bool suppressed;
    };

    const auto yes = [] { return true; };
    const auto no = [] { return false; };
    // A predicate that throws counts as false and must not keep the later ones from being asked:
    // {throws, yes} suppresses, {throws} alone does not.
    const auto throws = []() -> bool { throw Exception(QStringLiteral("predicate failed")); };
    const std::vector<Case> cases = {
        {"flag", true, {}, true},
        {"one predicate true", false, {no, yes}, true},
        {"throwing predicate then a true one", false, {throws, yes}, true},
        {"all false", false, {no, no}, false},
        {"throwing only", false, {throws}, false},
    };
    // Only the addresses are used, to tell the owners apart. Two elements match the longest
    // predicate list in the table; a longer list needs more.
    std::vector<int> owners(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have ended on the sign-in route, so each one signs in and navigates
        // again.
        m_station.signIn();
        router().offAllNamed(QStringLiteral("/application"));
        m_service->updateLogoutSuppressed(c.flag);
        for (std::size_t i = 0; i < c.predicates.size(); ++i) {
            m_service->registerLogoutSuppressor(&owners[i], c.predicates[i]);
        }
        m_timers.advance(30min);
        EXPECT_EQ(isStillSignedIn(), c.suppressed);
        if (!c.suppressed) {
            EXPECT_TRUE(wasLoggedOut());
        }
        m_service->updateLogoutSuppressed(false);
        // Covers owners that registered nothing in this case as well, since unregistering an
        // unknown owner changes nothing.
        for (int& owner : owners) {
            m_service->unregisterLogoutSuppressor(&owner);
        }
        // A suppressed case leaves the user signed in, the others leave a server logout and a
        // toast. All of it is reset so that the next case counts from zero.
        m_station.store->isLogin.set(false);
        m_station.serverLogouts = 0;
        // findChildren returns a separate list, so deleting a toast, which removes it from the
        // host, does not disturb the loop.
        for (QWidget* toast : m_station.host.findChildren<QWidget*>(QStringLiteral("toast"))) {
            delete toast;
        }
    }
}

TEST_F(IdleLogoutTest, EndOfSuppressionRestartsTheFullIdleTime)
{
    const int owner = 0;
    bool recording = true;
    m_service->registerLogoutSuppressor(&owner, [&] { return recording; });
    m_service->updateLogoutSuppressed(true);
    // Well past the first end of the countdown at minute 30, which both suppressors let pass.
    m_timers.advance(50min);
    EXPECT_TRUE(isStillSignedIn());

    // Made false before the flag is cleared, so that no reason for suppression is left when the
    // service is told.
    recording = false;
    m_service->updateLogoutSuppressed(false);
    // A countdown renewed at minute 30 would have 10 minutes left and end within these 29. With a
    // full restart at minute 50 the logout is due at minute 80.
    m_timers.advance(29min);
    EXPECT_TRUE(isStillSignedIn());
    m_timers.advance(1min);
    EXPECT_TRUE(wasLoggedOut());
}

TEST_F(IdleLogoutTest, ReplacingASuppressorKeepsOneAndUnregisteringAnUnknownOwnerChangesNothing)
{
    const int owner = 0;
    // Equal in value to owner but at another address, and the address is what identifies an owner.
    const int stranger = 0;
    m_service->registerLogoutSuppressor(&owner, [] { return true; });
    // Takes the place of the first predicate. If both were kept, the one that returns true would
    // still hold the logout off at the end.
    m_service->registerLogoutSuppressor(&owner, [] { return false; });
    m_timers.advance(20min);
    m_service->unregisterLogoutSuppressor(&stranger); // no restart: still due at 20 + 30
    m_timers.advance(30min);
    EXPECT_TRUE(wasLoggedOut());
}

TEST(IdleTimeoutNormalize, KeepsWholeMinutesBetweenFiveAndNinety)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds input;
        std::chrono::minutes expected;
    };

    // Parts of a minute are cut off, not rounded, and the result is held within 5 to 90: 10 min 59
    // s gives 10, while 5 min less 1 ms would be cut to 4 and is lifted to 5.
    const std::vector<Case> cases = {
        {"below the minimum", 3min, 5min},
        {"above the maximum", 120min, 90min},
        {"fractions dropped", 10min + 59s, 10min},
        {"just under five", 5min - 1ms, 5min},
        {"negative", -10min, 5min},
        {"within range", 45min, 45min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionIdleTimeoutService::normalizeIdleTimeout(c.input), c.expected);
    }
}

TEST_F(IdleLogoutTest, ChangingTheIdleTimeRestartsTheCountdownUnlessNothingChanged)
{
    struct Case
    {
        const char* name;
        std::chrono::minutes newTimeout;
        bool restartFromNow;
        std::chrono::minutes stillInAfter; // counted from the change, made 20 min into the countdown
    };

    const std::vector<Case> cases = {
        {"same value goes on", 30min, false, 9min},
        {"same value restarted", 30min, true, 29min},
        {"shorter", 15min, false, 14min},
        {"longer", 60min, false, 59min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_station.signIn();
        router().offAllNamed(QStringLiteral("/application"));
        m_station.serverLogouts = 0;
        // Passing true forces a new 30-minute countdown even if the value is unchanged, so the
        // previous case has no influence.
        m_service->updateIdleTimeout(30min, true);
        m_timers.advance(20min);
        m_service->updateIdleTimeout(c.newTimeout, c.restartFromNow);
        EXPECT_EQ(m_service->idleTimeout(), c.newTimeout);
        // Stops one minute before the expected end. With the same value and no restart, 20 of 30
        // minutes are used and 9 more leave 1; with a restart or a new value the full time counts
        // from the change, so 15 minutes allow 14.
        m_timers.advance(c.stillInAfter);
        EXPECT_TRUE(isStillSignedIn());
        m_timers.advance(1min);
        EXPECT_TRUE(wasLoggedOut());
        for (QWidget* toast : m_station.host.findChildren<QWidget*>(QStringLiteral("toast"))) {
            delete toast;
        }
    }
}

TEST_F(IdleLogoutTest, StopCancelsAndActivityWhileStoppedStartsNothing)
{
    m_service->stop();
    EXPECT_EQ(m_timers.pending(), 0u);
    m_service->recordActivity();
    // Asks for a restart explicitly, which still must not start a countdown while the service is
    // stopped.
    m_service->updateIdleTimeout(10min, true);
    EXPECT_EQ(m_timers.pending(), 0u);
    // Longer than both the original 30 minutes and the new 10.
    m_timers.advance(2h);
    EXPECT_TRUE(isStillSignedIn());
}

TEST_F(IdleLogoutTest, AFailedLogoutIsReportedAndTheNextActivityStartsAgain)
{
    const test::CapturedErrors reported;

    int attempts = 0;
    m_service->setLogout([&]() -> QCoro::Task<> {
        ++attempts;
        throw Exception(QStringLiteral("logout failed"));
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being carried by the returned task.
        co_return;
    });

    m_timers.advance(30min);
    EXPECT_TRUE(test::waitUntil([&] { return !reported.isEmpty(); }, 2s));
    EXPECT_EQ(reported.texts(), QStringList{QStringLiteral("Exception: logout failed")});
    EXPECT_EQ(m_timers.pending(), 0u) << "no countdown until the next activity";

    // A failed logout does not count as stop: activity starts a new countdown here, which it would
    // not do on a stopped service.
    m_service->recordActivity();
    m_timers.advance(30min);
    EXPECT_TRUE(test::waitUntil([&] { return reported.size() == 2; }, 2s));
    EXPECT_EQ(attempts, 2) << "the handling flag was cleared after the failure";
}

// The Qt timer behind the app's idle and periodic timers: a periodic one starts itself again from
// its own callback, and dropping it there ends it.
TEST(QtIdleTimer, RestartsFromItsOwnCallbackAndEndsWhenDroppedThere)
{
    // Declared ahead of the callback, which captures it by reference to restart or destroy the
    // timer.
    std::unique_ptr<IdleTimer> timer;
    int fired = 0;
    timer = SessionIdleTimeoutService::qtTimerFactory()(1ms, [&] {
        ++fired;
        // The first two calls restart the timer and the third drops it, which gives the count of 3
        // checked below.
        if (fired < 3) {
            EXPECT_TRUE(timer->restart(1ms));
        } else {
            // Destroys the timer while its own callback is still running, so the timer must not
            // use its members after the callback returns.
            timer.reset();
        }
    });
    ASSERT_TRUE(test::waitUntil([&] { return timer == nullptr; }, 5s));
    EXPECT_EQ(fired, 3);
}

} // namespace
} // namespace qv
