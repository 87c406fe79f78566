/*
 * Checks a table made of a header card, a painted body and a pager, starting with the column width
 * arithmetic. The width tests call tableColumnWidths directly. The fixture then joins the real
 * widgets to a small paged model: a pager callback turns the model's page, and the pager is given
 * the new state in return. Further tests cover widget count, header alignment, loading and empty
 * views, and single cells. The screen scale is shared by the whole process, so tests that set it
 * also clear it.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_body_view.h"
#include "common/widgets/table/table_columns.h"
#include "common/widgets/table/table_shell.h"
#include "save_picture.h"
#include "test_support.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

using qv::TableColumns;

TableColumns flexible(double flex)
{
    // A width of 0 marks the column as flexible.
    return {.title = QString(), .flex = flex, .width = 0};
}

TableColumns fixed(double width)
{
    // With a positive width the column is fixed and the flex of 1 plays no part.
    return {.title = QString(), .flex = 1, .width = width};
}

const std::vector<TableColumns> patientColumns = {
    {.title = QStringLiteral("操作"), .flex = 1, .width = 180},
    {.title = QStringLiteral("病例编号"), .flex = 1, .width = 0},
    {.title = QStringLiteral("姓名"), .flex = 1, .width = 140},
    {.title = QStringLiteral("性别"), .flex = 1, .width = 140},
    {.title = QStringLiteral("出生年月"), .flex = 1, .width = 180},
};

TEST(TableColumnWidths, FixedColumnsScaleAndFlexibleOnesShareTheRest)
{
    struct Case
    {
        const char* name;
        std::vector<TableColumns> columns;
        double rowWidth;
        std::vector<double> widths;
    };

    // Fixed widths are taken off first and the rest is split by flex. For the patient columns 1000
    // - 180 - 140 - 140 - 180 leaves 360 for the one flexible column.
    const std::vector<Case> cases = {
        {"flex 2 beside flex 1 takes two thirds", {flexible(2), flexible(1)}, 300, {200, 100}},
        {"fixed column first", {fixed(100), flexible(1)}, 300, {100, 200}},
        {"fixed wider than the row leaves flex nothing", {fixed(400), flexible(1)}, 300, {400, 0}},
        {"patient choice", patientColumns, 1000, {180, 360, 140, 140, 180}},
        {"no columns", {}, 300, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::tableColumnWidths(c.columns, c.rowWidth), c.widths);
    }
}

TEST(TableColumnWidths, MinimumsHoldAndFixedColumnsGiveWayForThem)
{
    // The column is taken by value, so a minimum can be added to a temporary without touching a
    // shared column.
    const auto at = [](TableColumns column, double minWidth) {
        column.minWidth = minWidth;
        return column;
    };

    struct Case
    {
        const char* name;
        std::vector<TableColumns> columns;
        double rowWidth;
        std::vector<double> widths;
    };

    // In the third case the flexible column needs 300 of 650, which leaves 350 for fixed columns
    // that want 500. The missing 150 is split by their room above the minimum, 200 to 100, so they
    // lose 100 and 50 and end at 200 and 150. In the last case even the minimums, 200 together,
    // exceed the row, so its 100 is shared in their proportion.
    const std::vector<Case> cases = {
        {"room to spare: minimums change nothing",
         {fixed(100), at(flexible(1), 50), flexible(1)},
         300,
         {100, 100, 100}},
        {"a short share keeps its minimum, the others share the rest",
         {fixed(100), at(flexible(1), 150), flexible(1)},
         300,
         {100, 150, 50}},
        {"fixed columns give up what the flexible ones lack, by their room above their own minimum",
         {at(fixed(300), 100), at(fixed(200), 100), at(flexible(1), 300)},
         650,
         {200, 150, 300}},
        {"a fixed column never drops below its own minimum",
         {at(fixed(300), 250), at(flexible(1), 200)},
         450,
         {250, 200}},
        {"narrower than every minimum: shared by the minimums",
         {at(fixed(200), 100), at(flexible(1), 100)},
         100,
         {50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::tableColumnWidths(c.columns, c.rowWidth), c.widths);
    }
}

TEST(TableColumnWidths, FixedWidthsFollowTheWidthFactor)
{
    qv::AppScale::setScreenSize(QSizeF(1280, 1600)); // width factor 0.5
    // At factor 0.5 the fixed 180 becomes 90, and the flexible column takes the other 210.
    EXPECT_EQ(qv::tableColumnWidths({fixed(180), flexible(1)}, 300), (std::vector<double>{90, 210}));
    // The scale is static, so leaving it set would change the widths in later tests.
    qv::AppScale::setScreenSize(std::nullopt);
}

// Rows of a paged list; the page shows one page of them as the pages do after a query.
class PagedRows : public QAbstractTableModel
{
public:
    PagedRows(int total, int pageSize)
        : m_total(total)
        , m_pageSize(pageSize)
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The last page may be short: 35 rows at 10 a page leave 5 on page index 3. A page past
        // the end gives a negative rest, which is held at 0. Rows have no children, hence 0 for a
        // valid parent.
        return parent.isValid() ? 0 : qBound(0, m_total - m_page * m_pageSize, m_pageSize);
    }

    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : 5;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole) {
            return {};
        }
        // Numbers run on across pages and count from 1, so row 9 of page index 49 is 49 * 10 + 9 +
        // 1 = 500.
        const int row = m_page * m_pageSize + index.row() + 1;
        switch (index.column()) {
        case 1:
            return QStringLiteral("BL%1").arg(row, 6, 10, QLatin1Char('0'));
        case 2:
            return QStringLiteral("患者%1").arg(row);
        case 3:
            return row % 2 == 0 ? QStringLiteral("女") : QStringLiteral("男");
        case 4:
            return QStringLiteral("1980-01");
        default:
            return QStringLiteral("选择");
        }
    }

    qv::PagerModel pager() const
    {
        // The page count rounds up: 35 rows give (35 + 9) / 10 = 4, and no rows give 0. The page
        // size must not be 0.
        return {.pageIndex = m_page,
                .pageCount = (m_total + m_pageSize - 1) / m_pageSize,
                .total = m_total,
                .pageSize = m_pageSize};
    }

    void setPage(int page)
    {
        // The page decides the row count and the contents, so it changes inside a model reset;
        // attached views then read everything again.
        beginResetModel();
        m_page = page;
        endResetModel();
    }

    void setPageSize(int pageSize)
    {
        beginResetModel();
        m_pageSize = pageSize;
        // The old page index could lie past the end with the new size, so paging starts over.
        m_page = 0;
        endResetModel();
    }

private:
    int m_total;
    int m_pageSize;
    int m_page = 0;
};

// The card, its paged body and the pager under it, in a 1280 × 720 window.
class TableShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::AppScale::setScreenSize(QSizeF(1280, 720));
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        // Scoped to the window so the card and pager keep their own colours in the picture.
        window->setObjectName(QStringLiteral("testWindow"));
        window->setStyleSheet(QStringLiteral("#testWindow { background: white; }"));
    }

    void TearDown() override
    {
        // The window takes its widgets with it while the model they show still exists, and before
        // the scale is cleared.
        window.reset();
        qv::AppScale::setScreenSize(std::nullopt);
    }

    void build(int total, int pageSize)
    {
        model = std::make_unique<PagedRows>(total, pageSize);
        body = new qv::TableBodyView(patientColumns);
        body->setModel(model.get());
        card = qv::talbleCommonExp(patientColumns, false, body);
        // The callbacks ask the model for its page when they run, so they step from the current
        // page and not from the one at build time.
        pager = qv::litePagerWidget([this] { turnTo(model->pager().pageIndex + 1); },
                                    [this] { turnTo(model->pager().pageIndex - 1); },
                                    model->pager(),
                                    [this](std::int64_t index) { turnTo(static_cast<int>(index)); });
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        // The stretch of 1 gives the card the spare height; the layout also makes the window the
        // owner of card and pager.
        layout->addWidget(card, 1);
        layout->addWidget(pager);
        window->show();
        // Lets pending layout and show events run, so sizes and visibility are settled before a
        // test reads them.
        QCoreApplication::processEvents();
    }

    void turnTo(int page)
    {
        // The model turns first, because the pager's new state is computed from it.
        model->setPage(page);
        pager->setModel(model->pager());
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<PagedRows> model;
    // Plain pointers, since the widget tree under the window owns these; they dangle once the
    // window is reset.
    qv::TableBodyView* body = nullptr;
    qv::TableCard* card = nullptr;
    qv::LitePager* pager = nullptr;
};

TEST_F(TableShellTest, FiveHundredRowsPageAndRepaintWithoutAWidgetPerCell)
{
    build(500, 10);
    const auto widgets = window->findChildren<QWidget*>().size();
    // Ten rows of five columns would already need 50 cell widgets, and the full 500 rows 2500. The
    // same count is compared again after all rows are shown.
    EXPECT_LT(widgets, 100);

    pager->jumpSection()->input()->setText(QStringLiteral("50"));
    pager->jumpSection()->submitJump();
    // Entry "50" becomes index 49 and travels through the jump callback and turnTo back into the
    // pager's model.
    EXPECT_EQ(pager->model().pageIndex, 49);
    EXPECT_EQ(model->index(9, 2).data().toString(), QStringLiteral("患者500"));
    // Grabbing forces a paint, so widgets created while painting would show up in the later count.
    window->grab();

    // All 500 rows in one view: still painted, not built.
    model->setPageSize(500);
    pager->setModel(model->pager());
    window->grab();
    EXPECT_EQ(body->model()->rowCount(), 500);
    EXPECT_EQ(window->findChildren<QWidget*>().size(), widgets);
    EXPECT_FALSE(body->emptyView()->isVisible());
}

TEST_F(TableShellTest, HeaderAndRowsLineUp)
{
    build(35, 10);
    const auto headerWidths = qv::tableColumnWidths(patientColumns, card->header()->width());
    EXPECT_EQ(card->header()->width(), body->viewport()->width());
    double edge = 0;
    for (int column = 0; column < 5; ++column) {
        // The running edge is rounded, not each width, so rounding errors do not add up from
        // column to column.
        EXPECT_EQ(body->columnViewportPosition(column), qRound(edge)) << column;
        edge += headerWidths[column];
    }
}

TEST_F(TableShellTest, LoadingAndEmptyViews)
{
    build(0, 10);
    EXPECT_TRUE(body->emptyView()->isVisible());
    auto* emptyLabel = body->emptyView()->findChild<qv::ElidedLabel*>(QStringLiteral("tableEmptyLabel"));
    ASSERT_NE(emptyLabel, nullptr);
    EXPECT_EQ(emptyLabel->text(), QStringLiteral("暂无数据"));
    EXPECT_TRUE(pager->shownPages().empty());

    card->setLoading(true);
    EXPECT_TRUE(card->isLoading());
    // Loading must hide the body and not merely cover it, and ending it must bring the body back.
    EXPECT_FALSE(body->isVisible());
    EXPECT_TRUE(card->findChild<qv::TableLoadingView*>()->isVisible());
    card->setLoading(false);
    EXPECT_TRUE(body->isVisible());
}

TEST_F(TableShellTest, TableWithPagerPicture)
{
    build(500, 10);
    turnTo(9);
    QCoreApplication::processEvents();
    ASSERT_TRUE(qv::test::savePicture(*window, QStringLiteral("table_with_pager.png")));
}

TEST(TableCells, TextCellsElideOneLineOfPlainText)
{
    auto* cell = qv::buildTableData(QStringLiteral("<b>很长很长的病例编号很长很长</b>\n第二行"), patientColumns[1]);
    // The cell is created without a parent, so the test has to delete it.
    std::unique_ptr<QWidget> owner(cell);
    cell->resize(120, 40);
    const QString shown = cell->shownText();
    // The text is too long for 120 pixels, so it ends in the ellipsis character U+2026. The tags
    // stay visible because the text is not read as markup.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<b>")));
}

TEST(TableCells, MissingNodataPictureFallsBackToTheInboxIcon)
{
    QTemporaryDir dir;
    // The directory is new and empty, so this path names no file and the fallback must be used.
    qv::NodataPicture missing(dir.filePath(QStringLiteral("nodata.png")));
    EXPECT_TRUE(missing.showsFallbackIcon());
    EXPECT_FALSE(missing.grab().isNull());

    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("present.png"));
    // Without a saved file the check below would meet the fallback again, so a failed save ends
    // the test here.
    ASSERT_TRUE(picture.save(path));
    qv::NodataPicture present(path);
    EXPECT_FALSE(present.showsFallbackIcon());
}

} // namespace
