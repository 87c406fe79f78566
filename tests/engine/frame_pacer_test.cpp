#include "engine/frame_pacer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using qv::engine::FramePacer;

// Counts the paint requests that reach the window past the pacer, that is the frames it paints.
class FrameCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            ++frames;
            sinceFrame.restart();
        }
        return false;
    }

    int frames = 0;
    QElapsedTimer sinceFrame;
};

// A child that remembers what it painted last and in which frame.
class PaintProbe : public QWidget
{
public:
    PaintProbe(const FrameCounter& counter, QWidget* parent)
        : QWidget(parent)
        , m_counter(counter)
    {
    }

    void setValue(int value)
    {
        m_value = value;
        update();
    }

    int paints = 0;
    int paintedValue = -1;
    int paintedInFrame = -1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_value % 2 == 0 ? Qt::white : Qt::black);
        ++paints;
        paintedValue = m_value;
        paintedInFrame = m_counter.frames;
    }

private:
    const FrameCounter& m_counter;
    int m_value = 0;
};

struct PacedWindow
{
    explicit PacedWindow(std::chrono::milliseconds interval)
    {
        window = std::make_unique<QWidget>();
        window->resize(240, 120);
        left = new PaintProbe(counter, window.get());
        left->setGeometry(0, 0, 120, 120);
        right = new PaintProbe(counter, window.get());
        right->setGeometry(120, 0, 120, 120);
        // Installed before the pacer, so it sees only what the pacer lets through.
        window->installEventFilter(&counter);
        pacer = new FramePacer(window.get(), interval);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }

    FrameCounter counter;
    std::unique_ptr<QWidget> window;
    PaintProbe* left = nullptr;
    PaintProbe* right = nullptr;
    FramePacer* pacer = nullptr;
};

TEST(FramePacer, FrameHeldWithinTheIntervalCarriesEveryLaterChange)
{
    PacedWindow paced(1s);
    paced.left->repaint(); // a frame starts the interval
    const int framesBefore = paced.counter.frames;
    const int leftPaints = paced.left->paints;
    const int rightPaints = paced.right->paints;

    paced.left->setValue(1);
    QCoreApplication::processEvents();
    paced.right->setValue(1);
    QCoreApplication::processEvents();
    paced.left->setValue(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(paced.counter.frames, framesBefore);
    EXPECT_EQ(paced.left->paints, leftPaints);
    EXPECT_EQ(paced.right->paints, rightPaints);

    ASSERT_TRUE(QTest::qWaitFor([&] { return paced.counter.frames > framesBefore; }, 2000));
    QCoreApplication::processEvents();
    EXPECT_EQ(paced.counter.frames, framesBefore + 1);
    EXPECT_EQ(paced.left->paintedValue, 2);
    EXPECT_EQ(paced.right->paintedValue, 1);
    EXPECT_EQ(paced.left->paintedInFrame, paced.counter.frames);
    EXPECT_EQ(paced.right->paintedInFrame, paced.counter.frames);
    EXPECT_EQ(paced.left->paints, leftPaints + 1);
    EXPECT_EQ(paced.right->paints, rightPaints + 1);
}

TEST(FramePacer, HeldFrameComesOnTheFirstTickNearlyAnIntervalAfterTheLast)
{
    using Clock = qv::engine::PhaseClock::Clock;
    constexpr auto interval = 300ms;
    PacedWindow paced(interval);
    const auto beforeFrame = Clock::now();
    paced.left->repaint();
    const int framesBefore = paced.counter.frames;

    paced.left->setValue(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paced.counter.frames > framesBefore; }, 2000));
    const auto heldUntil = Clock::now();
    // The first tick of the interval that lies at least three quarters of an interval after the
    // last frame, which came between ticks (the pacer counts in whole milliseconds); a loaded
    // machine may run it late, never a second interval late.
    const auto earliest = qv::engine::PhaseClock::tickAfter(interval, beforeFrame + interval * 3 / 4 - 2ms);
    EXPECT_GE(heldUntil, earliest);
    EXPECT_LT(heldUntil, earliest + 2 * interval);
    EXPECT_EQ(paced.left->paintedValue, 1);
}

TEST(FramePacer, PaintsAtOnceWhenNoFrameIsDueOrWhenAskedToPaintNow)
{
    constexpr auto interval = 60ms;
    PacedWindow paced(interval);
    // Once an interval has passed without a frame, a change paints on the next turn of the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paced.counter.sinceFrame.elapsed() > 2 * interval.count(); }, 2000));
    paced.left->setValue(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(paced.left->paintedValue, 1);

    // Inside the interval that frame started, repaint() and grab() still paint at once.
    paced.right->setValue(1);
    paced.right->repaint();
    EXPECT_EQ(paced.right->paintedValue, 1);
    paced.left->setValue(3);
    const QImage picture = paced.window->grab().toImage();
    EXPECT_EQ(paced.left->paintedValue, 3);
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(Qt::black));
}

TEST(FramePacer, HiddenWindowPaintsNothing)
{
    PacedWindow paced(20ms);
    paced.window->hide();
    const int leftPaints = paced.left->paints;
    const int rightPaints = paced.right->paints;
    paced.left->setValue(1);
    paced.right->setValue(1);
    QTest::qWait(100);
    EXPECT_EQ(paced.left->paints, leftPaints);
    EXPECT_EQ(paced.right->paints, rightPaints);

    // Shown again, it paints what changed while it was hidden.
    paced.window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paced.left->paintedValue == 1 && paced.right->paintedValue == 1; }, 2000));
}

} // namespace
