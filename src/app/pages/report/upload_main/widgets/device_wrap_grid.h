#pragma once

#include <QWidget>

#include <chrono>
#include <vector>

class QVariantAnimation;

namespace qv::upload {

// Lays its cards out left to right in rows of equal cells, aligned top left, with 8 of padding on
// every side. A change of its height (rows added or gone) animates.
class DeviceWrapGrid : public QWidget
{
    Q_OBJECT

public:
    DeviceWrapGrid(double itemWidth, double itemHeight, double spacing, double runSpacing, QWidget* parent = nullptr);

    static constexpr double kPadding = 8;

    // Cards per row for an available width: 1 to 100.
    [[nodiscard]] static int columnsFor(double width, double itemWidth, double spacing);
    // Rows for a number of cards (one row when there are none).
    [[nodiscard]] static int rowsFor(int count, int columns);
    [[nodiscard]] static double heightFor(int rows, double itemHeight, double runSpacing);

    // The cards in their order; the grid becomes their parent. Cards left out are not deleted.
    void setItems(std::vector<QWidget*> items);

    [[nodiscard]] const std::vector<QWidget*>& items() const
    {
        return m_items;
    }

    [[nodiscard]] int columns() const;

    // The height the grid is heading to (the animation may still be on its way).
    [[nodiscard]] double targetHeight() const
    {
        return m_targetHeight;
    }

    std::chrono::milliseconds heightAnimation{160};

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void updateHeight();

    double m_itemWidth;
    double m_itemHeight;
    double m_spacing;
    double m_runSpacing;
    std::vector<QWidget*> m_items;
    double m_targetHeight = 0;
    QVariantAnimation* m_animation;
};

} // namespace qv::upload
