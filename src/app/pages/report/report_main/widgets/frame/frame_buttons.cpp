/*
 * Paints three header button faces and keeps just the state their painting depends on: a text, a
 * busy flag with a spinner angle, and an active flag. The setters ignore an unchanged value;
 * otherwise they store it and call update(), so painting happens later, when Qt delivers the paint
 * event. The faces share one font and one rounded fill. The generating face also owns an endless
 * animation whose ticks store the angle and ask for a repaint, and both its busy flag and its
 * visibility decide whether that animation runs.
 */
#include "frame_buttons.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "frame_glyphs.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor kBlueTop{0x4F, 0x8D, 0xFB};
const QColor kBlueBottom{0x2F, 0x6B, 0xEF};
const QColor kClearFill{0xEC, 0xF1, 0xFD};
const QColor kClearInk{0x2F, 0x4C, 0x8F};
// The pale pair replaces the two colours above while the clear face is inactive.
const QColor kClearPaleFill{0xF4, 0xF5, 0xF8};
const QColor kClearPaleInk{0xC3, 0xC8, 0xD2};

QFont buttonFont()
{
    // Measuring and drawing must both use this font, or the elided and centred widths would no
    // longer match the drawn text.
    return AppTheme::font(AppScale::sp(26), QFont::Bold);
}

void fillRounded(QPainter& painter, const QRectF& box, const QBrush& brush)
{
    const double radius = AppScale::r(16);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, brush);
}

QBrush blueFill(const QRectF& box)
{
    // The gradient runs from the top to the bottom edge of the box itself, so both end colours
    // show at any height.
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, kBlueTop);
    gradient.setColorAt(1, kBlueBottom);
    return gradient;
}

} // namespace

// ---- patient button ----

PatientButtonFace::PatientButtonFace(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reportPatientButtonFace"));
}

void PatientButtonFace::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    update();
}

QRectF PatientButtonFace::textRect() const
{
    // Icon size, padding and gap must agree with the icon box in paintEvent, or long text would
    // run under the icon. With scaled values equal to the nominal ones, a 480 wide face leaves 480
    // - 48 - 34 - 12 = 386 for the text.
    const double icon = AppScale::h(34);
    const double padding = AppScale::w(24);
    // On a face too narrow for padding and icon the width is held at 0 instead of going negative.
    return QRectF(padding, 0, std::max(0.0, width() - 2 * padding - icon - AppScale::w(12)), height());
}

QString PatientButtonFace::shownText() const
{
    return QFontMetricsF(buttonFont()).elidedText(m_text, Qt::ElideRight, textRect().width());
}

void PatientButtonFace::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    fillRounded(painter, box, blueFill(box));
    painter.setFont(buttonFont());
    painter.setPen(Qt::white);
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    const double icon = AppScale::h(34);
    frameglyphs::paintPersonAdd(
        painter, QRectF(width() - AppScale::w(24) - icon, (height() - icon) / 2, icon, icon), Qt::white);
}

// ---- generate ----

GenerateReportFace::GenerateReportFace(QWidget* parent)
    : QWidget(parent)
    , m_spin(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("reportGenerateFace"));
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    // A loop count of -1 repeats until stop() is called. The jump from 360 back to 0 degrees is
    // not visible, as both are the same position.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
    });
}

QString GenerateReportFace::text() const
{
    return m_busy ? QStringLiteral("生成中...") : QStringLiteral("生成报告");
}

void GenerateReportFace::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    // syncSpin reads m_busy, so it has to run after the assignment.
    syncSpin();
    update();
}

// Being busy and being shown can come in either order, so setBusy and both visibility events call
// this. The animation starts once both hold and stops as soon as one is gone.
void GenerateReportFace::syncSpin()
{
    // The spinner only turns while it can be seen.
    if (m_busy && isVisible()) {
        if (m_spin->state() != QAbstractAnimation::Running) {
            m_spin->start();
        }
    } else {
        m_spin->stop();
    }
}

void GenerateReportFace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncSpin();
}

void GenerateReportFace::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncSpin();
}

void GenerateReportFace::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // The fade applies to the fill alone; full opacity is restored before the label and the
    // spinner are drawn.
    painter.setOpacity(m_busy ? 0.7 : 1.0);
    fillRounded(painter, box, blueFill(box));
    painter.setOpacity(1.0);
    const QFont font = buttonFont();
    painter.setFont(font);
    painter.setPen(Qt::white);
    if (!m_busy) {
        painter.drawText(box, Qt::AlignCenter, text());
        return;
    }
    const double spinner = AppScale::r(24);
    const double gap = AppScale::w(12);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // Spinner, gap and label are centred as one group: in a 250 wide box with a 24 spinner, a 12
    // gap and a 100 wide label, the group starts at (250 - 136) / 2 = 57.
    const double left = (box.width() - spinner - gap - textWidth) / 2;
    const QRectF ring(left, (box.height() - spinner) / 2, spinner, spinner);
    QPen pen(Qt::white, 2.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen width of 2.6, which keeps the stroke inside the ring's box.
    const double inset = 1.3;
    // drawArc counts in sixteenths of a degree, with positive angles counter-clockwise. Negating
    // the angle makes the spinner turn clockwise, so 90 degrees gives a start of -1440; the span
    // of 270 degrees leaves a quarter of the ring open.
    painter.drawArc(ring.adjusted(inset, inset, -inset, -inset),
                    static_cast<int>(std::lround(-m_angle * 16)),
                    static_cast<int>(270 * 16));
    painter.drawText(
        QRectF(ring.right() + gap, 0, textWidth + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- clear ----

ClearSelectionFace::ClearSelectionFace(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reportClearFace"));
}

void ClearSelectionFace::setActive(bool active)
{
    if (active == m_active) {
        return;
    }
    m_active = active;
    update();
}

void ClearSelectionFace::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    fillRounded(painter, box, m_active ? kClearFill : kClearPaleFill);
    const QColor ink = m_active ? kClearInk : kClearPaleInk;
    const QFont font = buttonFont();
    const QString label = QStringLiteral("清空");
    const double icon = AppScale::h(30);
    const double gap = AppScale::w(10);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label);
    // Icon, gap and label are centred as one group here too; the label's box gets 2 extra units so
    // that rounding of the measured width does not cut it.
    const double left = (box.width() - icon - gap - textWidth) / 2;
    frameglyphs::paintClearAll(painter, QRectF(left, (box.height() - icon) / 2, icon, icon), ink);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(
        QRectF(left + icon + gap, 0, textWidth + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

} // namespace qv
