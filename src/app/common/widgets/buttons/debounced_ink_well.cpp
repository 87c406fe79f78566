/*
 * Wraps one child in a surface that tracks press and hover itself and sends completed taps through
 * a throttling TapGuard. A left press sets m_pressed, and the release clears it and taps if it
 * lies inside; cancelPress() clears the flag in between, so the later release finds nothing to
 * complete. Feedback is painted by this widget and so lies behind the child. With no onTap,
 * presses are ignored, no feedback is drawn and the cursor is left unset.
 */
#include "debounced_ink_well.h"

#include "tap_guard.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qv {

DebouncedInkWell::DebouncedInkWell(QWidget* child, DebouncedInkWellOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_guard(new TapGuard(TapGuardRule::Throttle, m_options.throttle, this))
{
    setObjectName(QStringLiteral("debouncedInkWell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setChild(child);
    syncCursor();
}

void DebouncedInkWell::setChild(QWidget* child)
{
    // Without this, passing the current child again would schedule it for deletion.
    if (child == m_child) {
        return;
    }
    if (m_child != nullptr) {
        layout()->removeWidget(m_child);
        // Deferred deletion lets a child replaced from its own handler finish that call; hiding it
        // covers the time until then.
        m_child->deleteLater();
        m_child->hide();
    }
    m_child = child;
    if (m_child != nullptr) {
        layout()->addWidget(m_child);
        m_child->show();
    }
}

void DebouncedInkWell::setOnTap(TapAction action)
{
    m_options.onTap = std::move(action);
    syncCursor();
    update();
}

void DebouncedInkWell::setClock(const Clock* clock)
{
    m_guard->setClock(clock);
}

void DebouncedInkWell::syncCursor()
{
    if (m_options.onTap) {
        setCursor(m_options.cursor);
    } else {
        unsetCursor();
    }
}

void DebouncedInkWell::handleTap()
{
    m_guard->press(m_options.onTap);
}

void DebouncedInkWell::cancelPress()
{
    if (m_pressed) {
        m_pressed = false;
        update();
    }
}

void DebouncedInkWell::mousePressEvent(QMouseEvent* event)
{
    // Without a tap action the surface is inert: no feedback, and the press goes to the parent.
    if (!m_options.onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    update();
}

void DebouncedInkWell::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    update();
    // A release outside the surface abandons the tap. handleTap() comes last, after the pressed
    // state is cleared.
    if (rect().contains(event->position().toPoint())) {
        handleTap();
    }
}

void DebouncedInkWell::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void DebouncedInkWell::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void DebouncedInkWell::paintEvent(QPaintEvent* /*event*/)
{
    if (!m_options.onTap) {
        return;
    }
    QColor feedback;
    if (m_pressed) {
        // The splash colour stands in when no valid highlight is set; a press hides the hover
        // colour even if both are invalid.
        feedback = m_options.highlightColor.isValid() ? m_options.highlightColor : m_options.splashColor;
    } else if (m_hovered) {
        feedback = m_options.hoverColor;
    }
    if (!feedback.isValid() || feedback.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_options.radius, m_options.radius);
    painter.fillPath(shape, feedback);
}

} // namespace qv
