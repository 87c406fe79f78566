/*
 * Tests a movable panel and a host that shows a page scaled down, from plain geometry up to pixels
 * on the screen. The geometry tests call the placement rules directly with an area size and a
 * maximised flag, without a widget. The panel tests send real mouse events; the fixture plays the
 * surrounding application, so a maximise request leaves the panel through a callback and comes
 * back through setHostState. The painting tests count paint events to show what was left alone,
 * then compare a page updated piece by piece with a fresh page holding the same content. The
 * screen size in AppScale outlives a single test, so the tests that set it also reset it.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/scaled_page_host.h"
#include "paint_recorder.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

const QMarginsF kMargin(24, 24, 24, 24);

DraggablePanelGeometry previewGeometry()
{
    // The first size is the initial one, the second the minimum. The last argument aligns the
    // panel per axis: (1, 1) is bottom right and (-1, 1) is bottom left, as the placements below
    // show.
    return DraggablePanelGeometry(QSizeF(720, 460), QSizeF(520, 300), kMargin, QPointF(1, 1));
}

// Each block builds its own geometry because the object keeps its offset, size, running gesture
// and saved values between calls. The bool passed along with the area says whether the panel is
// maximised.
TEST(DraggablePanelGeometry, PlacementMovesResizesAndPinchesStayInsideTheArea)
{
    const QSizeF area(1600, 900);
    {
        SCOPED_TRACE("first placement, bottom-right");
        auto g = previewGeometry();
        g.ensureOffset(area, false);
        // Right and bottom margins are taken off with the panel's size: 1600 - 24 - 720 = 856 and
        // 900 - 24 - 460 = 416. Many expectations below start from this corner.
        EXPECT_EQ(*g.offset(), QPointF(856, 416));
        EXPECT_EQ(g.size(), QSizeF(720, 460));
    }
    {
        SCOPED_TRACE("bottom-left alignment");
        DraggablePanelGeometry g(QSizeF(700, 520), QSizeF(560, 340), kMargin, QPointF(-1, 1));
        g.ensureOffset(area, false);
        EXPECT_EQ(*g.offset(), QPointF(24, 356));
    }
    {
        SCOPED_TRACE("moving beyond an edge stops at the margin");
        auto g = previewGeometry();
        g.ensureOffset(area, false);
        g.onDrag(QPointF(5000, -5000), area, false);
        EXPECT_EQ(*g.offset(), QPointF(1600 - 24 - 720, 24));
    }
    {
        SCOPED_TRACE("left handle stops at the minimum width, right edge fixed");
        auto g = previewGeometry();
        g.ensureOffset(area, false);
        g.onResizeStart(ResizeDirection::left, QPointF(856, 600), false);
        // Moving the left handle 500 to the right asks for a width of 220, which is raised to 520.
        // The offset must then follow the clamped width, not the pointer: x becomes 1056, so the
        // right edge stays at 1576.
        g.onResizeUpdate(QPointF(856 + 500, 600), area, false);
        EXPECT_EQ(g.size().width(), 520);
        EXPECT_EQ(g.offset()->x() + g.size().width(), 856 + 720);
        g.onResizeEnd();
        g.onResizeUpdate(QPointF(0, 0), area, false);
        EXPECT_EQ(g.size().width(), 520) << "no update after the end";
    }
    {
        SCOPED_TRACE("bottom-right corner grows up to the margin");
        auto g = previewGeometry();
        g.ensureOffset(area, false);
        g.onResizeStart(ResizeDirection::bottomRight, QPointF(0, 0), false);
        g.onResizeUpdate(QPointF(100, 100), area, false);
        EXPECT_EQ(g.size(), QSizeF(720, 460)) << "already at the margins";
        // A new start replaces the bottom-right gesture although that one was not ended. The
        // top-left handle has room, so the size grows by 100 x 50 and the offset moves back by the
        // same amount, from (856, 416) to (756, 366).
        g.onResizeStart(ResizeDirection::topLeft, QPointF(0, 0), false);
        g.onResizeUpdate(QPointF(-100, -50), area, false);
        EXPECT_EQ(g.size(), QSizeF(820, 510));
        EXPECT_EQ(*g.offset(), QPointF(756, 366));
    }
    {
        SCOPED_TRACE("pinch 0.5 → minimum size around the centre");
        auto g = previewGeometry();
        g.ensureOffset(area, false);
        // The centre is (1216, 646). Half the size would be 360 x 230, below the minimum, so the
        // panel becomes 520 x 300 and its offset has to be worked out from that clamped size,
        // giving (956, 496).
        const QPointF centre = *g.offset() + QPointF(360, 230);
        g.pointerDown();
        g.onScaleStart(false);
        EXPECT_FALSE(g.isScaling()) << "one finger never starts a pinch";
        // The second pointer makes the count two, and only then does the same start call begin a
        // pinch. Pointer counting therefore has to come before onScaleStart.
        g.pointerDown();
        g.onScaleStart(false);
        g.onScaleUpdate(0.5, area, false);
        EXPECT_EQ(g.size(), QSizeF(520, 300));
        EXPECT_EQ(*g.offset() + QPointF(260, 150), centre);
        g.pointerUp();
        EXPECT_FALSE(g.isScaling()) << "lifting all but one pointer forgets the pinch";
        g.onScaleUpdate(2.0, area, false);
        EXPECT_EQ(g.size(), QSizeF(520, 300));
    }
    {
        SCOPED_TRACE("area 1000 x 800 → 500 x 800 scales size and x by 0.5");
        auto g = previewGeometry();
        g.ensureOffset(QSizeF(1000, 800), false);
        const QPointF before = *g.offset();
        // The arguments are the maximised flag before and after, then the area before and after.
        // The height also follows the factor 0.5 though the area's height is unchanged: 360 x 230
        // rises to the minimum 520 x 300, and the width is then cut to 500 - 48 = 452.
        g.applyHostChange(false, false, QSizeF(1000, 800), QSizeF(500, 800));
        EXPECT_EQ(g.size(), QSizeF(452, 300)) << "half of 720 x 460, clamped to the minimum within the area";
        EXPECT_EQ(g.offset()->y(), std::min(before.y(), 800 - 24 - 300.0));
        EXPECT_EQ(g.offset()->x(), 24) << "x × 0.5 = 128 pushed back inside by the wider panel";
    }
    {
        SCOPED_TRACE("area smaller than margins plus minimum");
        auto g = previewGeometry();
        // When both limits cannot hold, the margins win over the minimum size: 300 - 48 = 252 and
        // 200 - 48 = 152, well below 520 x 300.
        g.ensureOffset(QSizeF(300, 200), false);
        EXPECT_EQ(g.size(), QSizeF(252, 152));
        EXPECT_EQ(*g.offset(), QPointF(24, 24));
    }
    {
        SCOPED_TRACE("maximised at the first build, then restored");
        auto g = previewGeometry();
        g.ensureOffset(area, true);
        EXPECT_EQ(g.size(), area);
        EXPECT_EQ(*g.offset(), QPointF(0, 0));
        g.onDrag(QPointF(10, 10), area, true);
        EXPECT_EQ(*g.offset(), QPointF(0, 0)) << "no moving while maximised";
        // The panel was maximised from the start, so there is no earlier place to return to. It
        // gets its initial size, but its offset goes from (0, 0) to the nearest place inside the
        // margins, (24, 24), and not to the aligned corner (856, 416).
        g.applyHostChange(true, false, area, area);
        g.ensureOffset(area, false);
        EXPECT_EQ(g.size(), QSizeF(720, 460));
        EXPECT_EQ(*g.offset(), QPointF(24, 24));
    }
    {
        SCOPED_TRACE("maximise and restore bring back the saved place; minimise resets");
        auto g = previewGeometry();
        g.ensureOffset(area, false);
        g.onDrag(QPointF(-300, -100), area, false);
        const QPointF moved = *g.offset();
        // Entering the maximised state saves the place at (556, 316), and leaving it puts that
        // place back. The saved values survive the restore; resetToInitial is what clears them.
        g.applyHostChange(false, true, area, area);
        EXPECT_EQ(g.size(), area);
        g.applyHostChange(true, false, area, area);
        EXPECT_EQ(*g.offset(), moved);
        EXPECT_TRUE(g.restoreSize().has_value()) << "a restore keeps the values";
        g.resetToInitial(area, false);
        EXPECT_EQ(*g.offset(), QPointF(856, 416));
        EXPECT_FALSE(g.restoreSize().has_value());
    }
    // The bounds may come in either order: 10 and 1 act as the range 1 to 10, so 5 stays and -5
    // becomes 1. std::clamp has undefined behaviour when the lower bound exceeds the upper one.
    EXPECT_EQ(DraggablePanelGeometry::safeClampDouble(5, 10, 1), 5);
    EXPECT_EQ(DraggablePanelGeometry::safeClampDouble(-5, 10, 1), 1);
}

// Holds one panel in a 1600 x 900 area and counts its callbacks. The maximised flag lives here,
// outside the panel, so a test can tell a request made by the panel from the state it is then
// given.
class PanelHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppScale::setScreenSize(QSizeF(2560, 1600));
        m_area.resize(1600, 900);
        m_area.setAutoFillBackground(true);
        QPalette palette = m_area.palette();
        palette.setColor(QPalette::Window, QColor(0xDD, 0xE3, 0xEA));
        m_area.setPalette(palette);
        DraggableResizablePanelOptions options;
        options.initialSize = QSizeF(720, 460);
        options.minSize = QSizeF(520, 300);
        options.title = QStringLiteral("病房 301 - QV2401000105 实时预览");
        options.compactTitle = QStringLiteral("301");
        options.onClose = [this] { ++m_closes; };
        // The panel asks and the host decides: the flag is flipped here and handed back through
        // setHostState. Without that call the panel would not learn of the new state. The lambda
        // reads m_panel when it runs, so it may be built before the panel exists.
        options.onToggleMaximize = [this] {
            ++m_toggles;
            m_maximized = !m_maximized;
            m_panel->setHostState(m_maximized, m_area.size());
        };
        auto* child = new QLabel(QStringLiteral("ECG"));
        child->setAlignment(Qt::AlignCenter);
        m_panel = new DraggableResizablePanel(child, options, &m_area);
        m_area.show();
        m_panel->setHostState(false, m_area.size());
    }

    void TearDown() override
    {
        // The screen size is static state, so leaving it set would change the scale for whichever
        // test runs next.
        AppScale::setScreenSize(std::nullopt);
    }

    QWidget m_area;
    DraggableResizablePanel* m_panel = nullptr;
    bool m_maximized = false;
    int m_toggles = 0;
    int m_closes = 0;
};

TEST_F(PanelHost, TitleBarAndHandlesMoveAndResizeWithTheirCursors)
{
    // At this screen size the widget's geometry matches the unscaled numbers of the geometry
    // tests, so the same 856 and 416 can be expected here.
    EXPECT_EQ(m_panel->geometry(), QRect(856, 416, 720, 460));
    QWidget* titleBar = m_panel->findChild<QWidget*>(QStringLiteral("panelTitleBar"));
    ASSERT_NE(titleBar, nullptr);
    const QPoint start(40, titleBar->height() / 2);
    QTest::mousePress(titleBar, Qt::LeftButton, {}, start);
    QTest::mouseMove(titleBar, start + QPoint(-200, -100));
    QTest::mouseRelease(titleBar, Qt::LeftButton, {}, start + QPoint(-200, -100));
    EXPECT_EQ(m_panel->geometry().topLeft(), QPoint(656, 316));

    const std::vector<std::pair<QString, Qt::CursorShape>> cursors = {
        {"left", Qt::SizeHorCursor},
        {"right", Qt::SizeHorCursor},
        {"top", Qt::SizeVerCursor},
        {"bottom", Qt::SizeVerCursor},
        {"topLeft", Qt::SizeFDiagCursor},
        {"bottomRight", Qt::SizeFDiagCursor},
        {"topRight", Qt::SizeBDiagCursor},
        {"bottomLeft", Qt::SizeBDiagCursor},
    };
    // A handle's object name is the prefix plus its direction, so renaming either part breaks this
    // lookup. Opposite corners share one diagonal cursor.
    for (const auto& [name, shape] : cursors) {
        SCOPED_TRACE(name.toStdString());
        auto* handle = m_panel->findChild<QWidget*>(QStringLiteral("panelResizeHandle-") + name);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->cursor().shape(), shape);
    }

    auto* left = m_panel->findChild<QWidget*>(QStringLiteral("panelResizeHandle-left"));
    const int rightEdge = m_panel->geometry().right();
    const QPoint grip(2, left->height() / 2);
    QTest::mousePress(left, Qt::LeftButton, {}, grip);
    // The panel stands at x 656 after the title bar drag, so 600 to the right asks for a width of
    // 120 and gets 520. The left edge ends at 856 and the right edge stays put, 656 + 720 = 856 +
    // 520.
    QTest::mouseMove(left, grip + QPoint(600, 0));
    QTest::mouseRelease(left, Qt::LeftButton, {}, grip + QPoint(600, 0));
    EXPECT_EQ(m_panel->width(), 520);
    EXPECT_EQ(m_panel->geometry().right(), rightEdge);
}

// A live page changes many times a second, also along the content's edges and in its corners,
// where the resize handles lie: each change draws the page's view alone, never the panel's
// shadow or what lies beneath the panel. At a small screen the handles are wider than the shadow.
TEST(DraggablePanelPaint, AChangeAtTheContentsEdgeDrawsNothingBeneathThePanel)
{
    for (const QSizeF screen : {QSizeF(2560, 1600), QSizeF(1440, 900)}) {
        SCOPED_TRACE(screen.width());
        AppScale::setScreenSize(screen);
        QWidget area;
        area.setObjectName(QStringLiteral("area"));
        area.resize(1600, 900);
        auto* page = new QLabel(QStringLiteral("ECG"));
        page->setObjectName(QStringLiteral("page"));
        auto* host = new ScaledPageHost(page, QSize(1920, 1080), QColor(0x10, 0x14, 0x1C));
        DraggableResizablePanelOptions options;
        options.initialSize = QSizeF(720, 460);
        options.minSize = QSizeF(520, 300);
        auto* panel = new DraggableResizablePanel(host, options, &area);
        panel->setObjectName(QStringLiteral("panel"));
        area.show();
        panel->setHostState(false, area.size());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
        QApplication::processEvents();

        // The recorder goes in after the window is exposed and its events are processed, so the
        // first full drawing is not counted. The page and its host are left out on purpose: they
        // are expected to paint.
        test::PaintRecorder paints;
        area.installEventFilter(&paints);
        panel->installEventFilter(&paints);
        for (auto* handle : panel->findChildren<QWidget*>()) {
            if (handle->objectName().startsWith(QStringLiteral("panelResizeHandle-"))) {
                handle->installEventFilter(&paints);
            }
        }
        const QSize pageSize = page->size();
        // The four areas are the bottom-left corner, the middle of the bottom edge, the
        // bottom-right corner and the middle of the left edge. Events are processed after each
        // one, so that they are not merged into a single larger repaint.
        for (const QRect& change : {QRect(0, pageSize.height() - 40, 40, 40),
                                    QRect(pageSize.width() / 2, pageSize.height() - 40, 40, 40),
                                    QRect(pageSize.width() - 40, pageSize.height() - 40, 40, 40),
                                    QRect(0, pageSize.height() / 2, 40, 40)}) {
            page->update(change);
            QApplication::processEvents();
        }
        EXPECT_EQ(paints.painted(), QString());
        AppScale::setScreenSize(std::nullopt);
    }
}

TEST_F(PanelHost, WindowButtonsDebounceAndMinimiseLeavesMaximisedMode)
{
    FakeClock clock;
    // Declared after the clock it refers to, so it is destroyed before it.
    const test::ScopedClock scoped(clock);
    auto* maximize = m_panel->findChild<DebouncedInkWell*>(QStringLiteral("panelMaximizeButton"));
    ASSERT_NE(maximize, nullptr);
    maximize->setClock(&clock);
    QTest::mouseClick(maximize, Qt::LeftButton);
    // The fake clock stands at 150 ms at the second click, inside the 200 ms window, so the result
    // does not depend on how fast the test runs.
    clock.advance(150ms);
    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_EQ(m_toggles, 1) << "a second tap within 200 ms is dropped";
    EXPECT_TRUE(m_panel->isMaximized());
    EXPECT_EQ(m_panel->geometry(), QRect(0, 0, 1600, 900));
    ASSERT_TRUE(test::savePicture(m_area, QStringLiteral("panel_maximised.png")));

    auto* minimize = m_panel->findChild<DebouncedInkWell*>(QStringLiteral("panelMinimizeButton"));
    minimize->setClock(&clock);
    clock.advance(300ms);
    // While the panel is maximised, minimising goes through onToggleMaximize, which is why the
    // toggle count rises to 2 with no click on the maximise button.
    QTest::mouseClick(minimize, Qt::LeftButton);
    EXPECT_EQ(m_toggles, 2);
    EXPECT_FALSE(m_panel->isMaximized());
    // The geometry is polled because it may settle only after the event loop has run. The panel
    // returns to the place it had before it was maximised.
    QTRY_COMPARE(m_panel->geometry(), QRect(856, 416, 720, 460));
    ASSERT_TRUE(test::savePicture(m_area, QStringLiteral("panel_normal.png")));

    auto* close = m_panel->findChild<DebouncedInkWell*>(QStringLiteral("panelCloseButton"));
    close->setClock(&clock);
    // The clock has not moved since the minimise click, yet this click counts: a tap on one button
    // does not hold back another.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(m_closes, 1);
}

// A press on a button can turn out to be a tap or a drag, and the distance moved decides which.
// Once it is a drag, the button must give up its pressed state and must not fire on release.
TEST_F(PanelHost, ADragStartingOnAWindowButtonMovesThePanelWithoutATap)
{
    for (const QString& name : {QStringLiteral("panelMaximizeButton"), QStringLiteral("panelMinimizeButton")}) {
        SCOPED_TRACE(name.toStdString());
        auto* button = m_panel->findChild<DebouncedInkWell*>(name);
        ASSERT_NE(button, nullptr);
        const QPoint before = m_panel->geometry().topLeft();
        const QPoint grip = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, grip);
        QTest::mouseMove(button, grip + QPoint(-1, 0)); // within the drag distance: nothing moves
        EXPECT_EQ(m_panel->geometry().topLeft(), before);
        // The panel moves by the whole distance from the press point, including the part travelled
        // before the drag was recognised. The second button starts where the first left the panel,
        // so the corner goes from (856, 416) to (736, 356) and then (616, 296), clear of the
        // margins that would cut the move short.
        QTest::mouseMove(button, grip + QPoint(-120, -60));
        QTest::mouseRelease(button, Qt::LeftButton, {}, grip + QPoint(-120, -60));
        EXPECT_EQ(m_panel->geometry().topLeft(), before + QPoint(-120, -60));
        EXPECT_FALSE(button->isPressed());
    }
    EXPECT_EQ(m_toggles, 0);
    EXPECT_FALSE(m_panel->isMaximized());
}

TEST_F(PanelHost, NewTitlesReachTheTextTooltipAndCompactForm)
{
    auto* title = m_panel->findChild<QWidget*>(QStringLiteral("panelTitleLabel"));
    ASSERT_NE(title, nullptr);
    m_panel->setTitles(QStringLiteral("病房 302 - QV2401000105 实时预览"), QStringLiteral("302"), std::nullopt);
    EXPECT_EQ(title->toolTip(), QStringLiteral("病房 302 - QV2401000105 实时预览"));
    EXPECT_EQ(title->accessibleName(), QStringLiteral("病房 302 - QV2401000105 实时预览"));
    // 720 wide on the 2560 design: the title area is narrower than 620 design units.
    EXPECT_EQ(m_panel->findChild<ElidedLabel*>(QStringLiteral("panelTitleLabel"))->text(), QStringLiteral("302"));
    // Without a compact form the tooltip has to be cleared, or it would go on showing the title
    // for room 302.
    m_panel->setTitles(QStringLiteral("只有标题"), std::nullopt, std::nullopt);
    EXPECT_TRUE(title->toolTip().isEmpty());
}

// A patch of one colour that counts how often it is drawn; a mark, like a sweeping trace,
// repaints only its own narrow column.
class CountingPatch : public QWidget
{
public:
    CountingPatch(QColor color, QRect geometry, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
    {
        setGeometry(geometry);
    }

    void setMark(QColor color, QRect column)
    {
        m_marks.append({column, color});
        update(column);
    }

    // A mark that reaches the host without the page's own repaint request, as a sweep's does.
    void setMarkThroughHost(QColor color, QRect column)
    {
        m_marks.append({column, color});
        ScaledPageHost::updateArea(this, column);
    }

    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter painter(this);
        // The whole patch is filled on every paint, but Qt clips the painter to the area being
        // updated, so a narrow update still changes only its own column on the screen.
        painter.fillRect(rect(), m_color);
        for (const auto& [column, color] : m_marks) {
            painter.fillRect(column, color);
        }
    }

private:
    QColor m_color;
    // Marks are kept and drawn in the order they were added, so any later paint restores them, and
    // a second patch given the same marks ends up with the same pixels.
    QList<std::pair<QRect, QColor>> m_marks;
};

// A page of 1600 x 1000 shown at a scale of 0.375.
std::unique_ptr<ScaledPageHost> showScaled(QWidget* page)
{
    auto host = std::make_unique<ScaledPageHost>(page, QSize(1600, 1000), QColor(0x10, 0x14, 0x1C));
    // 600 / 1600 and 375 / 1000 both give 0.375, so the view has the same proportions as the page.
    host->resize(600, 375);
    host->show();
    return host;
}

// The preview's page: a trace area top left, a value bottom right, and widgets between them that
// do not change.
struct ScaledPreviewPage
{
    explicit ScaledPreviewPage(const QString& value)
    {
        page->resize(1600, 1000);
        page->setAutoFillBackground(true);
        trace = new CountingPatch(Qt::white, QRect(0, 0, 300, 200), page);
        // This patch lies in the way of any rectangle drawn around both the trace and the label.
        // In the view the trace ends near (112, 75), the label starts near (525, 337), and this
        // one covers about (187, 112) to (412, 262), so its paint count reveals a merged repaint.
        between = new CountingPatch(Qt::darkGray, QRect(500, 300, 600, 400), page);
        label = new QLabel(value, page);
        label->setGeometry(1400, 900, 200, 100);
        label->setStyleSheet(QStringLiteral("color:#22C55E;font-size:48px;"));
        label->installEventFilter(&paints);
        host = showScaled(page);
    }

    QWidget* page = new QWidget;
    CountingPatch* trace = nullptr;
    CountingPatch* between = nullptr;
    QLabel* label = nullptr;
    test::PaintRecorder paints;
    // Declared last, so it is destroyed first, while the recorder that watches the label still
    // exists.
    std::unique_ptr<ScaledPageHost> host;
};

// Holds a window's repaints until released, as the running station does between two frames.
class HeldRepaints : public QObject
{
public:
    explicit HeldRepaints(QWidget* window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }

    void release()
    {
        // Holding has to end before the request is sent, because sendEvent passes through this
        // same filter and would be swallowed again.
        holding = false;
        // However many requests were swallowed, one is sent, and the flag is cleared so that a
        // second release does nothing.
        if (std::exchange(m_held, false)) {
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(m_window, &request);
        }
    }

    bool holding = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning true keeps the request from the window, so the areas marked for repainting
        // gather there until release.
        if (holding && event->type() == QEvent::UpdateRequest) {
            m_held = true;
            return true;
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_held = false;
};

TEST(ScaledPageHost, ChangesFarApartDrawOnlyThemselvesAndMatchAFreshDrawing)
{
    // Columns a few page pixels wide, as a sweep advances, at a scale of 0.375. Each column and the
    // new value reach the view in turns of their own and are then shown in one paint, as the trace
    // and the values of the running preview wait for the next frame.
    const QList<QRect> columns{QRect(7, 0, 3, 200), QRect(10, 0, 3, 200), QRect(151, 20, 5, 90)};
    ScaledPreviewPage shown(QStringLiteral("72"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.host.get()));
    QTRY_VERIFY(shown.between->paints > 0);
    // Lets events still waiting from the first showing run, so the count taken next is a settled
    // baseline.
    QTest::qWait(0);
    const int betweenPaints = shown.between->paints;
    HeldRepaints held(shown.host.get());
    const auto reachView = [&held](const std::function<void()>& change) {
        held.holding = true;
        change();
        // The page's request, the scene's pass and the view's request each come in a turn of their own.
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
        }
    };
    // The counts are taken before the changes, and the wait needs both the trace and the label to
    // be painted again; waiting for one alone could end before the other is drawn.
    const auto paintedAfter = [&shown, &held](const std::function<void()>& changes) {
        const int tracePaints = shown.trace->paints;
        const int labelPaints = shown.paints.paints(shown.label);
        changes();
        held.release();
        QTRY_VERIFY(shown.trace->paints > tracePaints && shown.paints.paints(shown.label) > labelPaints);
    };
    // Scaled column edges fall between view pixels: x 7 to 10 becomes 2.625 to 3.75, and the next
    // column starts at that same 3.75. Both touch view pixel 3, so drawing the second must also
    // redraw its share of the first.
    for (const QRect& column : columns) {
        paintedAfter([&] {
            reachView([&] { shown.trace->setMark(Qt::red, column); });
            // The x values 7, 10 and 151 give the label a new text in each round; setting the same
            // text again might not cause a repaint, and the wait would then time out.
            reachView([&] { shown.label->setText(QString::number(column.x())); });
        });
    }
    QTest::qWait(0);
    EXPECT_EQ(shown.between->paints, betweenPaints) << "an unchanged widget between two changes was drawn again";

    // Changes made in one turn reach the view as one rectangle around them all: drawn so, the page
    // still shows what it holds.
    const QRect together(40, 0, 4, 200);
    // Nothing is held here, so release does nothing and both changes travel together. The patch in
    // between may be drawn again this time, which is why its count is checked before this step.
    paintedAfter([&] {
        shown.trace->setMark(Qt::blue, together);
        shown.label->setText(QStringLiteral("99"));
    });
    QTest::qWait(0);

    // Starts with the last value the label received and gets the same marks in the same order, so
    // any difference in pixels comes from how the first page was drawn, not from what it holds.
    ScaledPreviewPage fresh(QStringLiteral("99"));
    for (const QRect& column : columns) {
        fresh.trace->setMark(Qt::red, column);
    }
    fresh.trace->setMark(Qt::blue, together);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.host.get()));
    ASSERT_TRUE(test::savePicture(*shown.host, QStringLiteral("scaled_page_host_partial.png")));
    // What each window holds on the screen: the shown one was drawn change by change.
    const QImage partial = test::shownPixels(*shown.host);
    const QImage whole = test::shownPixels(*fresh.host);
    // Checked before the pixels because two empty images would also compare equal.
    ASSERT_EQ(partial.size(), shown.host->size());
    EXPECT_EQ(partial, whole) << "the page drawn in parts differs from the page drawn at once";

    // A paint of several far-apart areas (the sweep and the value) is drawn area by area; outside
    // them the target keeps what it had.
    const QRegion areas = QRegion(0, 0, 60, 80) + QRegion(520, 330, 80, 45) + QRegion(200, 150, 30, 30);
    const auto renderAreas = [&areas](ScaledPageHost& host) {
        QImage image(host.size(), QImage::Format_RGB32);
        // Magenta appears nowhere on the page, so pixels outside the three areas stay recognisable
        // in the image.
        image.fill(Qt::magenta);
        // The cast picks QWidget's own render, which takes a region; a render declared in a class
        // further down would hide it. The three areas lie over the trace, the label and the patch
        // between them.
        static_cast<QWidget&>(host).render(&image, QPoint(), areas);
        return image;
    };
    EXPECT_EQ(renderAreas(*shown.host), renderAreas(*fresh.host)) << "a paint of several areas differs";
}

// A white card with rounded corners that says it paints the rest of its rectangle itself.
class RoundedCard : public QWidget
{
public:
    static constexpr int kRadius = 24;

    RoundedCard(QRect geometry, QWidget* parent)
        : QWidget(parent)
    {
        setGeometry(geometry);
        // The radius given here must be the one paintEvent draws with, since it tells the host
        // which part of the rectangle the card does not fill.
        ScaledPageHost::setPaintsOpaquely(this, kRadius);
    }

    // A mark in the top-left corner, partly where the card leaves the page to show.
    void setCornerMark(QColor color)
    {
        m_cornerMark = color;
        update(kCornerMark);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Antialiased edge pixels blend with what is already there, so the page has to be drawn
        // beneath the corners before the card.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect(), kRadius, kRadius);
        // A default QColor is invalid, so no mark is drawn until setCornerMark has been called.
        if (m_cornerMark.isValid()) {
            painter.fillRect(kCornerMark, m_cornerMark);
        }
    }

private:
    // Covers 8 to 16 on both axes, inside the 24 x 24 corner square, where the card's rectangle is
    // not all its own.
    static constexpr QRect kCornerMark{8, 8, 8, 8};
    QColor m_cornerMark;
};

// A card with a trace in it, on a coloured page, and a badge of the page stacked over the card's
// right edge.
struct CardPage
{
    CardPage()
    {
        page->resize(1600, 1000);
        page->setAutoFillBackground(true);
        QPalette palette = page->palette();
        palette.setColor(QPalette::Window, QColor(0x3A, 0x6E, 0xA5));
        page->setPalette(palette);
        card = new RoundedCard(QRect(100, 100, 800, 600), page);
        trace = new CountingPatch(QColor(0xF4, 0xF4, 0xF4), QRect(40, 40, 720, 520), card);
        // Created after the card with the same parent, so it is stacked above it. The card ends at
        // x 900 and the badge starts at 850, which leaves a strip 50 wide where they overlap.
        badge = new CountingPatch(Qt::darkGreen, QRect(850, 300, 150, 80), page);
        page->installEventFilter(&paints);
        card->installEventFilter(&paints);
        host = showScaled(page);
    }

    QWidget* page = new QWidget;
    RoundedCard* card = nullptr;
    CountingPatch* trace = nullptr;
    CountingPatch* badge = nullptr;
    test::PaintRecorder paints;
    std::unique_ptr<ScaledPageHost> host;
};

// A change marked through the host reaches the screen as one marked on the page does, without a
// repaint request of the page's own; off a host it is an ordinary update.
TEST(ScaledPageHost, AnAreaMarkedThroughTheHostIsDrawnWithoutThePagesOwnRequest)
{
    ScaledPreviewPage shown(QStringLiteral("72"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.host.get()));
    QTRY_VERIFY(shown.trace->paints > 0);
    QTest::qWait(0);
    // Installed once the page has been shown, so the requests of the first showing are not counted
    // and any later one comes from the mark.
    test::UpdateRequestCounter pageRequests;
    shown.page->installEventFilter(&pageRequests);
    const int before = shown.trace->paints;
    shown.trace->setMarkThroughHost(Qt::red, QRect(20, 0, 4, 200));
    QTRY_VERIFY(shown.trace->paints > before);
    QTest::qWait(0);
    EXPECT_EQ(pageRequests.count, 0);

    ScaledPreviewPage fresh(QStringLiteral("72"));
    fresh.trace->setMark(Qt::red, QRect(20, 0, 4, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.host.get()));
    EXPECT_EQ(test::shownPixels(*shown.host), test::shownPixels(*fresh.host));

    QWidget plain;
    plain.resize(200, 200);
    auto* patch = new CountingPatch(Qt::white, QRect(0, 0, 100, 100), &plain);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    QTRY_VERIFY(patch->paints > 0);
    const int plainBefore = patch->paints;
    // This patch has no scaled host above it, so the same call has to end in an ordinary repaint
    // of the widget.
    patch->setMarkThroughHost(Qt::red, QRect(10, 0, 4, 100));
    QTRY_VERIFY(patch->paints > plainBefore);
}

TEST(ScaledPageHost, AChangeInsideAnOpaqueCardIsDrawnFromTheCardAndMatchesAFreshDrawing)
{
    CardPage shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.host.get()));
    QTest::qWait(0);

    struct Case
    {
        const char* name;
        // Kept as a function so that the same change can be made on the shown page and then again
        // on each fresh one.
        std::function<void(CardPage&)> change;
        bool fromTheCard;
    };

    // Positions are relative to the trace, which starts at page (140, 140). The first mark covers
    // page x 440 to 444, well inside the card. The second covers 840 to 855 and so reaches 5
    // pixels under the badge at 850; there the card alone is not enough.
    const Case cases[] = {
        {"inside the card", [](CardPage& p) { p.trace->setMark(Qt::red, QRect(300, 100, 4, 300)); }, true},
        {"under the badge stacked over the card",
         [](CardPage& p) { p.trace->setMark(Qt::red, QRect(700, 180, 15, 60)); },
         false},
        {"in a rounded corner", [](CardPage& p) { p.card->setCornerMark(Qt::red); }, false},
    };
    // The shown page keeps the marks of earlier cases, so each fresh page must repeat all changes
    // made so far, not just the latest.
    std::vector<std::function<void(CardPage&)>> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.paints.clear();
        c.change(shown);
        made.push_back(c.change);
        QTRY_VERIFY(shown.paints.paints(shown.card) > 0);
        // One more turn after the card's paint, so that a paint of the page arriving late is still
        // counted before the check.
        QTest::qWait(0);
        // Checks both directions: the page must stay undrawn for the first case and must be drawn
        // for the other two, so starting from the card where that is not allowed fails as well.
        EXPECT_EQ(shown.paints.paints(shown.page) == 0, c.fromTheCard) << "the page around the card was drawn";

        CardPage fresh;
        for (const auto& change : made) {
            change(fresh);
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.host.get()));
        QTest::qWait(0);
        EXPECT_EQ(test::shownPixels(*shown.host), test::shownPixels(*fresh.host))
            << "the page drawn change by change differs from the page drawn at once";
    }
}

} // namespace
} // namespace qv
