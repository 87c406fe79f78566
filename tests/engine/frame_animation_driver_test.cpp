#include "engine/frame_animation_driver.h"
#include "engine/frame_pacer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct AnimationRun
{
    int steps = 0;
    std::chrono::milliseconds took{0};
    QVariant last;
};

AnimationRun runAnimation(std::chrono::milliseconds duration)
{
    QVariantAnimation animation;
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    animation.setDuration(static_cast<int>(duration.count()));
    AnimationRun run;
    QObject::connect(&animation, &QVariantAnimation::valueChanged, [&run](const QVariant& value) {
        ++run.steps;
        run.last = value;
    });
    QElapsedTimer clock;
    clock.start();
    animation.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return animation.state() == QAbstractAnimation::Stopped; }, 5000));
    run.took = std::chrono::milliseconds(clock.elapsed());
    return run;
}

TEST(FrameAnimationDriver, StepsOncePerIntervalAndKeepsTheDuration)
{
    constexpr auto duration = 400ms;
    constexpr auto interval = 100ms;
    {
        qv::engine::FrameAnimationDriver driver(interval);
        const AnimationRun run = runAnimation(duration);
        // The start value, about one step per interval, and the end value on time.
        EXPECT_LE(run.steps, 2 + duration / interval);
        EXPECT_GE(run.took, duration);
        EXPECT_LT(run.took, duration + 2 * interval);
        EXPECT_EQ(run.last.toDouble(), 1.0);
    }
    // Gone, it leaves the thread's animations to Qt's own clock again.
    const AnimationRun run = runAnimation(duration);
    EXPECT_GT(run.steps, 2 + duration / interval);
    EXPECT_EQ(run.last.toDouble(), 1.0);
}

// Counts every timer event of the thread and, for each animation step, the timer events until the
// next frame reaches the window past the pacer.
class StepLog : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            ++timerEvents;
        } else if (event->type() == QEvent::UpdateRequest && watched == window && stepPending) {
            timerEventsUntilFrame.push_back(timerEvents - timerEventsAtStep);
            stepPending = false;
        }
        return false;
    }

    void stepped()
    {
        timerEventsAtStep = timerEvents;
        stepPending = true;
    }

    QObject* window = nullptr;
    int timerEvents = 0;
    int timerEventsAtStep = 0;
    bool stepPending = false;
    std::vector<int> timerEventsUntilFrame;
};

TEST(FrameAnimationDriver, StepsWithTheFramesOfABusyWindow)
{
    constexpr auto interval = 40ms;
    StepLog log;
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    log.window = window.get();
    // Before the pacer, so it sees only the frames the pacer lets through.
    window->installEventFilter(&log);
    new qv::engine::FramePacer(window.get(), interval);
    qv::engine::FrameAnimationDriver driver(interval);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    qApp->installEventFilter(&log);

    QVariantAnimation pulse;
    pulse.setStartValue(0.0);
    pulse.setEndValue(1.0);
    pulse.setDuration(10000);
    QObject::connect(&pulse, &QVariantAnimation::valueChanged, [&log] { log.stepped(); });
    pulse.start();
    // Data arriving much faster than the frames: every frame is held.
    QTimer data;
    QObject::connect(&data, &QTimer::timeout, window.get(), qOverload<>(&QWidget::update));
    data.start(3ms);
    // A loop of its own: a test's wait sleeps between its turns and would hold the timers back.
    QEventLoop loop;
    QObject::connect(&data, &QTimer::timeout, &loop, [&log, &loop] {
        if (log.timerEventsUntilFrame.size() >= 12) {
            loop.quit();
        }
    });
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&log);
    ASSERT_GE(log.timerEventsUntilFrame.size(), 12U);

    // Once in phase, each step rides on a frame: between the step and the frame no other timer of
    // the thread ran, as both come from one wake-up.
    const std::vector<int> settled(log.timerEventsUntilFrame.begin() + 2, log.timerEventsUntilFrame.end());
    EXPECT_EQ(settled, std::vector<int>(settled.size(), 0));
}
} // namespace
