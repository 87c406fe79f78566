/*
 * Checks which mouse presses DebouncedInkWell turns into taps: the first one acts, those inside
 * the throttle window are dropped, and a release outside the surface does not count. A parent that
 * counts presses shows whether the surface keeps a press or passes it on.
 */
#include "common/widgets/buttons/debounced_ink_well.h"
#include "press_fixture.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class DebouncedInkWellTest : public qv::test::PressFixture
{
};

// Counts presses that reach it, to show an inert surface hands them on.
class PressCounter : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

TEST_F(DebouncedInkWellTest, FirstTapActsAndTapsInsideTheWindowAreDropped)
{
    PressCounter parent;
    int taps = 0;
    qv::DebouncedInkWellOptions options;
    options.throttle = 200ms;
    options.onTap = [&] { ++taps; };
    auto* well = new qv::DebouncedInkWell(new QLabel(QStringLiteral("上传任务")), options, &parent);
    well->resize(120, 40);
    parent.show();

    // Clicks on the child label count as taps on the surface.
    auto* label = well->child();
    // The clicks fall at 0, 70 and 150 ms. The window runs from the accepted tap, so the dropped
    // ones do not push its end beyond 200 ms.
    for (const auto gap : {0ms, 70ms, 80ms}) {
        advance(gap);
        QTest::mouseClick(label, Qt::LeftButton);
    }
    EXPECT_EQ(taps, 1);
    advance(50ms); // 200 ms after the first tap
    QTest::mouseClick(well, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(parent.presses, 0);

    well->setOnTap(nullptr);
    // Moves past the window, so that the missing action alone explains why no tap follows.
    advance(1s);
    QTest::mouseClick(well, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(parent.presses, 1) << "without a tap action the surface does not take the press";
}

TEST_F(DebouncedInkWellTest, ReleaseOutsideIsNoTap)
{
    int taps = 0;
    qv::DebouncedInkWellOptions options;
    options.onTap = [&] { ++taps; };
    qv::DebouncedInkWell well(new QLabel(QStringLiteral("x")), options);
    well.resize(100, 40);
    well.show();
    QTest::mousePress(&well, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(well.isPressed());
    // The surface is 100 wide, so x = 150 lies outside it.
    QTest::mouseRelease(&well, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_EQ(taps, 0);
    EXPECT_FALSE(well.isPressed());
}

} // namespace
