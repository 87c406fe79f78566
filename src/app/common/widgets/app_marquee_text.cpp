/*
 * Paints one line of text and, when it is wider than the space between the insets, moves it left
 * with an endlessly looping animation. Changes of text, font, colour, size or visibility lead to
 * relayout(), which measures the text, sets the overflow flag and distance, and starts or stops
 * the animation. Each animation tick stores a progress from 0 to 1 and requests a repaint;
 * paintEvent() turns that progress into a pixel shift. The animation runs only while the widget is
 * visible and its text overflows.
 */
#include "app_marquee_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// At the default speed of 42, distances under about 76 pixels take the shortest cycle and those
// over 336 the longest, so beyond these bounds the real speed differs from the option.
constexpr std::chrono::milliseconds shortestCycle{1800};
constexpr std::chrono::milliseconds longestCycle{8000};
// Rounding of the text width may leave a text a fraction of a pixel too wide; that does not scroll.
constexpr double overflowTolerance = 0.5;

} // namespace

AppMarqueeText::AppMarqueeText(const AppMarqueeTextOptions& options, QWidget* parent)
    : QWidget(parent)
    , m_options(options)
    , m_animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // Repeats without end; each loop wraps from 1 to 0, which puts the text back at its start in
    // one jump.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
}

void AppMarqueeText::setText(const QString& text)
{
    if (text == m_options.text) {
        return;
    }
    m_options.text = text;
    updateGeometry();
    restart();
}

void AppMarqueeText::setTextColor(const QColor& color)
{
    if (color == m_textColor) {
        return;
    }
    m_textColor = color;
    restart();
}

bool AppMarqueeText::isScrolling() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QString AppMarqueeText::shownText() const
{
    if (m_overflowing) {
        return m_options.text;
    }
    return QFontMetricsF(font()).elidedText(m_options.text, Qt::ElideRight, std::max(0.0, availableWidth()));
}

std::chrono::milliseconds AppMarqueeText::cycleLength() const
{
    // Keeps the last cycle's length after scrolling stops; before the first scroll it is Qt's
    // default of 250 ms.
    return std::chrono::milliseconds(m_animation->duration());
}

void AppMarqueeText::setProgress(double progress)
{
    progress = std::clamp(progress, 0.0, 1.0);
    if (isScrolling() && m_animation->duration() > 0) {
        m_animation->setCurrentTime(static_cast<int>(std::lround(progress * m_animation->duration())));
    }
    // Set after the seek, whose signal also writes m_progress: at 1 the looping animation wraps to
    // 0, and this line keeps the requested value until the next tick.
    m_progress = progress;
    update();
}

double AppMarqueeText::scrollOffset() const
{
    if (!m_overflowing) {
        return 0;
    }
    return scrollOffsetAt(m_progress, m_distance, m_options.startHoldEnd, m_options.scrollEnd);
}

std::chrono::milliseconds AppMarqueeText::cycleLengthFor(double distance, double speed)
{
    // Written as a negation so that NaN is caught along with zero and negative speeds.
    if (!(speed > 0)) {
        return longestCycle;
    }
    const double millis = std::round(distance / speed * 1000);
    // The cap at 1e9 keeps the cast in range for huge distances. A distance of 200 at speed 42
    // gives 4,762 ms.
    return std::clamp(
        std::chrono::milliseconds(static_cast<long long>(std::min(millis, 1e9))), shortestCycle, longestCycle);
}

double AppMarqueeText::scrollOffsetAt(double progress, double distance, double startHoldEnd, double scrollEnd)
{
    if (progress < startHoldEnd) {
        return 0;
    }
    // An empty or reversed scroll span jumps straight to the end, which also avoids dividing by
    // zero below. With holds of 0.16 and 0.78 and a distance of 100, progress 0.47 gives -50.
    if (progress > scrollEnd || scrollEnd <= startHoldEnd) {
        return -distance;
    }
    return -distance * (progress - startHoldEnd) / (scrollEnd - startHoldEnd);
}

QSize AppMarqueeText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const double width = textWidth() + m_options.leftInset + m_options.rightInset;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height())));
}

QSize AppMarqueeText::minimumSizeHint() const
{
    // A minimum width of 0 lets layouts squeeze the widget below its text width, which is when it
    // elides or scrolls.
    return QSize(0, sizeHint().height());
}

void AppMarqueeText::paintEvent(QPaintEvent*)
{
    const double available = availableWidth();
    if (m_options.text.isEmpty() || available <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_textColor.isValid() ? m_textColor : palette().color(QPalette::WindowText));
    const QRectF area(m_options.leftInset, 0, available, height());
    if (m_overflowing) {
        painter.setClipRect(area);
        // The box spans the whole text plus the gap, so only the clip rectangle cuts the text.
        const QRectF box(area.left() + scrollOffset(), 0, textWidth() + m_options.gap, height());
        painter.drawText(box, int(Qt::AlignLeading | Qt::AlignVCenter) | Qt::TextSingleLine, m_options.text);
        return;
    }
    const Qt::Alignment horizontal = m_options.alignment & Qt::AlignHorizontal_Mask;
    painter.drawText(area, int(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine, shownText());
}

void AppMarqueeText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AppMarqueeText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        restart();
    } else if (event->type() == QEvent::LayoutDirectionChange) {
        relayout();
    }
}

void AppMarqueeText::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    relayout();
}

void AppMarqueeText::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing moves off screen; the next show starts a fresh cycle.
    stopScrolling();
    m_lastDistance = 0;
}

void AppMarqueeText::relayout()
{
    const double allowed = width();
    const double available = availableWidth();
    const double textW = textWidth();
    m_overflowing = !m_options.text.isEmpty() && allowed > 0 && available > 0 && textW - available > overflowTolerance;
    if (!m_overflowing) {
        m_distance = 0;
        stopScrolling();
        update();
        return;
    }
    // A text of 300 in 200 available with a gap of 40 moves by 140, so its end rests 40 short of
    // the right edge.
    m_distance = textW + m_options.gap - available;
    // While hidden only the distance is updated; showEvent() lays out again and starts the cycle.
    if (isVisible()) {
        startScrolling(m_distance);
    }
    update();
}

void AppMarqueeText::startScrolling(double distance)
{
    const long rounded = std::lround(distance);
    // A relayout that leaves the rounded distance unchanged lets the cycle run on, without a jump
    // back to the start.
    if (isScrolling() && rounded == m_lastDistance) {
        return;
    }
    m_lastDistance = rounded;
    // start() does nothing on a running animation, so it must stop first to begin again from 0.
    m_animation->stop();
    m_animation->setDuration(static_cast<int>(cycleLengthFor(static_cast<double>(rounded), m_options.speed).count()));
    m_progress = 0;
    m_animation->start();
}

void AppMarqueeText::stopScrolling()
{
    if (isScrolling()) {
        m_animation->stop();
    }
    m_animation->setCurrentTime(0);
    m_progress = 0;
}

void AppMarqueeText::restart()
{
    m_lastDistance = 0;
    relayout();
}

// Negative when the insets exceed the width; callers check for this or clamp it.
double AppMarqueeText::availableWidth() const
{
    return width() - m_options.leftInset - m_options.rightInset;
}

double AppMarqueeText::textWidth() const
{
    if (m_options.text.isEmpty()) {
        return 0;
    }
    return std::ceil(QFontMetricsF(font()).horizontalAdvance(m_options.text));
}

} // namespace qv
