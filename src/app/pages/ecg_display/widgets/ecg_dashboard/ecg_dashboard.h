#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

namespace qv {

class EcgDashboardController;

// The ECG paper of a live preview: up to eight ECG rows on a millimetre grid at 25 mm/s and
// 10 mm/mV with a seconds axis, three sensor bands, a score and an impedance beside each row and a
// 1 mV bar in each row. One cell size is computed from the space given; the card keeps room for
// eight rows, so four and eight rows give the same card. The traces repaint on the controller's
// version without a rebuild; only a new size rebuilds the card.
class EcgDashboard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cardRadius = 12;
    static constexpr int labelWidth = 72;
    static constexpr int scoreWidth = 110;
    static constexpr int impedWidth = 90;
    static constexpr int rightWidth = scoreWidth + impedWidth;
    static constexpr int fixedHeights = 124; // header 40, axis 30, gap 15, separator 14, gap 15, bottom 10
    static constexpr int headerHeight = 40;
    static constexpr int axisHeight = 30;
    static constexpr int cellsPerEcgRow = 30;
    static constexpr int cellsPerBand = 20;
    static constexpr int gridCells = 8 * cellsPerEcgRow + 3 * cellsPerBand;

    struct Geometry
    {
        int rows = 0;
        double plotWidth = 0;
        double cellSize = 0;
        int cellsAcross = 0;
        int totalPoints = 0;
        double rowHeight = 0;
        double bandHeight = 0;
    };

    // The layout for a card of the available size (a height of 0 or less is unbounded: the cell
    // size then keeps the current sweep length).
    [[nodiscard]] static Geometry
    computeGeometry(QSizeF available, int channelCount, int currentTotalPoints, int pointsPerCell);

    EcgDashboard(EcgDashboardController& controller, int channelCount, bool pvdfAutoScale, QWidget* parent = nullptr);

    // The layout in use; empty (0 rows) until the card has been given its size.
    [[nodiscard]] const Geometry& geometry() const
    {
        return m_geometry;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct TextArea
    {
        QRect box;
        QString text;
        QFont font;
        QRect drawn;
    };

    void rebuild();
    // The area a text centred in box covers, measured once per box, text and font.
    [[nodiscard]] QRect drawnTextArea(const QRect& box, const QString& text, const QFont& font);

    EcgDashboardController& m_controller;
    int m_channelCount;
    bool m_pvdfAutoScale;
    Geometry m_geometry;
    QWidget* m_content = nullptr;
    std::vector<TextArea> m_textAreas;
};

} // namespace qv
