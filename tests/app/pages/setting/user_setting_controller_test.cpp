/*
 * Drives the settings controller against a fake backend and checks who may see which section, how
 * settings are loaded, validated, saved and listed in their history, and how the local cache and
 * the update question behave. A test typically signs a user in, makes the controller, awaits one
 * of its coroutines and then reads the controller's state, its text inputs, the toasts and the
 * requests that reached the server. The user store, the idle timeout service, the storage root and
 * the worker pool are shared with the controller, so a test can change them under it. Overlapping
 * work is made repeatable by holding a reply or occupying the worker, acting meanwhile, and only
 * then letting it go on.
 */
#include "common/services/app_update_status_service.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/services/session_idle_timeout_service.h"
#include "fixtures/fake_release_routes.h"
#include "global/global.h"
#include "setting_station.h"
#include "toolkit/worker_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <optional>

namespace qv {

namespace {

using test::FakeReply;
using test::FakeThresholdRoutes;
using SettingJson = json::Json;

// Adds to the shared fixture only what these tests need to show that a request was not sent.
class UserSettingControllerTest : public test::SettingStation
{
protected:
    int requestCount(const QString& path) const
    {
        return requestsTo(path).size();
    }

    // The ward's and the global limits are both read under this one path, so a ward admin's load
    // shows up as two requests here.
    const QString thresholdsPath = QStringLiteral("/Setting/system/vital-sign-alarm-thresholds");
};

// One controller serves every row while the profile changes beneath it, so its answers must come
// from the profile at the time of the call and not from what it saw when it was made.
TEST_F(UserSettingControllerTest, RolesDecideSectionsAndThresholdScopeByExactMembership)
{
    // The first three fields describe the signed-in user, the last two the answers expected of the
    // controller.
    struct Case
    {
        const char* name;
        QStringList roles;
        qint64 wardId;
        bool privileged;
        // True when the limits edited are those of the user's ward; the expected ward id is then
        // wardId, and otherwise 0, which stands for the global limits.
        bool wardView;
    };

    // Role names must match to the letter, so "admin" and " Admin" grant nothing even with ward 3.
    // SuperAdmin outranks Admin: with both roles the ward id 3 is ignored and the scope is global,
    // while Admin alone, or beside Staff, keeps the ward's scope.
    const std::vector<Case> cases = {
        {"super admin", {QStringLiteral("SuperAdmin")}, 0, true, false},
        {"admin of a ward", {QStringLiteral("Admin")}, 3, true, true},
        {"both roles", {QStringLiteral("Admin"), QStringLiteral("SuperAdmin")}, 3, true, false},
        {"admin beside staff", {QStringLiteral("Staff"), QStringLiteral("Admin")}, 3, true, true},
        {"lower-case admin", {QStringLiteral("admin")}, 3, false, false},
        {"admin with a blank", {QStringLiteral(" Admin")}, 3, false, false},
        {"no roles", {}, 3, false, false},
    };
    UserSettingController& controller = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserLoginResponseEntity profile;
        profile.roles = c.roles;
        profile.wardId = c.wardId;
        store->profile.set(profile);
        EXPECT_EQ(controller.canAccessPrivilegedSettings(), c.privileged);
        // Seven sections for the privileged, three for the others; the three are spelled out
        // further down, where the store is gone.
        EXPECT_EQ(controller.visibleSections().size(), c.privileged ? 7u : 3u);
        EXPECT_EQ(controller.isWardThresholdSetting(), c.wardView);
        EXPECT_EQ(controller.thresholdSettingWardId(), c.wardView ? c.wardId : 0);
        EXPECT_EQ(controller.canAccessSection(UserSettingSection::firmware), c.privileged);
    }

    // Without a user store nobody is privileged and only the three common sections remain.
    registry().remove<UserStore>(QString(), true);
    EXPECT_FALSE(controller.canAccessPrivilegedSettings());
    EXPECT_EQ(controller.visibleSections(),
              (std::vector{UserSettingSection::account, UserSettingSection::system, UserSettingSection::about}));
    EXPECT_FALSE(controller.isWardThresholdSetting());
    // A section the user may not open is ignored, so the selection stays on account.
    controller.selectSection(UserSettingSection::logs);
    EXPECT_EQ(controller.state.selectedSection.get(), UserSettingSection::account);
    // The loader checks the access itself. It can be called without choosing the section first,
    // and even then nothing is sent.
    test::await(controller.onGetErrorLogs());
    EXPECT_EQ(requestCount(QStringLiteral("/ExceptionLog/stats")), 0);
}

TEST_F(UserSettingControllerTest, ChoosingSectionsLoadsWhatTheyShow)
{
    signInAs(QStringLiteral("staff"));
    UserSettingController& controller = makeController();
    controller.selectSection(UserSettingSection::firmware); // not for staff
    EXPECT_EQ(controller.state.selectedSection.get(), UserSettingSection::account);

    // QFile does not create missing folders, so the downloads folder has to exist before the file
    // is opened.
    QDir().mkpath(downloadsDir());
    QFile file(downloadsDir() + QStringLiteral("/a.qvc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.close();
    // Choosing the section only starts the measurement, which finishes later; the size is
    // therefore waited for and not read at once.
    controller.selectSection(UserSettingSection::system);
    EXPECT_TRUE(test::waitUntil([&] { return controller.state.cacheSizeBytes.get() == 2048; }));

    // The frame's resume recomputes the size only while the system section is shown.
    file.open(QIODevice::Append);
    file.write(QByteArray(1024, 'y'));
    file.close();
    // The section is still system, so resuming measures again and finds 2048 + 1024 = 3072 bytes.
    controller.onResume();
    EXPECT_TRUE(test::waitUntil([&] { return controller.state.cacheSizeBytes.get() == 3072; }));

    // The lookup finds no address for any name, so an address shown on the about page cannot have
    // come from it.
    controller.setHostLookup([](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>(); });
    controller.selectSection(UserSettingSection::about);
    EXPECT_EQ(controller.state.selectedSection.get(), UserSettingSection::about);
    // The test client talks to 127.0.0.1: a literal is its own address.
    EXPECT_TRUE(
        test::waitUntil([&] { return controller.state.aboutServerInfo.get().ip == QStringLiteral("127.0.0.1"); }));
    controller.onResume();
    EXPECT_FALSE(controller.state.cacheLoading.get()); // no measurement started
}

// The ward's lower heart rate limit is 55 and the global one 60, so the number in the input tells
// which of the two sets is shown.
TEST_F(UserSettingControllerTest, WardAdminLoadsTheWardAndTheGlobalLimitsTogether)
{
    signInAs(QStringLiteral("nurse")); // Admin of ward 3
    UserSettingController& controller = makeController();
    test::await(controller.loadVitalSignAlarmThresholdSetting());

    const QList<test::FakeRequest> reads = requestsTo(thresholdsPath);
    ASSERT_EQ(reads.size(), 2);
    const VitalSignAlarmThresholdSettingModel& shown = controller.state.vitalSignAlarmThresholdSetting.get();
    EXPECT_EQ(shown.wardId, 3);
    EXPECT_EQ(controller.heartRateLowerController.get(), QStringLiteral("55"));
    EXPECT_EQ(controller.respirationRateUpperController.get(), QStringLiteral("24"));
    // The global limits are kept beside the ward's without being shown, which lets the switch
    // below work from them.
    ASSERT_TRUE(controller.globalThresholdSetting.has_value());
    EXPECT_EQ(controller.globalThresholdSetting->wardId, 0);
    EXPECT_EQ(controller.globalThresholdSetting->heartRateLower, 60);
    EXPECT_FALSE(controller.state.vitalSignUseGlobalThresholds.get());
    EXPECT_TRUE(controller.canEditVitalSignAlarmThresholdSetting());

    // Following the global limits shows them; turning it off shows the ward's own again.
    controller.setVitalSignUseGlobalThresholds(true);
    // Nothing is awaited after the switch: both sets are already loaded, so the input goes from 55
    // to 60 and back to 55 at once.
    EXPECT_TRUE(controller.state.vitalSignUseGlobalThresholds.get());
    EXPECT_EQ(controller.heartRateLowerController.get(), QStringLiteral("60"));
    controller.setVitalSignUseGlobalThresholds(false);
    EXPECT_EQ(controller.heartRateLowerController.get(), QStringLiteral("55"));
}

TEST_F(UserSettingControllerTest, AdminWithoutAWardGetsTheErrorAndSendsNothing)
{
    signInAs(QStringLiteral("nurse"));
    // The nurse is Admin of ward 3. Setting only the ward to 0 keeps the role, which leaves an
    // admin whose limits belong to no ward.
    UserLoginResponseEntity profile = store->profile.get();
    profile.wardId = 0;
    store->profile.set(profile);
    UserSettingController& controller = makeController();
    // Left over from an earlier edit; the failing load must clear it along with the shown limits.
    controller.vitalSignThresholdReasonController.set(QStringLiteral("旧原因"));
    test::await(controller.loadVitalSignAlarmThresholdSetting());
    EXPECT_EQ(controller.state.vitalSignAlarmThresholdError.get(),
              QStringLiteral("账号未绑定有效科室，无法设置科室阈值"));
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdSetting.get().loadedFromServer);
    EXPECT_TRUE(controller.vitalSignThresholdReasonController.get().isEmpty());
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdLoading.get());
    // The ward is checked before anything is sent, so the error above is the controller's own and
    // not a server reply.
    EXPECT_EQ(requestCount(thresholdsPath), 0);
}

TEST_F(UserSettingControllerTest, AnOvertakenThresholdLoadChangesNothing)
{
    signInAs(QStringLiteral("admin")); // SuperAdmin: the global limits only
    UserSettingController& controller = makeController();

    // A logout while the reply is held: the reply is dropped, the reset stays.
    m_thresholds->hold(FakeThresholdRoutes::Route::wardRead);
    // The task is kept, not awaited, because its reply is held. The super admin's read of the
    // global limits goes through the wardRead route too, which is why holding that route stalls
    // it.
    auto first = controller.loadVitalSignAlarmThresholdSetting();
    // Signing out before the request has arrived would test a load that was never under way, so
    // its arrival is waited for first.
    ASSERT_TRUE(test::waitUntil([&] { return m_thresholds->requestCount(FakeThresholdRoutes::Route::wardRead) == 1; }));
    EXPECT_TRUE(controller.state.vitalSignAlarmThresholdLoading.get());
    store->isLogin.set(false);
    thresholdService().clearSession();
    // The flag drops with the session, while the reply is still held; the reset does not wait for
    // the load to end.
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdLoading.get());
    m_thresholds->release(FakeThresholdRoutes::Route::wardRead);
    // Awaiting the old load to its end gives it every chance to write its late reply; the checks
    // after it show that it wrote nothing.
    test::await(std::move(first));
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdSetting.get().loadedFromServer);
    EXPECT_TRUE(controller.heartRateLowerController.get().isEmpty());
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdLoading.get());
    // Signed out: the session listener's reload, due after the current event, does not start.
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdLoading.get());

    // Two loads in a row: whatever the first brings, the second's result and flags stand.
    store->isLogin.set(true);
    // The four numbers are the lower and upper heart rate and the lower and upper respiration
    // rate. A lower limit of 62 differs from the 60 served before, so it can be told from an older
    // value.
    m_thresholds->setGlobal({62, 120, 9, 25});
    m_thresholds->hold(FakeThresholdRoutes::Route::wardRead);
    auto older = controller.loadVitalSignAlarmThresholdSetting();
    // Started while the first load is still held, so the two overlap and the first is outdated
    // before its reply arrives.
    auto newer = controller.loadVitalSignAlarmThresholdSetting();
    m_thresholds->release(FakeThresholdRoutes::Route::wardRead);
    test::await(std::move(newer));
    // The older load is awaited as well, so that it cannot still write after the checks below have
    // run.
    test::await(std::move(older));
    EXPECT_EQ(controller.heartRateLowerController.get(), QStringLiteral("62"));
    EXPECT_TRUE(controller.state.vitalSignAlarmThresholdError.get().isEmpty());
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdLoading.get());
}

TEST_F(UserSettingControllerTest, ASignInAfterTheControllerStartedReloadsTheLimits)
{
    // Made before anyone has signed in, the reverse of the usual order, so the limits can only
    // arrive through the controller's listening to the session.
    UserSettingController& controller = makeController();
    signInAs(QStringLiteral("admin"));
    thresholdService().clearSession(); // as a saved profile does
    // The test never calls a load itself. The listener's reload starts after the current event, so
    // the result has to be waited for.
    EXPECT_TRUE(
        test::waitUntil([&] { return controller.state.vitalSignAlarmThresholdSetting.get().loadedFromServer; }));
    EXPECT_EQ(controller.heartRateUpperController.get(), QStringLiteral("110"));
}

TEST_F(UserSettingControllerTest, SavesCheckTheirInputsInOrder)
{
    signInAs(QStringLiteral("admin"));
    // 70 is the lowest upper heart rate the range allows. The loaded values therefore pass the
    // range check themselves, and the row that types them in again reaches the check for unchanged
    // values.
    m_thresholds->setGlobal({60, 70, 10, 24}); // upper limits from 70 up
    UserSettingController& controller = makeController();
    // All three settings are loaded first because the checks for unchanged values compare the
    // inputs with what was loaded.
    test::await(controller.loadAutoLogoutSetting());
    test::await(controller.loadPasswordLifecycleSetting());
    test::await(controller.loadVitalSignAlarmThresholdSetting());
    ASSERT_TRUE(controller.canEditVitalSignAlarmThresholdSetting());

    // One refused save: fill types the inputs, save starts the matching coroutine, and toast is
    // the one message expected.
    struct Case
    {
        const char* name;
        std::function<void()> fill;
        // A function and not a ready task, so that the coroutine starts only after fill has set
        // the inputs it reads.
        std::function<QCoro::Task<>()> save;
        QString toast;
    };

    // Returns a closure that types the values later, when its row is run. It copies the strings,
    // since the parameters are gone by then, and refers to the controller, which outlives the
    // table.
    const auto autoLogout = [&](QString minutes, QString reason) {
        return [&controller, minutes, reason] {
            controller.autoLogoutMinutesController.set(minutes);
            controller.autoLogoutReasonController.set(reason);
        };
    };
    // The reason is filled in for each lifecycle row, so a refusal there comes from the numbers
    // and not from a missing reason.
    const auto lifecycle = [&](QString expire, QString warning, QString inactive, QString history) {
        return [&controller, expire, warning, inactive, history] {
            controller.passwordExpireDaysController.set(expire);
            controller.passwordExpireWarningDaysController.set(warning);
            controller.inactiveDisableDaysController.set(inactive);
            controller.passwordHistoryCountController.set(history);
            controller.passwordLifecycleReasonController.set(QStringLiteral("调整"));
        };
    };
    const auto limits = [&](QString hrLower, QString hrUpper, QString rrLower, QString rrUpper, QString reason) {
        return [&controller, hrLower, hrUpper, rrLower, rrUpper, reason] {
            controller.heartRateLowerController.set(hrLower);
            controller.heartRateUpperController.set(hrUpper);
            controller.respirationRateLowerController.set(rrLower);
            controller.respirationRateUpperController.set(rrUpper);
            controller.vitalSignThresholdReasonController.set(reason);
        };
    };
    const auto saveAutoLogout = [&] { return controller.saveAutoLogoutSetting(); };
    const auto saveLifecycle = [&] { return controller.savePasswordLifecycleSetting(); };
    const auto saveLimits = [&] { return controller.saveVitalSignAlarmThresholdSetting(); };
    // The rows fix the order of the checks as well as their texts. With minutes and reason both
    // missing, the minutes are asked for first. "030" is read as the number 30 and so equals the
    // current value. An expiry of 14 with a warning of 366 breaks both the range and the order,
    // and the range is reported; 14 with 14 passes the range and fails because the warning must be
    // strictly smaller. An upper heart rate of 69 misses the range by one, while 80 with 80 is a
    // valid pair and only lacks its reason.
    const std::vector<Case> cases = {
        {"minutes missing", autoLogout({}, {}), saveAutoLogout, QStringLiteral("请输入自动注销时间")},
        {"minutes out of range", autoLogout("91", "x"), saveAutoLogout, QStringLiteral("自动注销时间范围为 5-90 分钟")},
        {"the current 30 typed as 030",
         autoLogout("030", "x"),
         saveAutoLogout,
         QStringLiteral("自动注销时间未变化，无需保存")},
        {"no reason", autoLogout("45", "  "), saveAutoLogout, QStringLiteral("请填写修改原因")},
        {"lifecycle incomplete",
         lifecycle("90", "", "60", "3"),
         saveLifecycle,
         QStringLiteral("请输入完整的密码生命周期参数")},
        {"warning range before order",
         lifecycle("14", "366", "60", "3"),
         saveLifecycle,
         QStringLiteral("到期提醒范围为 0-365 天")},
        {"warning not below expiry",
         lifecycle("14", "14", "60", "3"),
         saveLifecycle,
         QStringLiteral("到期提醒提前天数必须小于密码有效期")},
        {"history out of range",
         lifecycle("90", "14", "60", "25"),
         saveLifecycle,
         QStringLiteral("历史密码复用限制范围为 0-24 次")},
        {"lifecycle unchanged",
         lifecycle("90", "14", "60", "3"),
         saveLifecycle,
         QStringLiteral("密码生命周期参数未变化，无需保存")},
        {"limits incomplete",
         limits("60", "", "10", "24", "x"),
         saveLimits,
         QStringLiteral("请输入完整的生命体征报警阈值")},
        {"upper below lower", limits("80", "79", "10", "24", "x"), saveLimits, QStringLiteral("心率下限不能大于上限")},
        {"upper range", limits("60", "69", "10", "24", "x"), saveLimits, QStringLiteral("心率上限范围为 70-200 bpm")},
        {"respiration range",
         limits("60", "70", "13", "24", "x"),
         saveLimits,
         QStringLiteral("呼吸率下限范围为 8-12 BrPM")},
        {"limits unchanged",
         limits("60", "70", "10", "24", "x"),
         saveLimits,
         QStringLiteral("报警阈值未变化，无需保存")},
        {"limits without reason", limits("80", "80", "10", "24", " "), saveLimits, QStringLiteral("请填写修改原因")},
    };
    // A save that gets through leaves an entry in the fake server's audit log, so an unchanged
    // count shows that none of the rows was stored.
    const int putsBefore = m_settings->auditEntryCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fill();
        // The count is compared because finding the text alone is not enough: the request for a
        // reason is expected by two rows, and the second would be satisfied by the toast of the
        // first.
        const int shownBefore = toastTexts().size();
        test::await(c.save());
        ASSERT_EQ(toastTexts().size(), shownBefore + 1);
        EXPECT_TRUE(toastTexts().contains(c.toast)) << toastTexts().join(QLatin1Char('|')).toStdString();
    }
    EXPECT_EQ(m_settings->auditEntryCount(), putsBefore);

    // 80 / 80 is a valid pair.
    limits("80", "80", "10", "24", QStringLiteral("夜间调整"))();
    // The same numbers as in the last refused row, now with a reason. The save goes through, takes
    // the new limits into the state and empties the reason for the next change.
    test::await(controller.saveVitalSignAlarmThresholdSetting());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("生命体征报警阈值已保存")));
    EXPECT_EQ(controller.state.vitalSignAlarmThresholdSetting.get().heartRateUpper, 80);
    EXPECT_TRUE(controller.vitalSignThresholdReasonController.get().isEmpty());
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdSaving.get());
}

TEST_F(UserSettingControllerTest, SimpleEditionRefusesHeartRateLowerBelowForty)
{
    // The edition is a process-wide setting, so it is overridden before the controller is made and
    // handed back at the end for the tests that follow.
    Global::overrideEditionForTesting(AppEdition::simple);
    signInAs(QStringLiteral("admin"));
    UserSettingController& controller = makeController();
    test::await(controller.loadVitalSignAlarmThresholdSetting());
    EXPECT_EQ(controller.minConfigurableHeartRateLower(), 40);
    // 35 lies below the simple edition's minimum of 40, and the range in the toast starts at that
    // same 40.
    controller.heartRateLowerController.set(QStringLiteral("35"));
    controller.vitalSignThresholdReasonController.set(QStringLiteral("x"));
    test::await(controller.saveVitalSignAlarmThresholdSetting());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("心率下限范围为 40-100 bpm")));
    // Clears the override, so later tests run with the real edition again.
    Global::overrideEditionForTesting(std::nullopt);
}

TEST_F(UserSettingControllerTest, AThresholdSaveOvertakenBySignOutEndsSilently)
{
    signInAs(QStringLiteral("admin"));
    UserSettingController& controller = makeController();
    test::await(controller.loadVitalSignAlarmThresholdSetting());
    // The limit has to differ from the loaded one and a reason has to be given, or the save would
    // be refused before it sent anything.
    controller.heartRateLowerController.set(QStringLiteral("65"));
    controller.vitalSignThresholdReasonController.set(QStringLiteral("调整"));
    m_thresholds->hold(FakeThresholdRoutes::Route::save);
    auto save = controller.saveVitalSignAlarmThresholdSetting();
    // The sign-out must fall between the sending of the save and its reply, so the request's
    // arrival is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return m_thresholds->requestCount(FakeThresholdRoutes::Route::save) == 1; }));
    store->isLogin.set(false);
    thresholdService().clearSession();
    m_thresholds->release(FakeThresholdRoutes::Route::save);
    test::await(std::move(save));
    // Neither success nor failure is reported, since whoever started the save is no longer signed
    // in; the saving flag is lowered all the same.
    EXPECT_TRUE(toastTexts().isEmpty());
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdSaving.get());
    EXPECT_FALSE(controller.state.vitalSignAlarmThresholdSetting.get().loadedFromServer);
}

TEST_F(UserSettingControllerTest, ARefusedSaveShowsItsTextFormAndKeepsTheReason)
{
    signInAs(QStringLiteral("admin"));
    UserSettingController& controller = makeController();
    test::await(controller.loadAutoLogoutSetting());
    // The status is 200 and the refusal lies in the code of the body. No message comes with it, so
    // the toast shows the controller's own text in the exception's text form.
    answer("PUT", "/Setting/system/auto-logout", FakeReply::json(200, {{"code", 1}, {"data", nullptr}}));
    controller.autoLogoutMinutesController.set(QStringLiteral("45"));
    controller.autoLogoutReasonController.set(QStringLiteral("夜班延长"));
    test::await(controller.saveAutoLogoutSetting());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Exception: 保存失败")));
    // The typed reason stays for another try, while the loaded setting remains at 30 although the
    // input says 45.
    EXPECT_EQ(controller.autoLogoutReasonController.get(), QStringLiteral("夜班延长"));
    EXPECT_EQ(controller.state.autoLogoutSetting.get().timeoutMinutes, 30);
    EXPECT_FALSE(controller.state.autoLogoutSaving.get());
}

TEST_F(UserSettingControllerTest, ARefusedSettingsReadIsAFailureNotTheServersThirtyMinutes)
{
    signInAs(QStringLiteral("admin"));
    SessionIdleTimeoutService& idle = SessionIdleTimeoutService::ensureRegistered();
    // Ten minutes is stricter than the usual thirty, so a failed read that fell back to a default
    // would show up as a longer timeout.
    idle.updateIdleTimeout(std::chrono::minutes(10));
    UserSettingController& controller = makeController();
    // The first refusal brings a message, which becomes the error shown. The second has none and
    // gets the general text that the server returned no setting.
    answer("GET", "/Setting/system/auto-logout", FakeReply::json(200, {{"code", 5}, {"message", "设置服务维护中"}}));
    answer("GET", "/Setting/system/password-lifecycle", FakeReply::json(200, {{"code", 5}}));
    // Typed before the load, to show that a failed read leaves the input as it was.
    controller.autoLogoutMinutesController.set(QStringLiteral("10"));
    test::await(controller.loadAutoLogoutSetting());
    test::await(controller.loadPasswordLifecycleSetting());
    EXPECT_EQ(controller.state.autoLogoutError.get(), QStringLiteral("设置服务维护中"));
    EXPECT_FALSE(controller.state.autoLogoutSetting.get().loadedFromServer);
    EXPECT_EQ(controller.autoLogoutMinutesController.get(), QStringLiteral("10"));
    EXPECT_EQ(idle.idleTimeout(), std::chrono::minutes(10));
    EXPECT_EQ(controller.state.passwordLifecycleError.get(), QStringLiteral("服务端未返回设置"));
    EXPECT_TRUE(controller.passwordExpireDaysController.get().isEmpty());

    // The sign-in's own refresh keeps the stricter time as well.
    test::await(Global::refreshAutoLogoutSetting(false));
    EXPECT_EQ(idle.idleTimeout(), std::chrono::minutes(10));
}

TEST_F(UserSettingControllerTest, SavedSettingsAppearInTheirHistoryWithReasonAndChanges)
{
    signInAs(QStringLiteral("admin"));
    UserSettingController& controller = makeController();
    test::await(controller.loadAutoLogoutSetting());
    controller.autoLogoutMinutesController.set(QStringLiteral("45"));
    controller.autoLogoutReasonController.set(QStringLiteral("夜班延长"));
    test::await(controller.saveAutoLogoutSetting());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("自动注销时间已保存")));
    // Saving also applies the new time to the running session; the 45 minutes hold without another
    // load.
    EXPECT_EQ(SessionIdleTimeoutService::ensureRegistered().idleTimeout(), std::chrono::minutes(45));
    EXPECT_TRUE(controller.autoLogoutReasonController.get().isEmpty());

    // The history is searched in the audit log the save has just written to, so exactly one entry
    // is expected.
    const AuditLogQueryResultDto page = test::await(controller.loadAutoLogoutHistory());
    ASSERT_EQ(page.total, 1);
    // The map gives the setting's key its display name; parsing uses it, so the change reads as
    // the label followed by 30 → 45.
    const auto entry = SystemSettingHistoryEntry::tryParse(
        page.items.front(), {{QStringLiteral("AutoLogoutTimeoutMinutes"), QStringLiteral("自动注销时间")}});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->operatorName, QStringLiteral("admin"));
    EXPECT_EQ(entry->reason, QStringLiteral("夜班延长"));
    ASSERT_EQ(entry->changes.size(), 1u);
    EXPECT_EQ(SystemSettingHistoryEntry::changeText(entry->changes.front()), QStringLiteral("自动注销时间  30 → 45"));
    // Taken before the next search replaces it as the last request. The body is compared as text,
    // so the order of its keys and the paging of 10 from 0 count as well as the filter.
    const json::Json sent = lastRequest().json;
    EXPECT_EQ(json::dump(sent),
              R"({"take":10,"skip":0,"actionKey":"Setting.UpdateAutoLogout","resourceType":"SystemSetting",)"
              R"("resourceId":"AutoLogoutTimeoutMinutes","category":"api","success":true})");

    // The global limits' history is its own; a failed search fails the loader.
    EXPECT_EQ(test::await(controller.loadVitalSignAlarmThresholdHistory()).total, 0);
    answer("POST", "/Audit/search", FakeReply::json(500, {{"message", "审计服务不可用"}}));
    // Unlike the settings' loads, which put a failure into the state, the history loader throws to
    // its caller.
    EXPECT_THROW(test::await(controller.loadAutoLogoutHistory()), Exception);

    // Staff read no history at all.
    signInAs(QStringLiteral("staff"));
    const int searches = requestCount(QStringLiteral("/Audit/search"));
    // An empty page is the answer, not an error, and the count below shows that no search was sent
    // for it.
    EXPECT_EQ(test::await(controller.loadPasswordLifecycleHistory()).total, 0);
    EXPECT_EQ(requestCount(QStringLiteral("/Audit/search")), searches);
}

TEST_F(UserSettingControllerTest, ExceptionCountsShowNothingUntilTheyArriveAndKeepThemOnFailure)
{
    signInAs(QStringLiteral("admin"));
    UserSettingController& controller = makeController();
    // No value means not yet known, which is different from a loaded count of 0.
    EXPECT_FALSE(controller.state.todayExceptionCount.get().has_value());
    test::await(controller.onGetErrorLogs());
    EXPECT_EQ(controller.state.todayExceptionCount.get(), 2);
    EXPECT_EQ(controller.state.unhandledExceptionCount.get(), 1);
    answer("GET", "/ExceptionLog/stats", FakeReply::json(500, {{"message", "统计不可用"}}));
    // The second read fails, and the counts from the first stay instead of going back to unknown
    // or zero.
    test::await(controller.onGetErrorLogs());
    EXPECT_EQ(controller.state.todayExceptionCount.get(), 2);
    EXPECT_EQ(controller.state.todayAffectedDeviceCount.get(), 2);
}

TEST_F(UserSettingControllerTest, AFailedLogSwitchWriteShowsWhatIsStored)
{
    signInAs(QStringLiteral("staff"));
    UserSettingController& controller = makeController();
    test::await(controller.setHttpLogEnabled(true));
    EXPECT_TRUE(controller.state.httpLogEnabled.get());
    EXPECT_TRUE(m_storage.service->getBool(QStringLiteral("http_log_enabled")));

    const QString prefs = m_storage.service->preferencesFilePath();
    // The preferences file gives way to a folder of the same name. With another folder inside it,
    // it cannot simply be replaced by a file, so every later write fails.
    ASSERT_TRUE(QFile::remove(prefs));
    ASSERT_TRUE(QDir().mkpath(prefs + QStringLiteral("/blocker")));
    test::await(controller.setHttpLogEnabled(false));
    // Turning the log off could not be stored, so the switch goes back to the stored true and not
    // to the requested false.
    EXPECT_TRUE(controller.state.httpLogEnabled.get());
    test::await(controller.setPerformanceLogEnabled(true));
    // This switch was never stored as on, so the failed write leaves it off.
    EXPECT_FALSE(controller.state.performanceLogEnabled.get());
}

TEST_F(UserSettingControllerTest, CacheSizeCountsFilesOnlyAndNeverFollowsLinks)
{
    signInAs(QStringLiteral("staff"));
    UserSettingController& controller = makeController();
    test::await(controller.refreshCacheUsage());
    EXPECT_EQ(controller.state.cacheSizeBytes.get(), 0); // no folder yet: no error
    EXPECT_TRUE(controller.state.cacheError.get().isEmpty());

    QTemporaryDir outside;
    // Creates the parent folders first, since opening a file does not. The lambda returns nothing
    // because ASSERT_TRUE leaves it with a plain return, which ends only the lambda and not the
    // test.
    const auto write = [](const QString& path, int bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    };
    // The package and the file in the hidden folder both count, 1000 + 500 = 1500. The 100000
    // bytes outside are reachable through a linked folder and a linked file, so following either
    // would be plain from the total.
    write(downloadsDir() + QStringLiteral("/QV01/s1.qvc"), 1000);
    write(downloadsDir() + QStringLiteral("/QV01/.plain/s1/ecg.bin"), 500);
    write(outside.filePath(QStringLiteral("big.bin")), 100000);
    ASSERT_TRUE(QFile::link(outside.path(), downloadsDir() + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("big.bin")), downloadsDir() + QStringLiteral("/big.lnk")));
    test::await(controller.refreshCacheUsage());
    EXPECT_EQ(controller.state.cacheSizeBytes.get(), 1500);

    StoragePaths::setDataRootForTesting(QString());
    // With no data root there is no folder to look for. That is an error, unlike the missing
    // folder at the start, and the earlier 1500 goes back to 0.
    test::await(controller.refreshCacheUsage());
    EXPECT_EQ(controller.state.cacheSizeBytes.get(), 0);
    EXPECT_EQ(controller.state.cacheError.get(), QStringLiteral("无法定位本地缓存目录"));
}

TEST_F(UserSettingControllerTest, ClearingTheCacheKeepsWhatAnOpenReviewHoldsAndWhatLinksPointTo)
{
    signInAs(QStringLiteral("staff"));
    UserSettingController& controller = makeController();
    bool asked = false;
    controller.setDialogs(
        {.confirm = [&](QWidget*, QString title, QString message, ConfirmDialogOptions options) -> QCoro::Task<bool> {
            // Becomes true only if title, question and both button texts match, while the answer
            // is yes in any case, so a wrong text fails its own check and the clearing still runs.
            asked = title == QStringLiteral("清理缓存")
                    && message == QStringLiteral("将清空应用本地缓存目录中的缓存文件，是否继续？")
                    && options.confirmText == QStringLiteral("清理") && options.cancelText == QStringLiteral("取消");
            co_return true;
        }});
    QTemporaryDir outside;
    const auto write = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, 'x'));
    };
    // The working folder that an open review uses; its neighbour "free" has no lease and must go.
    const QString held = downloadsDir() + QStringLiteral("/QV01/.plain/held");
    write(held + QStringLiteral("/ecg.bin"));
    write(downloadsDir() + QStringLiteral("/QV01/.plain/free/ecg.bin"));
    write(downloadsDir() + QStringLiteral("/QV01/held.qvc"));
    write(outside.filePath(QStringLiteral("keep.bin")));
    ASSERT_TRUE(QFile::link(outside.path(), downloadsDir() + QStringLiteral("/linked")));
    // The lease has to live across the clearing, because it is what keeps the folder from being
    // deleted.
    const PlainWorkDirLease lease = EncryptedFileCacheService::acquirePlainWorkDirLease(held);

    test::await(controller.clearCache(&window));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(QFile::exists(held + QStringLiteral("/ecg.bin")));
    EXPECT_FALSE(QFile::exists(downloadsDir() + QStringLiteral("/QV01/.plain/free")));
    // The lease covers the working folder only, so the package of the same name is deleted.
    EXPECT_FALSE(QFile::exists(downloadsDir() + QStringLiteral("/QV01/held.qvc")));
    // The link itself is removed, but its target is not entered: the file outside is still there
    // afterwards.
    EXPECT_FALSE(QFileInfo(downloadsDir() + QStringLiteral("/linked")).isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep.bin"))));
    // Measured again after the deletion: what remains is the one leased file of 100 bytes.
    EXPECT_EQ(controller.state.cacheSizeBytes.get(), 100);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("缓存已清理")));
    EXPECT_FALSE(controller.state.cacheClearing.get());
    // Given back only after the checks, since the held folder is protected no longer than the
    // lease lasts.
    test::await(lease.release(false));
}

// The deletion runs off the UI thread: held back on its worker, it leaves the page showing the
// clearing and every file still there; released, it empties the cache. A second request meanwhile
// does nothing.
TEST_F(UserSettingControllerTest, ClearingTheCacheDeletesOnAWorkerWhileThePageShowsTheClearing)
{
    signInAs(QStringLiteral("staff"));
    UserSettingController& controller = makeController();
    int asked = 0;
    controller.setDialogs({.confirm = [&](QWidget*, QString, QString, ConfirmDialogOptions) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    }});
    const QString file = downloadsDir() + QStringLiteral("/QV01/s1.qvc");
    QDir().mkpath(QFileInfo(file).path());
    {
        // The inner block ends the life of the file object, which writes out and closes the file
        // before the clearing gets to it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(100, 'x'));
    }

    // The one worker of the pool is busy until released, so the deletion waits in the queue.
    QThreadPool* pool = &workerPool();
    // The pool is shared by the process, so its thread limit is remembered here and restored
    // before the test can leave.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore release;
    // The blocker reports that it runs and then waits. Both semaphores are captured by reference,
    // so it has to be released before the test ends.
    pool->start([&] {
        started.release();
        release.acquire();
    });
    // Waits until the blocker really holds the only thread; from here on any other job stays in
    // the queue.
    started.acquire();

    bool done = false;
    // Runs the clearing in the background and notes its end. The task and the flag are passed as
    // parameters because these live in the coroutine's frame, whereas the lambda, and any captures
    // with it, is gone at the end of this statement.
    [](QCoro::Task<> clearing, bool& finished) -> QCoro::Task<> {
        co_await std::move(clearing);
        finished = true;
    }(controller.clearCache(&window), done);
    // Lets the events already due run, so that work wrongly left on the UI thread would have had
    // its chance to delete the file.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_TRUE(controller.state.cacheClearing.get());
    EXPECT_TRUE(QFile::exists(file)) << "nothing was deleted on the UI thread";

    // This await returns although the worker is still blocked, so the second request does not wait
    // for the first. It does ask its question, which makes two in all, and stops after that.
    test::await(controller.clearCache(&window));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(controller.state.cacheClearing.get()) << "the second request left the running one alone";

    release.release();
    // The result is kept and not asserted at once, so that the thread limit is restored even when
    // the wait fails.
    const bool finished = test::waitUntil([&] { return done; });
    pool->setMaxThreadCount(threads);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(controller.state.cacheClearing.get());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(controller.state.cacheSizeBytes.get(), 0);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("缓存已清理")));
}

// The question before an update names the release and offers "稍后" on a wide dialog; declining
// downloads nothing.
TEST_F(UserSettingControllerTest, TheUpdateQuestionOffersLaterOnAWideDialogAndDecliningDownloadsNothing)
{
    test::FakeReleaseRoutes releases(m_backend);
    // The version is far above any likely running one, so the check finds an update whatever
    // version the test is built as.
    releases.setLatest(
        SettingJson{{"version", "999.0.0"},
                    {"releaseNotes", "修复报警声音"},
                    {"downloadUrl", releases.packageUrl(QStringLiteral("app_windows_999.0.0.zip")).toStdString()}});
    signInAs(QStringLiteral("staff"));
    UserSettingController& controller = makeController();
    QString askedTitle;
    QString askedMessage;
    // Stays empty until the question is asked, which tells a dialog that never opened from one
    // with default options.
    std::optional<ConfirmDialogOptions> askedOptions;
    controller.setDialogs(
        {.confirm = [&](QWidget*, QString title, QString message, ConfirmDialogOptions options) -> QCoro::Task<bool> {
            askedTitle = title;
            askedMessage = message;
            askedOptions = options;
            co_return false;
        }});
    test::await(controller.confirmAndDownloadAppUpdate(&window));
    ASSERT_TRUE(askedOptions.has_value());
    EXPECT_EQ(askedTitle, QStringLiteral("发现新版本"));
    // Only the part about the new version and its notes is compared; the text around it is left
    // open.
    EXPECT_TRUE(askedMessage.contains(QStringLiteral("\n最新版本：999.0.0\n\n更新说明：修复报警声音\n\n")))
        << askedMessage.toStdString();
    EXPECT_EQ(askedOptions->confirmText, QStringLiteral("确认更新"));
    EXPECT_EQ(askedOptions->cancelText, QStringLiteral("稍后"));
    EXPECT_EQ(askedOptions->width, 820);
    // The package address given to the release leads to this path, so a count of 0 shows that
    // declining stopped before the download.
    EXPECT_EQ(requestCount(QStringLiteral("/files/app_windows_999.0.0.zip")), 0);
    EXPECT_FALSE(AppUpdateStatusService::ensureRegistered().downloading.get());
}

TEST_F(UserSettingControllerTest, EndpointHostsAreNormalisedAndResolvedToIpv4Only)
{
    struct Case
    {
        const char* text;
        const char* host;
    };

    // Scheme, port and path are dropped, blanks around the text are trimmed, and IPv6 addresses
    // lose their brackets. A bracket that is never closed gives no host, while ":8443", with
    // nothing before the colon, comes back unchanged.
    const std::vector<Case> cases = {
        {"", ""},
        {"https://ward.example.org:8443/api", "ward.example.org"},
        {"https://[fe80::1]:8443/api", "fe80::1"},
        {" 10.0.0.7:8443/api ", "10.0.0.7"},
        {"[fe80::2]:443/x", "fe80::2"},
        {"[fe80::3", ""},
        {"server.local", "server.local"},
        {":8443", ":8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UserSettingController::normalizeEndpointHost(QString::fromUtf8(c.text)), QString::fromUtf8(c.host));
    }

    UserSettingController& controller = makeController();
    controller.setHostLookup([](QString host) -> QCoro::Task<QList<QHostAddress>> {
        if (host == QStringLiteral("v6only.example")) {
            co_return QList<QHostAddress>{QHostAddress(QStringLiteral("::1"))};
        }
        // The IPv6 address comes first, so taking the first result would give the wrong answer;
        // the resolver has to look on for the IPv4 one.
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("::2")), QHostAddress(QStringLiteral("10.1.2.3"))};
    });
    // A literal address is returned as it is, even in IPv6. Had it gone through the lookup, the
    // result would have been 10.1.2.3.
    EXPECT_EQ(test::await(controller.resolveEndpointIp(QStringLiteral("fe80::1"))), QStringLiteral("fe80::1"));
    // A name with IPv6 addresses only counts as unresolved and gives an empty text, not ::1.
    EXPECT_EQ(test::await(controller.resolveEndpointIp(QStringLiteral("v6only.example"))), QString());
    EXPECT_EQ(test::await(controller.resolveEndpointIp(QStringLiteral("both.example"))), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(test::await(controller.resolveEndpointIp(QString())), QString());
}

} // namespace

} // namespace qv
