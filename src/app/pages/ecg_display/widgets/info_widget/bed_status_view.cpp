/*
 * Paints the bed card's texts from one stored Content record and a scale. The setters store their
 * input and request a repaint, and paintEvent then asks the text methods for the wording, so no
 * derived string is kept. hasBedStatus is tested before isInBed, because isInBed is false by
 * default and would otherwise read as out of bed while the status is unknown.
 */
#include "bed_status_view.h"

#include "common/style/app_theme.h"
#include "info_palette.h"

#include <QFontMetricsF>
#include <QPainter>

namespace qv {

BedStatusView::BedStatusView(QWidget* parent)
    : QWidget(parent)
{
    // Qt does not clear the area of an opaque widget, so paintEvent has to fill the whole rect
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BedStatusView::setContent(const Content& content)
{
    if (m_content == content) {
        return;
    }
    m_content = content;
    update();
}

void BedStatusView::setScale(double scale)
{
    m_scale = scale;
    update();
}

QString BedStatusView::stateText() const
{
    if (!m_content.hasBedStatus) {
        return QStringLiteral("-");
    }
    return m_content.isInBed ? QStringLiteral("在") : QStringLiteral("离");
}

QString BedStatusView::bedText() const
{
    return m_content.hasBedStatus ? QStringLiteral("床") : QString();
}

QString BedStatusView::timeCaption() const
{
    if (!m_content.hasBedStatus) {
        return QStringLiteral("状态时间");
    }
    return m_content.isInBed ? QStringLiteral("上床时间") : QStringLiteral("离床时间");
}

QString BedStatusView::timeText() const
{
    const QString trimmed = m_content.timeText.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("--") : trimmed;
}

QString BedStatusView::countText() const
{
    if (!m_content.hasBedStatus) {
        return QStringLiteral("--");
    }
    return QString::number(m_content.outOfBedCount) + QStringLiteral(" 次");
}

bool BedStatusView::isOutOfBedAlert() const
{
    return m_content.hasBedStatus && !m_content.isInBed;
}

void BedStatusView::paintEvent(QPaintEvent* /*event*/)
{
    ++m_paints;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(m_scale, m_scale);
    // The painter is scaled, so the box is converted back to design units: 300 pixels at scale 0.5
    // give w = 600 and a left part of 204. The scale must not be zero.
    const double w = width() / m_scale;
    const double h = height() / m_scale;
    const bool alert = isOutOfBedAlert();
    const double leftWidth = w * 0.34;

    painter.setPen(alert ? infoPalette::signalRed : infoPalette::darkGrey);
    if (m_content.hasBedStatus) {
        painter.setFont(AppTheme::font(68, QFont::Bold));
        // The state ends at 58 % of the height and the second character starts at 60 %, which
        // keeps the two close together as one word.
        painter.drawText(QRectF(0, 0, leftWidth, h * 0.58), Qt::AlignHCenter | Qt::AlignBottom, stateText());
        painter.setFont(AppTheme::font(40, QFont::Bold));
        painter.drawText(QRectF(0, h * 0.6, leftWidth, h * 0.4), Qt::AlignHCenter | Qt::AlignTop, bedText());
    } else {
        painter.setFont(AppTheme::font(68, QFont::Bold));
        painter.drawText(QRectF(0, 0, leftWidth, h), Qt::AlignCenter, stateText());
    }

    const QRectF right(leftWidth, 0, w - leftWidth, h);
    const double row = h / 4;
    painter.setFont(AppTheme::font(22, QFont::Medium));
    painter.setPen(infoPalette::caption);
    painter.drawText(QRectF(right.left(), 0, right.width(), row), Qt::AlignLeft | Qt::AlignVCenter, timeCaption());
    painter.drawText(QRectF(right.left(), 2 * row, right.width(), row),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("离床次数"));
    const QFont timeFont = AppTheme::font(22, QFont::Bold);
    painter.setFont(timeFont);
    painter.setPen(infoPalette::lavender);
    // Cut at the left, so a text too long for the column keeps its end. Font metrics and width are
    // both in design units here.
    const QString time = QFontMetricsF(timeFont).elidedText(timeText(), Qt::ElideLeft, right.width());
    painter.drawText(QRectF(right.left(), row, right.width(), row), Qt::AlignLeft | Qt::AlignVCenter, time);
    painter.setFont(AppTheme::font(30, QFont::Bold));
    painter.setPen(alert ? infoPalette::signalRed : infoPalette::lavender);
    painter.drawText(QRectF(right.left(), 3 * row, right.width(), row), Qt::AlignLeft | Qt::AlignVCenter, countText());
}

} // namespace qv
