/*
 * Runs the welcome page's startup sequence against a fake back-end: ping the server, count down
 * and retry while it is down, check a stored token, then leave for the sign-in page or the
 * application. The tests follow it from outside, through the controller's state, the page's
 * labels, the router, the requests received and the caught log lines. The settings are
 * process-wide defaults, so a test changes them before startRoot(). The wave panel tests at the
 * end need neither root view nor back-end; they check the trace geometry and compare the panel's
 * own strokes with QPainter's.
 */
#include "common/routers/app_routes.h"
#include "common/widgets/buttons/app_button.h"
#include "entry_station.h"
#include "pages/frame/welcome/welcome_controller.h"
#include "pages/frame/welcome/welcome_page.h"
#include "pages/frame/welcome/welcome_wave_panel.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace qv {
namespace {

using test::FakeReply;
using test::FakeRequest;

// A full retry countdown of twelve ticks takes about 480 ms at this rate.
constexpr std::chrono::milliseconds kTick{40};

// The welcome page as the root view starts it, against the fake back-end, with a 40 ms tick
// standing in for the second, the process clock faked and the "[WELCOME] " lines caught.
class WelcomePageTest : public test::EntryStation
{
protected:
    WelcomePageTest()
    {
        m_backend.setServerTime(0); // the envelope's time window follows the fake clock
        m_saved = WelcomeController::defaults();
        // The log writer captures the shared pointer and not the fixture, so a late line never
        // touches a destroyed test object.
        WelcomeController::defaults() = {.tickInterval = kTick,
                                         .navigationDelay = std::chrono::milliseconds(200),
                                         .startupLog = [log = m_log](const QString& line) { *log << line; }};
    }

    ~WelcomePageTest() override
    {
        // The root view is destroyed while the router and the test's settings are still in place.
        // The saved settings come back last, so the next test starts from the real defaults.
        root.reset();
        router().reset();
        WelcomeController::defaults() = m_saved;
    }

    // The root view as the station starts it: straight onto "/welcome".
    void startRoot(QSize size = QSize(1280, 800))
    {
        root = std::make_unique<MyApp>();
        root->resize(size);
        root->show();
    }

    // Usable only while the welcome page is open: once its route is removed the controller leaves
    // the registry, as the closing test checks.
    WelcomeController& controller() const
    {
        return registry().find<WelcomeController>();
    }

    QString status() const
    {
        return find<QLabel>(QStringLiteral("welcomeStatusText"))->text();
    }

    QString secondary() const
    {
        return find<QLabel>(QStringLiteral("welcomeSecondaryText"))->text();
    }

    // Counts the pings that reached the back-end since the test began, so the expected numbers add
    // up over a test. A connection that fails before the request is sent is not counted.
    int pings() const
    {
        return static_cast<int>(requestsTo(QStringLiteral("/ping")).size());
    }

    // Offline is still an HTTP 200, but with code 1 and no data, so it is the body that says "not
    // ready" and the ping is counted all the same. Calling this again replaces the earlier answer,
    // which is how a test brings the server back.
    void serverAnswers(bool online)
    {
        m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/ping"), [online](const FakeRequest&) {
            return online ? FakeReply::json(200, {{"code", 0}, {"message", "ok"}, {"data", "pong"}})
                          : FakeReply::json(200, {{"code", 1}, {"message", "维护中"}});
        });
    }

    // The prefix form is for lines that end in a varying value, such as elapsedMs=; otherwise the
    // whole line has to match.
    bool logged(const QString& line, bool asPrefix = false) const
    {
        const QString wanted = QStringLiteral("[WELCOME] ") + line;
        if (!asPrefix) {
            return m_log->contains(wanted);
        }
        return std::any_of(
            m_log->cbegin(), m_log->cend(), [&wanted](const QString& logged) { return logged.startsWith(wanted); });
    }

    FakeClock m_clock;
    // Declared after m_clock, so it is destroyed before the clock it refers to.
    test::ScopedClock m_clockScope{m_clock};
    // Shared with the writer: a navigation check the controller left pending may log after the test.
    std::shared_ptr<QStringList> m_log = std::make_shared<QStringList>();
    QList<int> m_countdown;
    WelcomeController::Settings m_saved;
};

TEST_F(WelcomePageTest, WithoutAStoredTokenItGoesToSignInAndLeavesEmergencyMode)
{
    Global::enterEmergencyMode();
    Global::exitEmergencyMode(); // the ping must get through; the redirect clears the flag anew
    // No answer is set for "/ping": the fake back-end's own reply already counts as online, so one
    // ping is enough to move on.
    startRoot();
    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::signIn; }));
    EXPECT_EQ(pings(), 1);
    EXPECT_FALSE(Global::isEmergencyMode());
    EXPECT_TRUE(logged(QStringLiteral("local token loaded present=false")));
    EXPECT_TRUE(logged(QStringLiteral("sign-in redirect prepared authStatus=needLogin")));
    // This line is written some time after the route has changed, so it is waited for and not
    // expected at once.
    ASSERT_TRUE(test::waitUntil(
        [&] { return logged(QStringLiteral("navigation check target=/sign_in currentRoute=/sign_in")); }));
    EXPECT_TRUE(router().currentArguments().isEmpty()) << "the sign-in page does not recheck the server";
}

TEST_F(WelcomePageTest, WhileTheServerIsDownItCountsDownAndChecksEveryTwelveTicks)
{
    serverAnswers(false);
    startRoot();
    // Only changes are recorded, not the starting value 12, so the first entry is 11.
    const Subscription counting =
        controller().state.retryCountdown.listen([this](const int& value) { m_countdown << value; });
    // Both conditions are needed: the ping is counted when it reaches the server, while the flag
    // clears only after the controller has handled the reply.
    ASSERT_TRUE(test::waitUntil([&] { return pings() == 1 && !controller().state.isCheckingServer.get(); }));
    EXPECT_EQ(status(), QStringLiteral("正在等待恢复..."));
    ASSERT_TRUE(test::waitUntil([&] { return !m_countdown.isEmpty(); }));
    EXPECT_EQ(m_countdown.constFirst(), 11) << "one tick in";
    EXPECT_TRUE(secondary().endsWith(QStringLiteral(" s 后自动重试")));
    EXPECT_TRUE(find<AppButton>(QStringLiteral("welcome-manual-server-check-button"))->isVisible());
    ASSERT_TRUE(test::savePicture(*root, QStringLiteral("welcome_waiting.png")));

    ASSERT_TRUE(test::waitUntil([&] { return pings() == 2; }));
    // Ticks 1 to 11 give 11 down to 1, and the twelfth gives 12 again together with the second
    // ping. The list is cut to twelve entries because ticks may go on arriving before it is read.
    EXPECT_EQ(m_countdown.mid(0, 12), QList<int>({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 12}))
        << "a check starts as the countdown restarts, twelve ticks after the first";

    // The server comes back: the next check finds no token and leaves for the sign-in page.
    serverAnswers(true);
    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::signIn; }));
}

TEST_F(WelcomePageTest, AnUntrustedServerCertificateIsNamedInTheRetryText)
{
    // The station without the back-end's certificate authority.
    auto stranger = std::make_unique<HttpUtil>(
        QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> { co_return QString(64, 'c'); });
    // The raw pointer is taken before the move, which leaves the unique_ptr null. It keeps the
    // fixture pointing at the client now in use.
    m_http = stranger.get();
    HttpUtil::setInstanceForTesting(std::move(stranger));
    // This answer matters only for the manual check further down, because the first ping fails on
    // the certificate and never gets here.
    serverAnswers(false);
    // With a tick of one minute the countdown stays at 12 during the test, so the retry text can
    // be compared exactly.
    WelcomeController::defaults().tickInterval = std::chrono::minutes(1);
    startRoot();
    ASSERT_TRUE(test::waitUntil(
        [&] { return logged(QStringLiteral("server ping end availability=offline elapsedMs="), true); }));
    ASSERT_TRUE(test::waitUntil([&] { return !controller().state.isCheckingServer.get(); }));
    EXPECT_EQ(status(), QStringLiteral("正在等待恢复..."));
    EXPECT_EQ(secondary(), QStringLiteral("服务器证书不受信任，12 s 后自动重试"));
    EXPECT_TRUE(logged(QStringLiteral("server offline reason=connectionError "), true));
    // The start and the certificate text have to be in the same line. logged() can't check that,
    // as it matches a whole line or its beginning only.
    EXPECT_TRUE(std::any_of(m_log->cbegin(), m_log->cend(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[WELCOME] server offline reason="))
               && line.contains(QStringLiteral("untrusted server certificate: "));
    }));
    EXPECT_EQ(pings(), 0) << "nothing reached the server";

    // Trusted again, a server that still answers "not ready" names no certificate.
    auto trusting = std::make_unique<HttpUtil>(
        QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> { co_return QString(64, 'c'); });
    // The authority is added before the client is installed, so its first request can already
    // verify the back-end.
    trusting->addCaCertificates(m_backend.caCertificatePem());
    m_http = trusting.get();
    HttpUtil::setInstanceForTesting(std::move(trusting));
    // Awaiting the check means its reply has been handled on return, so the label can be read
    // without polling.
    test::await(controller().onManualCheck());
    EXPECT_EQ(pings(), 1);
    EXPECT_EQ(secondary(), QStringLiteral("12 s 后自动重试"));
}

TEST_F(WelcomePageTest, AManualCheckDisablesItsButtonWhileItRuns)
{
    serverAnswers(false);
    // The long tick keeps the automatic retry from adding a ping, so the second one can only come
    // from the button.
    WelcomeController::defaults().tickInterval = std::chrono::minutes(1);
    startRoot();
    ASSERT_TRUE(test::waitUntil([&] { return pings() == 1 && !controller().state.isCheckingServer.get(); }));
    // The 300 ms delay keeps the check running long enough to look at the busy state.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/ping"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"data", "busy"}}).delayedBy(std::chrono::milliseconds(300));
    });
    auto* button = find<AppButton>(QStringLiteral("welcome-manual-server-check-button"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Read straight after the click, without running the event loop: the page has to show the busy
    // state within the click itself, before any reply.
    EXPECT_EQ(status(), QStringLiteral("正在测试连接..."));
    EXPECT_EQ(secondary(), QStringLiteral("重试中"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("测试中..."));
    ASSERT_TRUE(test::waitUntil([&] { return pings() == 2 && button->isEnabled(); }));
    EXPECT_EQ(button->text(), QStringLiteral("手动测试服务器"));
}

TEST_F(WelcomePageTest, ATokenCheckThatFailsOnTheNetworkWaitsAndRetries)
{
    // A stored token takes the sequence past the ping to the token check.
    test::await(store->setToken(m_backend.issueToken(QStringLiteral("nurse"))));
    // The ping succeeds but the token check gets a bare JSON array where an envelope object is
    // expected. That counts as a network failure, so the page stays and retries and does not send
    // the user to sign in.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/auth/validate-token"), [](const FakeRequest&) {
        return FakeReply::json(200, json::Json::array());
    });
    WelcomeController::defaults().tickInterval = std::chrono::minutes(1);
    startRoot();
    ASSERT_TRUE(test::waitUntil([&] { return logged(QStringLiteral("token validation end status=networkFailed")); }));
    EXPECT_EQ(status(), QStringLiteral("网络不稳定，正在重试"));
    EXPECT_EQ(secondary(), QStringLiteral("系统将继续自动重试"));
    EXPECT_TRUE(find<AppButton>(QStringLiteral("welcome-manual-server-check-button"))->isVisible());
    // The countdown is at its full value again, and the one-minute tick keeps it there while it is
    // read.
    EXPECT_EQ(controller().state.retryCountdown.get(), 12);
    EXPECT_EQ(router().currentRoute(), AppRoutes::welcome);
    ASSERT_TRUE(test::savePicture(*root, QStringLiteral("welcome_failed.png")));
}

TEST_F(WelcomePageTest, AValidTokenStartsTheSessionAndOpensTheApplication)
{
    test::await(store->setToken(m_backend.issueToken(QStringLiteral("nurse"))));
    startRoot();
    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::application; }));
    EXPECT_TRUE(store->isLogin.get());
    // Comparing the whole list checks the order as well: the runtime initialization comes before
    // the pending audit is flushed, and nothing else is called.
    EXPECT_EQ(entryCalls,
              QStringList({QStringLiteral("startRuntimeInitialization restart=false trace=none"),
                           QStringLiteral("flushPendingEmergencyAudit")}));
    EXPECT_TRUE(logged(QStringLiteral("application navigation scheduled after 200ms")));
    ASSERT_TRUE(test::waitUntil(
        [&] { return logged(QStringLiteral("navigation check target=/application currentRoute=/application")); }));
}

TEST_F(WelcomePageTest, TheEmergencyLoginDuringACheckDropsItsResult)
{
    // The ping is held for 300 ms so that the emergency login happens while its request is still
    // under way.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/ping"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"message", "ok"}, {"data", "pong"}})
            .delayedBy(std::chrono::milliseconds(300));
    });
    startRoot();
    ASSERT_TRUE(test::waitUntil([&] { return controller().state.isCheckingServer.get(); }));
    QTest::mouseClick(find<AppButton>(QStringLiteral("welcome-emergency-login-button")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::bluetoothPreview; }));
    // The preview is told to return to the welcome page, since that is where the user left from.
    EXPECT_EQ(router().currentArguments().value(AppRoutes::returnRouteArgument).toString(), AppRoutes::welcome);
    EXPECT_TRUE(Global::isEmergencyMode());
    // A later check's round trip ends after the held reply has been handled.
    EXPECT_EQ(test::await(UserAPI::checkServer()), ServerAvailability::offline) << "emergency mode refuses requests";
    // Emergency mode has to end first, because a refused request makes no round trip. The next
    // check gets the same 300 ms delay and was sent later, so the held reply arrives before it.
    Global::exitEmergencyMode();
    EXPECT_EQ(test::await(UserAPI::checkServer()), ServerAvailability::online);
    EXPECT_EQ(router().currentRoute(), AppRoutes::bluetoothPreview);
    // This line would appear if the held ping's result had been used, because loading the token is
    // the step after a successful ping.
    EXPECT_FALSE(logged(QStringLiteral("local token loaded present=false")));
}

TEST_F(WelcomePageTest, ClosingDuringTheNavigationDelayFinishesTheSplashAndGoesNowhere)
{
    // One minute keeps the navigation pending, so the route change below comes while it is still
    // waiting.
    WelcomeController::defaults().navigationDelay = std::chrono::minutes(1);
    StartupSplashTransition& splash = StartupSplashTransition::instance();
    StartupSignalSplash::setPlayedForTesting(false); // this root plays the splash
    startRoot();
    ASSERT_TRUE(splash.isAttached());
    ASSERT_TRUE(test::waitUntil([&] { return logged(QStringLiteral("sign-in navigation scheduled after 200ms")); }));
    EXPECT_EQ(splash.targetRoute(), AppRoutes::signIn) << "decided before the reveal: the splash holds";
    EXPECT_TRUE(splash.visible.get());

    // Replacing all routes removes the welcome page and closes its controller. The checks that
    // follow don't wait, so the splash has to be finished during this call; otherwise it would go
    // on holding for a target that never comes.
    router().offAllNamed(AppRoutes::bluetoothPreview);
    EXPECT_TRUE(splash.finished.get());
    EXPECT_FALSE(splash.visible.get());
    // Exactly one match: the controller closes once, after its startup was done.
    EXPECT_EQ(m_log->filter(QStringLiteral("[WELCOME] controller closing startupDone=true")).size(), 1)
        << m_log->join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(registry().isRegistered<WelcomeController>());
}

TEST_F(WelcomePageTest, ARefusedNavigationFinishesTheSplashAndOffersTheRetry)
{
    startRoot();
    // The navigator belongs to the controller, so it can be replaced only once the root exists.
    // That is early enough, because the navigation comes after a ping and the 200 ms delay.
    controller().navigator = [](const QString&, bool) { return false; };
    ASSERT_TRUE(test::waitUntil([&] { return !controller().state.errorMessage.get().isEmpty(); }));
    EXPECT_EQ(status(), QStringLiteral("页面跳转失败，请点击重试"));
    EXPECT_EQ(secondary(), QStringLiteral("系统将继续自动重试"));
    // A refused navigation must release the splash, or it would cover the retry button offered
    // below.
    EXPECT_TRUE(StartupSplashTransition::instance().finished.get());
    EXPECT_TRUE(
        logged(QStringLiteral("navigation dispatched target=/sign_in from=/welcome clearStack=false accepted=false")));
    EXPECT_TRUE(
        logged(QStringLiteral("navigation recovery enabled target=/sign_in reason=navigation was not accepted")));
    EXPECT_TRUE(find<AppButton>(QStringLiteral("welcome-manual-server-check-button"))->isVisible());

    // The retry runs the whole sequence again.
    controller().navigator = [](const QString& target, bool) {
        router().offNamed(target);
        return true;
    };
    QTest::mouseClick(find<AppButton>(QStringLiteral("welcome-manual-server-check-button")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::signIn; }));
}

TEST(WelcomeWavePanel, TheBeatTemplateAndTracesFollowTheirShape)
{
    // The first two samples are the high spike and the dip after it; the third is back near the
    // resting level of 0.02.
    EXPECT_DOUBLE_EQ(WelcomeWavePanel::beatValue(0.37), 0.98);
    EXPECT_DOUBLE_EQ(WelcomeWavePanel::beatValue(0.43), -0.28);
    EXPECT_NEAR(WelcomeWavePanel::beatValue(0.5), 0.02, 1e-12);
    EXPECT_NEAR(WelcomeWavePanel::beatValue(0.11), 0.05, 1e-9) << "halfway up the P wave";
    const auto points = WelcomeWavePanel::tracePoints(760, 160, 0.3, 0, 0, 0);
    // 760 / 2 gives 380 steps and so 381 points.
    ASSERT_EQ(points.size(), 381U) << "a point every 2 pixels, both ends included";
    // With an offset of 0 the edge sits on the resting line, 0.54 * 160 = 86.4, whatever the
    // amplitude of 0.3 does further in.
    EXPECT_DOUBLE_EQ(points.front().y(), 0.54 * 160) << "the envelope is zero at the edges";
    EXPECT_DOUBLE_EQ(points.back().y(), 0.54 * 160);
}

// The traces as the general painter strokes them: round caps and joins, antialiased.
QImage paintedTraces(QSize size, double t)
{
    struct Trace
    {
        QColor color;
        double sharpOpacity;
        double width;
        double amplitude;
        double offset;
        double phase;
    };

    // Each row gives colour, opacity, width, amplitude, offset and phase. The values and the order
    // have to agree with what WelcomeWavePanel::paintTraces draws, because later traces cover
    // earlier ones and a difference would show up in the comparison below.
    const Trace traces[] = {{QColor(0x1A, 0x2D, 0x8F), 0.43, 1.1, 0.42, -4, 0},
                            {QColor(0x23, 0x4A, 0xFF), 0.87, 2.0, 0.34, 4, 0.06},
                            {QColor(0x9F, 0xD1, 0xFF), 1.0, 2.6, 0.30, 0, 0.11}};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before anything is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Trace& trace : traces) {
        QColor color = trace.color;
        color.setAlphaF(trace.sharpOpacity);
        painter.setPen(QPen(color, trace.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The points come from the panel's own tracePoints(), so the comparison is about the
        // stroking and not the shape, which the test above checks.
        const auto points =
            WelcomeWavePanel::tracePoints(size.width(), size.height(), trace.amplitude, trace.offset, trace.phase, t);
        painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
    return image;
}

TEST(WelcomeWavePanel, ItsOwnStrokesMatchThePaintersWithinAntialiasing)
{
    // The strip at 1920 x 1080 (570 x 108) and at the design size, at three phases.
    for (const QSize size : {QSize(570, 108), QSize(760, 160)}) {
        for (const double t : {0.0, 0.37, 0.81}) {
            QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::transparent);
            WelcomeWavePanel::paintTraces(drawn, t);
            const QImage reference = paintedTraces(size, t);
            double total = 0;
            int far = 0;
            int inked = 0;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb a = drawn.pixel(x, y);
                    const QRgb b = reference.pixel(x, y);
                    // The largest difference of the four channels counts for the pixel, so an
                    // error in one channel is not diluted by the other three.
                    const int difference = std::max({std::abs(qRed(a) - qRed(b)),
                                                     std::abs(qGreen(a) - qGreen(b)),
                                                     std::abs(qBlue(a) - qBlue(b)),
                                                     std::abs(qAlpha(a) - qAlpha(b))});
                    total += difference;
                    far += difference > 64 ? 1 : 0;
                    // Ink is counted in the reference, so the limit below does not depend on the
                    // drawing being tested.
                    inked += qAlpha(b) > 0 ? 1 : 0;
                }
            }
            // Within the antialiasing: on average under half a level of 255, and fewer than one
            // inked pixel in a hundred more than a quarter off (the edge pixels of the steepest
            // strokes).
            EXPECT_LT(total / (size.width() * size.height()), 0.5) << size.width() << " t=" << t;
            // The division is in integers: 5050 inked pixels give a limit of 50, so at most 49 may
            // be far off. With fewer than 100 inked pixels the limit is 0 and the check fails, so
            // a blank reference can't pass.
            EXPECT_LT(far, inked / 100) << size.width() << " t=" << t;
        }
    }
}

} // namespace
} // namespace qv
