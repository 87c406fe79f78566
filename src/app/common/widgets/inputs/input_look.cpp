#include "input_look.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace qv {

namespace inputLook {

QColor blackAt(double opacity)
{
    QColor color(Qt::black);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

double editFieldHeight()
{
    return AppScale::balanced(60, 38);
}

QMargins editFieldContentPadding()
{
    const int horizontal = static_cast<int>(std::lround(AppScale::balanced(35, 16)));
    const int vertical = static_cast<int>(std::lround(AppScale::balanced(10, 5)));
    return {horizontal, vertical, horizontal, vertical};
}

FieldTextStyle queryTextStyle(std::optional<QColor> color)
{
    QFont font = AppTheme::current().text.headlineSmall;
    font.setPixelSize(static_cast<int>(std::lround(AppScale::balanced(18, 12))));
    return {font, color.value_or(AppTheme::current().colors.onSurface)};
}

FieldTextStyle editFieldTextStyle(std::optional<QColor> color)
{
    return queryTextStyle(color);
}

FieldTextStyle queryHintTextStyle()
{
    FieldTextStyle style = queryTextStyle(kHintColor);
    style.font.setPixelSize(static_cast<int>(std::lround(AppScale::balanced(16, 11))));
    return style;
}

void applyTextStyle(QWidget* widget, const FieldTextStyle& style)
{
    widget->setFont(style.font);
    if (!style.color.isValid()) {
        return; // the widget keeps the colour of its parent
    }
    setTextColor(widget, style.color);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace inputLook

ShrinkToFitLabel::ShrinkToFitLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
}

QFont ShrinkToFitLabel::fittedFont() const
{
    QFont result = font();
    const double natural = QFontMetricsF(result).horizontalAdvance(m_text);
    if (natural <= width() || natural <= 0) {
        return result;
    }
    const double fitted = std::floor(result.pixelSize() * width() / natural);
    result.setPixelSize(std::max(1, static_cast<int>(fitted)));
    return result;
}

QSize ShrinkToFitLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
                 static_cast<int>(std::ceil(metrics.height())));
}

void ShrinkToFitLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setFont(fittedFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

QWidget* buildInputLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("inputLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(static_cast<int>(std::lround(AppScale::balanced(120, 96))),
                        static_cast<int>(std::lround(inputLook::editFieldHeight())));
    inputLook::applyTextStyle(label, inputLook::editFieldTextStyle());
    return label;
}

QWidget* buildInputSearchLabel(const QString& text, double width, QWidget* parent)
{
    auto* label = new ShrinkToFitLabel(text + QStringLiteral(":"), parent);
    label->setObjectName(QStringLiteral("inputSearchLabel"));
    label->setFixedWidth(static_cast<int>(std::lround(AppScale::balanced(width, 35))));
    inputLook::applyTextStyle(label, inputLook::editFieldTextStyle(inputLook::kDarkGrey));
    return label;
}

} // namespace qv
