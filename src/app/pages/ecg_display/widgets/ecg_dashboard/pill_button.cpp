/*
 * Draws a legend pill, a rounded outline with a ringed icon and a label, and supplies the icon
 * tinting that the row labels share. All measures derive from the widget's height within limits,
 * and the tinted icon is kept until its size changes.
 */
#include "pill_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

// The pictures are compiled into the static app library; without a reference the linker would
// drop their registration from programs that link that library.
static void initEcgDashboardResources()
{
    // Q_INIT_RESOURCE must not be used inside a namespace, so this function stands outside qv. The
    // static makes it run once.
    static const bool initialised = [] {
        Q_INIT_RESOURCE(ecg_dashboard);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv {

QPixmap tintedIcon(const QString& asset, QColor color, int size)
{
    initEcgDashboardResources();
    QPixmap icon(QStringLiteral(":/") + asset);
    QPixmap result(std::max(size, 1), std::max(size, 1));
    result.fill(Qt::transparent);
    // A missing picture gives a transparent pixmap of the requested size, so callers can draw it
    // without a check.
    if (icon.isNull()) {
        return result;
    }
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(result.rect(), icon);
    // SourceIn keeps the alpha already drawn and replaces the colour, so only the picture's shape
    // survives.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

PillButton::PillButton(QString label, QString iconAsset, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_iconAsset(std::move(iconAsset))
    , m_color(color)
{
}

void PillButton::paintEvent(QPaintEvent*)
{
    // A height of 36 gives a circle of 28.08 and an icon of 14; the border is raised from 1.08 to
    // 1.2.
    const double h = std::clamp(static_cast<double>(height()), 24.0, 100.0);
    const double w = width();
    const double top = (height() - h) / 2;
    const double border = std::clamp(0.03 * h, 1.2, 3.0);
    const double radius = std::clamp(h / 2, 12.0, 50.0);
    const double padding = std::clamp(0.1 * h, 3.0, 10.0);
    const double circle = std::clamp(0.78 * h, 18.0, h);
    const double inner = std::clamp(0.08 * circle, 2.0, 6.0);
    const double iconSize = std::clamp(0.5 * circle, 10.0, 40.0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color);
    pen.setWidthF(border);
    painter.setPen(pen);
    painter.setBrush(Qt::white);
    // The outline is centred on its path, so half the border is taken off each side to keep it
    // inside the widget.
    const QRectF body(border / 2, top + border / 2, w - border, h - border);
    painter.drawRoundedRect(body, radius, radius);

    const QRectF ring(padding, top + (h - circle) / 2, circle, circle);
    painter.drawEllipse(ring.adjusted(inner / 2, inner / 2, -inner / 2, -inner / 2));
    const int icon = static_cast<int>(iconSize);
    // Asset and colour are fixed at construction, which leaves the size as the only reason to tint
    // again.
    if (icon != m_iconSize) {
        m_icon = tintedIcon(m_iconAsset, m_color, icon);
        m_iconSize = icon;
    }
    painter.drawPixmap(QPointF(ring.center().x() - icon / 2.0, ring.center().y() - icon / 2.0), m_icon);

    const double textLeft = ring.right() + padding;
    const QRectF textBox(textLeft, top, std::max(w - textLeft - padding, 1.0), h);
    QFont font = painter.font();
    font.setPixelSize(std::max(1, static_cast<int>(std::clamp(0.28 * h, 9.0, 26.0))));
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(m_label);
    if (textWidth > textBox.width()) {
        // The font shrinks in proportion: text of 80 in a box of 40 goes from 10 to 5 pixels.
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * textBox.width() / textWidth)));
    }
    painter.setFont(font);
    painter.drawText(textBox, Qt::AlignCenter, m_label);
}

} // namespace qv
