/*
 * Turns an optional RSSI into a strength class and from it a label, a colour and a tooltip, then
 * shows them in a small widget. The free functions hold the rules. The widget stores only the RSSI
 * and derives the rest in sync() and paintEvent(), so glyph, text and tooltip follow the same
 * classification. The glyph is painted by hand at the left, while the dBm value is a child label
 * placed after it by the layout.
 */
#include "bluetooth_signal_icon.h"

#include "common/style/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace qv {

BluetoothSignalStrength bluetoothSignalStrength(std::optional<int> rssi)
{
    if (!rssi) {
        return BluetoothSignalStrength::unknown;
    }
    if (*rssi >= -69) {
        return BluetoothSignalStrength::good;
    }
    if (*rssi >= -79) {
        return BluetoothSignalStrength::weak;
    }
    return BluetoothSignalStrength::poor;
}

// False for a missing RSSI, because unknown is neither weak nor poor; sync() relies on this when
// it dereferences the value.
bool shouldShowBluetoothRssiValue(std::optional<int> rssi)
{
    const BluetoothSignalStrength strength = bluetoothSignalStrength(rssi);
    return strength == BluetoothSignalStrength::weak || strength == BluetoothSignalStrength::poor;
}

QString bluetoothSignalLabel(BluetoothSignalStrength strength)
{
    switch (strength) {
    case BluetoothSignalStrength::good:
        return QStringLiteral("良好");
    case BluetoothSignalStrength::weak:
        return QStringLiteral("偏弱");
    case BluetoothSignalStrength::poor:
        return QStringLiteral("很弱");
    case BluetoothSignalStrength::unknown:
        // Leaves the switch for the shared fallback below, so the function returns text for any
        // other value too.
        break;
    }
    return QStringLiteral("未知");
}

QColor bluetoothSignalColor(BluetoothSignalStrength strength)
{
    switch (strength) {
    case BluetoothSignalStrength::good:
        return {0x22, 0xC5, 0x5E};
    case BluetoothSignalStrength::weak:
        return {0xFF, 0xB8, 0x22};
    case BluetoothSignalStrength::poor:
        return {0xEF, 0x44, 0x44};
    case BluetoothSignalStrength::unknown:
        break;
    }
    return {0x94, 0xA3, 0xB8};
}

QString bluetoothSignalTooltip(std::optional<int> rssi)
{
    QString text = QStringLiteral("蓝牙信号：") + bluetoothSignalLabel(bluetoothSignalStrength(rssi));
    if (rssi) {
        text += QStringLiteral("，%1 dBm").arg(*rssi);
    }
    return text;
}

void paintBluetoothGlyph(QPainter& painter, const QRectF& box, const QColor& color, bool crossedOut)
{
    // Coordinates are fractions of the largest centred square: in a box 40 wide and 20 high, s is
    // 20 and the square starts 10 from the left edge.
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    QPainterPath rune;
    // One unbroken stroke: the first diagonal, the lower tip, up the stem, the upper tip and the
    // second diagonal back to the left.
    rune.moveTo(at(0.28, 0.30));
    rune.lineTo(at(0.72, 0.70));
    rune.lineTo(at(0.50, 0.90));
    rune.lineTo(at(0.50, 0.10));
    rune.lineTo(at(0.72, 0.30));
    rune.lineTo(at(0.28, 0.70));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The width grows with the glyph, 1.8 at size 20, but never falls below 1.2, so small icons
    // stay visible.
    QPen pen(color, std::max(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rune);
    if (crossedOut) {
        painter.drawLine(at(0.12, 0.12), at(0.88, 0.88));
    }
    painter.restore();
}

BluetoothSignalIcon::BluetoothSignalIcon(std::optional<int> rssi, double size, QWidget* parent)
    : QWidget(parent)
    , m_rssi(rssi)
    , m_size(size)
{
    auto* layout = new QHBoxLayout(this);
    // The left margin keeps the glyph's square free, since the layout knows nothing of what
    // paintEvent() draws there.
    layout->setContentsMargins(qRound(size), 0, 0, 0);
    layout->setSpacing(0);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("bluetooth-signal-rssi-value"));
    m_value->setTextFormat(Qt::PlainText);
    m_value->setFont(AppTheme::font(size * 0.55));
    m_value->setContentsMargins(qRound(size * 0.2), 0, 0, 0);
    layout->addWidget(m_value);
    // Must follow the creation of m_value, which sync() uses.
    sync();
}

void BluetoothSignalIcon::setRssi(std::optional<int> rssi)
{
    if (rssi == m_rssi) {
        return;
    }
    m_rssi = rssi;
    sync();
    // The glyph's colour may have changed, and it is not a child widget that repaints itself.
    update();
}

void BluetoothSignalIcon::sync()
{
    const BluetoothSignalStrength strength = bluetoothSignalStrength(m_rssi);
    const QString tooltip = bluetoothSignalTooltip(m_rssi);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    const bool showValue = shouldShowBluetoothRssiValue(m_rssi);
    m_value->setVisible(showValue);
    if (showValue) {
        m_value->setText(QStringLiteral("%1 dBm").arg(*m_rssi));
        QPalette palette = m_value->palette();
        palette.setColor(QPalette::WindowText, bluetoothSignalColor(strength));
        m_value->setPalette(palette);
    }
    // Showing, hiding or changing the label alters sizeHint(), so the parent layout has to ask
    // again.
    updateGeometry();
}

QSize BluetoothSignalIcon::sizeHint() const
{
    int width = qRound(m_size);
    // isVisibleTo() answers as if this widget were shown; isVisible() would be false before the
    // first show and leave the label's width out.
    if (m_value->isVisibleTo(this)) {
        width += m_value->sizeHint().width();
    }
    return {width, qRound(m_size)};
}

void BluetoothSignalIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Centred vertically at the left edge: with height 30 and size 20 the top is at 5.
    const QRectF box(0, (height() - m_size) / 2, m_size, m_size);
    paintBluetoothGlyph(painter, box, bluetoothSignalColor(bluetoothSignalStrength(m_rssi)));
}

} // namespace qv
