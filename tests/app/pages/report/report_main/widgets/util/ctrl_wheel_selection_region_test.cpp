#include "pages/report/report_main/widgets/util/ctrl_wheel_selection_region.h"
#include "save_picture.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace qv {
namespace {

// A region around a scroll area much taller than itself, in a shown window.
class CtrlWheelRegionTest : public ::testing::Test
{
protected:
    CtrlWheelRegionTest()
    {
        m_window.resize(300, 200);
        m_region = new CtrlWheelSelectionRegion(m_selection, &m_window);
        m_region->setGeometry(0, 0, 300, 200);
        m_region->setTimeline(m_t0, m_t0 + 100);
        m_region->setBorderRadius(6);
        m_scroll = new QScrollArea;
        auto* content = new QLabel(QStringLiteral("rows"));
        content->setFixedSize(280, 2000);
        m_scroll->setWidget(content);
        m_region->setChild(m_scroll);
        m_region->setOnSelectionChanged([this](const EcgTimeSelectionPtr& s) { m_told.push_back(s); });
        m_selection.setValue(std::make_shared<const EcgTimeSelection>(m_t0 + 50, m_t0 + 40, m_t0 + 60, m_t0 + 47));
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        // Showing the window may have put the pointer inside already; each test enters itself.
        leave();
    }

    ~CtrlWheelRegionTest() override
    {
        QTest::keyRelease(&m_window, Qt::Key_Control, Qt::ControlModifier);
        // A synthetic release leaves the application's modifier state as it was: a plain key press
        // resets it for the next test.
        QTest::keyClick(&m_window, Qt::Key_Shift);
    }

    void enter()
    {
        const QPointF at(150, 100);
        QEnterEvent event(at, at, m_region->mapToGlobal(at));
        QApplication::sendEvent(m_region, &event);
    }

    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(m_region, &event);
    }

    // A wheel turned one notch towards the user at the middle of the window, delivered as the
    // platform's would be: to the widget under the pointer, then to its parents while ignored.
    bool wheelDown()
    {
        const QPoint at(150, 100);
        QWidget* target = m_window.childAt(at);
        QPointF local = target != nullptr ? target->mapFrom(&m_window, QPointF(at)) : QPointF();
        while (target != nullptr) {
            QWheelEvent event(local,
                              m_window.mapToGlobal(QPointF(at)),
                              QPoint(),
                              QPoint(0, -120),
                              Qt::NoButton,
                              QApplication::keyboardModifiers(),
                              Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(target, &event);
            if (event.isAccepted()) {
                return true;
            }
            if (target->isWindow()) {
                return false;
            }
            local += target->pos();
            target = target->parentWidget();
        }
        return false;
    }

    [[nodiscard]] bool frameDrawn()
    {
        const QImage image = m_region->grab().toImage();
        const QColor edge = image.pixelColor(0, image.height() / 2);
        return edge.blue() > edge.red() + 60;
    }

    const double m_t0 = 1'700'000'000;
    EcgTimeSelectionNotifier m_selection;
    QWidget m_window;
    CtrlWheelSelectionRegion* m_region = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::vector<EcgTimeSelectionPtr> m_told;
};

TEST_F(CtrlWheelRegionTest, TheFrameFollowsHoverAndControlAsTheyChange)
{
    EXPECT_FALSE(frameDrawn());

    // Control held before the pointer arrives.
    QTest::keyPress(&m_window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(m_region->isActive());
    enter();
    EXPECT_TRUE(m_region->isActive());
    EXPECT_TRUE(frameDrawn());
    ASSERT_TRUE(test::savePicture(*m_region, QStringLiteral("ctrl_wheel_region_active.png")));

    // Released and pressed again while hovered, without any wheel event.
    QTest::keyRelease(&m_window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(m_region->isActive());
    EXPECT_FALSE(frameDrawn());
    QTest::keyPress(&m_window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(frameDrawn());

    leave();
    EXPECT_FALSE(m_region->isActive());
    EXPECT_FALSE(frameDrawn());
}

TEST_F(CtrlWheelRegionTest, CtrlWheelShiftsTheSelectionAndTheScrollAreaStaysPut)
{
    QTest::keyPress(&m_window, Qt::Key_Control, Qt::ControlModifier);
    enter();
    const EcgTimeSelectionPtr before = m_selection.value();

    EXPECT_TRUE(wheelDown());
    EXPECT_EQ(m_scroll->verticalScrollBar()->value(), 0);
    const EcgTimeSelectionPtr after = m_selection.value();
    ASSERT_NE(after, before);
    EXPECT_DOUBLE_EQ(after->centerTs(), m_t0 + 55); // down is later
    EXPECT_EQ(after->cursorTs(), std::nullopt);
    ASSERT_EQ(m_told.size(), 1u);
    EXPECT_EQ(m_told.front(), after);

    // Nothing to shift: the event is left to default handling, the scroll area still gets nothing.
    m_region->setTimeline(std::nullopt, std::nullopt);
    EXPECT_FALSE(wheelDown());
    EXPECT_EQ(m_selection.value(), after);
}

TEST_F(CtrlWheelRegionTest, WithoutControlOrWhenDisabledTheWheelScrolls)
{
    enter();
    wheelDown();
    const int scrolled = m_scroll->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);

    m_region->setShiftEnabled(false);
    QTest::keyPress(&m_window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(m_region->isActive());
    EXPECT_FALSE(frameDrawn());
    wheelDown();
    EXPECT_GT(m_scroll->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(m_told.empty());
}

} // namespace
} // namespace qv
