#pragma once

#include "table_columns.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>
#include <vector>

class QStackedWidget;
class QVariantAnimation;

namespace qv {

class ElidedLabel;

// The header bar of a table: one centred title per column, laid out like the rows below it.
class TableHeaderRow : public QWidget
{
    Q_OBJECT

public:
    struct Style
    {
        QColor background = Qt::transparent;
        // Logical pixels.
        double radius = 0;
        QFont font;
        QColor textColor = Qt::black;
        // Logical spacing on each side of a title.
        double sidePadding = 0;
    };

    TableHeaderRow(std::vector<TableColumns> columns, Style style, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<TableColumns>& columns() const
    {
        return m_columns;
    }

    // New widths for the same titles; the rows below must be given the same columns.
    void setColumns(std::vector<TableColumns> columns);

    // The title as drawn in each column at the current width.
    [[nodiscard]] QStringList shownTitles() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TableColumns> m_columns;
    Style m_style;
};

// One row of cells laid out by the columns, as the header is.
class TableRow : public QWidget
{
    Q_OBJECT

public:
    TableRow(std::vector<TableColumns> columns, std::vector<QWidget*> cells, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<TableColumns> m_columns;
    std::vector<QWidget*> m_cells;
};

// "查询中..." under a searching spinner, shown in place of the body while a query runs.
class TableLoadingView : public QWidget
{
    Q_OBJECT

public:
    explicit TableLoadingView(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_spinner;
};

struct TableCardOptions
{
    // Absent: the theme's secondary colour.
    std::optional<QColor> headerBgColor;
    // Design pixels, height-scaled.
    double headerHeight = 50;
    // Absent: the theme's medium headline at text size 22 in the theme's on-primary colour.
    std::optional<QFont> headerFont;
    std::optional<QColor> headerTextColor;
};

// The grey table card: the coloured header bar and, below it, the body or the loading view. The
// card owns the body.
class TableCard : public QWidget
{
    Q_OBJECT

public:
    TableCard(std::vector<TableColumns> columns, bool loading, QWidget* body, TableCardOptions options = {});

    void setLoading(bool loading);
    [[nodiscard]] bool isLoading() const;

    [[nodiscard]] TableHeaderRow* header() const
    {
        return m_header;
    }

    [[nodiscard]] QWidget* body() const
    {
        return m_body;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TableHeaderRow* m_header;
    QWidget* m_body;
    TableLoadingView* m_loading;
    QStackedWidget* m_stack;
};

// The compact table: a transparent header row and the body.
class TablePatient : public QWidget
{
    Q_OBJECT

public:
    TablePatient(std::vector<TableColumns> columns, QWidget* body);

    [[nodiscard]] TableHeaderRow* header() const
    {
        return m_header;
    }

private:
    TableHeaderRow* m_header;
};

[[nodiscard]] TableCard*
talbleCommonExp(std::vector<TableColumns> columns, bool loading, QWidget* body, TableCardOptions options = {});
[[nodiscard]] TablePatient* tablePatient(std::vector<TableColumns> columns, QWidget* body);

// A cell holding a view (check box, buttons) centred in a transparent box. The row it goes into
// (TableRow) gives it its column's width.
[[nodiscard]] QWidget* buildTableWidget(QWidget* view, const TableColumns& column);

struct TableDataOptions
{
    QColor fontColor = Qt::black;
    double fontSize = 22;
};

// The font of a text cell: weight 400 at balanced(size; min 11, max size).
[[nodiscard]] QFont tableDataFont(double fontSize);

// A text cell: one centred line cut with an ellipsis, 5 of side spacing, plain text.
[[nodiscard]] ElidedLabel*
buildTableData(const QString& text, const TableColumns& column, TableDataOptions options = {});

// The no-data picture: "assets/images/nodata.png" fitted in its square, or a light grey inbox
// drawn in its place when the picture cannot be loaded.
class NodataPicture : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kAssetPath = QStringLiteral(":/assets/images/nodata.png");

    explicit NodataPicture(const QString& assetPath = kAssetPath, QWidget* parent = nullptr);

    [[nodiscard]] bool showsFallbackIcon() const
    {
        return m_picture.isNull();
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

[[nodiscard]] NodataPicture* buildNodataWidget();

// The empty view: the no-data picture over one line of text.
[[nodiscard]] QWidget* buildTableEmptyWidget(const QString& text = QStringLiteral("暂无数据"));

} // namespace qv
