/*
 * Draws an icon button and passes its clicks to a TapGuard, which decides whether the action runs.
 * The options and the guard's busy flag are the shared state: refresh() derives the enabled state
 * from both, so it runs after construction, after a new action and on each busy change. Sizing and
 * painting both go through iconExtent(), which keeps the hint and the drawn icon in agreement.
 */
#include "table_action_icon_button.h"

#include "button_painting.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "tap_guard.h"

#include <QPainter>
#include <QStyle>

namespace qv {

namespace {

constexpr int actionIconSize = 24;

} // namespace

TableActionIconButton::TableActionIconButton(TableActionIconButtonOptions options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
    , m_guard(new TapGuard(TapGuardRule::IntervalAndBusy, m_options.minimumInterval, this))
{
    setObjectName(QStringLiteral("tableActionIconButton"));
    setToolTip(m_options.tooltip);
    setIcon(m_options.icon);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (const auto side = squareSize()) {
        setFixedSize(*side, *side);
    }
    // The action is read from the options at click time, so one set later needs no new connection.
    // A click inside the minimum interval is dropped by the guard while the button still looks
    // enabled.
    connect(this, &QAbstractButton::clicked, this, [this] { m_guard->press(m_options.onPressed); });
    connect(m_guard, &TapGuard::busyChanged, this, [this] { refresh(); });
    refresh();
}

void TableActionIconButton::setOnPressed(TapAction action)
{
    // Replacing the action during a run is harmless to that run: the guard's coroutine holds its
    // own copy. The button stays disabled until that run ends.
    m_options.onPressed = std::move(action);
    refresh();
}

bool TableActionIconButton::isBusy() const
{
    return m_guard->isBusy();
}

void TableActionIconButton::setClock(const Clock* clock)
{
    m_guard->setClock(clock);
}

void TableActionIconButton::refresh()
{
    setEnabled(m_options.onPressed && !m_guard->isBusy());
    update();
}

std::optional<int> TableActionIconButton::squareSize() const
{
    if (!m_options.size) {
        return std::nullopt;
    }
    return qRound(AppScale::controlHeight(*m_options.size, 40));
}

QSize TableActionIconButton::iconExtent() const
{
    if (!m_options.themed) {
        // A picture keeps its own size, but never outgrows the button: rows lower than the
        // picture would otherwise clip it to a fragment.
        const auto sizes = m_options.icon.availableSizes();
        QSize extent = sizes.isEmpty() ? QSize(actionIconSize, actionIconSize) : sizes.first();
        if (const auto side = squareSize()) {
            // With a 32 pixel square and padding of 8, the room is 16 x 16, so a 48 x 24 picture
            // becomes 16 x 8. Padding wider than the square gives an invalid room, and the picture
            // keeps its size.
            const QSize room = QRect(0, 0, *side, *side).marginsRemoved(m_options.padding).size();
            if (room.isValid() && (extent.width() > room.width() || extent.height() > room.height())) {
                extent = extent.scaled(room, Qt::KeepAspectRatio);
            }
        }
        return extent;
    }
    const int side = qRound(AppScale::icon(m_options.iconSize.value_or(actionIconSize), 18));
    return {side, side};
}

QSize TableActionIconButton::sizeHint() const
{
    if (const auto side = squareSize()) {
        return {*side, *side};
    }
    // Without a fixed square, the padding is added unscaled: a 24 pixel icon with padding of 8
    // asks for 40 x 40.
    const QSize icon = iconExtent();
    return {icon.width() + m_options.padding.left() + m_options.padding.right(),
            icon.height() + m_options.padding.top() + m_options.padding.bottom()};
}

void TableActionIconButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_options.color.value_or(AppTheme::current().colors.secondary);

    // The press feedback is a circle whose radius is half the button.
    if (isEnabled() && (isDown() || underMouse())) {
        const double radius = qMin(width(), height()) / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(color, isDown() ? 0.16 : 0.08));
        painter.drawEllipse(QRectF(rect()).center(), radius, radius);
    }

    const QSize extent = iconExtent();
    const QRect inner = rect().marginsRemoved(m_options.padding);
    // If padding leaves no inner area, the icon is aligned in the whole button.
    const QRect iconRect =
        QStyle::alignedRect(layoutDirection(), m_options.alignment, extent, inner.isValid() ? inner : rect());
    const QPixmap pixmap = m_options.themed ? tintedIconPixmap(m_options.icon, extent, color, devicePixelRatioF())
                                            : m_options.icon.pixmap(extent, devicePixelRatioF());
    if (!isEnabled()) {
        painter.setOpacity(0.38);
    }
    painter.drawPixmap(iconRect.topLeft(), pixmap);
}

} // namespace qv
