/*
 * Tests how the monitor tracks Caps Lock: it reads a probe while at least one holder keeps it and
 * the application is active, and keeps its last value otherwise. The fake probe counts reads and
 * can hold its answers back, which lets a test place an answer before or after a time-out or a
 * release. Tests that count reads exactly set the poll interval to an hour, so that no timer adds
 * one in between.
 */
#include "common/widgets/inputs/caps_lock_monitor.h"
#include "fake_caps_lock_probe.h"
#include "test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

class CapsLockMonitorTest : public ::testing::Test
{
protected:
    CapsLockMonitorTest()
        : probe(std::make_shared<qv::test::FakeCapsLockProbe>())
        , monitor(probe)
    {
        // Short times so that the waits for polling and for the time-out end quickly; tests that
        // need a quiet monitor raise them before tracking starts.
        monitor.pollInterval = 5ms;
        monitor.readTimeout = 20ms;
    }

    // The offscreen platform may report the application as inactive; the lifecycle is driven
    // explicitly where it matters.
    void acquireActive()
    {
        monitor.acquire();
        monitor.didChangeAppLifecycleState(Qt::ApplicationActive);
    }

    std::shared_ptr<qv::test::FakeCapsLockProbe> probe;
    qv::CapsLockMonitor monitor;
};

TEST_F(CapsLockMonitorTest, PollsWhileHeldAndKeepsTheLastValueAfterwards)
{
    std::vector<bool> heard;
    // Listens before tracking starts, so the first change from off to on is heard too.
    const auto subscription = monitor.value().listen([&](bool on) { heard.push_back(on); });

    probe->state = true;
    acquireActive();
    EXPECT_TRUE(monitor.isOn()) << "read at once when tracking starts";

    probe->state = false;
    ASSERT_TRUE(qv::test::waitUntil([&] { return !monitor.isOn(); }));
    const int readsBefore = probe->reads;
    // At least three more reads of the same false must pass before the list is checked; without
    // this wait the check could come before any repeated read.
    ASSERT_TRUE(qv::test::waitUntil([&] { return probe->reads > readsBefore + 2; }));
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "unchanged reads are not reported";

    // The probe now disagrees with the monitor, so any read after the release would show up as
    // isOn() turning true.
    probe->state = true;
    monitor.release();
    EXPECT_FALSE(monitor.isPolling());
    const int readsAtRelease = probe->reads;
    monitor.refresh();
    EXPECT_EQ(probe->reads, readsAtRelease);
    EXPECT_FALSE(monitor.isOn());
}

TEST_F(CapsLockMonitorTest, TracksUntilTheLastHolderReleases)
{
    acquireActive();
    monitor.acquire();
    // Two holders are in place, one from acquireActive() and one from acquire(), so this release
    // leaves one and polling goes on.
    monitor.release();
    EXPECT_TRUE(monitor.isPolling());
    probe->state = true;
    EXPECT_TRUE(qv::test::waitUntil([&] { return monitor.isOn(); }));

    monitor.release();
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_EQ(monitor.holders(), 0);
}

TEST_F(CapsLockMonitorTest, OneReadAtATimeAndATimedOutAnswerIsIgnored)
{
    monitor.pollInterval = 1h;
    // The fake keeps the read open, and the 20 ms time-out from the fixture still applies, so only
    // the time-out can end it.
    probe->holdAnswers = true;
    acquireActive();
    ASSERT_EQ(probe->reads, 1);
    monitor.refresh();
    monitor.refresh();
    EXPECT_EQ(probe->reads, 1) << "a read is running";

    ASSERT_TRUE(qv::test::waitUntil([&] { return !monitor.isReadInFlight(); }))
        << "the read time-out frees the monitor";
    probe->answerOldestRead(true);
    // Waits until the probe's coroutine has really resumed; checking earlier would pass even if
    // the late answer were taken.
    ASSERT_TRUE(qv::test::waitUntil([&] { return probe->answered == 1; }));
    EXPECT_FALSE(monitor.isOn()) << "the late answer does not count";

    probe->holdAnswers = false;
    probe->state = true;
    monitor.refresh();
    // The second read starts at all only because the time-out cleared the first one.
    EXPECT_EQ(probe->reads, 2);
    EXPECT_TRUE(monitor.isOn());
    monitor.release();
}

TEST_F(CapsLockMonitorTest, AnAnswerFromAnEarlierTrackingPeriodIsIgnored)
{
    monitor.pollInterval = 1h;
    // With a time-out of an hour the first read is still open when tracking starts again, so two
    // reads are held at once.
    monitor.readTimeout = 1h;
    probe->holdAnswers = true;
    acquireActive();
    monitor.release();
    acquireActive();
    ASSERT_EQ(probe->reads, 2) << "the new period reads at once, not waiting for the old read";

    // The oldest held read belongs to the period that release() ended, so its true must change
    // nothing.
    probe->answerOldestRead(true);
    ASSERT_TRUE(qv::test::waitUntil([&] { return probe->answered == 1; }));
    EXPECT_FALSE(monitor.isOn());
    EXPECT_TRUE(monitor.isReadInFlight()) << "the old answer does not end the current read";

    // The first read has left the queue, so this now answers the read of the current period.
    probe->answerOldestRead(true);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !monitor.isReadInFlight(); }));
    EXPECT_TRUE(monitor.isOn());
    monitor.release();
}

TEST_F(CapsLockMonitorTest, StopsInTheBackgroundAndReadsAtOnceOnReturn)
{
    monitor.pollInterval = 1h;
    acquireActive();
    const int readsWhileActive = probe->reads;

    monitor.didChangeAppLifecycleState(Qt::ApplicationInactive);
    EXPECT_FALSE(monitor.isPolling());
    // Changed while in the background, so a read there would be seen both in the count and in the
    // value.
    probe->state = true;
    monitor.refresh();
    EXPECT_EQ(probe->reads, readsWhileActive);
    EXPECT_FALSE(monitor.isOn());

    monitor.didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_TRUE(monitor.isPolling());
    // Exactly one read, made on the return itself, as the next poll is an hour away.
    EXPECT_EQ(probe->reads, readsWhileActive + 1);
    EXPECT_TRUE(monitor.isOn());
    monitor.release();
}

TEST_F(CapsLockMonitorTest, ReadsAtKeyEventsAndLeavesThemToTheirReceiver)
{
    monitor.pollInterval = 1h;
    QLineEdit field;
    acquireActive();
    const int readsBefore = probe->reads;

    probe->state = true;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // sendEvent delivers before it returns, so the read and the typed letter can be checked
    // without waiting.
    QApplication::sendEvent(&field, &press);
    EXPECT_GT(probe->reads, readsBefore);
    EXPECT_TRUE(monitor.isOn());
    // The letter arrives, so the monitor looks at the event without consuming it.
    EXPECT_EQ(field.text(), "a");

    monitor.release();
    const int readsAfterRelease = probe->reads;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    QApplication::sendEvent(&field, &again);
    EXPECT_EQ(probe->reads, readsAfterRelease);
}

} // namespace
