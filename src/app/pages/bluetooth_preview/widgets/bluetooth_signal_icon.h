#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace qv {

enum class BluetoothSignalStrength
{
    unknown,
    good,
    weak,
    poor,
};

// −69 dBm or more good, −79 to −70 weak, −80 or less poor; none unknown.
[[nodiscard]] BluetoothSignalStrength bluetoothSignalStrength(std::optional<int> rssi);
[[nodiscard]] bool shouldShowBluetoothRssiValue(std::optional<int> rssi);
[[nodiscard]] QString bluetoothSignalLabel(BluetoothSignalStrength strength);
[[nodiscard]] QColor bluetoothSignalColor(BluetoothSignalStrength strength);
// "蓝牙信号：" + label, and the value when there is one.
[[nodiscard]] QString bluetoothSignalTooltip(std::optional<int> rssi);

// Draws the Bluetooth rune in a given colour, inscribed in a square.
void paintBluetoothGlyph(QPainter& painter, const QRectF& box, const QColor& color, bool crossedOut = false);

// The Bluetooth signal of a card: the icon in the strength's colour, and for a weak or poor signal
// the value in dBm after it.
class BluetoothSignalIcon : public QWidget
{
    Q_OBJECT

public:
    BluetoothSignalIcon(std::optional<int> rssi, double size, QWidget* parent = nullptr);

    void setRssi(std::optional<int> rssi);

    [[nodiscard]] std::optional<int> rssi() const
    {
        return m_rssi;
    }

    [[nodiscard]] BluetoothSignalStrength strength() const
    {
        return bluetoothSignalStrength(m_rssi);
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    std::optional<int> m_rssi;
    double m_size;
    QLabel* m_value;
};

} // namespace qv
