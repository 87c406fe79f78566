/*
 * Opens the alarm threshold dialog of a ward over fake threshold routes and drives it by setting
 * field texts and awaiting save. A save passes local checks first, so the number of save requests
 * tells a refusal in the dialog from one that reached the server. The tests on races hold a route,
 * change something while the request is waiting, then release it to see that the late reply has no
 * effect. The app edition is global state that the fixture resets.
 */
#include "admin_station.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/inputs/input_field.h"
#include "global/global.h"
#include "pages/admin_center/ward_alarm_threshold/ward_alarm_threshold_dialog.h"
#include "pages/admin_center/ward_list/ward_edit_widget.h"
#include "pages/setting/widgets/system_setting_history_dialog.h"
#include "save_picture.h"
#include "toolkit/detach.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeThresholdRoutes;

class WardAlarmThresholdDialogTest : public test::AdminStation
{
protected:
    // The edition override outlives a single test, so it is cleared here, even when an assertion
    // ended the test early.
    ~WardAlarmThresholdDialogTest() override
    {
        Global::overrideEditionForTesting(std::nullopt);
    }

    // Shows the dialog and returns once its first load is over, so the ward's setting and fields
    // can be read straight away. Limits that the dialog should load must be seeded before this
    // call.
    WardAlarmThresholdDialog& open(std::int64_t wardId, const char* name)
    {
        WardModel ward;
        ward.id = wardId;
        ward.name = QString::fromUtf8(name);
        m_dialog = new WardAlarmThresholdDialog(ward);
        // Not awaited, since the dialog has to stay open while the test works with it.
        detach(showWardEditDialog(&window, m_dialog));
        EXPECT_TRUE(test::waitUntil([this] { return !m_dialog->isLoading(); }));
        return *m_dialog;
    }

    // Replaces the whole text of one limit. Index 0 is the lower and 1 the upper heart rate limit,
    // and 3 is the upper respiration limit.
    void type(int index, const QString& text)
    {
        m_dialog->limitField(index)->lineEdit()->setText(text);
    }

    // Counts requests as they arrive, even while their reply is held back, so 0 means that the
    // dialog refused on its own.
    int saves() const
    {
        return m_thresholds->requestCount(FakeThresholdRoutes::Route::save);
    }

    QWidget* actionRow() const
    {
        return m_dialog->findChild<QWidget*>(QStringLiteral("editFrameActionRow"));
    }

    // Set by open and null before it; the helpers above rely on it.
    WardAlarmThresholdDialog* m_dialog = nullptr;
};

// A ward that follows the global limits shows them as text lines, and a ward with its own shows
// inputs. The reason field appears only while there is a change to save, so it is hidden at first,
// shown after unticking and hidden again after the save.
TEST_F(WardAlarmThresholdDialogTest, FollowingWardShowsLinesAndHasNothingToSave)
{
    signInAs(QStringLiteral("admin"));
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::respiratoryWardId, "呼吸内科");
    ASSERT_TRUE(dialog.wardSetting().has_value());
    EXPECT_TRUE(dialog.followGlobal());
    EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("wardThresholdLines"))->isVisible());
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("wardThresholdInputs"))->isVisible());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("wardThresholdLine0"))->text(),
              QStringLiteral("心率下限：60 bpm"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("wardThresholdLine3"))->text(),
              QStringLiteral("呼吸率上限：24 次/min"));
    EXPECT_FALSE(dialog.reasonField()->isVisible());
    // With nothing changed, saving ends in a toast and sends no request.
    test::await(dialog.save());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("报警阈值未变化，无需保存")));
    EXPECT_EQ(saves(), 0);
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_ward_threshold_editable.png")));

    // Unticking shows the ward's own limits as inputs and asks for a reason.
    dialog.setFollowGlobal(false);
    EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("wardThresholdInputs"))->isVisible());
    EXPECT_TRUE(dialog.reasonField()->isVisible());
    // Now there is a change but no reason yet, which stops the save before any request.
    test::await(dialog.save());
    EXPECT_EQ(dialog.reasonField()->control()->errorMessage(), QStringLiteral("请填写修改原因"));
    EXPECT_EQ(saves(), 0);
    dialog.reasonField()->lineEdit()->setText(QStringLiteral("夜班要求单独设置"));
    test::await(dialog.save());
    EXPECT_EQ(saves(), 1);
    EXPECT_FALSE(dialog.wardSetting()->useGlobalThresholds);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("科室报警阈值已保存")));
    EXPECT_EQ(openDialogs().size(), 1); // the save keeps the dialog open
    EXPECT_FALSE(dialog.reasonField()->isVisible());
}

// Ward 3 starts with its own lower heart rate limit of 55 and is switched to the global 60. The
// save must carry the global values and leave an entry in the history of this ward.
TEST_F(WardAlarmThresholdDialogTest, TickingSendsTheGlobalLimitsAndWritesTheWardsHistory)
{
    signInAs(QStringLiteral("admin"));
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::cardiologyWardId, "心内科");
    EXPECT_FALSE(dialog.followGlobal());
    EXPECT_EQ(dialog.limitField(0)->text(), QStringLiteral("55"));
    // A change typed and typed back hides the reason again; its text stays.
    dialog.reasonField()->lineEdit()->setText(QStringLiteral("跟随全院"));
    type(0, QStringLiteral("56"));
    EXPECT_TRUE(dialog.reasonField()->isVisible());
    type(0, QStringLiteral("55"));
    EXPECT_FALSE(dialog.reasonField()->isVisible());

    dialog.setFollowGlobal(true);
    EXPECT_TRUE(dialog.reasonField()->isVisible());
    EXPECT_EQ(dialog.reasonField()->text(), QStringLiteral("跟随全院"));
    // Compared as a difference, so entries that already exist do not matter.
    const int entries = m_settings->auditEntryCount();
    test::await(dialog.save());
    const test::FakeRequest put = requestsTo(QStringLiteral("/Setting/system/vital-sign-alarm-thresholds")).constLast();
    EXPECT_EQ(put.method, QStringLiteral("PUT"));
    // The ward travels in the query and the limits in the body.
    EXPECT_EQ(put.queryValue(QStringLiteral("wardId")), QStringLiteral("3"));
    EXPECT_EQ(json::lenientInt(json::member(put.json, "heartRateLower")), 60);
    EXPECT_TRUE(json::lenientBool(json::member(put.json, "useGlobalThresholds")));
    EXPECT_EQ(m_settings->auditEntryCount(), entries + 1);

    // Left running, because the history dialog stays open while the test reads it.
    detach(dialog.openHistory());
    SystemSettingHistoryDialog* history = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        history = window.findChild<SystemSettingHistoryDialog*>();
        // Finding the dialog is not enough; its entries can be read only once it has left the
        // loading state.
        return history != nullptr && history->body() != SystemSettingHistoryDialog::Body::loading;
    }));
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries().front().reason, QStringLiteral("跟随全院"));
    // The resource id ends with the ward, which narrows the history to ward 3.
    EXPECT_EQ(requestsTo(QStringLiteral("/Audit/search")).constLast().json.value("resourceId", ""),
              "VitalSignAlarmThresholds:Ward:3");
}

// The reply starts with status 200, but its 64-byte body is cut short, so the success status alone
// must not count as saved. The dialog shows its own Chinese message and keeps what was typed.
TEST_F(WardAlarmThresholdDialogTest, ASaveCutOffInTransitReadsInChinese)
{
    signInAs(QStringLiteral("admin"));
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::cardiologyWardId, "心内科");
    m_backend.onRaw(QStringLiteral("PUT"),
                    QStringLiteral("/Setting/system/vital-sign-alarm-thresholds"),
                    [](const auto&) { return test::FakeReply::text(200, QByteArray(64, 'x')).truncatedAfter(3); });
    type(0, QStringLiteral("56"));
    dialog.reasonField()->lineEdit()->setText(QStringLiteral("夜间调整"));
    test::await(dialog.save());
    EXPECT_EQ(dialog.errorText(), QStringLiteral("保存失败"));
    EXPECT_EQ(dialog.limitField(0)->text(), QStringLiteral("56")) << "the typed limits stay";
}

// The simple edition accepts a lower heart rate from 40 to 100, so 35 is refused there and
// accepted in the full one. The same open dialog is used for both, so the range has to follow the
// edition at the time of saving.
TEST_F(WardAlarmThresholdDialogTest, EditionDecidesTheLowestHeartRate)
{
    signInAs(QStringLiteral("admin"));
    Global::overrideEditionForTesting(AppEdition::simple);
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::cardiologyWardId, "心内科");
    // Filled in first, so that a missing reason cannot be what stops the saves below.
    dialog.reasonField()->lineEdit()->setText(QStringLiteral("调整"));
    type(0, QStringLiteral("35"));
    test::await(dialog.save());
    EXPECT_EQ(dialog.limitField(0)->control()->errorMessage(), QStringLiteral("范围 40–100"));
    // An empty field gets the message for a missing integer, not the one for the range.
    type(0, QString());
    test::await(dialog.save());
    EXPECT_EQ(dialog.limitField(0)->control()->errorMessage(), QStringLiteral("请输入整数"));
    EXPECT_EQ(saves(), 0);

    Global::overrideEditionForTesting(AppEdition::full);
    type(0, QStringLiteral("35"));
    test::await(dialog.save());
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(dialog.wardSetting()->heartRateLower, 35);
}

TEST_F(WardAlarmThresholdDialogTest, EqualLimitsPassAndCrossedOnesAreRefusedWithoutARequest)
{
    // Limits whose ranges overlap between 100 and 105.
    m_thresholds->setWardLimits(test::FakeWardData::cardiologyWardId, {105, 106, 10, 24});
    signInAs(QStringLiteral("admin"));
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::cardiologyWardId, "心内科");
    dialog.reasonField()->lineEdit()->setText(QStringLiteral("调整"));
    // Both new values lie inside the overlap, so only the comparison of 104 with 101 can refuse
    // them.
    type(0, QStringLiteral("104"));
    type(1, QStringLiteral("101"));
    test::await(dialog.save());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("报警下限不能大于上限")));
    EXPECT_EQ(saves(), 0);
    // Equal limits are the boundary case: 101 and 101 are allowed.
    type(0, QStringLiteral("101"));
    test::await(dialog.save());
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(dialog.wardSetting()->heartRateLower, 101);
    EXPECT_EQ(dialog.wardSetting()->heartRateUpper, 101);
}

// The right to edit comes with the loaded setting, and here it is false. Controls are disabled or
// hidden, and calls that go round them must not open the inputs or send anything either.
TEST_F(WardAlarmThresholdDialogTest, WithoutTheRightToEditTheDialogIsReadOnlyButShowsTheHistory)
{
    signInAs(QStringLiteral("wardadmin")); // the administrator of ward 3 looks at ward 5
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::respiratoryWardId, "呼吸内科");
    ASSERT_TRUE(dialog.wardSetting().has_value());
    EXPECT_FALSE(dialog.wardSetting()->canEdit);
    EXPECT_FALSE(dialog.isEditable());
    EXPECT_FALSE(dialog.findChild<AppCheckbox*>(QStringLiteral("wardThresholdFollowGlobal"))->isEnabled());
    EXPECT_FALSE(actionRow()->isVisible());
    // Called directly, since the disabled checkbox could not be clicked.
    dialog.setFollowGlobal(false);
    EXPECT_FALSE(dialog.reasonField()->isVisible());
    EXPECT_TRUE(dialog.limitField(0)->lineEdit()->isReadOnly());
    test::await(dialog.save());
    EXPECT_EQ(saves(), 0);
    // Puts the view back to the global lines before the picture is taken.
    dialog.setFollowGlobal(true);
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_ward_threshold_read_only.png")));
    // Reading the history does not need the right to edit.
    detach(dialog.openHistory());
    ASSERT_TRUE(test::waitUntil([&] { return window.findChild<SystemSettingHistoryDialog*>() != nullptr; }));
}

// Clearing the session while a save is under way resets the dialog at once. The reply that arrives
// later must neither bring the setting back nor report success.
TEST_F(WardAlarmThresholdDialogTest, SessionChangeDropsARunningSave)
{
    signInAs(QStringLiteral("admin"));
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::cardiologyWardId, "心内科");
    dialog.reasonField()->lineEdit()->setText(QStringLiteral("调整"));
    type(0, QStringLiteral("58"));
    // Held before the save starts, so the reply cannot arrive before the session is cleared.
    m_thresholds->hold(FakeThresholdRoutes::Route::save);
    QCoro::Task<> save = dialog.save();
    ASSERT_TRUE(test::waitUntil([&] { return saves() == 1; }));
    EXPECT_TRUE(dialog.isSaving());
    VitalSignAlarmThresholdService::ensureRegistered().clearSession();
    // Checked without waiting, so the dialog has to react during clearSession itself.
    EXPECT_EQ(dialog.errorText(), QStringLiteral("登录状态已变化，请重新打开"));
    EXPECT_FALSE(dialog.wardSetting().has_value());
    EXPECT_FALSE(dialog.isSaving());
    m_thresholds->release(FakeThresholdRoutes::Route::save);
    // Lets the held save finish, so that the checks below see the effect of its late reply.
    test::await(std::move(save));
    EXPECT_FALSE(dialog.wardSetting().has_value());
    EXPECT_FALSE(toastTexts().contains(QStringLiteral("科室报警阈值已保存")));
    EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("wardThresholdReloadButton"))->isVisible());
}

// Two loads overlap: one for ward 3 that is held, then one for ward 5 started by switching the
// ward. Whatever order the replies land in, the dialog must end up with ward 5.
TEST_F(WardAlarmThresholdDialogTest, AnOlderLoadLandingLastChangesNothing)
{
    signInAs(QStringLiteral("admin"));
    WardAlarmThresholdDialog& dialog = open(test::FakeWardData::cardiologyWardId, "心内科");
    m_thresholds->hold(FakeThresholdRoutes::Route::wardRead);
    QCoro::Task<> older = dialog.load();
    // Makes sure the older load is really waiting at the server; otherwise the switch of wards
    // could come before it.
    ASSERT_TRUE(test::waitUntil([&] { return m_thresholds->requestCount(FakeThresholdRoutes::Route::wardRead) >= 4; }));
    WardModel respiratory;
    respiratory.id = test::FakeWardData::respiratoryWardId;
    respiratory.name = QStringLiteral("呼吸内科");
    dialog.setWard(respiratory);
    m_thresholds->release(FakeThresholdRoutes::Route::wardRead);
    // The older load has to run to its end, or its late reply would not be tested.
    test::await(std::move(older));
    ASSERT_TRUE(test::waitUntil([&] { return !dialog.isLoading(); }));
    ASSERT_TRUE(dialog.wardSetting().has_value());
    EXPECT_EQ(dialog.wardSetting()->wardId, test::FakeWardData::respiratoryWardId);
    EXPECT_TRUE(dialog.followGlobal());
}

} // namespace
} // namespace qv
