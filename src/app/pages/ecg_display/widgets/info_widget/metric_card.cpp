#include "metric_card.h"

#include "common/style/app_theme.h"
#include "common/widgets/scaled_page_host.h"
#include "info_palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qv {

namespace {

constexpr double cardCornerRadius = 20;
constexpr double tagHeight = 44;
constexpr double tagPadding = 22;
constexpr double tagFontSize = 22;
constexpr double captionFontSize = 24;

} // namespace

MetricCard::MetricCard(QString tag, QColor tagColor, QWidget* parent)
    : QWidget(parent)
    , m_tag(std::move(tag))
    , m_tagColor(tagColor)
{
}

void MetricCard::addCaption(const QString& text, const QRectF& designRect)
{
    m_captions.push_back({text, designRect});
    m_face.clear();
    update();
}

void MetricCard::addValue(QWidget* value, const QRectF& designRect, std::function<void(double)> setScale)
{
    value->setParent(this);
    m_values.push_back({value, designRect, std::move(setScale)});
    const double s = scale();
    value->setGeometry(QRectF(designRect.topLeft() * s, designRect.size() * s).toAlignedRect());
    m_values.back().setScale(s);
}

double MetricCard::scale() const
{
    return width() / designWidth;
}

void MetricCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double s = scale();
    // White inside its border and rounded corners, drawn half a border in from the edge.
    ScaledPageHost::setPaintsOpaquely(
        this, static_cast<int>(std::ceil((0.75 + cardCornerRadius) * s)) + 1, static_cast<int>(std::ceil(1.5 * s)) + 1);
    for (const auto& value : m_values) {
        const QRectF box(value.rect.topLeft() * s, value.rect.size() * s);
        value.widget->setGeometry(box.toAlignedRect());
        value.setScale(s);
    }
}

void MetricCard::paintEvent(QPaintEvent* /*event*/)
{
    ++m_paints;
    QPainter painter(this);
    // The card stays as it is while its values change (a blinking value redraws a strip of it every
    // frame): its face is drawn once per size and screen scale and copied after that.
    m_face.paint(painter, QSizeF(size()), {}, [this](QPainter& face) { paintFace(face); });
}

void MetricCard::paintFace(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = scale();
    painter.scale(s, s);
    const QRectF card(0.75, 0.75, designWidth - 1.5, height() / s - 1.5);
    QPainterPath shape;
    shape.addRoundedRect(card, cardCornerRadius, cardCornerRadius);
    painter.fillPath(shape, Qt::white);

    const QFont tagFont = AppTheme::font(tagFontSize, QFont::Bold);
    const double tagWidth = QFontMetricsF(tagFont).horizontalAdvance(m_tag) + 2 * tagPadding;
    // The tag follows the card's corner at the top left and rounds only its bottom-right corner.
    const double r = cardCornerRadius * 0.8;
    QPainterPath tagShape;
    tagShape.moveTo(card.topLeft());
    tagShape.lineTo(card.left() + tagWidth, card.top());
    tagShape.lineTo(card.left() + tagWidth, card.top() + tagHeight - r);
    tagShape.arcTo(QRectF(card.left() + tagWidth - 2 * r, card.top() + tagHeight - 2 * r, 2 * r, 2 * r), 0, -90);
    tagShape.lineTo(card.left(), card.top() + tagHeight);
    tagShape.closeSubpath();
    painter.fillPath(tagShape.intersected(shape), m_tagColor);
    painter.setFont(tagFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(card.left(), card.top(), tagWidth, tagHeight), Qt::AlignCenter, m_tag);

    painter.setPen(QPen(infoPalette::cardBorder, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    painter.setFont(AppTheme::font(captionFontSize, QFont::Medium));
    painter.setPen(infoPalette::caption);
    for (const auto& caption : m_captions) {
        painter.drawText(caption.rect, Qt::AlignCenter, caption.text);
    }
}

} // namespace qv
