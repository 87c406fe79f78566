#pragma once

#include "table_columns.h"

#include <QStyledItemDelegate>
#include <QTableView>

#include <vector>

namespace qv {

// Paints text cells the way buildTableData builds them: one centred line with an ellipsis, 5 of
// side spacing, weight 400, black unless the model gives a foreground colour; a thin separator
// under each row.
class TableTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TableTextDelegate(double fontSize = 22, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The text as drawn in a cell of a width.
    [[nodiscard]] QString shownText(const QModelIndex& index, int cellWidth) const;

private:
    double m_fontSize;
};

// The body of a table for long lists: rows come from a model and are painted, never made of one
// widget per cell. Columns follow the table's column list, and the empty view shows while the
// model has no rows.
class TableBodyView : public QTableView
{
    Q_OBJECT

public:
    explicit TableBodyView(std::vector<TableColumns> columns,
                           const QString& emptyText = QStringLiteral("暂无数据"),
                           QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // Logical pixels.
    void setRowHeight(int height);

    [[nodiscard]] QWidget* emptyView() const
    {
        return m_empty;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColumnWidths();
    void syncEmptyView();

    std::vector<TableColumns> m_columns;
    QWidget* m_empty;
};

} // namespace qv
