/*
 * Drives the sign-in page on the root view against a fake back-end: refusals before a request,
 * rejected credentials, the password checks after a login, the server status line, the narrow
 * layout and the wait overlay. The tests type into the real line edits and press the real buttons,
 * then read the outcome from toasts, the current route, the session store and the requests the
 * back-end recorded. The back-end's replies are set up before the step that needs them, because a
 * sign-in runs asynchronously and its requests follow the press. Waits poll for the final state
 * and not for a fixed time.
 */
#include "common/routers/app_routes.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/change_password_dialog.h"
#include "common/widgets/dialogs/edit_frame_action_button.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "entry_station.h"
#include "pages/frame/sign_in/sign_in_controller.h"
#include "pages/frame/sign_in/widgets/login_wait_overlay.h"
#include "pages/frame/sign_in/widgets/pad_frame.h"
#include "pages/frame/sign_in/widgets/phone_frame.h"
#include "pages/frame/sign_in/widgets/sign_in_server_status_panel.h"
#include "save_picture.h"
#include "toolkit/clock.h"
#include "toolkit/gate.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeReply;
using test::FakeRequest;
using test::FakeUser;

// The diagonal is about 1509, above the 1100 at which the page still uses its narrow layout.
const QSize kWide(1280, 800);

// Leaves the password-change flag and the expiry warning to the caller, as these decide what
// happens after the login.
FakeUser signInAccount(const char* userName, const char* password)
{
    return FakeUser{.userName = QString::fromLatin1(userName),
                    .password = QString::fromLatin1(password),
                    .nickName = QStringLiteral("护士乙"),
                    .wardId = 3,
                    .wardName = QStringLiteral("心内科"),
                    .roles = {QStringLiteral("Staff")}};
}

// The sign-in page on the real root view, driven as a user would: typing, Enter, clicks.
class SignInPageTest : public test::EntryStation
{
protected:
    SignInController& controller() const
    {
        return registry().find<SignInController>();
    }

    // The key names the surrounding field, so the editor is looked up inside it. The page must be
    // open, since the result of the lookup is used directly.
    QLineEdit* userNameEdit() const
    {
        return find<QWidget>(QStringLiteral("sign-in-username-field"))->findChild<QLineEdit*>();
    }

    QLineEdit* passwordEdit() const
    {
        return find<QWidget>(QStringLiteral("sign-in-password-field"))->findChild<QLineEdit*>();
    }

    void typeCredentials(const QString& userName, const QString& password) const
    {
        // Key clicks add to the text already there, so both editors are emptied first. Typing,
        // unlike setText(), also passes through the input filter of the field.
        userNameEdit()->clear();
        passwordEdit()->clear();
        QTest::keyClicks(userNameEdit(), userName);
        QTest::keyClicks(passwordEdit(), password);
    }

    // Past the button's press lock each time, on the button's own clock.
    void click(const QString& key)
    {
        auto* button = find<AppButton>(key);
        // A failed ASSERT returns from this helper alone; the calling test goes on to its next
        // line.
        ASSERT_NE(button, nullptr) << key.toStdString();
        button->setClock(&m_clock);
        m_clock.advance(std::chrono::seconds(1));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Also true before a sign-in has begun. A wait on it needs another sign that the sign-in
    // started, such as the login request or the visible overlay.
    [[nodiscard]] bool signInDone() const
    {
        return !controller().state.isSigningIn.get();
    }

    FakeClock m_clock;
};

TEST_F(SignInPageTest, RefusesBeforeAnyRequestAndKeepsRejectedCredentials)
{
    openRoot(kWide, AppRoutes::signIn);
    ASSERT_NE(root->findChild<sign_in::PadFrameWidget*>(), nullptr);
    ASSERT_TRUE(test::savePicture(*root, QStringLiteral("sign_in_wide.png")));
    // Requests made while the page opened are dropped, so the later check for an empty list covers
    // exactly the refused attempts.
    m_backend.clearRequests();

    struct Case
    {
        const char* name;
        QString userName;
        QString password;
        SignInServerStatus status;
        QString toast;
    };

    const std::vector<Case> cases = {
        {"blank user name", "   ", "Pass@1234", SignInServerStatus::idle, "warning: 用户名和密码不能为空"},
        {"empty password", "nurse", "", SignInServerStatus::idle, "warning: 用户名和密码不能为空"},
        {"server check running",
         "nurse",
         "Pass@1234",
         SignInServerStatus::checking,
         "info: 正在检查服务器连接，请稍候"},
        {"server offline",
         "nurse",
         "Pass@1234",
         SignInServerStatus::offline,
         "error: 无法连接服务器，请检查网络后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly in the state, so the checking and offline cases need neither a delayed nor
        // a failing ping.
        controller().state.serverStatus.set(c.status);
        typeCredentials(c.userName, c.password);
        QTest::keyClick(passwordEdit(), Qt::Key_Return); // Enter reaches the sign-in in every status
        EXPECT_TRUE(shownToasts().contains(c.toast)) << shownToasts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(find<AppButton>(QStringLiteral("sign-in-submit-button"))->isEnabled(),
                  c.status == SignInServerStatus::idle);
    }
    controller().state.serverStatus.set(SignInServerStatus::idle);

    // A logout still running refuses too.
    Gate cleanupDone;
    // Holds the logout open at the gate, which gives the test a steady moment in which the old
    // session is still being cleaned up.
    store->setSessionCleanupHandler([&cleanupDone]() -> QCoro::Task<> { co_await cleanupDone.wait(); });
    auto logout = store->onLogout(false);
    typeCredentials(QStringLiteral("nurse"), QStringLiteral("Pass@1234"));
    click(QStringLiteral("sign-in-submit-button"));
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("info: 正在清理上一次登录会话，请稍候")));
    cleanupDone.open();
    test::await(std::move(logout));
    // The handler refers to the local gate, so it is removed before that gate goes out of scope.
    store->setSessionCleanupHandler({});
    // Covers the four table rows and the press during the logout: none of them, nor the logout
    // itself, sent anything.
    EXPECT_TRUE(m_backend.requests().isEmpty()) << requestedPaths().join(QLatin1Char(' ')).toStdString();

    // Rejected credentials: the server's refusal is told, the form unlocks, the texts stay.
    typeCredentials(QStringLiteral("nurse"), QStringLiteral("wrong pass "));
    click(QStringLiteral("sign-in-submit-button"));
    // Both conditions are needed, since signInDone() alone could hold before the request goes out.
    ASSERT_TRUE(
        test::waitUntil([&] { return requestedPaths().contains(QStringLiteral("/app/auth/login")) && signInDone(); }));
    EXPECT_EQ(router().currentRoute(), AppRoutes::signIn);
    EXPECT_EQ(userNameEdit()->text(), QStringLiteral("nurse"));
    EXPECT_EQ(passwordEdit()->text(), QStringLiteral("wrong pass "));
    EXPECT_TRUE(userNameEdit()->isEnabled());
    const auto sent = requestsTo(QStringLiteral("/app/auth/login"));
    ASSERT_EQ(sent.size(), 1) << requestedPaths().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(json::textForm(json::member(sent.constFirst().json, "password")), QStringLiteral("wrong pass "))
        << "the password is sent as typed";
}

TEST_F(SignInPageTest, WithoutTheFlagItAsksThePasswordStatusAndAFailureMeansNoChange)
{
    // The login reply for this user carries no change flag, so the page has to ask. The 500 shows
    // that a failed answer lets the user in and does not block the sign-in.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/auth/password-status"), [](const FakeRequest&) {
        return FakeReply::json(500, {{"message", "down"}});
    });
    openRoot(kWide, AppRoutes::signIn);
    typeCredentials(QStringLiteral("nurse"), QStringLiteral("Pass@1234"));
    QTest::keyClick(passwordEdit(), Qt::Key_Return);

    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::application; }));
    EXPECT_TRUE(requestedPaths().contains(QStringLiteral("/auth/password-status")));
    EXPECT_TRUE(store->isLogin.get());
    // Compares the whole list, so a missing, repeated or reordered entry step fails the test.
    EXPECT_EQ(entryCalls,
              QStringList({QStringLiteral("markReadyAfterFirstFrame /sign_in"),
                           QStringLiteral("flushPendingEmergencyAudit"),
                           QStringLiteral("startRuntimeInitialization restart=true trace=1")}));
}

TEST_F(SignInPageTest, AnExpiryWarningIsShownBeforeTheApplicationOpens)
{
    FakeUser user = signInAccount("expiring", "Pass@1234");
    // An explicit false already answers the question, so no password-status request may follow;
    // leaving the flag unset would cause one.
    user.requireChangePassword = false;
    // The blanks at both ends must be gone in the toast.
    user.passwordExpiryWarning = QStringLiteral("  密码将于 3 天后过期，请尽快修改  ");
    m_backend.addUser(user);
    openRoot(kWide, AppRoutes::signIn);
    typeCredentials(QStringLiteral("expiring"), QStringLiteral("Pass@1234"));
    click(QStringLiteral("sign-in-submit-button"));

    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::application; }));
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("warning: 密码将于 3 天后过期，请尽快修改")));
    EXPECT_FALSE(requestedPaths().contains(QStringLiteral("/auth/password-status")));
}

TEST_F(SignInPageTest, AForcedChangeEndsBackOnTheSignInPageOrLogsOutWhenAbandoned)
{
    // The leading space is part of the password; the login succeeds only if it is sent untrimmed.
    FakeUser user = signInAccount("fresh", " Init@1234");
    user.requireChangePassword = true;
    m_backend.addUser(user);
    openRoot(kWide, AppRoutes::signIn);

    // Completed: signed out locally, the page stays with an empty password and the user name focused.
    typeCredentials(QStringLiteral("fresh"), QStringLiteral(" Init@1234"));
    click(QStringLiteral("sign-in-submit-button"));
    ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ChangePasswordDialog*>() != nullptr; }));
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("warning: 该账号需先修改密码后再继续使用")));
    EXPECT_TRUE(signInDone()) << "the overlay goes before the dialog opens";
    auto* dialog = root->findChild<ChangePasswordDialog*>();
    QTest::keyClicks(dialog->findChild<InputField*>(QStringLiteral("changePasswordNewField"))->lineEdit(),
                     QStringLiteral("Next@12345"));
    QLineEdit* confirm = dialog->findChild<InputField*>(QStringLiteral("changePasswordConfirmField"))->lineEdit();
    QTest::keyClicks(confirm, QStringLiteral("Next@12345"));
    QTest::keyClick(confirm, Qt::Key_Return);
    // The dialog pointer is dead after this wait, which is why the second half looks the dialog up
    // again.
    ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ChangePasswordDialog*>() == nullptr; }));
    // The emptied password and the local sign-out may come at different moments, so the wait asks
    // for both.
    ASSERT_TRUE(test::waitUntil([&] { return passwordEdit()->text().isEmpty() && !store->isLogin.get(); }));
    EXPECT_EQ(router().currentRoute(), AppRoutes::signIn);
    EXPECT_TRUE(userNameEdit()->hasFocus());
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("success: 密码已更新，请重新登录")));
    // The sign-out after a completed change is local; this check has to come before the second
    // half, which does expect a logout request.
    EXPECT_FALSE(requestedPaths().contains(QStringLiteral("/auth/logout")));
    EXPECT_EQ(m_backend.user(QStringLiteral("fresh"))->password, QStringLiteral("Next@12345"));

    // Abandoned: a 401 closes the dialog, and the sign-in is undone with the server told.
    FakeUser again = signInAccount("fresh2", "Init@1234");
    again.requireChangePassword = true;
    m_backend.addUser(again);
    // Replaced only now, because the first half needs the normal route to change the password.
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/auth/ChangePassword"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}, {"message", "登录已过期"}});
    });
    typeCredentials(QStringLiteral("fresh2"), QStringLiteral("Init@1234"));
    click(QStringLiteral("sign-in-submit-button"));
    ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ChangePasswordDialog*>() != nullptr; }));
    dialog = root->findChild<ChangePasswordDialog*>();
    QTest::keyClicks(dialog->findChild<InputField*>(QStringLiteral("changePasswordNewField"))->lineEdit(),
                     QStringLiteral("Next@12345"));
    confirm = dialog->findChild<InputField*>(QStringLiteral("changePasswordConfirmField"))->lineEdit();
    QTest::keyClicks(confirm, QStringLiteral("Next@12345"));
    QTest::keyClick(confirm, Qt::Key_Return);
    // Seeing the request shows that the server was told; the next wait is for the local end of the
    // logout, which comes later.
    ASSERT_TRUE(test::waitUntil([&] { return requestedPaths().contains(QStringLiteral("/auth/logout")); }));
    ASSERT_TRUE(test::waitUntil([&] { return !store->isLogin.get() && !store->isLoggingOut(); }));
    EXPECT_EQ(router().currentRoute(), AppRoutes::signIn);
}

TEST_F(SignInPageTest, TheServerLineFollowsTheCheckOnEntryAndTheRetryButton)
{
    // Status 200 with code 0 is not enough for the server to count as reachable when the data is
    // not the expected answer. The delay of 300 ms keeps the checking state up long enough to be
    // observed.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/ping"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"data", "nope"}}).delayedBy(std::chrono::milliseconds(300));
    });
    openRoot(kWide, AppRoutes::signIn, {{QStringLiteral("recheckServer"), true}});
    auto* panel = root->findChild<SignInServerStatusPanel*>();
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownStatus() == SignInServerStatus::checking; }));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(find<AppButton>(QStringLiteral("sign-in-submit-button"))->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownStatus() == SignInServerStatus::offline; }));
    ASSERT_TRUE(test::savePicture(*root, QStringLiteral("sign_in_wide_offline.png")));

    // The good reply has to be in place before the retry, since the press starts a new ping.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/ping"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"message", "ok"}, {"data", "pong"}});
    });
    click(QStringLiteral("sign-in-server-retry-button"));
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownStatus() == SignInServerStatus::idle; }));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(find<AppButton>(QStringLiteral("sign-in-submit-button"))->isEnabled());

    // The argument must be a real boolean: the text "true" does not ask for a check, and neither
    // does a missing entry.
    EXPECT_FALSE(
        SignInRouteArguments::shouldRecheckServer({{QStringLiteral("recheckServer"), QStringLiteral("true")}}));
    EXPECT_FALSE(SignInRouteArguments::shouldRecheckServer({}));
}

TEST_F(SignInPageTest, ADiagonalOfExactly1100IsNarrowAndTheEmergencyLoginLeavesForBluetooth)
{
    // 660² + 880² = 435600 + 774400 = 1210000, whose root is exactly 1100, so this size tests the
    // boundary itself.
    openRoot(QSize(660, 880), AppRoutes::signIn, {});
    EXPECT_NE(root->findChild<PhoneFrameWidget*>(), nullptr);
    EXPECT_EQ(root->findChild<sign_in::PadFrameWidget*>(), nullptr);
    EXPECT_FALSE(root->findChild<SignInServerStatusPanel*>()->isVisible()) << "no check without the argument";
    ASSERT_TRUE(test::savePicture(*root, QStringLiteral("sign_in_narrow.png")));

    // The blank and the exclamation mark are typed but filtered out, so "nu rse!" becomes "nurse".
    typeCredentials(QStringLiteral("nu rse!"), QStringLiteral("Pass@1234"));
    EXPECT_EQ(userNameEdit()->text(), QStringLiteral("nurse")) << "letters, digits and - only";
    EXPECT_EQ(passwordEdit()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(root->findChild<PasswordVisibilityButton*>(), Qt::LeftButton);
    EXPECT_EQ(passwordEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(controller().state.passwordVisible.get());
    // Cleared just before Enter, so that the empty list speaks for this key press alone.
    m_backend.clearRequests();
    QTest::keyClick(passwordEdit(), Qt::Key_Return);
    EXPECT_TRUE(m_backend.requests().isEmpty()) << "Enter submits nothing in the narrow layout";

    click(QStringLiteral("sign-in-emergency-login-button"));
    ASSERT_TRUE(test::waitUntil([&] { return router().currentRoute() == AppRoutes::bluetoothPreview; }));
    // The sign-in route travels along as an argument, so the preview page knows where to return.
    EXPECT_EQ(router().currentArguments().value(AppRoutes::returnRouteArgument).toString(), AppRoutes::signIn);
    EXPECT_TRUE(Global::isEmergencyMode());
}

TEST_F(SignInPageTest, TheWaitOverlayCoversTheFormWhileASignInRuns)
{
    // The delay of 600 ms keeps the sign-in running while the overlay is inspected and its picture
    // saved. Code 1 then ends it as a refusal although the HTTP status is 200.
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/app/auth/login"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 1}, {"message", "账号或密码错误"}})
            .delayedBy(std::chrono::milliseconds(600));
    });
    openRoot(kWide, AppRoutes::signIn);
    typeCredentials(QStringLiteral("nurse"), QStringLiteral("Pass@1234"));
    click(QStringLiteral("sign-in-submit-button"));
    auto* overlay = root->findChild<LoginWaitOverlay*>();
    // Checked right after the press without a wait: the overlay must cover the form before the
    // reply arrives.
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_FALSE(userNameEdit()->isEnabled());
    ASSERT_TRUE(test::savePicture(*root, QStringLiteral("sign_in_wait_overlay.png")));
    ASSERT_TRUE(test::waitUntil([&] { return signInDone(); }));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("warning: 账号或密码错误")));

    // A static function of its arguments, so points of the curve can be checked without running
    // the animation.
    EXPECT_NEAR(LoginWaitOverlay::dotScale(0, 0.25), 1.10, 1e-9);
    EXPECT_NEAR(LoginWaitOverlay::dotScale(1, 0.55), 0.72, 1e-9);
}

} // namespace
} // namespace qv
