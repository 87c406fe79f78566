/*
 * Shows a model's rows in a QTableView whose headers, grid and horizontal scroll bar are switched
 * off, so that sizes and looks are decided here. The view turns the column list into pixel widths
 * whenever the viewport is resized or the model is set or reset. The delegate then paints each
 * cell as one shortened line with a separator below. A placeholder widget lies over the viewport
 * and is switched by the row count, which the view follows through the model's signals.
 */
#include "table_body_view.h"

#include "common/utils/app_scale.h"
#include "table_shell.h"

#include <QHeaderView>
#include <QPainter>

namespace qv {

namespace {

// Both the text box in paint() and the width used for shortening in shownText() depend on this
// value; if they differed, text could be cut off or shortened too early.
constexpr int bodyCellSidePadding = 5;
const QColor separator{0xE4, 0xE6, 0xED};

} // namespace

TableTextDelegate::TableTextDelegate(double fontSize, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_fontSize(fontSize)
{
}

// Line breaks become spaces first, because the text is measured and drawn as a single line. A cell
// 100 wide leaves 90 for the text; one 8 wide would leave -2, which is raised to 0.
QString TableTextDelegate::shownText(const QModelIndex& index, int cellWidth) const
{
    QString text = index.data(Qt::DisplayRole).toString();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Must be the font that paint() sets, or the measured width would not match the drawn text.
    const QFontMetrics metrics(tableDataFont(m_fontSize));
    return metrics.elidedText(text, Qt::ElideRight, qMax(0, cellWidth - 2 * bodyCellSidePadding));
}

void TableTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for many cells, so pen and font changes must not leak into the
    // next one.
    painter->save();
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(option.rect, QColor(0, 0, 0, 10));
    }
    painter->setPen(separator);
    // bottomRight() of a QRect is its last pixel inside, so the line stays within this cell and
    // joins the neighbour's line to form one across the row.
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // A missing role value, one that is no colour and an invalid QColor all fall back to black.
    painter->setPen(foreground.canConvert<QColor>() && foreground.value<QColor>().isValid() ? foreground.value<QColor>()
                                                                                            : QColor(Qt::black));
    painter->setFont(tableDataFont(m_fontSize));
    // The box is already narrowed, yet shownText() gets the full cell width because it subtracts
    // the side spacing itself.
    const QRect box = option.rect.adjusted(bodyCellSidePadding, 0, -bodyCellSidePadding, 0);
    // Plain text only: what the model holds is drawn as it is.
    painter->drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shownText(index, option.rect.width()));
    painter->restore();
}

TableBodyView::TableBodyView(std::vector<TableColumns> columns, const QString& emptyText, QWidget* parent)
    : QTableView(parent)
    , m_columns(std::move(columns))
    , m_empty(buildTableEmptyWidget(emptyText))
{
    setObjectName(QStringLiteral("tableBodyView"));
    // setItemDelegate() does not take ownership, so the delegate is made a child of the view to be
    // deleted with it.
    setItemDelegate(new TableTextDelegate(22, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Fixed sections cannot be resized by the user or by content, which leaves setRowHeight() and
    // applyColumnWidths() in charge.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    setRowHeight(qRound(AppScale::h(60)));
    // setParent() hides a widget, so the syncEmptyView() call has to come after it to show the
    // placeholder while there is no model.
    m_empty->setParent(viewport());
    syncEmptyView();
}

void TableBodyView::setModel(QAbstractItemModel* model)
{
    if (this->model() != nullptr) {
        disconnect(this->model(), nullptr, this, nullptr);
    }
    QTableView::setModel(model);
    if (model != nullptr) {
        connect(model, &QAbstractItemModel::modelReset, this, &TableBodyView::syncEmptyView);
        connect(model, &QAbstractItemModel::rowsInserted, this, &TableBodyView::syncEmptyView);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TableBodyView::syncEmptyView);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TableBodyView::syncEmptyView);
        // A reset can bring a different number of columns, so the widths are assigned again.
        connect(model, &QAbstractItemModel::modelReset, this, &TableBodyView::applyColumnWidths);
    }
    // Runs after the base call because the header has sections to size only once the model is in
    // place.
    applyColumnWidths();
    syncEmptyView();
}

void TableBodyView::setRowHeight(int height)
{
    // A height of 0 or less becomes 1. The minimum section size is lowered to 1 as well, so the
    // style's own minimum does not stand in the way of low rows.
    verticalHeader()->setDefaultSectionSize(qMax(1, height));
    verticalHeader()->setMinimumSectionSize(1);
}

void TableBodyView::resizeEvent(QResizeEvent* event)
{
    // Scroll areas route viewport resizes here too, so the columns also adapt when the vertical
    // scroll bar appears and narrows the viewport.
    QTableView::resizeEvent(event);
    applyColumnWidths();
    m_empty->setGeometry(viewport()->rect());
}

void TableBodyView::applyColumnWidths()
{
    const auto widths = tableColumnWidths(m_columns, viewport()->width());
    // Rounding each edge, not each width, keeps the row exactly as wide as the header above it.
    double edge = 0;
    int previous = 0;
    // Three widths of 33.4 have edges at 33.4, 66.8 and 100.2, rounded to 33, 67 and 100, so the
    // columns get 33, 34 and 33. Rounding each width alone would add up to 99.
    for (std::size_t i = 0; i < widths.size(); ++i) {
        edge += widths[i];
        const int right = qRound(edge);
        setColumnWidth(static_cast<int>(i), right - previous);
        previous = right;
    }
}

void TableBodyView::syncEmptyView()
{
    // Having no model counts as empty, which covers the time before setModel() and after
    // setModel(nullptr).
    const bool empty = model() == nullptr || model()->rowCount() == 0;
    m_empty->setGeometry(viewport()->rect());
    m_empty->setVisible(empty);
}

} // namespace qv
