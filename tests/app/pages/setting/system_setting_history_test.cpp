/*
 * Tests the change history dialog of the system settings, from reading one audit record to the
 * dialog drawn in a window. The entry test feeds hand-written JSON straight to the parser. The
 * dialog tests pass in a loader that answers in place of the audit service: PagedLoader cuts pages
 * out of a given total and notes each page asked for, while the spinner test holds its answer back
 * behind a gate. Loading is asynchronous, so a test has to settle the dialog before it reads the
 * outcome of a load.
 */
#include "common/widgets/busy_spinner.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "pages/setting/widgets/system_setting_history_dialog.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"

#include <QLabel>
#include <QWidget>

namespace qv {

namespace {

// Leaves out name and id by default, which gives a record whose operator is shown as 未知用户.
AuditLogListItemDto historyRecord(QString details, QString changes, QString name = {}, std::int64_t historyId = 0)
{
    AuditLogListItemDto item;
    item.detailsJson = std::move(details);
    item.changeSetJson = std::move(changes);
    item.operatorUserName = std::move(name);
    item.operatorUserId = historyId;
    return item;
}

TEST(SystemSettingHistoryEntry, ReadsReasonOperatorAndChangesForgivingly)
{
    const SystemSettingFieldLabels labels = {
        {QStringLiteral("AutoLogoutTimeoutMinutes"), QStringLiteral("自动注销时间")}};

    struct Case
    {
        const char* name;
        AuditLogListItemDto item;
        std::optional<QString> operatorName; // none: no entry
        QStringList changes;
    };

    // The reason decides whether there is an entry: missing, blank or in unreadable JSON gives
    // none. A bad change list only empties the changes and keeps the entry. The operator falls
    // back from the trimmed name to the id (7 gives 用户 7) and then to 未知用户. In the second case the
    // list has three elements, but the blank field name and the bare string are skipped, and the
    // missing before value is drawn as a dash.
    const std::vector<Case> cases = {
        {"labelled change",
         historyRecord(R"({"reason":" 夜班延长 "})",
                       R"([{"field":"AutoLogoutTimeoutMinutes","before":"30","after":"45"}])",
                       QStringLiteral(" admin ")),
         QStringLiteral("admin"),
         {QStringLiteral("自动注销时间  30 → 45")}},
        {"no label, no before, numbers",
         historyRecord(R"({"reason":"调整"})", R"([{"field":"Other","after":12},{"field":" "},"x"])", {}, 7),
         QStringLiteral("用户 7"),
         {QStringLiteral("Other  - → 12")}},
        {"object instead of list",
         historyRecord(R"({"reason":"调整"})", R"({"field":"A"})"),
         QStringLiteral("未知用户"),
         {}},
        {"changes not JSON",
         historyRecord(R"({"reason":"调整"})", QStringLiteral("[oops")),
         QStringLiteral("未知用户"),
         {}},
        {"no reason", historyRecord(R"({"note":"x"})", QStringLiteral("[]")), std::nullopt, {}},
        {"blank reason", historyRecord(R"({"reason":"  "})", QStringLiteral("[]")), std::nullopt, {}},
        {"details not JSON", historyRecord(QStringLiteral("reason=x"), QStringLiteral("[]")), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = SystemSettingHistoryEntry::tryParse(c.item, labels);
        // Comparing presence first makes a wrongly accepted or rejected record fail here, before
        // either optional is dereferenced.
        ASSERT_EQ(entry.has_value(), c.operatorName.has_value());
        if (!entry) {
            continue;
        }
        EXPECT_EQ(entry->operatorName, *c.operatorName);
        QStringList texts;
        for (const SystemSettingHistoryChange& change : entry->changes) {
            texts << SystemSettingHistoryEntry::changeText(change);
        }
        EXPECT_EQ(texts, c.changes);
    }
    EXPECT_EQ(SystemSettingHistoryEntry::timeText(std::nullopt), QStringLiteral("-"));
}

// A loader that answers a page of `total` records, each with a reason, and counts its calls.
struct PagedLoader
{
    std::int64_t total = 0;
    int calls = 0;
    // Zero-based page indexes, in the order they were asked for.
    std::vector<std::int64_t> asked;
    bool fail = false;

    // The returned lambda keeps a pointer to this object, so the loader must not be called after
    // it is gone. The same pointer lets a test set fail after the dialog has opened.
    SystemSettingHistoryLoader loader()
    {
        return [this](std::int64_t pageIndex, std::int64_t pageSize) -> QCoro::Task<AuditLogQueryResultDto> {
            ++calls;
            asked.push_back(pageIndex);
            // Thrown after the call is counted; inside a coroutine the exception reaches the
            // caller when it awaits the task.
            if (fail) {
                throw Exception(QStringLiteral("审计服务不可用"));
            }
            AuditLogQueryResultDto page;
            page.total = total;
            // With 21 records and a page size of 10, page 2 runs from 20 to min(21, 30) and holds
            // the single record 第21次. A page past the end has no items but still carries the
            // total.
            for (std::int64_t i = pageIndex * pageSize; i < std::min(total, (pageIndex + 1) * pageSize); ++i) {
                page.items.push_back(
                    historyRecord(QStringLiteral(R"({"reason":"第%1次"})").arg(i + 1),
                                  R"([{"field":"AutoLogoutTimeoutMinutes","before":"30","after":"45"}])",
                                  QStringLiteral("admin")));
            }
            co_return page;
        };
    }
};

class SystemSettingHistoryDialogTest : public ::testing::Test
{
protected:
    // Returns with the first page loaded, so calls is 1 and asked holds page 0 when the test takes
    // over. The source has to outlive the dialog, so tests declare it first.
    std::unique_ptr<SystemSettingHistoryDialog> open(PagedLoader& source)
    {
        auto dialog = std::make_unique<SystemSettingHistoryDialog>(SystemSettingHistoryDialogOptions{
            .title = QStringLiteral("自动注销修改历史"),
            .subtitle = QStringLiteral("查看历次自动注销时间变更及修改原因"),
            .emptyHint = QStringLiteral("保存新的自动注销时间后，修改原因和前后值会显示在这里"),
            .fieldLabels = {{QStringLiteral("AutoLogoutTimeoutMinutes"), QStringLiteral("自动注销时间")}},
            .loader = source.loader()});
        dialog->resize(720, 460);
        settle(*dialog);
        return dialog;
    }

    // An ASSERT needs a function returning void and leaves just that function, so after a timeout
    // the test is marked failed but still runs on.
    static void settle(const SystemSettingHistoryDialog& dialog)
    {
        ASSERT_TRUE(test::waitUntil([&] { return dialog.body() != SystemSettingHistoryDialog::Body::loading; }));
    }
};

// The two ways to change the page differ: loadPage clamps an index that is out of range,
// handlePageChange ignores it.
TEST_F(SystemSettingHistoryDialogTest, PagesByTotalAndClampsJumps)
{
    PagedLoader none;
    auto empty = open(none);
    // No records still make one page, not zero.
    EXPECT_EQ(empty->pager().pageCount, 1);
    EXPECT_EQ(empty->body(), SystemSettingHistoryDialog::Body::empty);
    auto* emptyView = empty->findChild<QWidget*>(QStringLiteral("historyEmpty"));
    ASSERT_NE(emptyView, nullptr);
    EXPECT_EQ(emptyView->findChild<QLabel*>(QStringLiteral("historyMessageTitle"))->text(),
              QStringLiteral("暂无修改记录"));

    PagedLoader many{.total = 21};
    auto dialog = open(many);
    // 21 records at 10 a page round up to 3 pages, with indexes 0 to 2.
    EXPECT_EQ(dialog->pager().pageCount, 3);
    EXPECT_EQ(dialog->pager().total, 21);
    EXPECT_EQ(dialog->entries().size(), 10u);
    EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("historyCard")).size(), 10);

    dialog->loadPage(0); // the current page: nothing asked
    EXPECT_EQ(many.calls, 1);
    dialog->loadPage(7); // clamped to the last page
    settle(*dialog);
    EXPECT_EQ(many.asked.back(), 2);
    EXPECT_EQ(dialog->entries().size(), 1u);
    dialog->handlePageChange(2); // next beyond the last: nothing
    dialog->handlePageChange(9);
    // Still just the first load and the clamped jump.
    EXPECT_EQ(many.calls, 2);
    dialog->handlePageChange(1);
    settle(*dialog);
    EXPECT_EQ(many.asked.back(), 1);
    dialog->handlePageChange(0);
    settle(*dialog);
    // The full list also shows that the ignored calls sent nothing later on.
    EXPECT_EQ(many.asked, (std::vector<std::int64_t>{0, 2, 1, 0}));
}

TEST_F(SystemSettingHistoryDialogTest, AFailedLoadSaysSoAndKeepsThePager)
{
    PagedLoader source{.total = 21};
    auto dialog = open(source);
    // Set after the first load, so that there is a known total to keep.
    source.fail = true;
    dialog->handlePageChange(2);
    settle(*dialog);
    EXPECT_EQ(dialog->body(), SystemSettingHistoryDialog::Body::failed);
    auto* failed = dialog->findChild<QWidget*>(QStringLiteral("historyFailed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->findChild<QLabel*>(QStringLiteral("historyMessageTitle"))->text(),
              QStringLiteral("历史记录加载失败"));
    // These numbers come from the first load, since the failed one brought no total.
    EXPECT_EQ(dialog->pager().pageCount, 3);
    EXPECT_EQ(dialog->pager().total, 21);
}

TEST_F(SystemSettingHistoryDialogTest, ASpinnerTurnsWhileThePageLoads)
{
    QWidget window;
    window.resize(1280, 800);
    window.show();
    // Shared with the loader, which keeps the gate alive while it waits on it.
    auto answer = std::make_shared<Gate>();
    // Left running rather than awaited, because the test has to look at the dialog while it is
    // open. The task runs at once up to its first suspension, so the dialog can be found right
    // after.
    detach(SystemSettingHistoryDialog::open(
        &window,
        {.title = QStringLiteral("自动注销修改历史"),
         .loader = [answer](std::int64_t, std::int64_t) -> QCoro::Task<AuditLogQueryResultDto> {
             co_await answer->wait();
             co_return AuditLogQueryResultDto{};
         }}));
    auto* dialog = window.findChild<SystemSettingHistoryDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto* loading = dialog->findChild<QWidget*>(QStringLiteral("historyLoading"));
    ASSERT_NE(loading, nullptr);
    auto* spinner = loading->findChild<BusySpinnerView*>();
    ASSERT_NE(spinner, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return spinner->isVisible() && spinner->isTurning(); }));
    // The spinner's geometry is in its parent's coordinates, so the comparison needs the spinner
    // to be a direct child of the loading view.
    EXPECT_TRUE(spinner->geometry().contains(loading->rect().center())) << "drawn in the middle of the body";
    // Until here the loader hangs at its wait. The default result has no items and leads to the
    // empty body.
    answer->open();
    settle(*dialog);
    EXPECT_EQ(dialog->body(), SystemSettingHistoryDialog::Body::empty);
    EXPECT_FALSE(spinner->isTurning());
    AppModalDialog::closeEnclosing(dialog);
}

TEST_F(SystemSettingHistoryDialogTest, ShownModallyWithItsCards)
{
    QWidget window;
    window.resize(1280, 800);
    window.show();
    PagedLoader source{.total = 12};
    detach(SystemSettingHistoryDialog::open(
        &window,
        {.title = QStringLiteral("自动注销修改历史"),
         .subtitle = QStringLiteral("查看历次自动注销时间变更及修改原因"),
         .emptyHint = QStringLiteral("-"),
         .fieldLabels = {{QStringLiteral("AutoLogoutTimeoutMinutes"), QStringLiteral("自动注销时间")}},
         .loader = source.loader()}));
    auto* dialog = window.findChild<SystemSettingHistoryDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The loader points at source, which is destroyed before the window, so the load has to be
    // over before the test ends.
    settle(*dialog);
    // The first page takes 10 of the 12 records.
    EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("historyCard")).size(), 10);
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("setting_history_dialog.png")));
    AppModalDialog::closeEnclosing(dialog);
}

} // namespace

} // namespace qv
