/*
 * Draws a checkbox whose value belongs to its owner. A click calls onChanged with the opposite of
 * the stored value, and the picture changes when the owner answers with setValue(). Painting works
 * from boxRect(), whose size carries the scale, and takes from it the factor that border, corner
 * radius and tick are multiplied by. The widget's size hint comes from the tap target and ignores
 * the scale.
 */
#include "app_checkbox.h"

#include <QPainter>
#include <QPainterPath>

namespace qv {

AppCheckbox::AppCheckbox(AppCheckboxOptions options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("appCheckbox"));
    setCursor(Qt::PointingHandCursor);
    setEnabled(static_cast<bool>(m_options.onChanged));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_options.onChanged) {
            // A copy: the handler may replace this checkbox's handler or delete the checkbox.
            const auto onChanged = m_options.onChanged;
            // Nothing in this handler may touch the checkbox after the call, since the call may
            // have deleted it.
            onChanged(!m_options.value);
        }
    });
}

void AppCheckbox::setValue(bool value)
{
    if (m_options.value == value) {
        return;
    }
    m_options.value = value;
    update();
}

void AppCheckbox::setOnChanged(std::function<void(bool)> onChanged)
{
    m_options.onChanged = std::move(onChanged);
    setEnabled(static_cast<bool>(m_options.onChanged));
}

int AppCheckbox::tapTargetSide() const
{
    const auto target =
        m_options.tapTarget.value_or(m_options.compact ? CheckboxTapTarget::ShrinkWrap : CheckboxTapTarget::Padded);
    // Desktop platforms default to the compact density.
    const auto density = m_options.density.value_or(CheckboxDensity::Compact);
    const int side = target == CheckboxTapTarget::Padded ? 48 : 40;
    // Default options give Padded and Compact, 48 - 8 = 40; compact = true gives 40 - 8 = 32; an
    // explicit Standard density avoids the subtraction.
    return density == CheckboxDensity::Compact ? side - 8 : side;
}

QSize AppCheckbox::sizeHint() const
{
    return {tapTargetSide(), tapTargetSide()};
}

QRectF AppCheckbox::boxRect() const
{
    const QPointF centre = QRectF(rect()).center();
    // Exactly 1 is the natural size; any other factor scales about the centre.
    const double side = m_options.scale == 1 ? kBoxSize : kBoxSize * m_options.scale;
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

void AppCheckbox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& style = AppTheme::current().checkbox;
    const bool selected = m_options.value;
    const bool enabled = isEnabled();

    const QRectF box = boxRect();
    const double factor = box.width() / kBoxSize;
    QColor fill = style.fill(selected, enabled);
    if (selected && enabled && m_options.activeColor) {
        fill = *m_options.activeColor;
    }
    BorderSide border = m_options.border.value_or(style.border(selected, enabled));
    // An explicit border wins over activeColor; without one, the outline takes the fill colour but
    // keeps the theme's width.
    if (selected && enabled && m_options.activeColor && !m_options.border) {
        border.color = *m_options.activeColor;
    }

    // Half the pen width, so the outline's outer edge meets the box: scale 1.5 and a width of 2
    // give a pen of 3 and an inset of 1.5.
    const double inset = border.width * factor / 2;
    const double radius = m_options.cornerRadius * factor;
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.fillPath(shape, fill);
    // A QPen of width 0 still draws a 1 pixel line, so a zero width has to skip the stroke.
    if (border.width > 0) {
        painter.setPen(QPen(border.color, border.width * factor));
        painter.drawPath(shape);
    }
    if (selected) {
        QPen tick(style.checkColor, 2 * factor);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        const auto at = [&](double x, double y) { return box.topLeft() + QPointF(x * box.width(), y * box.height()); };
        const QPointF points[] = {at(0.24, 0.52), at(0.42, 0.70), at(0.77, 0.32)};
        painter.drawPolyline(points, 3);
    }
}

} // namespace qv
