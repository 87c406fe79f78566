/*
 * Checks the daily exception statistics at three levels: the text and size helpers, the state that
 * searches and handles records, and the dialog drawn over that state. The fixture signs in and
 * puts five records from early 2024 into a fake ward. The tests then move a state's range to
 * March, await a search, and compare the request body and the ids that came back. A range must be
 * in place before the search whose result is checked. The last tests drive the same state through
 * the dialog and read its labels, rows and geometry.
 */
#include "fake_exception_log.h"
#include "pages/setting/models/exception_daily_stats_state.h"
#include "pages/setting/widgets/exception_daily_stats_dialog.h"
#include "reply_hold.h"
#include "save_picture.h"
#include "scoped_time_zone.h"
#include "setting_station.h"
#include "test_support.h"
#include "toolkit/detach.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace qv::test {
namespace {

using StatsState = ExceptionDailyStatsState;

// Reads the wall-clock time in the zone in force at the call. The fixture stamps its records while
// it is constructed, before a ScopedTimeZone in a test body takes effect; 08:00 on these dates
// stays on the same side of the March range in either zone.
DateTime localTime(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return DateTime::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min, s)));
}

ExceptionLogDto statsRecord(const char* type, const char* value, const char* content)
{
    ExceptionLogDto r;
    r.exceptionType = QString::fromUtf8(type);
    r.exceptionValue = QString::fromUtf8(value);
    r.content = QString::fromUtf8(content);
    return r;
}

// The year is not padded to four digits, so 987 keeps three characters, while month, day, hour,
// minute and second are padded to two.
TEST(ExceptionDailyStatsTexts, DatesTypesAndValues)
{
    EXPECT_EQ(StatsState::fmtYmd(localTime(987, 3, 7, 9, 5)), QStringLiteral("987-03-07"));
    EXPECT_EQ(StatsState::fmtMdHms(localTime(2024, 3, 7, 9, 5)), QStringLiteral("03-07 09:05:00"));

    struct Case
    {
        const char* name;
        ExceptionLogDto record;
        const char* type;
        const char* value;
    };

    const std::vector<Case> cases = {
        {"no type", statsRecord("  ", "600", ""), "UnknownException", "600"},
        {"value from the first line", statsRecord("Crc", " ", " first \nsecond"), "Crc", "first"},
        {"content starting with a break", statsRecord("Crc", "", "\n whole \nthing "), "Crc", "whole \nthing"},
        {"one line", statsRecord("Crc", "", " only "), "Crc", "only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatsState::safeType(c.record), QString::fromUtf8(c.type));
        EXPECT_EQ(StatsState::safeValue(c.record), QString::fromUtf8(c.value));
    }
    // A status outside 0, 1 and 2 reads as unhandled, not as an empty text.
    EXPECT_EQ(StatsState::statusText(7), QStringLiteral("未处理"));
}

TEST(ExceptionDailyStatsSizes, FollowTheWindow)
{
    // In a large window the size is a share of it: 800 * 0.88 gives 704 and 1280 * 0.92 gives
    // 1177.6, cut to 1177. In the smaller windows the statistics and detail dialogs leave 32
    // pixels each way (900 - 32 = 868), while the opinion dialog stops shrinking at 520 by 420.
    EXPECT_EQ(ExceptionDailyStatsDialog::statsDialogSize({1280, 800}), QSize(1177, 704));
    EXPECT_EQ(ExceptionDailyStatsDialog::statsDialogSize({900, 500}), QSize(868, 468));
    EXPECT_EQ(ExceptionDailyStatsDialog::detailDialogSize({1280, 800}), QSize(980, 624));
    EXPECT_EQ(ExceptionDailyStatsDialog::detailDialogSize({600, 400}), QSize(568, 368));
    EXPECT_EQ(ExceptionDailyStatsDialog::opinionDialogSize({1280, 800}), QSize(760, 560));
    EXPECT_EQ(ExceptionDailyStatsDialog::opinionDialogSize({600, 400}), QSize(520, 420));
}

class ExceptionDailyStatsTest : public SettingStation
{
protected:
    ExceptionDailyStatsTest()
    {
        signInAs(QString::fromLatin1(FakeWardData::superAdminUser));
        // The time is sent as UTC text, so the zone of the test machine does not change the
        // instant. The value is left empty on purpose: safeValue then falls back to the first line
        // of the content, "离线".
        const auto add = [this](std::int64_t id, DateTime at, int status) {
            addExceptionLog(*m_ward,
                            {{"id", id},
                             {"deviceSn", "QV2401000101"},
                             {"occurredAt", at.toUtc().toQDateTime().toString(Qt::ISODate).toStdString()},
                             {"exceptionType", "OfflineTooLong"},
                             {"exceptionValue", ""},
                             {"content", "离线\n详情"},
                             {"handleStatus", status}});
        };
        // Status 0 is unhandled, 1 handled and 2 ignored. The dates fall from id to id, so a list
        // with the newest first is also in ascending id order.
        add(501, localTime(2024, 3, 30, 8), 0);
        add(502, localTime(2024, 3, 29, 8), 1);
        add(503, localTime(2024, 3, 20, 8), 2);
        add(504, localTime(2024, 3, 10, 8), 2);
        add(505, localTime(2024, 2, 10, 8), 0); // outside the month
    }

    // Needs a search to have been sent already, because back() on an empty list is undefined.
    [[nodiscard]] json::Json lastSearch() const
    {
        return requestsTo(QStringLiteral("/ExceptionLog/search")).back().json;
    }

    // A missing key becomes an empty string and so an invalid time, which makes the comparison
    // fail instead of stopping the test.
    static QDateTime timeOf(const json::Json& body, const char* key)
    {
        return QDateTime::fromString(QString::fromStdString(body.value(key, "")), Qt::ISODateWithMs);
    }

    // Keeps the order of the state's list, so comparing ids also checks the sorting.
    static std::vector<std::int64_t> ids(const StatsState& state)
    {
        std::vector<std::int64_t> out;
        for (const auto& r : state.items.get()) {
            out.push_back(r.id);
        }
        return out;
    }

    // The month up to 2024-03-31, as the dialog opens on that day.
    static void openOnMarch31(StatsState& state, int days = 30)
    {
        // Sets the range only; the callers start the search themselves afterwards.
        state.setRange(QDate(2024, 3, 31), days);
    }
};

// Thirty days ending on 31 March begin on 2 March, and the end sent is the start of 1 April, so
// the last day is covered whole. Counting back 30 * 24 hours from there would land on 1 March at
// 23:00 in Berlin, because one of those days is an hour short.
TEST_F(ExceptionDailyStatsTest, RangesAreCalendarDaysAndFiltersFollowTheStatus)
{
    const ScopedTimeZone berlin("Europe/Berlin"); // 2024-03-31 has 23 hours there
    StatsState state(0);
    openOnMarch31(state);
    await(state.loadLogsForFilter(state.statusFilter.get()));
    json::Json body = lastSearch();
    EXPECT_EQ(timeOf(body, "start"), QDate(2024, 3, 2).startOfDay());
    EXPECT_EQ(timeOf(body, "end"), QDate(2024, 4, 1).startOfDay());
    // The fallback is the opposite of the expected value, so a missing key fails the check too.
    EXPECT_EQ(body.value("handled", true), false);
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{501}));

    openOnMarch31(state, 7);
    await(state.loadLogsForFilter(state.statusFilter.get()));
    // The last day counts as one of the seven: 31 - 6 = 25.
    EXPECT_EQ(timeOf(lastSearch(), "start"), QDate(2024, 3, 25).startOfDay());

    // "忽略": the server is asked for everything, the ignored ones are kept.
    openOnMarch31(state);
    await(state.setStatusFilter(2));
    EXPECT_FALSE(lastSearch().contains("handled"));
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{503, 504}));
    await(state.setStatusFilter(1));
    EXPECT_EQ(lastSearch().value("handled", false), true);
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{502}));
    // Without a status filter the four March records return; 505 stays out because of its date,
    // not its status.
    await(state.setStatusFilter(std::nullopt));
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{501, 502, 503, 504}));
}

// submitHandle yields nullopt on success and a value on failure. The note is trimmed before it is
// sent, and a blank one leaves the key out of the request.
TEST_F(ExceptionDailyStatsTest, HandlingChangesTheRecordAndAFailureSaysSo)
{
    EXPECT_EQ(await(StatsState::submitHandle(501, 2, QStringLiteral("  演示  "))), std::nullopt);
    const FakeRequest handled = requestsTo(QStringLiteral("/ExceptionLog/handle-secure/501")).back();
    EXPECT_EQ(handled.json.value("note", ""), "演示");
    StatsState state(2);
    openOnMarch31(state);
    // Record 501 began with status 0, so finding it under filter 2 shows that the change reached
    // the stored record.
    await(state.loadLogsForFilter(2));
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{501, 503, 504}));
    EXPECT_EQ(state.items.get().front().handleNote, QStringLiteral("演示"));

    EXPECT_EQ(await(StatsState::submitHandle(502, 1, QStringLiteral("  "))), std::nullopt);
    EXPECT_FALSE(requestsTo(QStringLiteral("/ExceptionLog/handle-secure/502")).back().json.contains("note"));
    EXPECT_TRUE(await(StatsState::submitHandle(9999, 1, QString())).has_value());
}

TEST_F(ExceptionDailyStatsTest, AnOlderReplyLandingLastIsDropped)
{
    ReplyHold hold;
    // Atomic because the handler has to run beside the test: the first call blocks in it while the
    // test goes on to send the second.
    std::atomic<int> calls{0};
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/ExceptionLog/search"), [&](const FakeRequest&) {
        const int call = ++calls;
        if (call == 1) {
            hold.waitWhileHeld();
        }
        json::Json items = json::Json::array();
        // The id is the call number, so the list tells which reply filled it.
        items.push_back({{"id", call}, {"handleStatus", 0}});
        json::Json data = {{"total", 1}, {"items", items}};
        return FakeReply::json(200, {{"code", 0}, {"data", data}});
    });
    hold.hold();
    StatsState state(std::nullopt);
    auto first = state.loadLogsForFilter(std::nullopt);
    // The first request must have reached the handler before the second is sent. Otherwise the
    // seven-day search could be counted as call 1 and be the one held back.
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    await(state.setRangeDays(7));
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{2}));
    // The first search is still open here, so the flag follows the newest search and not the
    // number of open ones.
    EXPECT_FALSE(state.loading.get());
    hold.release();
    await(std::move(first)); // the older reply lands last
    EXPECT_EQ(ids(state), (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(state.loading.get());
}

TEST_F(ExceptionDailyStatsTest, OpinionDialogClosesFromItsTitleBarLikeCancel)
{
    ExceptionDailyStatsDialog dialog(0);
    // QWidget::setParent hides the widget, so show() has to come after it.
    dialog.setParent(&window);
    dialog.setGeometry(0, 0, 1100, 640);
    dialog.show();
    ExceptionLogDto record;
    record.id = 501;
    record.deviceSn = QStringLiteral("QV2401000101");
    bool finished = false;
    // The lambda captures nothing because its object dies at the end of this statement while the
    // coroutine may still be suspended. Parameters are kept in the coroutine's own frame; the two
    // pointers stay valid because the test waits for the flag.
    detach([](ExceptionDailyStatsDialog* view, ExceptionLogDto shown, bool* done) -> QCoro::Task<> {
        co_await view->showHandleOpinionDialog(std::move(shown), false);
        *done = true;
    }(&dialog, record, &finished));
    auto* opinion = window.findChild<QWidget*>(QStringLiteral("exception-opinion-dialog"));
    ASSERT_NE(opinion, nullptr);
    auto* close = opinion->findChild<QAbstractButton*>(QStringLiteral("exception-opinion-close"));
    ASSERT_NE(close, nullptr) << "the title bar has its close button";
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Closing finishes the awaited call without sending a handle request.
    EXPECT_TRUE(requestsTo(QStringLiteral("/ExceptionLog/handle-secure/501")).isEmpty());
}

TEST_F(ExceptionDailyStatsTest, DialogListsFiltersAndHandlesRecords)
{
    ExceptionDailyStatsDialog dialog(0);
    dialog.setParent(&window);
    dialog.setGeometry(0, 0, 1100, 640);
    dialog.show();
    // A load still running from the opening is waited out before the range moves to March.
    ASSERT_TRUE(waitUntil([&] { return !dialog.state().loading.get(); }));
    openOnMarch31(dialog.state());
    await(dialog.state().loadLogsForFilter(0));
    // Widgets dropped with deleteLater stay in the tree until this event is delivered, and
    // findChild could return an outdated label.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* count = dialog.findChild<QLabel*>(QStringLiteral("exception-count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("共 1 条"));
    // The label names the last day itself, 31 March, whereas the request ends at the start of 1
    // April.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("exception-range"))->text(),
              QStringLiteral("统计日期:2024-03-02 ~ 2024-03-31"));
    await(dialog.state().setStatusFilter(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return dialog.findChildren<QWidget*>(QStringLiteral("exception-row")).size() == 4; }));
    QApplication::processEvents(); // rows added to a shown list appear on the next turn
    // Each value ends before its badge, and each badge stands under the "状态" head.
    const auto inDialog = [&dialog](const QWidget* w) { return QRect(w->mapTo(&dialog, QPoint()), w->size()); };
    auto* head = dialog.findChild<QWidget*>(QStringLiteral("exception-status-head"));
    ASSERT_NE(head, nullptr);
    // Positions are compared in dialog coordinates, since the head and the badges have different
    // parents.
    for (QWidget* row : dialog.findChildren<QWidget*>(QStringLiteral("exception-row"))) {
        auto* value = row->findChild<QWidget*>(QStringLiteral("exception-row-value"));
        auto* badge = row->findChild<QWidget*>(QStringLiteral("exception-status-badge"));
        ASSERT_NE(value, nullptr);
        ASSERT_NE(badge, nullptr);
        EXPECT_LT(inDialog(value).right(), inDialog(badge).left());
        // The centres may differ by up to 16 pixels, so the column need not line up exactly.
        EXPECT_NEAR(inDialog(badge).center().x(), inDialog(head).center().x(), 16);
    }
    ASSERT_TRUE(savePicture(dialog, QStringLiteral("exception_daily_stats_dialog.png")));
}

} // namespace
} // namespace qv::test
