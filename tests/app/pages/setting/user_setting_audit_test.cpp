/*
 * Tests the audit log section of the settings page, from its text helpers up to the drawn panel
 * and the detail dialog. The fixture signs in as the super administrator and makes the controller,
 * whose ready hook starts a first load. Filters, page and results live in the controller's state;
 * the audit part turns them into search requests to the fake back-end, and the tests check the
 * state as well as the requests recorded there. Since a running load drops the next one, tests let
 * loading end before they start a search they count on.
 */
#include "common/apis/audit_api.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/dropdown_menu.h"
#include "pages/setting/user_setting_audit.h"
#include "pages/setting/widgets/setting_audit_logs_widget.h"
#include "save_picture.h"
#include "scoped_screen_size.h"
#include "scoped_time_zone.h"
#include "setting_station.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::test {
namespace {

// Keys are plain ASCII and names are Chinese in UTF-8, hence the two conversions. Nothing is
// trimmed here, so a test can hand in a key with spaces around it.
AuditLogListItemDto auditEntry(const char* key, const char* name)
{
    AuditLogListItemDto item;
    item.actionKey = QString::fromLatin1(key);
    item.actionName = QString::fromUtf8(name);
    return item;
}

TEST(AuditPanelTexts, CategoriesAndJsonAreShownReadably)
{
    struct Case
    {
        const char* category;
        const char* shown;
    };

    // Case and outer spaces do not count when a category is looked up; an unknown one is shown
    // trimmed but otherwise as it came.
    const std::vector<Case> categories = {
        {" ApiAction ", "接口调用"},
        {"ENTITYCHANGE", "实体变更"},
        {" client ", "client"},
        {"", ""},
    };
    for (const auto& c : categories) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(SettingAuditLogsWidget::categoryZh(QString::fromUtf8(c.category)), QString::fromUtf8(c.shown));
    }
    // Each level is indented by two spaces, and Chinese text stays readable instead of turning
    // into escapes.
    EXPECT_EQ(SettingAuditLogsWidget::prettyJson(QStringLiteral(" {\"reason\":\"夜班\"} ")),
              QStringLiteral("{\n  \"reason\": \"夜班\"\n}"));
    // Member order stays as stored; 1.0 stays a fraction.
    EXPECT_EQ(SettingAuditLogsWidget::prettyJson(QStringLiteral("{\"b\":1.0,\"a\":[1]}")),
              QStringLiteral("{\n  \"b\": 1.0,\n  \"a\": [\n    1\n  ]\n}"));
    // Text that cannot be parsed comes back untouched, outer spaces included. Blank text becomes
    // empty; the comparison below takes a null and an empty QString as equal.
    EXPECT_EQ(SettingAuditLogsWidget::prettyJson(QStringLiteral(" not json ")), QStringLiteral(" not json "));
    EXPECT_EQ(SettingAuditLogsWidget::prettyJson(QStringLiteral("   ")), QString());
    EXPECT_EQ(SettingAuditLogsWidget::notEmpty(QStringLiteral("  "), QStringLiteral("-")), QStringLiteral("-"));
}

// Starts signed in with a controller made, but with its first load still to come. Tests that send
// or count requests call settle() first, so that this load does not mix with theirs.
class UserSettingAuditTest : public SettingStation
{
protected:
    UserSettingAuditTest()
    {
        // Signing in comes before the controller is made, so its first load already has the token
        // and the profile.
        signInAs(QString::fromLatin1(FakeWardData::superAdminUser));
        makeController();
        // Still in time for the first load, because the ready hook runs on the next turn of the
        // event loop. Zero spares the tests the minimum wait of each load.
        audit().minimumLoadTime = std::chrono::milliseconds(0);
    }

    UserSettingAudit& audit()
    {
        return m_controller->audit();
    }

    UserSettingState& state()
    {
        return m_controller->state;
    }

    // Needs at least one recorded search, since back() must not be called on an empty list;
    // settle() sees to that. The requests are read anew at each call, so the result can be polled.
    [[nodiscard]] json::Json lastSearch() const
    {
        return requestsTo(QStringLiteral("/Audit/search")).back().json;
    }

    // The controller's ready hook loads once; wait until that is over.
    void settle()
    {
        // The request is awaited first because the loading flag is also false before the load
        // begins; the flag alone would let the test go on too early.
        ASSERT_TRUE(waitUntil([&] { return !requestsTo(QStringLiteral("/Audit/search")).isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return !state().auditLoading.get(); }));
    }
};

TEST_F(UserSettingAuditTest, PagingStaysWithinThePages)
{
    settle();

    struct Case
    {
        std::int64_t total;
        std::int64_t pages;
    };

    // The page count is the total divided by 10, rounded up and at least 1: 11 gives 2, 41 gives
    // 5, and 0 still gives 1.
    for (const Case c : {Case{0, 1}, Case{10, 1}, Case{11, 2}, Case{20, 2}, Case{41, 5}}) {
        state().auditTotal.set(c.total);
        EXPECT_EQ(audit().auditTotalPages(), c.pages) << c.total;
    }

    // With the server's real total: a client event per page row.
    for (int i = 0; i < 23; ++i) {
        // The 23 events join two records that are already there, which makes 25: three pages, with
        // 5 rows on the last.
        ASSERT_TRUE(await(AuditLogAPI::recordClientEvent(
            QStringLiteral("Report.ExportPdf"), QStringLiteral("导出PDF报告"), {}, {}, {}, {}, true)));
    }
    // The argument true goes back to page 0, where the calls below start.
    await(audit().loadAuditLogs(true));
    EXPECT_EQ(state().auditTotal.get(), 25);
    const qsizetype before = requestsTo(QStringLiteral("/Audit/search")).size();
    await(audit().auditPrevPage()); // on page 0: nothing
    // Clamped to 0, the page already shown, so no request goes out.
    await(audit().auditJumpPage(-3));
    EXPECT_EQ(requestsTo(QStringLiteral("/Audit/search")).size(), before);
    // Clamped to the last index, 2.
    await(audit().auditJumpPage(99));
    EXPECT_EQ(state().auditPageIndex.get(), 2);
    // The skip counts rows, not pages: page 2 times 10. The default of -1 makes a missing member
    // fail the check.
    EXPECT_EQ(lastSearch().value("skip", -1), 20);
    EXPECT_EQ(state().auditLogs.get().size(), 5u);
    await(audit().auditNextPage()); // (2 + 1) × 10 is not below 25
    EXPECT_EQ(requestsTo(QStringLiteral("/Audit/search")).size(), before + 1);
    await(audit().auditPrevPage());
    EXPECT_EQ(lastSearch().value("skip", -1), 10);
}

TEST_F(UserSettingAuditTest, FiltersGoIntoTheSearchAndSearchingNamesTheUser)
{
    settle();
    state().auditStartDate.set(QDate(2024, 3, 5));
    state().auditEndDate.set(QDate(2024, 3, 7));
    // Choosing a category starts a search by itself. The wait looks for the category in the body
    // because the earlier search, made for all categories, has none.
    audit().setAuditCategory(QStringLiteral("entity"));
    ASSERT_TRUE(waitUntil([&] { return lastSearch().contains("category"); }));
    ASSERT_TRUE(waitUntil([&] { return !state().auditLoading.get(); }));
    const json::Json body = lastSearch();
    EXPECT_EQ(body.value("category", ""), "entity");
    // Compared as points in time, so the offset the text was written with does not matter.
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(body.value("start", "")), Qt::ISODateWithMs),
              QDate(2024, 3, 5).startOfDay());
    // The end is exclusive: to include all of 7 March, the range runs up to the first moment of 8
    // March.
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(body.value("end", "")), Qt::ISODateWithMs),
              QDate(2024, 3, 8).startOfDay());

    // Typing alone does not filter; the search does.
    audit().auditUserInputController.set(QStringLiteral(" admin "));
    EXPECT_EQ(state().auditOperatorUserName.get(), QString());
    audit().onAuditSearch();
    // The name is trimmed on its way from the input to the filter.
    EXPECT_EQ(state().auditOperatorUserName.get(), QStringLiteral("admin"));
    ASSERT_TRUE(waitUntil([&] { return lastSearch().value("operatorUserName", "") == "admin"; }));
    ASSERT_TRUE(waitUntil([&] { return !state().auditLoading.get(); }));

    // Dates stay ordered.
    audit().applyAuditDate(false, QDate(2024, 3, 1));
    // The flag false sets the end and true the start. An end of 1 March lies before the start of 5
    // March, so the start is pulled back to it; below, a start of 9 March pushes the end forward
    // in the same way.
    EXPECT_EQ(state().auditStartDate.get(), QDate(2024, 3, 1));
    EXPECT_EQ(state().auditEndDate.get(), QDate(2024, 3, 1));
    audit().applyAuditDate(true, QDate(2024, 3, 9));
    EXPECT_EQ(state().auditEndDate.get(), QDate(2024, 3, 9));
    // A search asked for during a load would be dropped, so the reset has to begin when none is
    // running.
    ASSERT_TRUE(waitUntil([&] { return !state().auditLoading.get(); }));

    audit().resetAuditFilters();
    EXPECT_EQ(audit().auditUserInputController.get(), QString());
    EXPECT_EQ(state().auditCategory.get(), QStringLiteral("all"));
    EXPECT_EQ(state().auditStartDate.get(), std::nullopt);
    // The category "all" and unset dates are left out of the body rather than sent as values. The
    // searches before had both members, so this passes only on the one that the reset sends.
    ASSERT_TRUE(waitUntil([&] { return !lastSearch().contains("category") && !lastSearch().contains("start"); }));
}

// The bounds are worked out from the dates in the state alone, so this test needs no settle().
TEST_F(UserSettingAuditTest, RangeBoundsAreCalendarDaysAcrossClockChanges)
{
    const ScopedTimeZone berlin("Europe/Berlin");

    struct Case
    {
        QDate day;
        qint64 hours; // length of that day
    };

    // Berlin skips an hour on 31 March 2024 and repeats one on 27 October. Midnight plus 24 hours
    // would be 01:00 on 1 April or 23:00 still on 27 October, so the end has to come from the next
    // calendar day.
    for (const Case c : {Case{QDate(2024, 3, 31), 23}, Case{QDate(2024, 10, 27), 25}, Case{QDate(2024, 3, 5), 24}}) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        state().auditStartDate.set(c.day);
        state().auditEndDate.set(c.day);
        const auto start = audit().auditRangeStart();
        const auto end = audit().auditRangeEndExclusive();
        ASSERT_TRUE(start && end);
        EXPECT_EQ(start->toQDateTime().time(), QTime(0, 0));
        EXPECT_EQ(end->toQDateTime(), c.day.addDays(1).startOfDay());
        EXPECT_EQ((end->msecsSinceEpoch() - start->msecsSinceEpoch()) / 3'600'000, c.hours);
    }
    // Without a date there is no bound at all.
    state().auditStartDate.set(std::nullopt);
    EXPECT_EQ(audit().auditRangeStart(), std::nullopt);
}

TEST_F(UserSettingAuditTest, ActionOptionsAndNamesFollowTheirSources)
{
    settle();
    // The options are gathered from three places: the server's key list, the keys of the loaded
    // rows and the key now chosen. Each place gets keys of its own here, so a source left out
    // shows up as a missing option.
    state().auditActionKeyItems.update([](auto& items) {
        items = {AuditActionKeyItemDto{QStringLiteral("Device.Delete"), {}, {}}};
    });
    state().auditLogs.update([](auto& logs) {
        logs = {auditEntry("Ward.Save", "保存科室（服务器）"), auditEntry(" Auth.Login ", "用户登录了")};
    });
    // In neither list: the chosen key has to stay among the options even when nothing else
    // mentions it.
    state().auditActionKey.set(QStringLiteral("Zeta.Key"));
    state().auditActionKeyOptions.set({});
    audit().refreshAuditActionKeyOptions();
    // Sorted by key, with the spaces around Auth.Login trimmed.
    EXPECT_EQ(state().auditActionKeyOptions.get(),
              (QStringList{QStringLiteral("Auth.Login"),
                           QStringLiteral("Device.Delete"),
                           QStringLiteral("Ward.Save"),
                           QStringLiteral("Zeta.Key")}));
    // Learnt from the name that came with the loaded row.
    EXPECT_EQ(state().auditActionNames.get().at(QStringLiteral("Ward.Save")), QStringLiteral("保存科室（服务器）"));

    // False means that nothing new was stored: the first name equals the known one once trimmed,
    // the second is blank.
    EXPECT_FALSE(audit().rememberAuditActionName(QStringLiteral("Ward.Save"), QStringLiteral(" 保存科室（服务器） ")));
    EXPECT_FALSE(audit().rememberAuditActionName(QStringLiteral("X"), QStringLiteral("  ")));

    // The server's English name beats the built-in Chinese one.
    audit().rememberAuditActionNames({{QStringLiteral("Report.ExportPdf"), QStringLiteral("Export PDF")}});

    struct Case
    {
        const char* key;
        const char* name;
        const char* shown;
    };

    // A name given with the entry wins unless it is blank, then comes a remembered name, then the
    // built-in one and at last the trimmed key. So Report.ExportPdf shows the name remembered
    // above, and Unknown.Key shows itself.
    const std::vector<Case> cases = {
        {"FirmwareOta.Timeout", "", "固件OTA超时"},
        {"FirmwareOta.Timeout", " 超时了 ", "超时了"},
        {"Report.ExportPdf", "", "Export PDF"},
        {" Unknown.Key ", "", "Unknown.Key"},
        {"  ", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(audit().auditActionDisplayName(QString::fromUtf8(c.key), QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(UserSettingAudit::builtInAuditActionName(QStringLiteral("Entity.Change")), QStringLiteral("实体变更"));
}

TEST_F(UserSettingAuditTest, ActionKeysAreAskedOnceAndALoadRunningDropsTheNext)
{
    settle();
    EXPECT_TRUE(audit().auditActionKeysLoaded());
    // Once the keys are loaded, refreshing the panel does not ask for them again, so the count
    // stays at 1.
    await(audit().refreshAuditPanel());
    EXPECT_EQ(requestsTo(QStringLiteral("/Audit/actionkeys")).size(), 1);
    EXPECT_TRUE(state().auditActionKeyOptions.get().contains(QStringLiteral("SystemSetting.Update")));
    EXPECT_EQ(state().auditActionNames.get().at(QStringLiteral("Client.SessionDownload")),
              QStringLiteral("下载会话文件"));

    // Keeps the first load running long enough for the second call to meet it.
    audit().minimumLoadTime = std::chrono::milliseconds(200);
    // A page other than 0, so that a reset made by the dropped call would be seen.
    state().auditPageIndex.set(3);
    const qsizetype searches = requestsTo(QStringLiteral("/Audit/search")).size();
    // The task starts when it is made, not when it is awaited, so a load is already running at the
    // next line.
    auto first = audit().loadAuditLogs();
    await(audit().loadAuditLogs(true)); // dropped with its page reset
    EXPECT_EQ(state().auditPageIndex.get(), 3);
    await(std::move(first));
    EXPECT_EQ(requestsTo(QStringLiteral("/Audit/search")).size(), searches + 1);
    EXPECT_FALSE(state().auditLoading.get());
}

TEST_F(UserSettingAuditTest, ActionChoiceShowsAllActionsWhenNoneIsChosen)
{
    settle();
    window.resize(1280, 800);
    SettingAuditLogsWidget panel(*m_controller, &window);
    panel.setGeometry(0, 0, 1240, 760);
    panel.show();
    // Choosing row 1 below needs at least one action key among the options.
    ASSERT_TRUE(waitUntil([&] { return !state().auditActionKeyOptions.get().isEmpty(); }));
    QApplication::processEvents();
    auto* dropdown = panel.findChild<AppDropdown*>(QStringLiteral("audit-action-dropdown"));
    ASSERT_NE(dropdown, nullptr);
    // What the closed drop-down shows, as drawn.
    const auto shown = [&] {
        // Pending updates and layouts have to run before the label's visible text is read.
        QApplication::processEvents();
        for (auto* label : dropdown->findChildren<ElidedLabel*>()) {
            if (label->isVisible()) {
                return label->shownText();
            }
        }
        return QString();
    };
    // Presses reach the window first, as on a screen.
    const auto click = [&](QWidget* target) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, target->mapTo(&window, target->rect().center()));
        QApplication::processEvents();
    };
    // Row 0 stands for all actions, so the option at index n sits in row n + 1; choosing row 1
    // picks the front of the list.
    const auto choose = [&](int row) {
        dropdown->openMenu();
        ASSERT_TRUE(dropdown->isMenuOpen());
        click(dropdown->menu()->row(row));
        EXPECT_FALSE(dropdown->isMenuOpen());
    };
    EXPECT_EQ(shown(), QStringLiteral("全部操作"));

    const QString first = state().auditActionKeyOptions.get().front();
    choose(1);
    EXPECT_EQ(state().auditActionKey.get(), first);
    EXPECT_EQ(shown(), audit().auditActionDisplayName(first));
    // Choosing all actions is stored as an empty key.
    choose(0);
    EXPECT_EQ(state().auditActionKey.get(), QString());
    EXPECT_EQ(shown(), QStringLiteral("全部操作"));

    // Chosen again to give the reset something to clear. The load this starts has to end before
    // the click, or the reset's own search would be dropped.
    choose(1);
    ASSERT_TRUE(waitUntil([&] { return !state().auditLoading.get(); }));
    auto* reset = panel.findChild<QWidget*>(QStringLiteral("audit-reset-button"));
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton, {}, reset->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !state().auditLoading.get(); }));
    EXPECT_EQ(state().auditActionKey.get(), QString());
    EXPECT_EQ(shown(), QStringLiteral("全部操作"));
}

TEST_F(UserSettingAuditTest, FilterBarFitsTheSectionAt1440By900)
{
    settle();

    // Set before the panel is made, so the panel is built and laid out for this screen, and in
    // force until the test ends.
    const test::ScopedScreenSize screen(QSizeF(1440, 900));

    // At 1440 × 900 the section is 1053 wide: the window less the sidebar, the menu
    // and the page's margins and gaps, as the station draws it.
    window.resize(1440, 900);
    SettingAuditLogsWidget panel(*m_controller, &window);
    panel.setGeometry(0, 0, 1053, 780);
    panel.show();
    QApplication::processEvents();
    auto* scroll = panel.findChild<QScrollArea*>(QStringLiteral("audit-filter-scroll"));
    ASSERT_NE(scroll, nullptr);
    // The least width the filters can take has to fit the visible part, or the area would need to
    // scroll sideways.
    EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "every filter is reachable without scrolling";
    auto* reset = panel.findChild<QWidget*>(QStringLiteral("audit-reset-button"));
    ASSERT_NE(reset, nullptr);
    // The button's right edge, mapped into the viewport, must not lie beyond the viewport's own.
    EXPECT_LE(reset->mapTo(scroll->viewport(), QPoint(reset->width(), 0)).x(), scroll->viewport()->width());
    ASSERT_TRUE(savePicture(panel, QStringLiteral("audit_filter_bar_1440.png")));
}

TEST_F(UserSettingAuditTest, TableShowsTheEntriesAndTheirDetail)
{
    settle();
    window.resize(1280, 800);
    SettingAuditLogsWidget panel(*m_controller, &window);
    panel.setGeometry(0, 0, 1240, 760);
    panel.show();
    // Two rows for the two records that the back-end holds at this point, so the first load has
    // reached the table.
    ASSERT_TRUE(waitUntil([&] { return panel.findChildren<QWidget*>(QStringLiteral("audit-row")).size() == 2; }));
    QApplication::processEvents();
    for (QWidget* row : panel.findChildren<QWidget*>(QStringLiteral("audit-row"))) {
        auto* action = row->findChild<QWidget*>(QStringLiteral("audit-row-action"));
        ASSERT_NE(action, nullptr);
        // The centre is mapped into the row's coordinates before comparing; 2 pixels leave room
        // for rounding.
        EXPECT_NEAR(action->mapTo(row, action->rect().center()).y(), row->height() / 2, 2)
            << "the action is centred in its row like the other cells";
    }

    // Made by hand to reach the dialog's edge cases: an operator id of 0 without a name, a
    // category with spaces around it, no trace id, and a text that is not JSON next to one that
    // is.
    AuditLogListItemDto detailed;
    detailed.occurredAt = DateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 30)));
    detailed.actionKey = QStringLiteral("FirmwareOta.Timeout");
    detailed.operatorUserId = 0;
    detailed.clientIp = QStringLiteral("10.0.0.8");
    detailed.category = QStringLiteral(" EntityChange ");
    detailed.requestPath = QStringLiteral("/api/Device/Save");
    detailed.detailsJson = QStringLiteral("{\"sn\":\"QV2401000101\"}");
    detailed.changeSetJson = QStringLiteral("not json");
    SettingAuditLogsWidget::showAuditDetail(&panel, *m_controller, detailed);
    ASSERT_TRUE(waitUntil([&] { return !AppModalDialog::openDialogs(&window).isEmpty(); }));
    QApplication::processEvents();
    QStringList chips;
    for (auto* chip : window.findChildren<QLabel*>(QStringLiteral("audit-detail-chip"))) {
        chips << chip->text();
    }
    EXPECT_TRUE(chips.contains(QStringLiteral("用户: 0")));
    EXPECT_TRUE(chips.contains(QStringLiteral("类别: 实体变更")));
    EXPECT_TRUE(chips.contains(QStringLiteral("来源IP: 10.0.0.8")));
    // A value that is missing gets no chip, rather than a bare label.
    EXPECT_FALSE(chips.contains(QStringLiteral("TraceId: ")));
    QStringList sections;
    for (auto* text : window.findChildren<QLabel*>(QStringLiteral("audit-detail-section-text"))) {
        sections << text->text();
    }
    // The request path comes first, then the change set, then the details. The change set is shown
    // as stored because it does not parse; the details are indented.
    EXPECT_EQ(sections,
              (QStringList{QStringLiteral("/api/Device/Save"),
                           QStringLiteral("not json"),
                           QStringLiteral("{\n  \"sn\": \"QV2401000101\"\n}")}));
    ASSERT_TRUE(savePicture(window, QStringLiteral("audit_panel_with_detail.png")));

    auto* frame = window.findChild<QWidget*>(QStringLiteral("audit-detail-dialog"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), 760);
    auto* close = frame->findChild<QWidget*>(QStringLiteral("audit-detail-close"));
    ASSERT_NE(close, nullptr);
    // Without a position the click lands in the middle of the button.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return AppModalDialog::openDialogs(&window).isEmpty(); }));
}

} // namespace
} // namespace qv::test
