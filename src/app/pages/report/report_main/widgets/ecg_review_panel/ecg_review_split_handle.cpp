/*
 * Draws the split handle and turns mouse input on it into drag callbacks. A left press starts
 * recording pointer samples, enough vertical movement turns it into a drag, and a release, a hide
 * or a lost mouse grab ends it through endPress(). Callbacks arrive as active on, a run of
 * movement steps, active off, then the end with its velocity. Press, drag, hover and collapse
 * flags determine a target look, and one animation blends the painted look towards it.
 */
#include "ecg_review_split_handle.h"

#include "common/style/app_theme.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Moves older than this before the release do not count towards its velocity.
constexpr qint64 kVelocityWindowMs = 100;
// A pointer that rested this long before the release was not flung.
constexpr qint64 kRestedMs = 40;
// Vertical movement that turns a press into a drag.
constexpr double kSplitDragSlop = 2;

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

AlwaysHandleBar::Look mixLook(const AlwaysHandleBar::Look& a, const AlwaysHandleBar::Look& b, double t)
{
    // The values are positional, so they have to follow the order in which Look declares its
    // fields.
    return {lerp(a.trackWidth, b.trackWidth, t),
            lerp(a.trackHeight, b.trackHeight, t),
            lerp(a.gripWidth, b.gripWidth, t),
            lerp(a.gripHeight, b.gripHeight, t),
            lerp(a.gripStrength, b.gripStrength, t),
            lerp(a.trackStrength, b.trackStrength, t),
            lerp(a.borderStrength, b.borderStrength, t),
            lerp(a.shadowStrength, b.shadowStrength, t)};
}

QColor primaryAt(double strength)
{
    QColor c = AppTheme::kPrimaryColor;
    c.setAlphaF(static_cast<float>(std::clamp(strength, 0.0, 1.0)));
    return c;
}

} // namespace

AlwaysHandleBar::AlwaysHandleBar(Callbacks callbacks, double height, QWidget* parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_look(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("ecgReviewSplitHandle"));
    setFixedHeight(qRound(height));
    setCursor(Qt::SizeVerCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    m_look->setDuration(120);
    m_look->setEasingCurve(QEasingCurve::OutCubic);
    m_look->setStartValue(0.0);
    m_look->setEndValue(1.0);
    connect(m_look, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The target is worked out afresh at each tick, while m_from stays fixed for the run.
        // Halfway by eased value, a track going from 78 to 96 is 87 wide.
        m_current = mixLook(m_from, targetLook(), value.toDouble());
        update();
    });
    m_current = targetLook();
}

void AlwaysHandleBar::setLookDuration(std::chrono::milliseconds duration)
{
    // A zero or negative duration becomes 1 ms.
    m_look->setDuration(static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, duration.count())));
}

AlwaysHandleBar::Look AlwaysHandleBar::targetLook() const
{
    // A press or drag outranks hovering, which outranks the idle look. Collapsed panes affect
    // nothing but the grip's strength.
    const bool active = m_pressing || m_dragging;
    Look look;
    look.trackWidth = active ? 96 : (m_hovering ? 88 : 78);
    look.trackHeight = active ? 13 : 12;
    look.gripWidth = active ? 52 : (m_hovering ? 46 : 40);
    // The bounds of 4 and 7 do not bite with the present heights: 12 * 0.38 is 4.56 and 13 * 0.44
    // is 5.72.
    look.gripHeight = std::clamp(look.trackHeight * (active ? 0.44 : 0.38), 4.0, 7.0);
    if (active) {
        look.gripStrength = 0.90;
    } else if (m_hovering || m_topCollapsed || m_bottomCollapsed) {
        look.gripStrength = 0.72;
    } else {
        look.gripStrength = 0.60;
    }
    look.trackStrength = active ? 0.22 : (m_hovering ? 0.16 : 0.10);
    look.borderStrength = active ? 0.45 : (m_hovering ? 0.32 : 0.22);
    look.shadowStrength = active ? 0.20 : (m_hovering ? 0.14 : 0.08);
    return look;
}

void AlwaysHandleBar::animateLook()
{
    if (!isVisible()) {
        // Nobody saw the old look: the handle shows the new one at once instead of repainting
        // the way there, as the panel's first layout settles while it is not shown yet.
        m_look->stop();
        m_current = targetLook();
        update();
        return;
    }
    // Starting from what is on screen avoids a jump when a change interrupts a running blend. The
    // stop is needed because start() does nothing on an animation that is already running.
    m_from = m_current;
    m_look->stop();
    m_look->start();
}

void AlwaysHandleBar::setCollapsed(bool topCollapsed, bool bottomCollapsed)
{
    if (topCollapsed == m_topCollapsed && bottomCollapsed == m_bottomCollapsed) {
        return;
    }
    m_topCollapsed = topCollapsed;
    m_bottomCollapsed = bottomCollapsed;
    animateLook();
}

void AlwaysHandleBar::setLookState(bool& state, bool value)
{
    // Setting a flag to its present value must not restart the blend, so callers can set flags
    // freely.
    if (value == state) {
        return;
    }
    state = value;
    animateLook();
}

void AlwaysHandleBar::setHovering(bool value)
{
    setLookState(m_hovering, value);
}

void AlwaysHandleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look& look = m_current;
    // QRectF gives the true middle, 7 for a height of 14, where the integer QRect would give 6.
    const QPointF centre = QRectF(rect()).center();
    const QRectF track(
        centre.x() - look.trackWidth / 2, centre.y() - look.trackHeight / 2, look.trackWidth, look.trackHeight);
    const double trackRadius = look.trackHeight / 2;

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * look.shadowStrength * 0.6)));
    painter.drawRoundedRect(track.translated(0, 1), trackRadius, trackRadius);
    // The opaque white base keeps the shadow from showing through the translucent tint drawn next.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(track, trackRadius, trackRadius);
    painter.setBrush(primaryAt(look.trackStrength));
    painter.setPen(QPen(primaryAt(look.borderStrength), 1));
    // The half-pixel inset keeps the 1 px border, which is centred on its path, inside the track.
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), trackRadius, trackRadius);

    const QRectF grip(
        centre.x() - look.gripWidth / 2, centre.y() - look.gripHeight / 2, look.gripWidth, look.gripHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(primaryAt(look.gripStrength));
    painter.drawRoundedRect(grip, look.gripHeight / 2, look.gripHeight / 2);
}

void AlwaysHandleBar::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void AlwaysHandleBar::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void AlwaysHandleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_buttonDown = true;
    // Global coordinates are needed because the handle itself moves during a drag; local ones
    // would shift under a still pointer.
    m_lastY = event->globalPosition().y();
    m_samples.clear();
    m_samples.push_back({static_cast<qint64>(event->timestamp()), m_lastY});
    setLookState(m_pressing, true);
    event->accept();
}

void AlwaysHandleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_buttonDown) {
        event->ignore();
        return;
    }
    const double y = event->globalPosition().y();
    const auto now = static_cast<qint64>(event->timestamp());
    if (!m_dragging) {
        // m_lastY is left alone below the threshold, so slow movement adds up: after a press at
        // 100, 101 is ignored and 102 starts the drag with a first step of 2.
        if (std::abs(y - m_lastY) < kSplitDragSlop) {
            return;
        }
        setLookState(m_pressing, true);
        setLookState(m_dragging, true);
        if (m_callbacks.onActiveChanged) {
            m_callbacks.onActiveChanged(true);
        }
    }
    m_samples.push_back({now, y});
    // Two samples are always kept, even old ones; releaseVelocity() checks their age again.
    while (m_samples.size() > 2 && now - m_samples.front().time > kVelocityWindowMs) {
        m_samples.pop_front();
    }
    const double dy = y - m_lastY;
    m_lastY = y;
    // A purely horizontal move is still sampled, as it shows how recently the pointer moved, but
    // no step is reported.
    if (dy != 0 && m_callbacks.onDragUpdate) {
        m_callbacks.onDragUpdate(dy);
    }
}

double AlwaysHandleBar::releaseVelocity(qint64 releaseTime) const
{
    // A press and a move from 100 to 150 within 50 ms give 1000 px/s if released 10 ms later, and
    // 0 if released 50 ms later.
    if (m_samples.size() < 2 || releaseTime - m_samples.back().time > kRestedMs) {
        return 0;
    }
    // The oldest move still inside the window against the latest one.
    const MoveSample* first = &m_samples.front();
    for (const MoveSample& sample : m_samples) {
        if (m_samples.back().time - sample.time <= kVelocityWindowMs) {
            first = &sample;
            break;
        }
    }
    const MoveSample& last = m_samples.back();
    const qint64 span = last.time - first->time;
    // When no earlier sample lies within the window, the latest is compared with itself; the span
    // is 0 and must not be divided by.
    if (span <= 0) {
        return 0;
    }
    return (last.y - first->y) * 1000.0 / static_cast<double>(span);
}

void AlwaysHandleBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_buttonDown) {
        event->ignore();
        return;
    }
    // The velocity is computed before endPress() clears the samples it rests on.
    endPress(releaseVelocity(static_cast<qint64>(event->timestamp())));
}

void AlwaysHandleBar::cancelDrag()
{
    // The drag ends where it stands: the end callback still runs, with velocity 0, and the height
    // from before the drag is not brought back.
    endPress(0);
}

void AlwaysHandleBar::endPress(double velocity)
{
    // The flags are cleared before the callbacks run, so a second call, such as a hide after a
    // release, finds no drag and reports nothing.
    const bool wasDragging = m_dragging;
    m_buttonDown = false;
    m_samples.clear();
    setLookState(m_pressing, false);
    setLookState(m_dragging, false);
    if (wasDragging) {
        if (m_callbacks.onActiveChanged) {
            m_callbacks.onActiveChanged(false);
        }
        if (m_callbacks.onDragEnd) {
            m_callbacks.onDragEnd(velocity);
        }
    }
}

void AlwaysHandleBar::hideEvent(QHideEvent* event)
{
    cancelDrag();
    // Hover is reset here too, so the handle does not come back highlighted without the pointer on
    // it.
    setHovering(false);
    QWidget::hideEvent(event);
}

bool AlwaysHandleBar::event(QEvent* event)
{
    // Losing the pointer mid-drag (another window took it) cancels the drag.
    if (event->type() == QEvent::UngrabMouse) {
        cancelDrag();
    }
    // The event is passed on in any case, because the mouse, enter, leave and hide handlers are
    // dispatched from QWidget::event().
    return QWidget::event(event);
}

} // namespace qv
