/*
 * Draws a push button entirely by itself in several looks and passes its clicks through a
 * TapGuard. The options struct holds text, icon, colours and sizes; the content and style setters
 * change it and then ask for a new layout and repaint. updateEnabled() derives the enabled state
 * from the stored action and the guard's busy state, and the colour getters choose by that state.
 * sizeHint() and paintEvent() build on the same padding(), iconExtent(), iconGap and
 * elevationShadow, so a change to the spacing in one must be matched in the other.
 */
#include "app_button.h"

#include "button_painting.h"
#include "common/style/app_theme.h"
#include "common/widgets/busy_spinner.h"
#include "tap_guard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace qv {

namespace {

constexpr int defaultHeight = 40;
constexpr int defaultMinimumWidth = 64;
constexpr int defaultIconSize = 18;
constexpr int iconGap = 8;
constexpr int elevationShadow = 2;

// The look predicates overlap: FilledIcon is both an icon look and a filled look, so text choice
// and colour choice are made independently.
bool isIconLook(AppButtonVariant variant)
{
    return variant == AppButtonVariant::FilledIcon || variant == AppButtonVariant::OutlinedIcon;
}

bool isFilledLook(AppButtonVariant variant)
{
    return variant == AppButtonVariant::Filled || variant == AppButtonVariant::FilledIcon;
}

bool isOutlinedLook(AppButtonVariant variant)
{
    return variant == AppButtonVariant::Outlined || variant == AppButtonVariant::OutlinedIcon;
}

} // namespace

AppButton::AppButton(AppButtonOptions options, QWidget* parent)
    : QPushButton(parent)
    , m_options(std::move(options))
    , m_guard(new TapGuard(TapGuardRule::LockAndBusy, m_options.lockDuration, this))
{
    // An icon look needs an icon. With asserts compiled out, a null icon leaves just the label,
    // because hasIcon() then returns false.
    Q_ASSERT(!isIconLook(m_options.variant) || !m_options.icon.isNull());
    setObjectName(QStringLiteral("appButton"));
    setCursor(Qt::PointingHandCursor);
    setFont(m_options.style.font.value_or(AppTheme::font(14, QFont::Medium)));
    setText(shownText());
    setAttribute(Qt::WA_Hover);
    // Reads onPressed at click time, so an action set later by setOnPressed() is used without
    // reconnecting.
    connect(this, &QPushButton::clicked, this, [this] { m_guard->press(m_options.onPressed); });
    connect(m_guard, &TapGuard::busyChanged, this, [this] { updateEnabled(); });
    updateEnabled();
}

void AppButton::setOnPressed(TapAction action)
{
    m_options.onPressed = std::move(action);
    updateEnabled();
}

void AppButton::setContent(const QString& text)
{
    m_options.text = text;
    setText(shownText());
    updateGeometry();
    update();
}

void AppButton::setIconContent(const QIcon& icon, const QString& label)
{
    m_options.icon = icon;
    m_options.label = label;
    setText(shownText());
    updateGeometry();
    update();
}

void AppButton::setButtonStyle(const AppButtonStyle& style)
{
    // Replaces the whole style; fields absent from the new one return to the look's defaults, the
    // font included.
    m_options.style = style;
    setFont(style.font.value_or(AppTheme::font(14, QFont::Medium)));
    updateGeometry();
    update();
}

bool AppButton::isBusy() const
{
    return m_guard->isBusy();
}

void AppButton::setClock(const Clock* clock)
{
    m_guard->setClock(clock);
}

void AppButton::updateEnabled()
{
    // An empty action keeps the button disabled until setOnPressed() supplies one; a busy guard
    // disables it until busyChanged brings control back here.
    setEnabled(static_cast<bool>(m_options.onPressed) && !m_guard->isBusy());
    update();
}

bool AppButton::hasIcon() const
{
    return isIconLook(m_options.variant) && !m_options.icon.isNull();
}

QString AppButton::shownText() const
{
    return isIconLook(m_options.variant) ? m_options.label : m_options.text;
}

void AppButton::setIconSpinning(bool spinning)
{
    if (spinning == isIconSpinning()) {
        return;
    }
    if (m_iconSpinner == nullptr) {
        m_iconSpinner = new BusySpinner(this);
    }
    m_iconSpinner->setSpinning(spinning);
    // A stopped animation sends no more steps, so this repaint is what brings the icon back.
    update();
}

bool AppButton::isIconSpinning() const
{
    return m_iconSpinner != nullptr && m_iconSpinner->isSpinning();
}

QMargins AppButton::padding() const
{
    if (m_options.style.padding) {
        return *m_options.style.padding;
    }
    if (m_options.variant == AppButtonVariant::Text) {
        return {12, 0, 12, 0};
    }
    return isIconLook(m_options.variant) ? QMargins(16, 0, 24, 0) : QMargins(24, 0, 24, 0);
}

QSize AppButton::iconExtent() const
{
    return m_options.style.iconSize.value_or(QSize(defaultIconSize, defaultIconSize));
}

QSize AppButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const QMargins pad = padding();
    double contentWidth = metrics.horizontalAdvance(shownText());
    double contentHeight = metrics.height();
    if (hasIcon()) {
        contentWidth += iconExtent().width() + iconGap;
        contentHeight = qMax(contentHeight, static_cast<double>(iconExtent().height()));
    }
    // Room for the half-pixel outline on each side and the raised look's shadow.
    const int shadow = m_options.variant == AppButtonVariant::Elevated ? elevationShadow : 0;
    const int extraWidth = 2 + 2 * shadow;
    const int extraHeight = 1 + shadow;
    const QSize minimum = m_options.style.minimumSize.value_or(QSize(defaultMinimumWidth, defaultHeight));
    // The minimum is a floor, not a fixed size: a Filled label 60 wide and 17 high gives 60 + 48 +
    // 2 = 110 by max(40, 18) = 40.
    return {qMax(minimum.width(), qCeil(contentWidth) + pad.left() + pad.right() + extraWidth),
            qMax(minimum.height(), qCeil(contentHeight) + pad.top() + pad.bottom() + extraHeight)};
}

QSize AppButton::minimumSizeHint() const
{
    return sizeHint();
}

QColor AppButton::backgroundColor() const
{
    const auto& colors = AppTheme::current().colors;
    const auto variant = m_options.variant;
    const bool solid = isFilledLook(variant) || variant == AppButtonVariant::Elevated;
    // Tested before the style override, so a custom background does not show on a disabled button.
    if (!isEnabled()) {
        return solid ? withOpacity(colors.onSurface, 0.12) : QColor(Qt::transparent);
    }
    if (m_options.style.backgroundColor) {
        return *m_options.style.backgroundColor;
    }
    if (isFilledLook(variant)) {
        return colors.primary;
    }
    return variant == AppButtonVariant::Elevated ? colors.surface : QColor(Qt::transparent);
}

QColor AppButton::foregroundColor() const
{
    const auto& colors = AppTheme::current().colors;
    if (!isEnabled()) {
        return withOpacity(colors.onSurface, 0.38);
    }
    if (m_options.style.foregroundColor) {
        return *m_options.style.foregroundColor;
    }
    return isFilledLook(m_options.variant) ? colors.onPrimary : colors.primary;
}

void AppButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colors = AppTheme::current().colors;
    const auto variant = m_options.variant;

    // Half a pixel in on each side, so a 1 pixel outline centred on the path stays within the
    // widget.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (variant == AppButtonVariant::Elevated) {
        // Leaves room at both sides and the bottom for the shadow layers; the top needs none
        // because they move down.
        box.adjust(elevationShadow, 0, -elevationShadow, -elevationShadow);
    }
    // Capped at half the height: a Filled button 40 high has a box 39 high, so its radius is at
    // most 19.5.
    const double radius = qMin(m_options.style.cornerRadius.value_or(box.height() / 2), box.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);

    if (variant == AppButtonVariant::Elevated && isEnabled()) {
        // Two faint layers, the larger first: i = 2 sits 2 lower and 1 wider on each side, i = 1
        // sits 1 lower and 0.5 wider, so the shadow is darkest near the button where they overlap.
        for (int i = elevationShadow; i > 0; --i) {
            QPainterPath shadow;
            shadow.addRoundedRect(box.translated(0, i).adjusted(-i / 2.0, 0, i / 2.0, 0), radius, radius);
            painter.fillPath(shadow, withOpacity(Qt::black, 0.08));
        }
    }
    painter.fillPath(shape, backgroundColor());

    const QColor foreground = foregroundColor();
    // No ink splash in this theme; hover and press still show as a faint state layer.
    if (isEnabled() && (isDown() || underMouse())) {
        painter.fillPath(shape, withOpacity(foreground, isDown() ? 0.10 : 0.08));
    }
    if (isOutlinedLook(variant)) {
        const QColor border =
            isEnabled() ? m_options.style.borderColor.value_or(colors.outline) : withOpacity(colors.onSurface, 0.12);
        painter.setPen(QPen(border, m_options.style.borderWidth.value_or(1.0)));
        painter.drawPath(shape);
    } else if (m_options.style.borderColor) {
        // Other looks get an outline just when the style names a colour, and it keeps that colour
        // while disabled.
        painter.setPen(QPen(*m_options.style.borderColor, m_options.style.borderWidth.value_or(1.0)));
        painter.drawPath(shape);
    }

    const QMargins pad = padding();
    const QRectF content = box.adjusted(pad.left(), pad.top(), -pad.right(), -pad.bottom());
    const QFontMetricsF metrics(font());
    const QString label = shownText();
    const double textWidth = qMin(metrics.horizontalAdvance(label), content.width());
    double left = content.center().x() - textWidth / 2;
    if (hasIcon()) {
        const QSize iconSize = iconExtent();
        const double rowWidth = iconSize.width() + iconGap + textWidth;
        // Icon, gap and label are centred as one row: 18 + 8 + 50 = 76 around a centre of 60
        // starts the icon at 22 and the label at 48.
        left = content.center().x() - rowWidth / 2;
        const QPointF iconTopLeft(left, content.center().y() - iconSize.height() / 2.0);
        if (isIconSpinning()) {
            m_iconSpinner->paint(painter, QRectF(iconTopLeft, QSizeF(iconSize)).adjusted(1, 1, -1, -1), foreground, 2);
        } else {
            painter.drawPixmap(
                iconTopLeft,
                m_options.icon.pixmap(iconSize, devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
        }
        left += iconSize.width() + iconGap;
    }
    painter.setPen(foreground);
    const QRectF textRect(left, content.top(), textWidth, content.height());
    painter.drawText(textRect, Qt::AlignCenter, metrics.elidedText(label, Qt::ElideRight, textRect.width()));
}

} // namespace qv
