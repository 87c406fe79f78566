#include "engine/frame_animation_driver.h"

#include <QElapsedTimer>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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

} // namespace
