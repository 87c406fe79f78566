/*
 * Combines three conditions (shifting enabled, pointer inside, Control held) into one active state
 * and shows or hides an overlay to match. An application-wide event filter follows Control, enter
 * and leave events follow the pointer, and changes to any of the three end in syncActive. While
 * shown, the overlay passes each wheel angle, negated, to shiftSelection, which stores the new
 * range in the shared notifier and then runs the callback. The overlay must stay stacked above the
 * wrapped view to receive that input.
 */
#include "ctrl_wheel_selection_region.h"

#include "ecg_axis_mapper.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace qv {

// Drawn over the wrapped view while the region is active. It also sits on top of the view's input:
// every mouse event lands here, so the view neither scrolls nor reacts to clicks meanwhile.
class CtrlWheelSelectionRegion::ActiveFrame : public QWidget
{
public:
    explicit ActiveFrame(CtrlWheelSelectionRegion* region)
        : QWidget(region)
        , m_region(region)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        // An explicit hide keeps the frame from appearing along with the region when the region is
        // first shown.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = m_region->m_activeBorderColor;
        color.setAlphaF(0.72f * color.alphaF());
        const double width = m_region->m_activeBorderWidth;
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the box shrinks by half the width to keep the stroke
        // inside the widget. A border radius of 12 with a width of 1.5 gives a path radius of
        // 11.25.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        const double radius = std::max(0.0, m_region->m_borderRadius - width / 2);
        painter.drawRoundedRect(box, radius, radius);
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // Qt reports a wheel turned towards the user (scrolling down) as a negative angle; down is
        // later in time here.
        const QPointF delta = -QPointF(event->angleDelta());
        if (m_region->isActive() && m_region->shiftSelection(delta)) {
            event->accept();
            return;
        }
        // An ignored wheel event goes on to the region and its ancestors, not to the wrapped view,
        // which is the frame's sibling.
        event->ignore();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        event->accept();
    }

private:
    CtrlWheelSelectionRegion* m_region;
};

// Key events go to the focused widget, which may lie outside the region, hence the filter on the
// whole application. Control may already be down, so its state is queried once here. The selection
// is held by reference and must outlive the region.
CtrlWheelSelectionRegion::CtrlWheelSelectionRegion(EcgTimeSelectionNotifier& selection, QWidget* parent)
    : QWidget(parent)
    , m_selection(selection)
    , m_frame(new ActiveFrame(this))
    , m_ctrlPressed(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier))
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

CtrlWheelSelectionRegion::~CtrlWheelSelectionRegion()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

// Deletes the previous view at once, so it must not be called from that view's own event handlers.
// Null leaves the region empty.
void CtrlWheelSelectionRegion::setChild(QWidget* child)
{
    if (m_child == child) {
        return;
    }
    delete m_child;
    m_child = child;
    if (child != nullptr) {
        child->setParent(this);
        child->setGeometry(rect());
        // setParent hides the widget and stacks it on top, hence the show here and the raise
        // below.
        child->show();
    }
    m_frame->raise();
}

void CtrlWheelSelectionRegion::setTimeline(std::optional<double> start, std::optional<double> end)
{
    m_timelineStart = start;
    m_timelineEnd = end;
}

void CtrlWheelSelectionRegion::setShiftEnabled(bool enabled)
{
    if (m_shiftEnabled == enabled) {
        return;
    }
    m_shiftEnabled = enabled;
    syncActive();
}

void CtrlWheelSelectionRegion::setBorderRadius(double radius)
{
    m_borderRadius = radius;
    m_frame->update();
}

void CtrlWheelSelectionRegion::setActiveBorderColor(const QColor& color)
{
    m_activeBorderColor = color;
    m_frame->update();
}

void CtrlWheelSelectionRegion::setActiveBorderWidth(double width)
{
    m_activeBorderWidth = width;
    m_frame->update();
}

bool CtrlWheelSelectionRegion::shiftSelection(QPointF delta)
{
    EcgTimeSelectionPtr next = shiftEcgSelectionByCtrlWheel(m_selection.value(), m_timelineStart, m_timelineEnd, delta);
    if (!next) {
        return false;
    }
    m_selection.setValue(next);
    if (m_onSelectionChanged) {
        m_onSelectionChanged(next);
    }
    return true;
}

bool CtrlWheelSelectionRegion::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // Platforms differ in whether Control's own press or release is already in the event's
        // modifiers, so that key speaks for itself. The event always goes on: the rest of the
        // station sees every key.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool pressed = key->key() == Qt::Key_Control ? event->type() == QEvent::KeyPress
                                                           : key->modifiers().testFlag(Qt::ControlModifier);
        setCtrlPressed(pressed);
    }
    return QWidget::eventFilter(watched, event);
}

void CtrlWheelSelectionRegion::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

// Moving onto the view or the frame sends no leave event, as both are children, so the frame
// appearing under the pointer does not end the hover.
void CtrlWheelSelectionRegion::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void CtrlWheelSelectionRegion::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_child) {
        m_child->setGeometry(rect());
    }
    m_frame->setGeometry(rect());
}

void CtrlWheelSelectionRegion::setHovering(bool hovering)
{
    if (m_hovering == hovering) {
        return;
    }
    m_hovering = hovering;
    // Control may have changed while the pointer was elsewhere and the key went to another window.
    m_ctrlPressed = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    // Both flags are updated before this one sync, so a stale Control state cannot briefly show
    // the frame.
    syncActive();
}

void CtrlWheelSelectionRegion::setCtrlPressed(bool pressed)
{
    if (m_ctrlPressed == pressed) {
        return;
    }
    m_ctrlPressed = pressed;
    syncActive();
}

void CtrlWheelSelectionRegion::syncActive()
{
    const bool active = isActive();
    // isHidden reflects the frame's own state; isVisible would also be false while an ancestor is
    // hidden, and the comparison would fail.
    if (active == !m_frame->isHidden()) {
        return;
    }
    if (active) {
        m_frame->setGeometry(rect());
        m_frame->raise();
        m_frame->show();
    } else {
        m_frame->hide();
    }
}

} // namespace qv
