/*
 * Drives the startup splash over a real shown window with short timers, checking when the page
 * underneath is revealed and when the splash hides. Control runs through the shared transition: a
 * prepare makes the splash hold, a finish or the fallback lets it go, and with neither the intro
 * alone decides. The transition is one process-wide instance, so the fixture resets it around
 * every test. The last test works without a splash and checks the observer that turns route events
 * into a finish.
 */
#include "pages/frame/splash/startup_splash.h"
#include "save_picture.h"
#include "test_support.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using std::chrono::milliseconds;

// A splash over a shown window with a fresh transition; intro 300 ms, exit 60 ms, fallback 400 ms.
class StartupSplashTest : public ::testing::Test
{
protected:
    StartupSplashTest()
    {
        transition.resetForTesting();
        transition.fallbackDuration = milliseconds(400);
        // The played flag outlives a splash. Left at true by an earlier test, it would make the
        // next splash show nothing.
        StartupSignalSplash::setPlayedForTesting(false);
        window.resize(800, 500);
        window.show();
        transition.setAttached(true);
    }

    ~StartupSplashTest() override
    {
        // The splash goes before the reset, so no living splash sees the transition change under
        // it.
        splash.reset();
        transition.resetForTesting();
    }

    void makeSplash()
    {
        splash = std::make_unique<StartupSignalSplash>(transition, milliseconds(300), milliseconds(60), &window);
        splash->setGeometry(window.rect());
        splash->show();
    }

    StartupSplashTransition& transition = StartupSplashTransition::instance();
    QWidget window;
    // Declared after the window, so it is destroyed first. The window is its Qt parent and would
    // otherwise delete it too.
    std::unique_ptr<StartupSignalSplash> splash;
};

TEST_F(StartupSplashTest, WithoutAPrepareThePageIsRevealedAtTheEndOfTheIntro)
{
    makeSplash();
    ASSERT_TRUE(test::waitUntil([&] { return splash->introValue() > 0.4; }));
    EXPECT_FALSE(transition.isRevealed());
    EXPECT_DOUBLE_EQ(splash->coverValue(), 0);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("startup_splash.png")));
    ASSERT_TRUE(test::waitUntil([&] { return transition.isRevealed(); }));
    EXPECT_GE(splash->introValue(), StartupSignalSplash::kRevealAt);
    ASSERT_TRUE(test::waitUntil([&] { return splash->isHidden(); }));

    // Once revealed, a prepare does nothing.
    transition.prepare(QStringLiteral("/sign_in"));
    EXPECT_TRUE(transition.targetRoute().isEmpty());
    EXPECT_FALSE(transition.visible.get());
}

TEST_F(StartupSplashTest, APrepareHoldsTheLastPictureUntilFinishThenFades)
{
    makeSplash();
    transition.prepare(QStringLiteral("/sign_in"));
    ASSERT_TRUE(transition.visible.get());
    // The wait runs past the reveal point to the end of the intro. The fallback (400 ms) has to
    // stay longer than the intro (300 ms), or it could end the hold before the checks below.
    ASSERT_TRUE(test::waitUntil([&] { return splash->introValue() >= 1.0; }));
    EXPECT_FALSE(transition.isRevealed()) << "held: no reveal at 82 %";
    EXPECT_DOUBLE_EQ(splash->coverValue(), 0);

    transition.finish();
    EXPECT_TRUE(transition.isRevealed());
    ASSERT_TRUE(test::waitUntil([&] { return splash->isHidden(); }));
    EXPECT_GE(splash->exitValue(), 1.0);
}

TEST_F(StartupSplashTest, TheFallbackEndsAWaitForARouteThatNeverDraws)
{
    makeSplash();
    transition.prepare(QStringLiteral("/application"));
    // Nothing here calls finish(), so only the fallback can set this.
    ASSERT_TRUE(test::waitUntil([&] { return transition.finished.get(); }));
    EXPECT_TRUE(transition.targetRoute().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return splash->isHidden(); }));
}

TEST_F(StartupSplashTest, AFinishBeforeTheFirstFrameRevealsRightAfterIt)
{
    transition.prepare(QStringLiteral("/sign_in"));
    transition.finish();
    makeSplash();
    EXPECT_FALSE(transition.isRevealed());
    ASSERT_TRUE(test::waitUntil([&] { return transition.isRevealed(); }));
    ASSERT_TRUE(test::waitUntil([&] { return splash->isHidden(); }));
    EXPECT_LT(splash->introValue(), StartupSignalSplash::kRevealAt) << "it fades out without waiting for the intro";
}

TEST_F(StartupSplashTest, ASecondSplashInTheProcessShowsNothingAndReveals)
{
    StartupSignalSplash::setPlayedForTesting(true);
    makeSplash();
    EXPECT_FALSE(splash->isPlaying());
    // An idle splash still covers the window, so mouse events have to pass through it to the page.
    EXPECT_TRUE(splash->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(test::waitUntil([&] { return transition.isRevealed(); }));
}

TEST_F(StartupSplashTest, TheObserverFinishesOnceTheTargetIsCurrentAndDrawnOrAtAPop)
{
    QString current = QStringLiteral("/welcome");
    // The callback reads the variable by reference, so assigning to it below is how the test
    // changes the current route.
    StartupSplashObserver observer(transition, nullptr, [&current] { return current; });
    transition.prepare(QStringLiteral("/sign_in"));

    observer.didPush(QStringLiteral("/bluetooth_preview")); // not the target: nothing
    current = QStringLiteral("/sign_in");
    observer.didPush(QStringLiteral("/sign_in"));
    EXPECT_FALSE(transition.finished.get()) << "only after the route's first frame";
    ASSERT_TRUE(test::waitUntil([&] { return transition.finished.get(); }));

    transition.resetForTesting();
    transition.setAttached(true);
    transition.prepare(QStringLiteral("/application"));
    // The current route is still "/sign_in" while the target is "/application": a pop finishes
    // without the target having been reached.
    observer.didPop();
    EXPECT_TRUE(transition.finished.get());

    transition.resetForTesting();
    transition.setAttached(true);
    transition.prepare(QStringLiteral("/application"));
    observer.dispose();
    // The same pop as above, now without effect because the observer was disposed of first.
    observer.didPop();
    EXPECT_FALSE(transition.finished.get());
}

} // namespace
} // namespace qv
