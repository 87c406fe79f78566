/*
 * Checks that a guard widget reports user input on its page as activity to the idle timeout
 * service. The fixture replaces the service's timer factory with a counter, so tests watch the
 * number of timers made instead of waiting for time to pass. Input is sent to the page's button
 * and line edit, and the counter is compared before and after. The guard's lifetime matters too:
 * creating it starts the service and destroying it stops the service.
 */
#include "common/services/session_idle_timeout_service.h"
#include "common/widgets/session_idle_timeout_guard.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qv {
namespace {

// Does nothing, and the factory drops the callback it is given, so no timeout can interrupt a
// test.
class NoTimer : public IdleTimer
{
};

// A guard over a small page; the service's timer factory counts countdown restarts, so every
// activity report shows as one more timer.
class SessionIdleTimeoutGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registry().reset();
        m_service = &SessionIdleTimeoutService::ensureRegistered();
        // The factory must be in place before the guard is built, since the guard's first
        // countdown is counted as well. It captures the fixture.
        m_service->setTimerFactory([this](std::chrono::milliseconds, std::function<void()>) {
            ++m_restarts;
            return std::make_unique<NoTimer>();
        });
        auto* page = new QWidget;
        m_button = new QPushButton(QStringLiteral("确定"), page);
        m_edit = new QLineEdit(page);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(m_button);
        layout->addWidget(m_edit);
        m_guard = std::make_unique<SessionIdleTimeoutGuard>(page);
        m_guard->resize(400, 300);
        m_guard->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_guard.get()));
    }

    void TearDown() override
    {
        // The guard goes first, because its removal stops the service, which must still be
        // registered then.
        m_guard.reset();
        registry().reset();
    }

    void send(QWidget* receiver, QEvent& event)
    {
        // Delivery is synchronous, so the counter is up to date on return and the event may live
        // on the caller's stack.
        QApplication::sendEvent(receiver, &event);
    }

    SessionIdleTimeoutService* m_service = nullptr;
    std::unique_ptr<SessionIdleTimeoutGuard> m_guard;
    QPushButton* m_button = nullptr;
    QLineEdit* m_edit = nullptr;
    int m_restarts = 0;
};

TEST_F(SessionIdleTimeoutGuardTest, CountsPressesDragsWheelAndKeysButNotHovering)
{
    EXPECT_TRUE(m_service->isStarted());
    EXPECT_EQ(m_restarts, 1) << "the guard starts the countdown";

    const QPoint at(5, 5);
    const QPointF global = m_button->mapToGlobal(QPointF(at));

    struct Case
    {
        const char* name;
        std::function<void()> input;
        bool isActivity;
    };

    // The order matters: the press comes before the drag and the release, so the button gets a
    // complete mouse sequence.
    const std::vector<Case> cases = {
        {"hover",
         [&] {
             QMouseEvent e(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
             send(m_button, e);
         },
         false},
        {"press", [&] { QTest::mousePress(m_button, Qt::LeftButton, {}, at); }, true},
        {"drag with the button held",
         [&] {
             QMouseEvent e(QEvent::MouseMove, at, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
             send(m_button, e);
         },
         true},
        {"release", [&] { QTest::mouseRelease(m_button, Qt::LeftButton, {}, at); }, true},
        {"wheel",
         [&] {
             QWheelEvent e(at, global, {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             send(m_button, e);
         },
         true},
        {"key press", [&] { QTest::keyPress(m_edit, Qt::Key_A); }, true},
        {"key release", [&] { QTest::keyRelease(m_edit, Qt::Key_A); }, true},
        {"window activation", [&] { QApplication::setActiveWindow(m_guard.get()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = m_restarts;
        c.input();
        if (c.isActivity) {
            // One input may restart the countdown more than once, so only growth is required.
            EXPECT_GT(m_restarts, before);
        } else {
            EXPECT_EQ(m_restarts, before);
        }
    }
}

TEST_F(SessionIdleTimeoutGuardTest, InputStillReachesThePage)
{
    int clicks = 0;
    QObject::connect(m_button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(m_button, Qt::LeftButton);
    m_edit->setFocus();
    QTest::keyClicks(m_edit, QStringLiteral("ab"));

    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(m_edit->text(), QStringLiteral("ab"));
    // The count already stood at 1 from the guard's start, so more than 1 means the input was
    // counted as well as delivered.
    EXPECT_GT(m_restarts, 1);
}

TEST_F(SessionIdleTimeoutGuardTest, RemovingTheGuardStopsTheServiceAndTheWatching)
{
    m_guard.reset();
    EXPECT_FALSE(m_service->isStarted());

    // A window of its own, outside the removed guard, shows that key presses are no longer
    // counted.
    QLineEdit elsewhere;
    elsewhere.show();
    const int before = m_restarts;
    QTest::keyClick(&elsewhere, Qt::Key_A);
    EXPECT_EQ(m_restarts, before);
}

} // namespace
} // namespace qv
