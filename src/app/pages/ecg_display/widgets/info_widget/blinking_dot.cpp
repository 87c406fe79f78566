/*
 * Draws a round dot whose opacity follows a PulseAnimation. Showing the widget creates the
 * animation if needed and starts it, hiding stops it, and each step requests a repaint that reads
 * the current opacity.
 */
#include "blinking_dot.h"

#include "pulse_animation.h"

#include <QPainter>

namespace qv {

namespace {

constexpr double dotFloor = 0.18;

} // namespace

BlinkingDot::BlinkingDot(double size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(color)
{
}

QSize BlinkingDot::sizeHint() const
{
    const int side = qRound(m_size);
    return {side, side};
}

bool BlinkingDot::isPulsing() const
{
    return m_pulse != nullptr && m_pulse->isRunning();
}

void BlinkingDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Created and connected once; later showings restart the same object, so the repaint
    // connection is not doubled.
    if (m_pulse == nullptr) {
        m_pulse = new PulseAnimation(dotFloor, this);
        connect(m_pulse, &PulseAnimation::stepped, this, qOverload<>(&QWidget::update));
    }
    m_pulse->start();
}

void BlinkingDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_pulse != nullptr) {
        m_pulse->stop(); // a hidden dot keeps no animation timer going
    }
}

void BlinkingDot::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_pulse != nullptr ? m_pulse->opacity() : 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    // The real geometry decides the size, not m_size, which serves the size hint: a 24 by 18
    // widget gets a circle of 18, inset by 3 at each side.
    const double diameter = qMin(width(), height());
    painter.drawEllipse(QRectF((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter));
}

} // namespace qv
