/*
 * Arranges the replay module as a drawer, a close handle and a review area, with an open handle on
 * the left edge while the drawer is shut. The handles move nothing themselves: they write the open
 * flag to the page state, and the layout's listener answers in syncDrawer(). The drawer's width
 * follows from one share between 0 and 1, which the closing animation lowers, and place() turns it
 * into the geometry of every region. Separately, syncReview() chooses between the placeholder and
 * the review panel when the current session changes.
 */
#include "replay_layout.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "frame_glyphs.h"
#include "frame_placeholder.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/patitent_info/patient_info_widget.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Movement past which a press on a handle is a drag, not a tap (a mouse moves precisely).
constexpr double kDragSlop = 2.0;
// One drag update must move further than this to work a handle.
constexpr double kHandleDragDelta = 5.0;

const QColor kCloseStrip{0xEE, 0xF1, 0xF7};
const QColor kHandleArrow{0x5B, 0x64, 0x78};
const QColor kTabFill{0xFF, 0xFF, 0xFF};
const QColor kTabPressedFill{0xE6, 0xEB, 0xF5};
const QColor kTabBorder{0xC9, 0xD3, 0xE6};
const QColor kTabBorderHovered{0x7F, 0x9C, 0xD8};

// Room around the open handle's tab for its hover shift and its shadow.
double tabShift()
{
    // paintEvent() moves the tab by this much and place() widens the handle by it, so both must
    // use the same value or the hovered tab is clipped.
    return AppScale::w(2);
}

double tabShadow()
{
    return AppScale::r(8);
}

} // namespace

// ---- gesture ----

void DrawerHandleGesture::press(QPointF position)
{
    m_pressed = true;
    m_dragging = false;
    // The press point stays fixed for the slop test, while the last point advances with each drag
    // update.
    m_pressAt = position;
    m_last = position;
}

DrawerHandleGesture::Event DrawerHandleGesture::move(QPointF position, double& delta)
{
    // Cleared first, so that a caller reads 0 when no drag event results.
    delta = 0;
    if (!m_pressed) {
        return Event::none;
    }
    if (!m_dragging) {
        // Either axis can end the tap: a move of 3 pixels straight down starts a drag with delta
        // 0. Moves within the slop leave the last point alone, so their distance counts in the
        // first delta: pressed at x 10, moved to 11.5 and then to 17, it is 7.
        if (std::abs(position.x() - m_pressAt.x()) <= kDragSlop
            && std::abs(position.y() - m_pressAt.y()) <= kDragSlop) {
            return Event::none;
        }
        m_dragging = true;
        delta = position.x() - m_last.x();
        m_last = position;
        return Event::dragStarted;
    }
    delta = position.x() - m_last.x();
    m_last = position;
    return Event::dragUpdated;
}

bool DrawerHandleGesture::release()
{
    // Without a press, or after cancel(), this is false, so the release that follows a completed
    // drag does not count as a tap.
    const bool tap = m_pressed && !m_dragging;
    m_pressed = false;
    m_dragging = false;
    return tap;
}

void DrawerHandleGesture::cancel()
{
    m_pressed = false;
    m_dragging = false;
}

// ---- close handle ----

ReplayDrawerCloseHandle::ReplayDrawerCloseHandle(ReportMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("replayDrawerCloseHandle"));
    setCursor(Qt::PointingHandCursor);
}

void ReplayDrawerCloseHandle::close()
{
    // Ends the gesture before the state changes, so the remaining moves and the release of this
    // press cannot close the drawer a second time.
    m_gesture.cancel();
    if (m_controller) {
        m_controller->state().replayDrawerOpen.set(false);
    }
}

void ReplayDrawerCloseHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // An ignored event goes on to the parent widget.
        event->ignore();
        return;
    }
    m_gesture.press(event->position());
}

void ReplayDrawerCloseHandle::mouseMoveEvent(QMouseEvent* event)
{
    double delta = 0;
    // The distance is that of a single update, not the sum of the drag: three moves of -4 do
    // nothing, one of -6 closes the drawer.
    if (m_gesture.move(event->position(), delta) != DrawerHandleGesture::Event::none && delta < -kHandleDragDelta) {
        close();
    }
}

void ReplayDrawerCloseHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // release() stands first in the condition so that it runs, and ends the press, even when the
    // pointer is outside the strip.
    if (m_gesture.release() && rect().contains(event->position().toPoint())) {
        close();
    }
}

void ReplayDrawerCloseHandle::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF strip(rect());
    QPainterPath shape;
    // A radius of half the width turns both ends into half circles.
    shape.addRoundedRect(strip, strip.width() / 2, strip.width() / 2);
    painter.fillPath(shape, kCloseStrip);
    const double side = strip.width() * 0.7;
    frameglyphs::paintDoubleChevron(
        painter, QRectF(strip.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), kHandleArrow, false);
}

// ---- open handle ----

ReplayDrawerOpenHandle::ReplayDrawerOpenHandle(ReportMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_look(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("replayDrawerOpenHandle"));
    setCursor(Qt::PointingHandCursor);
    m_look->setDuration(140);
    m_look->setEasingCurve(QEasingCurve::OutCubic);
    // One animation carries both looks as a point, hover in x and press in y, so they ease
    // together with a single timer.
    connect(m_look, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const QPointF look = value.toPointF();
        m_hoverLook = look.x();
        m_pressLook = look.y();
        update();
    });
    ReportMainState& state = controller.state();
    // The first look is taken over directly, without easing.
    m_hoverLook = state.replayDrawerHandleHovered.get() ? 1 : 0;
    m_pressLook = state.replayDrawerHandlePressed.get() ? 1 : 0;
    m_subscriptions.push_back(state.replayDrawerHandleHovered.listen([this](const bool&) { syncLook(); }));
    m_subscriptions.push_back(state.replayDrawerHandlePressed.listen([this](const bool&) { syncLook(); }));
}

void ReplayDrawerOpenHandle::setLookDuration(std::chrono::milliseconds duration)
{
    m_look->setDuration(static_cast<int>(duration.count()));
}

void ReplayDrawerOpenHandle::syncLook()
{
    if (!m_controller) {
        return;
    }
    const ReportMainState& state = m_controller->state();
    const QPointF target(state.replayDrawerHandleHovered.get() ? 1 : 0, state.replayDrawerHandlePressed.get() ? 1 : 0);
    m_look->stop();
    // Starting from the look as drawn keeps quick changes smooth. When the pointer leaves a
    // pressed tab, hover and press are cleared one after the other, and the second call goes on
    // from where the first left off, now towards both targets.
    m_look->setStartValue(QPointF(m_hoverLook, m_pressLook));
    m_look->setEndValue(target);
    m_look->start();
}

void ReplayDrawerOpenHandle::setPressed(bool pressed)
{
    if (m_controller) {
        m_controller->state().replayDrawerHandlePressed.set(pressed);
    }
}

void ReplayDrawerOpenHandle::open()
{
    // After this the release is no longer a tap and mouseReleaseEvent() returns early, which is
    // why the pressed state has to be cleared here as well.
    m_gesture.cancel();
    if (!m_controller) {
        return;
    }
    setPressed(false);
    m_controller->state().replayDrawerOpen.set(true);
}

void ReplayDrawerOpenHandle::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (m_controller) {
        m_controller->state().replayDrawerHandleHovered.set(true);
    }
}

void ReplayDrawerOpenHandle::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_controller) {
        m_controller->state().replayDrawerHandleHovered.set(false);
        setPressed(false);
    }
}

void ReplayDrawerOpenHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_gesture.press(event->position());
    setPressed(true);
}

void ReplayDrawerOpenHandle::mouseMoveEvent(QMouseEvent* event)
{
    double delta = 0;
    const DrawerHandleGesture::Event moved = m_gesture.move(event->position(), delta);
    if (moved == DrawerHandleGesture::Event::none) {
        return;
    }
    if (moved == DrawerHandleGesture::Event::dragStarted) {
        setPressed(false); // the press became a drag: no tap will follow
    }
    // The move that starts a drag reaches this test too, so one fast move of more than 5 pixels
    // opens the drawer at once.
    if (delta > kHandleDragDelta) {
        open();
    }
}

void ReplayDrawerOpenHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool tap = m_gesture.release();
    if (!tap) {
        return;
    }
    if (rect().contains(event->position().toPoint())) {
        open();
    } else {
        // A press within the slop of the edge can end outside and still be a tap. It opens
        // nothing, so the pressed look must be cleared here.
        setPressed(false);
    }
}

void ReplayDrawerOpenHandle::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double shadow = tabShadow();
    // The tab sits one shadow width below the widget's top to leave room for the shadow, and moves
    // right as the hover look grows.
    const QRectF tab(tabShift() * m_hoverLook, shadow, AppScale::w(62), AppScale::h(168));
    const double radius = AppScale::r(18);
    QPainterPath shape;
    // Rounded on its right side only: the left side runs under the layout's edge.
    shape.moveTo(tab.topLeft());
    shape.lineTo(tab.right() - radius, tab.top());
    // Qt counts angles counterclockwise from three o'clock, so 90 with a sweep of -90 runs
    // clockwise from the top of the corner to its right side.
    shape.arcTo(QRectF(tab.right() - 2 * radius, tab.top(), 2 * radius, 2 * radius), 90, -90);
    shape.lineTo(tab.right(), tab.bottom() - radius);
    shape.arcTo(QRectF(tab.right() - 2 * radius, tab.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    shape.lineTo(tab.bottomLeft());
    shape.closeSubpath();

    // The alpha rises from 10 at rest to 24 when hovered and is divided by the ring's number:
    // hovered, pens 2, 4, 6 and 8 wide use 24, 12, 8 and 6, so the shadow fades outwards.
    const int shadowAlpha = static_cast<int>(std::lround(10 + 14 * m_hoverLook));
    for (int ring = 1; ring <= 4; ++ring) {
        painter.setPen(QPen(QColor(0x1F, 0x25, 0x33, shadowAlpha / ring), ring * 2.0));
        painter.drawPath(shape.translated(1, 2));
    }
    // Filled after the shadow, to cover the half of its strokes that falls inside the tab.
    painter.fillPath(shape, mix(kTabFill, kTabPressedFill, m_pressLook));
    painter.setPen(QPen(mix(kTabBorder, kTabBorderHovered, m_hoverLook), 1 + m_hoverLook * 0.6));
    painter.drawPath(shape);

    // The arrow and the label share the part of the tab left of the layout's edge's overhang.
    const double inset = AppScale::w(10);
    // The left inset equals the distance by which place() pushes the handle past the layout's
    // edge, so the content is centred on the visible part. At scale 1 that is 52 of the tab's 62,
    // and the arrow is the smaller of 31.2 and 28. Change both places together.
    const QRectF content = tab.adjusted(inset, AppScale::h(16), 0, -AppScale::h(16));
    const double arrow = std::min(content.width() * 0.6, AppScale::h(28));
    frameglyphs::paintDoubleChevron(
        painter, QRectF(content.center().x() - arrow / 2, content.top(), arrow, arrow), kHandleArrow, true);
    painter.setFont(AppTheme::font(AppScale::sp(20), QFont::Bold));
    painter.setPen(kHandleArrow);
    painter.drawText(content.adjusted(0, arrow + AppScale::h(6), 0, 0),
                     Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("展\n开\n文\n件"));
}

// ---- layout ----

ReplayLayout::ReplayLayout(ReportMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_drawer(new QWidget(this))
    , m_patientInfo(new PatientInfoWidget(m_drawer))
    , m_closeHandle(new ReplayDrawerCloseHandle(controller, this))
    , m_reviewArea(new QWidget(this))
    , m_noSession(
          new FramePlaceholder(QStringLiteral("待选择数据"), QStringLiteral("请在左侧数据详情中点击选择回放数据")))
    , m_openHandle(new ReplayDrawerOpenHandle(controller, this))
    , m_close(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("replayLayout"));
    m_drawer->setObjectName(QStringLiteral("replayDrawer"));
    m_reviewArea->setObjectName(QStringLiteral("replayReviewSlot"));
    m_noSession->setObjectName(QStringLiteral("noReplaySessionPlaceholder"));
    auto* stack = new QStackedLayout(m_reviewArea);
    stack->setContentsMargins(0, 0, 0, 0);
    // Adding the placeholder to the stack also gives it its parent, as it was made without one.
    stack->addWidget(m_noSession);

    m_close->setDuration(220);
    m_close->setEasingCurve(QEasingCurve::InCubic);
    m_close->setStartValue(1.0);
    m_close->setEndValue(0.0);
    // Each step of the closing animation lays out the whole row again, so the review area widens
    // as the drawer narrows.
    connect(m_close, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_drawerShare = value.toDouble();
        place();
    });

    ReportMainState& state = controller.state();
    m_open = state.replayDrawerOpen.get();
    m_drawerShare = m_open ? 1 : 0;
    m_subscriptions.push_back(state.replayDrawerOpen.listen([this](const bool&) { syncDrawer(); }));
    m_subscriptions.push_back(state.currentReplaySession.listen([this](const auto&) { syncReview(); }));
    // The listeners report later changes, so the state as it is now has to be applied once by
    // hand.
    syncReview();
    place();
}

ReplayLayout::~ReplayLayout() = default;

void ReplayLayout::rebuild()
{
    syncDrawer();
    syncReview();
}

int ReplayLayout::fullDrawerWidth() const
{
    return px(AppScale::w(480));
}

int ReplayLayout::drawerWidth() const
{
    // At scale 1 the full width is 480, so a share of 0.25 gives 120.
    return px(fullDrawerWidth() * m_drawerShare);
}

void ReplayLayout::syncDrawer()
{
    if (!m_controller) {
        return;
    }
    const bool open = m_controller->state().replayDrawerOpen.get();
    if (open == m_open) {
        return;
    }
    // Set before the animation starts, because its steps call place(), which reads this flag.
    m_open = open;
    // Without the stop, a close still running would go on shrinking a drawer that was just opened
    // again.
    m_close->stop();
    if (open) {
        m_drawerShare = 1; // opening is immediate
    } else {
        m_close->setStartValue(m_drawerShare);
        m_close->start();
    }
    place();
}

void ReplayLayout::syncReview()
{
    if (!m_controller) {
        return;
    }
    // A session in either the page state or the review controller is enough to show the panel.
    const bool holdsSession = m_controller->state().currentReplaySession.get().has_value()
                              || m_controller->reviewController().session().has_value();
    // The cast relies on the constructor having given the review area a stacked layout.
    auto* stack = static_cast<QStackedLayout*>(m_reviewArea->layout());
    if (!holdsSession) {
        stack->setCurrentWidget(m_noSession);
        return;
    }
    // The panel is built for the first session and stays in the stack afterwards, so returning to
    // the placeholder merely hides it.
    if (m_reviewPanel == nullptr) {
        m_reviewPanel = buildEcgReviewPanel(m_controller->reviewController(), m_reviewArea);
        stack->addWidget(m_reviewPanel);
    }
    stack->setCurrentWidget(m_reviewPanel);
}

void ReplayLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ReplayLayout::place()
{
    const int rowHeight = height();
    const int drawer = drawerWidth();
    m_drawer->setGeometry(0, 0, drawer, rowHeight);
    // On a screen too small for the drawer to open to the panel's least width, the open drawer still
    // shows its panel (else there is no way to choose a session there); it then leaves as soon as a
    // close begins.
    const int leastWidth = std::min(px(panelMinimumWidth()), fullDrawerWidth());
    // At scale 1 the least width is 240 of 480, so a closing drawer shows its panel at 288 and
    // hides it at 192. If the full width is only 192, that becomes the least width, and the panel
    // shows just while the drawer is fully open.
    const bool panelFits = drawer > 0 && drawer >= leastWidth;
    // A panel that does not fit keeps its last size and is hidden, so it is not squeezed during
    // the close.
    if (panelFits) {
        m_patientInfo->setGeometry(0, 0, drawer, rowHeight);
    }
    m_patientInfo->setVisible(panelFits);

    int reviewLeft = drawer;
    // This follows the flag, not the width: the handle disappears as soon as a close begins, while
    // the drawer is still narrowing.
    m_closeHandle->setVisible(m_open);
    if (m_open) {
        const int gap = px(AppScale::w(10));
        const int inset = px(AppScale::h(12));
        const int handleWidth = px(AppScale::w(28));
        m_closeHandle->setGeometry(drawer + gap, inset, handleWidth, std::max(0, rowHeight - 2 * inset));
        // At scale 1 an open drawer puts the review area at 480 + 10 + 28 + 10 = 528. During a
        // close it starts right at the drawer's edge.
        reviewLeft = drawer + gap + handleWidth + gap;
    }
    // The width is held at 0 or more, for a layout narrower than the drawer and its handle.
    m_reviewArea->setGeometry(reviewLeft, 0, std::max(0, width() - reviewLeft), rowHeight);

    m_openHandle->setVisible(!m_open);
    if (!m_open) {
        const int tabWidth = px(AppScale::w(62) + tabShift() + tabShadow());
        const int tabHeight = px(AppScale::h(168) + 2 * tabShadow());
        // The negative x hides the tab's square left side beyond the layout's edge. At scale 1 the
        // handle is 72 by 184, so in a row 800 high it starts at y 308.
        m_openHandle->setGeometry(-px(AppScale::w(10)), (rowHeight - tabHeight) / 2, tabWidth, tabHeight);
        // The handle overlaps the drawer and the review area, which are its siblings, so it has to
        // be on top to be seen and to get the mouse.
        m_openHandle->raise();
    }
}

} // namespace qv
