/*
 * Paints a rounded progress bar that either shows a share of its width or, without a value, a
 * segment sweeping from left to right. An endless animation supplies the sweep's position and asks
 * for a repaint on each change. It runs only while the bar is visible and has no value, so
 * setValue() and the show and hide events all go through syncAnimation(). The width and segment
 * calculations are static functions of their arguments, and painting applies their results inside
 * the border and padding.
 */
#include "app_gradient_progress_bar.h"

#include "common/style/app_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr std::chrono::milliseconds defaultCycle{1200};
constexpr double shineShare = 0.30;
constexpr double shineOpacity = 0.38;
constexpr double minSegmentShare = 0.08;
constexpr double minSegmentWidth = 16;

double clampUnit(double v)
{
    // NaN is tested first because std::clamp would hand it back unchanged; infinities clamp
    // normally.
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

} // namespace

AppGradientProgressBar::AppGradientProgressBar(AppGradientProgressBarOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("appGradientProgressBar"));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(static_cast<int>(defaultCycle.count()));
    // Repeats until syncAnimation() stops it.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    if (m_options.width) {
        setFixedWidth(qRound(*m_options.width));
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    setFixedHeight(qRound(m_options.height));
    syncAnimation();
}

double AppGradientProgressBar::determinateWidthFactor(double value, double minVisibleShare)
{
    const double v = clampUnit(value);
    // The smallest share is shown even for a value of 0 or NaN. With a minimum of 0.05, a value of
    // 0.02 gives 0.05 and 0.6 stays 0.6.
    const double m = clampUnit(minVisibleShare);
    return v > 0 ? std::clamp(v, m, 1.0) : m;
}

std::optional<ProgressSegment> AppGradientProgressBar::segmentAt(double innerWidth, double segmentShare, double t)
{
    if (!std::isfinite(innerWidth) || innerWidth <= 0) {
        return std::nullopt;
    }
    // Also rules out a share below 0.08, so a long bar keeps a visible segment; the pixel minimum
    // below does the same for short bars.
    const double share = std::isnan(segmentShare) ? minSegmentShare : std::clamp(segmentShare, minSegmentShare, 1.0);
    // A bar narrower than the smallest segment gets a segment as wide as itself.
    const double width = std::min(std::max(share * innerWidth, minSegmentWidth), innerWidth);
    // The path is the bar plus the segment's own width, so it starts and ends out of sight and the
    // jump between cycles does not show. For a bar of 200 with a share of 0.3 the width is 60, and
    // left goes from -60 at t = 0 through 0.5 * 260 - 60 = 70 to 200 at t = 1.
    return ProgressSegment{clampUnit(t) * (innerWidth + width) - width, width};
}

void AppGradientProgressBar::setValue(std::optional<double> value)
{
    if (value == m_options.value) {
        return;
    }
    m_options.value = value;
    // Gaining a value stops the sweep and losing it starts the sweep again.
    syncAnimation();
    update();
}

void AppGradientProgressBar::setLabel(const QString& label)
{
    m_options.label = label;
    update();
}

bool AppGradientProgressBar::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

double AppGradientProgressBar::animationPosition() const
{
    return m_animation->currentValue().toDouble();
}

void AppGradientProgressBar::setAnimationPosition(double position)
{
    // Positions become whole milliseconds of the cycle: 0.5 of 1200 is 600.
    m_animation->setCurrentTime(static_cast<int>(clampUnit(position) * m_animation->duration()));
    update();
}

std::chrono::milliseconds AppGradientProgressBar::cycleLength() const
{
    return std::chrono::milliseconds(m_animation->duration());
}

void AppGradientProgressBar::setCycleLength(std::chrono::milliseconds length)
{
    m_animation->setDuration(static_cast<int>(length.count()));
}

void AppGradientProgressBar::syncAnimation()
{
    // Only a shown bar without a value animates; a hidden one stops until it is shown again.
    const bool wanted = !m_options.value && isVisible();
    // Acts only on a change, so repeated calls leave a running sweep alone.
    if (wanted && !isAnimating()) {
        m_animation->start();
    } else if (!wanted && isAnimating()) {
        m_animation->stop();
    }
}

void AppGradientProgressBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt has already marked the widget visible at this point, so isVisible() gives the new state.
    syncAnimation();
}

void AppGradientProgressBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncAnimation();
}

QSize AppGradientProgressBar::sizeHint() const
{
    // Without a fixed width the 100 is only a hint, as the size policy lets the bar expand.
    return {m_options.width ? qRound(*m_options.width) : 100, qRound(m_options.height)};
}

QRectF AppGradientProgressBar::innerRect() const
{
    // Negative border widths and paddings count as 0.
    const double inset = std::max(0.0, m_options.borderWidth) + std::max(0.0, m_options.padding);
    const QRectF inner = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // When the insets use up the whole bar, an empty rectangle is returned, for which segmentAt()
    // and paintFill() draw nothing.
    return inner.isValid() ? inner : QRectF(QRectF(rect()).center(), QSizeF(0, 0));
}

void AppGradientProgressBar::paintFill(QPainter& painter, const QRectF& fill, double radius) const
{
    if (fill.width() <= 0 || fill.height() <= 0) {
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(fill, radius, radius);
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    const auto& stops = m_options.gradient;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        // Spreads the colours evenly: three land at 0, 0.5 and 1. A single colour is handled apart
        // because the division would be 0 / 0.
        gradient.setColorAt(stops.size() == 1 ? 0 : static_cast<double>(i) / (stops.size() - 1), stops[i]);
    }
    painter.fillPath(shape, gradient);
    if (!m_options.shine) {
        return;
    }
    // Covers the last 30% of the fill, from 70 to 100 for a fill 100 wide, and so travels with a
    // moving segment.
    const QRectF shineRect(
        fill.right() - fill.width() * shineShare, fill.top(), fill.width() * shineShare, fill.height());
    QLinearGradient highlight(shineRect.topLeft(), shineRect.topRight());
    highlight.setColorAt(0, QColor(255, 255, 255, 0));
    highlight.setColorAt(1, QColor(255, 255, 255, qRound(255 * shineOpacity)));
    painter.save();
    // Replaces the track's clip to keep the highlight within the rounded fill; restore() brings
    // the track's clip back.
    painter.setClipPath(shape);
    painter.fillRect(shineRect, highlight);
    painter.restore();
}

void AppGradientProgressBar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    // Without a set radius the ends are half circles; a larger one is cut to half the height.
    const double radius = std::min(m_options.cornerRadius.value_or(track.height() / 2), track.height() / 2);

    QPainterPath trackShape;
    trackShape.addRoundedRect(track, radius, radius);
    painter.fillPath(trackShape, m_options.backgroundColor);
    // Holds the fill within the track, above all a segment that is partly past either end.
    painter.setClipPath(trackShape);

    const QRectF inner = innerRect();
    if (m_options.value) {
        const double share = determinateWidthFactor(*m_options.value, m_options.minVisibleShare);
        paintFill(painter, QRectF(inner.left(), inner.top(), inner.width() * share, inner.height()), radius);
    } else if (const auto segment = segmentAt(inner.width(), m_options.segmentShare, animationPosition())) {
        paintFill(painter, QRectF(inner.left() + segment->left, inner.top(), segment->width, inner.height()), radius);
    }

    if (m_options.borderWidth > 0) {
        painter.setClipping(false);
        // The stroke is centred on its path, so moving that in by half the width keeps the border
        // inside the widget.
        const double half = m_options.borderWidth / 2;
        QPainterPath border;
        border.addRoundedRect(track.adjusted(half, half, -half, -half), radius, radius);
        painter.setPen(QPen(m_options.borderColor, m_options.borderWidth));
        painter.drawPath(border);
    }
    // Drawn last, so that the text lies over fill and border.
    if (!m_options.label.isEmpty()) {
        painter.setClipping(false);
        painter.setFont(m_options.labelFont.value_or(AppTheme::current().text.bodySmall));
        painter.setPen(m_options.labelColor);
        // drawText with a plain string never interprets markup.
        painter.drawText(track, Qt::AlignCenter, m_options.label);
    }
}

} // namespace qv
