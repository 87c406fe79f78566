/*
 * Tests the press rules without any widget: each press goes straight to a guard, which answers
 * whether it acted. Time comes from the fixture's fake clock and the end of a long action from its
 * gates, so a test can let the window run out while the action still runs, or the reverse. Errors
 * thrown by actions are read from the fixture's captured list, which has to be cleared before a
 * second failure can be told from the first.
 */
#include "common/widgets/buttons/tap_guard.h"
#include "press_fixture.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

class TapGuardTest : public qv::test::PressFixture
{
};

TEST_F(TapGuardTest, RefusesPressesInsideTheWindowOfEachRule)
{
    struct Case
    {
        const char* name;
        qv::TapGuardRule rule;
        std::chrono::milliseconds window;
        // Time since the previous press, and whether the press must act.
        std::vector<std::pair<std::chrono::milliseconds, bool>> presses;
    };

    // The gaps add up from press to press. In the last row the presses fall at 0, 150 and 200 ms,
    // so the third is exactly one window after the first and acts, although only 50 ms have passed
    // since the refused one.
    const std::vector<Case> cases = {
        {"lock: one short of the lock", qv::TapGuardRule::LockAndBusy, 600ms, {{0ms, true}, {599ms, false}}},
        {"lock: exactly the lock", qv::TapGuardRule::LockAndBusy, 600ms, {{0ms, true}, {600ms, true}}},
        // A refused press does not restart the lock: 300 ms refused, 700 ms after the first acts.
        {"lock: refused press keeps the first lock",
         qv::TapGuardRule::LockAndBusy,
         600ms,
         {{0ms, true}, {300ms, false}, {400ms, true}}},
        {"lock: short lock of the manual reader",
         qv::TapGuardRule::LockAndBusy,
         200ms,
         {{0ms, true}, {199ms, false}, {1ms, true}}},
        {"interval: one short", qv::TapGuardRule::IntervalAndBusy, 600ms, {{0ms, true}, {599ms, false}}},
        {"interval: exactly the interval", qv::TapGuardRule::IntervalAndBusy, 600ms, {{0ms, true}, {600ms, true}}},
        {"throttle: three taps within 150 ms",
         qv::TapGuardRule::Throttle,
         200ms,
         {{0ms, true}, {50ms, false}, {100ms, false}}},
        {"throttle: next window", qv::TapGuardRule::Throttle, 200ms, {{0ms, true}, {150ms, false}, {50ms, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guard for each row, since the clock runs on between rows and an old guard would
        // bring the lock of the row before.
        qv::TapGuard guard(c.rule, c.window);
        int actionCalls = 0;
        const qv::TapAction action([&] { ++actionCalls; });
        int expectedCalls = 0;
        for (const auto& [gap, accepted] : c.presses) {
            advance(gap);
            EXPECT_EQ(guard.press(action), accepted);
            expectedCalls += accepted ? 1 : 0;
            EXPECT_FALSE(guard.isBusy()) << "a plain callback completes at once";
        }
        EXPECT_EQ(actionCalls, expectedCalls);
    }
}

TEST_F(TapGuardTest, LongActionKeepsBusyRulesLockedUntilItCompletes)
{
    for (const auto rule : {qv::TapGuardRule::LockAndBusy, qv::TapGuardRule::IntervalAndBusy}) {
        SCOPED_TRACE(static_cast<int>(rule));
        // The fixture's counter and gates outlive a round of this loop. Without the reset the
        // second rule would count on from 2.
        calls = 0;
        gates.clear();
        qv::TapGuard guard(rule, 600ms);
        QSignalSpy busy(&guard, &qv::TapGuard::busyChanged);
        const qv::TapAction action(heldAction());

        ASSERT_TRUE(guard.press(action));
        EXPECT_TRUE(guard.isBusy());
        // Far beyond the 600 ms window, so only the running action can be the reason for the
        // refusal that follows.
        advance(2s);
        EXPECT_FALSE(guard.press(action)) << "the first action still runs after 2 s";

        releaseAll();
        ASSERT_TRUE(qv::test::waitUntil([&] { return !guard.isBusy(); }));
        EXPECT_TRUE(guard.press(action)) << "the lock ran out long ago: the next press acts at once";
        EXPECT_EQ(calls, 2);
        releaseAll();
        ASSERT_TRUE(qv::test::waitUntil([&] { return !guard.isBusy(); }));
        EXPECT_EQ(busy.count(), 4); // on, off, on, off
    }
}

TEST_F(TapGuardTest, ThrottleDoesNotWaitForTheAction)
{
    qv::TapGuard guard(qv::TapGuardRule::Throttle, 200ms);
    const qv::TapAction action(heldAction());
    ASSERT_TRUE(guard.press(action));
    // The action is still waiting at its gate here, yet this rule does not report it as busy. One
    // window later a second action starts beside the first, which is why two calls are counted
    // before any gate opens.
    EXPECT_FALSE(guard.isBusy());
    advance(200ms);
    EXPECT_TRUE(guard.press(action));
    EXPECT_EQ(calls, 2);
    releaseAll();
}

TEST_F(TapGuardTest, FailureResetsBusyAndReachesTheGlobalErrorRecord)
{
    for (const bool suspends : {false, true}) {
        SCOPED_TRACE(suspends ? "fails after a suspension" : "plain callback fails at once");
        errors.clear();
        // Only the suspending action waits for this gate. For the plain callback, opening it later
        // has no effect.
        auto gate = std::make_shared<qv::Gate>();
        const qv::TapAction action = suspends ? qv::TapAction([gate]() -> QCoro::Task<> {
            co_await gate->wait();
            throw qv::Exception(QStringLiteral("设备离线"));
        })
                                              : qv::TapAction([] { throw qv::Exception(QStringLiteral("设备离线")); });
        qv::TapGuard guard(qv::TapGuardRule::LockAndBusy, 600ms);
        ASSERT_TRUE(guard.press(action));
        // The plain callback has already thrown inside press(), which still returned true: the
        // press counts as accepted and the exception does not reach the caller.
        EXPECT_EQ(guard.isBusy(), suspends);
        gate->open();
        ASSERT_TRUE(qv::test::waitUntil([&] { return !errors.isEmpty(); }));
        EXPECT_FALSE(guard.isBusy());
        EXPECT_EQ(errors.texts(), QStringList{QStringLiteral("Exception: 设备离线")});
        EXPECT_FALSE(guard.press(action)) << "the lock still holds after a failure";
        advance(600ms);
        // Emptied again so that the last wait can only end on the failure of the second press. The
        // gate is already open by then, so nothing has to release that press.
        errors.clear();
        EXPECT_TRUE(guard.press(action));
        ASSERT_TRUE(qv::test::waitUntil([&] { return !errors.isEmpty(); }));
    }
}

TEST_F(TapGuardTest, GuardGoneWhileActionRunsIsNotTouchedAgain)
{
    auto guard = std::make_unique<qv::TapGuard>(qv::TapGuardRule::LockAndBusy, 600ms);
    int busySignals = 0;
    QObject::connect(guard.get(), &qv::TapGuard::busyChanged, [&] { ++busySignals; });
    ASSERT_TRUE(guard->press(qv::TapAction(heldAction())));
    // Destroys the guard while its action is suspended. The gate opened next lets the action
    // finish with no guard left to report to.
    guard.reset();
    releaseAll();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The one signal is the change to busy at the press. The change back never comes, because the
    // guard was gone before the action ended.
    EXPECT_EQ(busySignals, 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(TapGuardTest, NoActionRefusesWithoutStartingTheLock)
{
    qv::TapGuard guard(qv::TapGuardRule::LockAndBusy, 600ms);
    // Two ways to have no action: an empty TapAction, and one made from an empty std::function.
    // The clock stands still, so the accepted press below shows that neither refusal started the
    // 600 ms lock.
    EXPECT_FALSE(guard.press(qv::TapAction()));
    EXPECT_FALSE(guard.press(qv::TapAction(std::function<void()>())));
    int actionCalls = 0;
    EXPECT_TRUE(guard.press(qv::TapAction([&] { ++actionCalls; })));
    EXPECT_EQ(actionCalls, 1);
}

} // namespace
