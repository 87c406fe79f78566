/*
 * Shows a device's number as a block of at most a set number of lines. buildDisplaySn picks the
 * text, the constructor fixes the widget's size from the style, and paintText shrinks, wraps and
 * places the text at each paint. paintText works only from its arguments, so the same drawing
 * serves any painter and box.
 */
#include "device_sn_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace qv {

namespace {

// Lines of the text wrapped at the width, at most maxLines, the last one elided when cut.
QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines)
{
    const QFontMetricsF metrics(font);
    // A limit of zero or less also gives one line.
    if (maxLines < 2) {
        return {metrics.elidedText(text, Qt::ElideRight, width)};
    }
    QStringList lines;
    QTextLayout layout(text, font);
    // A serial is one long word: it breaks where the line is full rather than running past it.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width must be set before the line's start and length are read, as it decides where
        // the line breaks.
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last permitted line takes all the remaining text, not just its own share, so
            // that an ellipsis appears when something is cut; a remainder that fits comes back
            // unchanged.
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

} // namespace

DeviceSnLabel::DeviceSnLabel(const DeviceModel& device, double width, DeviceSnLabelStyle style, QWidget* parent)
    : QWidget(parent)
    , m_text(buildDisplaySn(device, style.showPrefix))
    , m_style(std::move(style))
{
    setObjectName(QStringLiteral("deviceSnLabel"));
    const QFontMetricsF metrics(m_style.font);
    const double lineHeight = metrics.height() * m_style.lineHeight;
    // Room is kept for the full number of lines even when the text needs fewer, so a new text
    // never changes the size: a line of 18 and two lines give 36.
    setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(lineHeight * m_style.maxLines)));
}

QString DeviceSnLabel::buildDisplaySn(const DeviceModel& device, bool showPrefix)
{
    QString text = device.deviceNumber.trimmed();
    if (text.isEmpty()) {
        text = device.displayName.trimmed();
    }
    if (text.isEmpty()) {
        return showPrefix ? QStringLiteral("设备:-") : QStringLiteral("-");
    }
    return showPrefix ? QStringLiteral("设备:") + text : text;
}

void DeviceSnLabel::setDevice(const DeviceModel& device)
{
    const QString text = buildDisplaySn(device, m_style.showPrefix);
    if (text != m_text) {
        m_text = text;
        update();
    }
}

void DeviceSnLabel::paintText(QPainter& painter,
                              const QRectF& box,
                              const QString& text,
                              const DeviceSnLabelStyle& style)
{
    QFont font = style.font;
    if (style.scaleDown) {
        // Measured as a single line, so scaling down aims at one line even where the style permits
        // several.
        const double natural = QFontMetricsF(font).horizontalAdvance(text);
        if (natural > box.width() && natural > 0) {
            // The font must be sized in pixels, as pixelSize() is -1 otherwise. Rounded down to
            // stay within the box: size 20 with a text of 120 in a box of 90 gives 15.
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * box.width() / natural))));
        }
    }
    const QFontMetricsF metrics(font);
    const QStringList lines = wrapLines(text, font, box.width(), style.maxLines);
    const double lineHeight = metrics.height() * style.lineHeight;
    const double blockHeight = lineHeight * lines.size();
    double top = box.top();
    if (style.alignment & Qt::AlignVCenter) {
        // Uses the lines really produced: one line of 18 in a box of 36 starts 9 below its top. A
        // block taller than the box sticks out equally above and below.
        top = box.top() + (box.height() - blockHeight) / 2;
    } else if (style.alignment & Qt::AlignBottom) {
        top = box.bottom() - blockHeight;
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    for (int i = 0; i < lines.size(); ++i) {
        const QRectF lineBox(box.left(), top + i * lineHeight, box.width(), lineHeight);
        painter.drawText(lineBox, static_cast<int>(style.textAlignment | Qt::AlignVCenter), lines[i]);
    }
    painter.restore();
}

void DeviceSnLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintText(painter, QRectF(rect()), m_text, m_style);
}

} // namespace qv
