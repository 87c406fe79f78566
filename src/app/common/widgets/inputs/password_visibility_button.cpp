#include "password_visibility_button.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor iconGrey(0x8F, 0x8F, 0x8F);
constexpr double hoverDarkening = 0.18;

QColor towardBlack(const QColor& color, double fraction)
{
    const auto scale = [fraction](int channel) { return static_cast<int>(channel * (1 - fraction)); };
    return QColor(scale(color.red()), scale(color.green()), scale(color.blue()), color.alpha());
}

// An outlined eye on a 24 × 24 grid centred on the origin, struck through when asked.
void paintEye(QPainter& painter, bool struckThrough)
{
    QPainterPath outline;
    outline.moveTo(-11, 0);
    outline.quadTo(0, -10, 11, 0);
    outline.quadTo(0, 10, -11, 0);
    outline.closeSubpath();
    painter.drawPath(outline);
    painter.drawEllipse(QPointF(0, 0), 3.5, 3.5);
    if (struckThrough) {
        painter.drawLine(QPointF(-9, -9), QPointF(9, 9));
    }
}

} // namespace

PasswordVisibilityButton::PasswordVisibilityButton(bool obscured, double iconSize, QWidget* parent)
    : QAbstractButton(parent)
    , m_obscured(!obscured)
    , m_iconSize(iconSize)
{
    setObjectName(QStringLiteral("passwordVisibilityButton"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    const int side = static_cast<int>(std::ceil(sideFor(iconSize)));
    setFixedSize(side, side);
    setObscured(obscured);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_field) {
            setObscured(!m_obscured);
        }
    });
}

void PasswordVisibilityButton::setObscured(bool obscured)
{
    if (m_obscured == obscured) {
        return;
    }
    m_obscured = obscured;
    setToolTip(m_obscured ? QStringLiteral("显示密码") : QStringLiteral("隐藏密码"));
    applyToField();
    update();
}

double PasswordVisibilityButton::currentIconSize() const
{
    return m_hovered ? m_iconSize * kHoverGrowth : m_iconSize;
}

QColor PasswordVisibilityButton::currentIconColor() const
{
    return m_hovered ? towardBlack(iconGrey, hoverDarkening) : iconGrey;
}

double PasswordVisibilityButton::sideFor(double iconSize)
{
    return std::max(kMinimumSide, iconSize * kHoverGrowth + 6);
}

void PasswordVisibilityButton::bindTo(QLineEdit* field)
{
    m_field = field;
    applyToField();
}

QSize PasswordVisibilityButton::sizeHint() const
{
    return minimumSize();
}

void PasswordVisibilityButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double grid = 24;
    const double scale = currentIconSize() / grid;
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    QPen pen(currentIconColor(), 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    paintEye(painter, !m_obscured);
}

void PasswordVisibilityButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PasswordVisibilityButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PasswordVisibilityButton::applyToField()
{
    if (m_field) {
        m_field->setEchoMode(m_obscured ? QLineEdit::Password : QLineEdit::Normal);
    }
}

} // namespace qv
