#include "engine/phase_clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::engine::PhaseClock;
using qv::engine::PhasedTimer;

// Numbers the thread's timer events, so that timeouts can tell which wake-up they came in.
class TimerEvents : public QObject
{
public:
    TimerEvents()
    {
        qApp->installEventFilter(this);
    }

    ~TimerEvents() override
    {
        qApp->removeEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            ++count;
        }
        return false;
    }

    int count = 0;
};

struct Timeout
{
    std::string name;
    int timerEvent;
};

// Runs the loop until the condition holds, without a test wait's sleeps between turns.
void runUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(1ms);
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(PhaseClock, TimersOfOnePeriodStartedApartTimeOutTogetherOnTheTicksInRankOrder)
{
    constexpr auto period = 40ms;
    TimerEvents events;
    std::vector<Timeout> log;
    PhasedTimer frame(PhasedTimer::kFrameRank);
    PhasedTimer data(PhasedTimer::kDataRank);
    PhasedTimer animation(PhasedTimer::kAnimationRank);
    const auto record = [&](PhasedTimer& timer, const char* name) {
        QObject::connect(&timer, &PhasedTimer::timeout, [&log, &events, name] { log.push_back({name, events.count}); });
    };
    record(frame, "frame");
    record(data, "data");
    record(animation, "animation");

    // Started at three phases of their own, as a frame, a socket and a chunk would be.
    frame.start(period);
    QTest::qSleep(13);
    data.start(period);
    QTest::qSleep(13);
    animation.start(period);
    runUntil([&] { return log.size() >= 12; });

    // The first wake-up may come before the last of them was started; from then on each wake-up
    // runs all three, data first and the frame last.
    std::vector<std::vector<std::string>> wakeUps;
    for (std::size_t at = 0; at < log.size(); ++at) {
        if (at == 0 || log[at].timerEvent != log[at - 1].timerEvent) {
            wakeUps.emplace_back();
        }
        wakeUps.back().push_back(log[at].name);
    }
    ASSERT_GE(wakeUps.size(), 3U);
    const std::vector<std::string> inOrder{"data", "animation", "frame"};
    for (std::size_t at = 1; at + 1 < wakeUps.size(); ++at) {
        EXPECT_EQ(wakeUps[at], inOrder) << "wake-up " << at;
    }
    EXPECT_TRUE(frame.isActive());
}

TEST(PhaseClock, TicksFallOnMultiplesOfThePeriodFromOneOrigin)
{
    using Clock = PhaseClock::Clock;
    const Clock::time_point time(123'456'789ns);
    EXPECT_EQ(PhaseClock::tickAfter(40ms, time), Clock::time_point(160ms));
    EXPECT_EQ(PhaseClock::tickAfter(40ms, Clock::time_point(160ms)), Clock::time_point(200ms));
    EXPECT_EQ(PhaseClock::tickAfter(50ms, time), Clock::time_point(150ms));
    EXPECT_EQ(PhaseClock::tickAfter(0ms, time), time);
}

TEST(PhaseClock, ATimeoutMayStopOrDeleteATimerOfTheSameTickAndAWaitEndsNoSooner)
{
    constexpr auto period = 30ms;
    int frames = 0;
    int data = 0;
    int single = 0;
    PhasedTimer frame(PhasedTimer::kFrameRank);
    auto doomed = std::make_unique<PhasedTimer>(PhasedTimer::kAnimationRank);
    PhasedTimer stopper(PhasedTimer::kDataRank);
    PhasedTimer once(PhasedTimer::kDataRank);
    once.setSingleShot(true);
    QObject::connect(&frame, &PhasedTimer::timeout, [&] { ++frames; });
    QObject::connect(doomed.get(), &PhasedTimer::timeout, [] { ADD_FAILURE() << "a deleted timer timed out"; });
    QObject::connect(&stopper, &PhasedTimer::timeout, [&] {
        ++data;
        frame.stop();
        doomed.reset();
    });
    QObject::connect(&once, &PhasedTimer::timeout, [&] { ++single; });
    // The stopper first: the others then wait for its tick or a later one.
    stopper.start(period);
    frame.start(period);
    doomed->start(period);
    const auto started = PhaseClock::Clock::now();
    PhaseClock::Clock::duration waited{};
    QObject::connect(&once, &PhasedTimer::timeout, [&] { waited = PhaseClock::Clock::now() - started; });
    once.start(period, 2 * period);
    runUntil([&] { return single > 0 && data >= 4; });

    EXPECT_EQ(frames, 0);
    EXPECT_EQ(single, 1);
    EXPECT_FALSE(once.isActive());
    EXPECT_FALSE(frame.isActive());
    EXPECT_GE(waited, 2 * period);
    EXPECT_GE(data, 4);
}

// A timeout that runs an event loop of its own (a dialog, a wait) keeps the thread's other timers
// going, those due in the same tick among them; the loop's owner times out again once it returns.
TEST(PhaseClock, TimersGoOnWhileATimeoutRunsAnEventLoopOfItsOwn)
{
    constexpr auto period = 20ms;
    PhasedTimer blocking(PhasedTimer::kDataRank);
    PhasedTimer sameTick(PhasedTimer::kFrameRank);
    PhasedTimer other(PhasedTimer::kDataRank);
    int blockingTimeouts = 0;
    int sameTickInside = 0;
    int otherInside = 0;
    bool inside = false;
    QObject::connect(&sameTick, &PhasedTimer::timeout, [&] { sameTickInside += inside ? 1 : 0; });
    QObject::connect(&other, &PhasedTimer::timeout, [&] { otherInside += inside ? 1 : 0; });
    QObject::connect(&blocking, &PhasedTimer::timeout, [&] {
        if (++blockingTimeouts > 1) {
            return;
        }
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (otherInside >= 3 && sameTickInside >= 1) {
                loop.quit();
            }
        });
        guard.start(5s);
        poll.start(1ms);
        inside = true;
        loop.exec();
        inside = false;
    });
    blocking.start(period);
    sameTick.start(period);
    other.start(period);
    runUntil([&] { return blockingTimeouts >= 2; });

    EXPECT_GE(otherInside, 3);
    EXPECT_GE(sameTickInside, 1);
}

} // namespace
