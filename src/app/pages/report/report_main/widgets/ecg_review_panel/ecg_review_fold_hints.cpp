/*
 * Draws the notes that stand for a folded pane: one that fills the collapsed pane itself and one
 * that floats during a drag. Both take their wording from collapsedHintText() and their arrow and
 * text from paintPillContent(), while each paints its own pill behind them. Text is composed anew
 * at each paint, so a change of state needs nothing more than update(). The pill's width is
 * computed from the same margins that the content painter uses, and the two must be changed
 * together.
 */
#include "ecg_review_fold_hints.h"

#include "common/style/app_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>

namespace qv {

namespace {

const QColor kHintText(0x4B, 0x55, 0x63);
const QColor kHintFill(0xF3, 0xF4, 0xF6);
const QColor kHintBorder(0xE5, 0xE7, 0xEB);
const QColor kHintLine(0xD1, 0xD5, 0xDB);
constexpr double kPillMaxWidth = 260;
constexpr double kPillHeight = 28;
constexpr double kArrowSide = 14;
constexpr double kHintPad = 12;
constexpr double kFontSize = 13;

// Arrow, gap and text in a pill, the text cut to what is left.
void paintPillContent(QPainter& painter, const QRectF& pill, const QString& text, bool pointsDown)
{
    const QFont font = AppTheme::font(kFontSize);
    painter.setFont(font);
    const QRectF inner = pill.adjusted(kHintPad, 0, -kHintPad, 0);
    const QRectF arrow(inner.left(), inner.center().y() - kArrowSide / 2, kArrowSide, kArrowSide);
    paintFoldArrow(painter, arrow, pointsDown, kHintText);
    // Text begins 12 + 14 + 6 = 32 from the pill's left edge and may run to 12 before its right
    // edge. A pill at the full 260 thus has 216 for text, and anything longer ends in an ellipsis.
    const QRectF textBox = inner.adjusted(kArrowSide + 6, 0, 0, 0);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, textBox.width());
    // Set again because paintFoldArrow() leaves its own thick pen on the painter.
    painter.setPen(kHintText);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

double pillWidthFor(const QString& text)
{
    // Adds up what paintPillContent() takes away, plus 2 to spare, so that rounding in the
    // measured width does not cut a text that should just fit: 46 plus the text's width.
    return kHintPad * 2 + kArrowSide + 6 + QFontMetricsF(AppTheme::font(kFontSize)).horizontalAdvance(text) + 2;
}

} // namespace

QString collapsedHintText(CollapsedKind kind, bool building)
{
    const QString head = kind == CollapsedKind::top ? QStringLiteral("上方已折叠") : QStringLiteral("下方已折叠");
    return head + (building ? QStringLiteral("（生成中…）") : QStringLiteral("（拖动分割条恢复）"));
}

void paintFoldArrow(QPainter& painter, const QRectF& box, bool pointsDown, const QColor& color)
{
    const double cx = box.center().x();
    const double cy = box.center().y();
    // The chevron is 0.6 of the box wide and half as high as it is wide: a box of 14 gives 8.4 by
    // 4.2, centred in the box.
    const double half = box.width() * 0.3;
    QPainterPath chevron;
    if (pointsDown) {
        chevron.moveTo(cx - half, cy - half / 2);
        chevron.lineTo(cx, cy + half / 2);
        chevron.lineTo(cx + half, cy - half / 2);
    } else {
        chevron.moveTo(cx - half, cy + half / 2);
        chevron.lineTo(cx, cy - half / 2);
        chevron.lineTo(cx + half, cy + half / 2);
    }
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // The path is open, and with a brush left over from the pill it would be filled as a triangle.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
}

CollapsedPanelHint::CollapsedPanelHint(CollapsedKind kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    setObjectName(kind == CollapsedKind::top ? QStringLiteral("ecgReviewTopCollapsedHint")
                                             : QStringLiteral("ecgReviewBottomCollapsedHint"));
}

void CollapsedPanelHint::setBuilding(bool building)
{
    if (building == m_building) {
        return;
    }
    m_building = building;
    update();
}

bool CollapsedPanelHint::showsPill() const
{
    // paintEvent() asks this too, so what is reported and what is drawn agree: 20 still gets a
    // pill, 19 the line.
    return height() >= 20;
}

void CollapsedPanelHint::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    if (!showsPill()) {
        painter.fillRect(QRectF(centre.x() - 60, centre.y() - 1, 120, 2), kHintLine);
        return;
    }
    const QString shown = text();
    // The narrowest of three limits wins: the fixed maximum, the width the text needs and the pane
    // itself. In a pane 200 wide the pill is at most 200, which leaves 156 for the text before it
    // is shortened.
    const double w = std::min({kPillMaxWidth, pillWidthFor(shown), static_cast<double>(width())});
    const double h = std::min(kPillHeight, static_cast<double>(height()));
    const QRectF pill(centre.x() - w / 2, centre.y() - h / 2, w, h);
    painter.setPen(QPen(kHintBorder, 1));
    painter.setBrush(kHintFill);
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), h / 2, h / 2);
    // The arrow points towards the handle: below the upper pane, above the lower one.
    paintPillContent(painter, pill, shown, m_kind == CollapsedKind::top);
}

FloatingFoldHint::FloatingFoldHint(CollapsedKind kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    setObjectName(kind == CollapsedKind::top ? QStringLiteral("ecgReviewTopFloatingHint")
                                             : QStringLiteral("ecgReviewBottomFloatingHint"));
    // The drag goes on under the note, so pointer events have to pass through it to the widgets
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Leaves the corners and the surroundings of the shadow see-through instead of filling the
    // widget's rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize FloatingFoldHint::sizeHint() const
{
    // Room for the shadow on each side.
    return {qCeil(pillWidthFor(text())) + 8, qRound(kPillHeight)};
}

void FloatingFoldHint::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pill is smaller than the widget to make room for the shadow, which lies 2 lower: at the
    // hinted height of 28 the pill covers 1 to 25 and its shadow 3 to 27.
    const QRectF pill = QRectF(rect()).adjusted(4, 1, -4, -3);
    const double r = pill.height() / 2;
    // The shadow comes first and without a border, so that the nearly opaque pill covers all of it
    // but the lower rim.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 28));
    painter.drawRoundedRect(pill.translated(0, 2), r, r);
    painter.setBrush(QColor(255, 255, 255, 238));
    painter.setPen(QPen(kHintBorder, 1));
    painter.drawRoundedRect(pill, r, r);
    paintPillContent(painter, pill, text(), m_kind == CollapsedKind::top);
}

} // namespace qv
