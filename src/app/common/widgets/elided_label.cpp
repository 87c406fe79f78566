/*
 * Keeps the full text and cuts it anew at each paint, so a change of width needs no bookkeeping
 * and the size hint can still ask for the uncut length.
 */
#include "elided_label.h"

#include <QFontMetrics>
#include <QPainter>

namespace qv {

ElidedLabel::ElidedLabel(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ElidedLabel::ElidedLabel(QString text, const QFont& font, const QColor& color, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_color(color)
    , m_alignment(alignment)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    // New text changes the size hint, so the layout has to ask again; a new colour needs only a
    // repaint.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(std::optional<QColor> color)
{
    m_color = color;
    update();
}

QColor ElidedLabel::color() const
{
    return m_color.value_or(palette().color(QPalette::WindowText));
}

QString ElidedLabel::shownText() const
{
    // A line break in outside text must not open a second line.
    QString line = m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Margins wider than the widget would give a negative width, hence the floor of 0.
    return fontMetrics().elidedText(line, Qt::ElideRight, qMax(0, contentsRect().width()));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(m_text) + 1 + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the label below its text, which is what makes the
    // ellipsis appear.
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(color());
    painter.drawText(contentsRect(), static_cast<int>(m_alignment) | Qt::TextSingleLine, shownText());
}

} // namespace qv
