/*
 * Draws one centred text in a normal or an alert style, the latter with a pulsing opacity.
 * setBlinking switches the style and the animation together, and each animation step requests a
 * repaint. The text layout is cached across those repaints, and paintEvent prepares it again when
 * the font or the transform differs.
 */
#include "blinking_text.h"

#include "common/widgets/scaled_page_host.h"
#include "pulse_animation.h"

#include <QPainter>

namespace qv {

namespace {

constexpr double alertFloor = 0.2;

} // namespace

BlinkingText::BlinkingText(BlinkingTextStyle style, BlinkingTextStyle alertStyle, QWidget* parent)
    : QWidget(parent)
    , m_style(std::move(style))
    , m_alertStyle(std::move(alertStyle))
    , m_pulse(new PulseAnimation(alertFloor, this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_pulse, &PulseAnimation::stepped, this, [this] { ScaledPageHost::updateArea(this, rect()); });
}

void BlinkingText::setText(const QString& text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    m_laidOut.setText(text);
    update();
}

void BlinkingText::setBlinking(bool blinking)
{
    if (m_blinking == blinking) {
        return;
    }
    m_blinking = blinking;
    if (blinking) {
        m_pulse->start();
    } else {
        m_pulse->stop();
    }
    update();
}

void BlinkingText::setBackground(const QColor& color)
{
    m_background = color;
    update();
}

void BlinkingText::setScale(double scale)
{
    if (m_scale == scale) {
        return;
    }
    m_scale = scale;
    update();
}

bool BlinkingText::isPulsing() const
{
    return m_pulse->isRunning();
}

double BlinkingText::opacity() const
{
    // The steady style ignores the animation, so a pulse stopped halfway cannot leave the text
    // faded.
    return m_blinking ? m_pulse->opacity() : 1.0;
}

void BlinkingText::paintEvent(QPaintEvent* /*event*/)
{
    ++m_paints;
    QPainter painter(this);
    // Filled before the opacity is set: the widget is declared opaque, so its background must
    // cover fully even while the text is faint.
    painter.fillRect(rect(), m_background);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const auto& style = m_blinking ? m_alertStyle : m_style;
    painter.scale(m_scale, m_scale);
    painter.setOpacity(opacity());
    painter.setFont(style.font);
    painter.setPen(style.color);
    // A pulse redraws the same text in every frame: its layout is kept for as long as the text, the
    // font and the scale stay.
    if (m_laidOutFont != style.font || m_laidOutTransform != painter.transform()) {
        m_laidOutFont = style.font;
        m_laidOutTransform = painter.transform();
        // Must come before size() is read below, since the centring needs the measure in this
        // font.
        m_laidOut.prepare(m_laidOutTransform, m_laidOutFont);
    }
    const QRectF box(0, 0, width() / m_scale, height() / m_scale);
    const QSizeF size = m_laidOut.size();
    painter.drawStaticText(box.center() - QPointF(size.width(), size.height()) / 2, m_laidOut);
}

} // namespace qv
