/*
 * Lays out equally sized widgets in rows and fits its own height to the rows, with an animation
 * when it is visible. Both setItems() and a resize run relayout(), which derives the columns from
 * the current width, places the items and then updates the height. A height change causes a
 * further resize, and this settles because m_targetHeight already holds the new goal.
 */
#include "device_wrap_grid.h"

#include <QEasingCurve>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv::upload {

DeviceWrapGrid::DeviceWrapGrid(double itemWidth, double itemHeight, double spacing, double runSpacing, QWidget* parent)
    : QWidget(parent)
    , m_itemWidth(itemWidth)
    , m_itemHeight(itemHeight)
    , m_spacing(spacing)
    , m_runSpacing(runSpacing)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setFixedHeight(static_cast<int>(std::ceil(value.toDouble())));
    });
    // An empty grid keeps the height of one row.
    m_targetHeight = heightFor(1, m_itemHeight, m_runSpacing);
    setFixedHeight(static_cast<int>(std::ceil(m_targetHeight)));
}

int DeviceWrapGrid::columnsFor(double width, double itemWidth, double spacing)
{
    // The last column needs no spacing after it, so one spacing is added before dividing: 640
    // usable with items of 200 and a spacing of 20 gives 660 / 220 = 3 columns. The lower limit of
    // 1 also keeps the divisions by the column count valid.
    const double usable = std::max(width - 2 * kPadding, 0.0);
    const double columns = std::floor((usable + spacing) / (itemWidth + spacing));
    return static_cast<int>(std::clamp(columns, 1.0, 100.0));
}

int DeviceWrapGrid::rowsFor(int count, int columns)
{
    if (count <= 0) {
        return 1;
    }
    // Rounds up: 7 items in 3 columns give 9 / 3 = 3 rows.
    return (count + columns - 1) / columns;
}

double DeviceWrapGrid::heightFor(int rows, double itemHeight, double runSpacing)
{
    return 2 * kPadding + rows * itemHeight + (rows - 1) * runSpacing;
}

int DeviceWrapGrid::columns() const
{
    return columnsFor(width(), m_itemWidth, m_spacing);
}

void DeviceWrapGrid::setItems(std::vector<QWidget*> items)
{
    // The pointers must not be null. Widgets missing from the new list are neither hidden nor
    // deleted here.
    m_items = std::move(items);
    for (QWidget* item : m_items) {
        if (item->parentWidget() != this) {
            item->setParent(this);
        }
        // setParent() hides a widget, so it must be shown again.
        item->show();
    }
    relayout();
}

QSize DeviceWrapGrid::sizeHint() const
{
    return {static_cast<int>(std::ceil(m_itemWidth + 2 * kPadding)), static_cast<int>(std::ceil(m_targetHeight))};
}

void DeviceWrapGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DeviceWrapGrid::relayout()
{
    const int perRow = columns();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const int row = static_cast<int>(i) / perRow;
        const int column = static_cast<int>(i) % perRow;
        const double x = kPadding + column * (m_itemWidth + m_spacing);
        const double y = kPadding + row * (m_itemHeight + m_runSpacing);
        m_items[i]->setGeometry(static_cast<int>(std::lround(x)),
                                static_cast<int>(std::lround(y)),
                                static_cast<int>(std::lround(m_itemWidth)),
                                static_cast<int>(std::lround(m_itemHeight)));
    }
    updateHeight();
}

void DeviceWrapGrid::updateHeight()
{
    const double target = heightFor(rowsFor(static_cast<int>(m_items.size()), columns()), m_itemHeight, m_runSpacing);
    // Each animation step resizes the grid and leads back here; the unchanged target returns
    // early, so the running animation is not restarted.
    if (std::abs(target - m_targetHeight) < 0.5) {
        return;
    }
    m_targetHeight = target;
    m_animation->stop();
    if (heightAnimation.count() <= 0 || !isVisible()) {
        setFixedHeight(static_cast<int>(std::ceil(target)));
        return;
    }
    // Starting at the current height lets a change during an animation continue without a jump.
    m_animation->setStartValue(static_cast<double>(height()));
    m_animation->setEndValue(target);
    m_animation->setDuration(static_cast<int>(heightAnimation.count()));
    m_animation->start();
}

} // namespace qv::upload
