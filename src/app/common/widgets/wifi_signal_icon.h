#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;

namespace qv {

// The Wi-Fi level of a device card: the Wi-Fi picture tinted green for a good signal (3 or 4),
// amber for 2 and red for a weak, unknown or impossible level.
class WifiSignalIcon : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor kGood{0x2E, 0xB8, 0x5C};
    static inline const QColor kFair{0xFF, 0xB8, 0x22};
    static inline const QColor kWeak{0xE3, 0x26, 0x1C};

    WifiSignalIcon(std::optional<int> level, double width, double height, QWidget* parent = nullptr);

    [[nodiscard]] static QColor colorFor(std::optional<int> level);
    // Paints the tinted picture into a box; the device card draws it this way.
    static void paint(QPainter& painter, const QRectF& box, std::optional<int> level);

    void setLevel(std::optional<int> level);

    [[nodiscard]] std::optional<int> level() const
    {
        return m_level;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> m_level;
};

} // namespace qv
