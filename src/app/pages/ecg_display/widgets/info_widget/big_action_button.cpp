/*
 * Draws a raised button by hand: shadow, face, title and, while work is running, a ring before the
 * title. Two sources feed the ring, the pending flag set from outside and the base button's own
 * busy state, and showsProgress joins them. Whatever may change either one passes the result on to
 * the spinner, and painting does so again.
 */
#include "big_action_button.h"

#include "common/style/app_theme.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/button_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace qv {

namespace {

constexpr double actionCornerRadius = 18;
constexpr double spinnerSize = 28;
constexpr double spinnerStroke = 3;
constexpr double spinnerGap = 14;
constexpr double titleSize = 30;
constexpr double disabledOpacity = 0.55;
constexpr double shadowDepth = 6;

AppButtonOptions bigButtonOptions()
{
    AppButtonOptions options;
    options.variant = AppButtonVariant::Elevated;
    options.lockDuration = std::chrono::milliseconds(600);
    return options;
}

} // namespace

BigActionButton::BigActionButton(QColor color, QWidget* parent)
    : AppButton(bigButtonOptions(), parent)
    , m_color(color)
    , m_spinner(new BusySpinner(this))
{
    // A click may make the button busy without setPending being called, so the ring is brought up
    // to date here too.
    connect(this, &QPushButton::clicked, this, [this] { m_spinner->setSpinning(showsProgress()); });
}

void BigActionButton::setAction(TapAction action, bool enabled)
{
    setOnPressed(enabled ? std::move(action) : TapAction{});
    m_spinner->setSpinning(showsProgress());
}

void BigActionButton::setPending(bool pending)
{
    if (m_pending == pending) {
        return;
    }
    m_pending = pending;
    m_spinner->setSpinning(showsProgress());
    update();
}

void BigActionButton::setTitle(const QString& title)
{
    if (m_title == title) {
        return;
    }
    m_title = title;
    setContent(title);
}

void BigActionButton::setScale(double scale)
{
    m_scale = scale;
    update();
}

bool BigActionButton::showsProgress() const
{
    return m_pending || isBusy();
}

void BigActionButton::paintEvent(QPaintEvent* /*event*/)
{
    // No signal for the end of the busy state is connected here, so the spinner is matched to the
    // state at each paint.
    m_spinner->setSpinning(showsProgress());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = m_scale;
    const double shadow = shadowDepth * s;
    // Room for the shadow is taken from the widget's own rect. At scale 1 that is 6 at each side,
    // 3 above and 9 below, so a height of 136 leaves a face of 124.
    const QRectF box = QRectF(rect()).adjusted(shadow, shadow / 2, -shadow, -shadow * 1.5);
    const double radius = actionCornerRadius * s;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (isEnabled()) {
        // A soft shadow: a few widening rounded rectangles of low opacity under the button.
        for (int i = 1; i <= 4; ++i) {
            // At scale 1 grow runs 1.5, 3, 4.5, 6. The widest layer reaches 3 past the sides and 6
            // below the face, inside the margins left above.
            const double grow = shadow * i / 4.0;
            QPainterPath layer;
            layer.addRoundedRect(box.adjusted(-grow / 2, grow / 2, grow / 2, grow), radius + grow, radius + grow);
            painter.fillPath(layer, withOpacity(m_color.darker(160), 0.05));
        }
    }
    painter.fillPath(shape, isEnabled() ? m_color : withOpacity(m_color, disabledOpacity));

    QFont font = AppTheme::font(titleSize * s, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(m_title);
    if (!showsProgress()) {
        painter.drawText(box, Qt::AlignCenter, m_title);
        return;
    }
    const double ring = spinnerSize * s;
    const double rowWidth = ring + spinnerGap * s + textWidth;
    // Ring, gap and title are centred as one row: at scale 1 a title 120 wide makes 28 + 14 + 120
    // = 162, starting 81 left of the centre.
    const double left = box.center().x() - rowWidth / 2;
    m_spinner->paint(painter, QRectF(left, box.center().y() - ring / 2, ring, ring), Qt::white, spinnerStroke * s);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left + ring + spinnerGap * s, box.top(), textWidth + 2, box.height()),
                     Qt::AlignVCenter | Qt::AlignLeft,
                     m_title);
}

} // namespace qv
