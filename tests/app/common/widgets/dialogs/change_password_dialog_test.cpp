/*
 * Runs the change-password dialog against a fake back-end and checks its field rules, its failure
 * texts and how it ends. The fixture signs in, puts the real user store in the registry and shows
 * a window that also hosts the toasts. A test calls open() first, which starts the dialog and
 * remembers it; the helpers for typing, clicking and reading errors then work on that dialog. The
 * returned task gives true after a completed change and false when the dialog is cancelled or
 * given up. Sign-out is read from the store's login flag, with server logouts counted separately.
 */
#include "common/apis/http_types.h"
#include "common/apis/user_api.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/change_password_dialog.h"
#include "common/widgets/dialogs/edit_frame_action_button.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/toast_service.h"
#include "http_fixture.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

// The dialog in a shown window against the fake back-end, signed in as "nurse" ("Pass@1234"),
// with the real user store (its server logout only counted) and the toasts read off the window.
class ChangePasswordDialogTest : public test::HttpFixture
{
protected:
    ChangePasswordDialogTest()
    {
        // The registry holds the store, and m_store is a plain pointer to it for the tests to use.
        m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
        // Replaces the request to the server with a counter, so a test can tell a local sign-out
        // from one that also calls the back-end.
        m_store->setServerLogout([this]() -> QCoro::Task<> {
            ++m_serverLogouts;
            co_return;
        });
        signIn();
        // Set by hand so that the later checks mean something: the flag starts true, and a
        // completed change must be what clears it.
        m_store->isLogin.set(true);
        AppScale::setScreenSize(QSizeF(1280, 720));
        m_window.setObjectName(QStringLiteral("testWindow"));
        m_window.resize(1280, 720);
        m_window.show();
        ToastService::setHost(&m_window);
        // Without animation a toast is in place at once, and a display time of one minute keeps it
        // there long enough to be read.
        ToastService::setAnimationDuration(std::chrono::milliseconds(0));
        ToastService::setDisplayDuration(std::chrono::minutes(1));
    }

    // Toast and scale settings are static and would carry over into later tests. The body of a
    // destructor runs before the members are destroyed, so the toast host is cleared while
    // m_window still exists.
    ~ChangePasswordDialogTest() override
    {
        ToastService::setHost(nullptr);
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        AppScale::setScreenSize(std::nullopt);
    }

    // The task starts eagerly, so the dialog is already a child of the window when it is looked
    // up. This is a plain function that hands the task on, which lets the test work on the open
    // dialog and await the answer later.
    QCoro::Task<bool> open(ChangePasswordDialogOptions options)
    {
        auto task = showChangePasswordDialog(&m_window, std::move(options), false);
        m_dialog = m_window.findChild<ChangePasswordDialog*>();
        return task;
    }

    // Forced mode has no field for the old password. The password used at sign-in is passed along
    // instead and serves both for the "same as old" check and as the current password in the
    // request.
    static ChangePasswordDialogOptions forced(const QString& signInPassword)
    {
        return {.requireOldPassword = false, .oldPassword = signInPassword, .forceCompletion = true};
    }

    // The named field has to exist, as the result of the lookup is used directly. In forced mode
    // there is no old-password field, so it must not be asked for there.
    QLineEdit* field(const char* key) const
    {
        return m_dialog->findChild<InputField*>(QString::fromLatin1(key))->lineEdit();
    }

    QString errorOf(const char* key) const
    {
        return m_dialog->findChild<InputField*>(QString::fromLatin1(key))->control()->errorMessage();
    }

    // Sends real key events, which append to the text already there. Tests clear a field before
    // they type a new value into it.
    void type(const char* key, const QString& text) const
    {
        QTest::keyClicks(field(key), text);
    }

    // Past the button's press lock each time, on the button's own clock.
    void clickConfirm()
    {
        auto* button = m_dialog->findChild<EditFrameActionButton*>(QStringLiteral("changePasswordConfirmButton"));
        button->setClock(&m_clock);
        // One second is longer than the button's 600 ms press lock, so two calls in a row count as
        // two presses without real waiting.
        m_clock.advance(std::chrono::seconds(1));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    [[nodiscard]] bool isOpen() const
    {
        return !AppModalDialog::openDialogs(&m_window).isEmpty();
    }

    // Collects the texts of the toasts still in the window. Toasts stay for a minute here, so
    // earlier ones can be in the list too, and callers check whether it contains a text instead of
    // comparing it as a whole.
    [[nodiscard]] QStringList shownToasts() const
    {
        QStringList texts;
        for (QWidget* toast : m_window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << label->text();
            }
        }
        return texts;
    }

    // Sets what the back-end answers to the change request from now on; a later call takes the
    // place of an earlier one. The reply is captured by value because the handler runs after this
    // function has returned.
    void answerChangePassword(FakeReply reply)
    {
        m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/auth/ChangePassword"), [reply](const FakeRequest&) {
            return reply;
        });
    }

    // Declared before m_window and therefore destroyed after it, so the clock outlives the buttons
    // that were given its address.
    FakeClock m_clock;
    test::RegisteredStorage m_storage;
    UserStore* m_store = nullptr;
    int m_serverLogouts = 0;
    QWidget m_window;
    // The dialog found by the latest open(), owned by the window. Not to be used before open() has
    // run or after the dialog has gone.
    ChangePasswordDialog* m_dialog = nullptr;
};

TEST_F(ChangePasswordDialogTest, FieldChecksFollowTheAccountPasswordRules)
{
    auto task = open({.requireOldPassword = true});

    struct Case
    {
        const char* name;
        QString old;
        QString newPassword;
        QString confirm;
        QString newError;
        QString confirmError;
    };

    // Pairs that differ in one respect: "abcd1234" has eight characters but no special one,
    // "ab@1234" has all three kinds but only seven characters. The confirmation is compared
    // exactly, trailing blank included, while the comparison with the old password ignores blanks
    // at both ends.
    const std::vector<Case> cases = {
        {"eight letters and digits", "Old@1234", "abcd1234", "abcd1234", "8-20 位，需包含字母、数字和特殊字符", ""},
        {"seven of all kinds", "Old@1234", "ab@1234", "ab@1234", "8-20 位，需包含字母、数字和特殊字符", ""},
        {"confirmation off by a trailing blank", "Old@1234", "New@12345", "New@12345 ", "", "两次输入不一致"},
        {"same as old up to blanks", " Old@1234 ", "Old@1234", "Old@1234", "不能与原密码相同", ""},
        {"empty new and confirmation", "Old@1234", "", "", "请输入新密码", "请再次输入"},
        {"a valid change", "Old@1234", "New@12345", "New@12345", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Typing appends, so the texts of the previous case have to go first.
        for (const char* key : {"changePasswordOldField", "changePasswordNewField", "changePasswordConfirmField"}) {
            field(key)->clear();
        }
        type("changePasswordOldField", c.old);
        type("changePasswordNewField", c.newPassword);
        type("changePasswordConfirmField", c.confirm);
        // The validators receive one value and take the others from the dialog's fields, which is
        // why all three are typed in beforehand. No error comes back as an empty optional, turned
        // into an empty string for the comparison.
        EXPECT_EQ(m_dialog->validateNew(c.newPassword).value_or(QString()), c.newError);
        EXPECT_EQ(m_dialog->validateConfirm(c.confirm).value_or(QString()), c.confirmError);
    }
    EXPECT_TRUE(isChangePasswordSameAsOld(QStringLiteral(" a "), QStringLiteral("a")));
    // Both are empty once trimmed, yet this is no match: a blank or absent old password counts as
    // "nothing to compare with".
    EXPECT_FALSE(isChangePasswordSameAsOld(QStringLiteral(""), QStringLiteral(" ")));
    EXPECT_FALSE(isChangePasswordSameAsOld(std::nullopt, QStringLiteral("a")));

    // Typing validates a touched field at once.
    field("changePasswordNewField")->clear();
    type("changePasswordNewField", QStringLiteral("short"));
    EXPECT_EQ(errorOf("changePasswordNewField"), QStringLiteral("8-20 位，需包含字母、数字和特殊字符"));

    QTest::mouseClick(m_dialog->findChild<EditFrameActionButton*>(QStringLiteral("changePasswordCancelButton")),
                      Qt::LeftButton);
    EXPECT_FALSE(test::await(std::move(task)));
    EXPECT_TRUE(m_store->isLogin.get()) << "a cancelled dialog changes nothing";
}

TEST_F(ChangePasswordDialogTest, FailureTextsPreferTheReplyBodyThenTheFailureKind)
{
    // Packs a failure as the exception pointer a caught request error would give. Without a reply
    // there is no response at all, as with a time-out; with one, its status and raw body are
    // passed on.
    const auto failure = [](HttpFailureKind kind, std::optional<std::pair<int, QByteArray>> reply = std::nullopt) {
        std::optional<HttpResponse> response;
        if (reply) {
            response = HttpResponse{.status = reply->first, .body = reply->second, .isJson = true};
        }
        return std::make_exception_ptr(HttpFailure(kind, QStringLiteral("x"), QUrl(), {}, response));
    };

    struct Case
    {
        const char* name;
        std::exception_ptr error;
        QString text;
    };

    // A message in the body wins over the status: a 403 with a msg shows that msg, a 403 with an
    // empty body shows the permission text. A blank message is skipped in favour of the next key,
    // and a body that is a JSON string is used itself, trimmed. A 500 with "{}" has neither a
    // message nor a text of its own and gets the general one.
    const std::vector<Case> cases = {
        {"not a request failure", std::make_exception_ptr(std::runtime_error("x")), "修改密码失败，请稍后重试"},
        {"connection time-out", failure(HttpFailureKind::connectionTimeout), "连接超时"},
        {"send time-out", failure(HttpFailureKind::sendTimeout), "请求超时"},
        {"receive time-out", failure(HttpFailureKind::receiveTimeout), "响应超时"},
        {"401", failure(HttpFailureKind::badResponse, {{401, "{}"}}), "登录状态已失效，请重新登录"},
        {"403", failure(HttpFailureKind::badResponse, {{403, ""}}), "权限不足，无法执行当前操作"},
        {"403 with msg", failure(HttpFailureKind::badResponse, {{403, R"({"msg":"仅限本人"})"}}), "仅限本人"},
        {"blank message, then Message",
         failure(HttpFailureKind::badResponse, {{500, R"({"message":"  ","Message":"维护中"})"}}),
         "维护中"},
        {"text body", failure(HttpFailureKind::badResponse, {{502, "\"  网关错误 \""}}), "网关错误"},
        {"500", failure(HttpFailureKind::badResponse, {{500, "{}"}}), "修改密码失败，请稍后重试"},
        {"cancelled", failure(HttpFailureKind::cancel), "请求取消"},
        {"connection error", failure(HttpFailureKind::connectionError), "网络连接失败，请检查网络或稍后重试"},
        {"unknown", failure(HttpFailureKind::unknown), "修改密码失败，请稍后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(changePasswordExceptionMessage(c.error), c.text);
    }
}

TEST_F(ChangePasswordDialogTest, ForcedModeCannotBeLeftAndRefusalsKeepItOpen)
{
    auto task = open(forced(QStringLiteral("Pass@1234")));
    EXPECT_EQ(m_dialog->findChild<QWidget*>(QStringLiteral("changePasswordCancelButton")), nullptr);
    EXPECT_EQ(m_dialog->findChild<InputField*>(QStringLiteral("changePasswordOldField")), nullptr);

    AppModalDialog* modal = AppModalDialog::enclosing(m_dialog);
    QTest::keyClick(modal, Qt::Key_Escape);
    QTest::mouseClick(modal, Qt::LeftButton, {}, QPoint(3, 3));
    // Escape is tried inside a field as well, because an unhandled key there travels up to the
    // dialog.
    QTest::keyClick(field("changePasswordNewField"), Qt::Key_Escape);
    EXPECT_TRUE(isOpen());

    // The new password equal to the sign-in password, up to blanks: refused in the field.
    type("changePasswordNewField", QStringLiteral(" Pass@1234"));
    // With its leading blank this passes the password rules and matches its confirmation, so the
    // trimmed comparison with the sign-in password is the one check left to refuse it.
    type("changePasswordConfirmField", QStringLiteral(" Pass@1234"));
    clickConfirm();
    EXPECT_EQ(errorOf("changePasswordNewField"), QStringLiteral("不能与原密码相同"));
    ASSERT_TRUE(test::savePicture(m_window, QStringLiteral("change_password_forced_field_error.png")));

    field("changePasswordNewField")->clear();
    field("changePasswordConfirmField")->clear();
    type("changePasswordNewField", QStringLiteral("New@12345"));
    type("changePasswordConfirmField", QStringLiteral("New@12345"));

    struct Case
    {
        const char* name;
        FakeReply reply;
        QString toast;
    };

    // Two forms of refusal: an HTTP 200 whose code is not 0, and an HTTP error status. Both have
    // to leave the dialog open and ready for another try.
    const std::vector<Case> cases = {
        {"code 1 without message", FakeReply::json(200, {{"code", 1}}), "修改密码失败，请稍后重试"},
        {"403 with msg", FakeReply::json(403, {{"msg", "账号已停用"}}), "账号已停用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerChangePassword(c.reply);
        m_backend.clearRequests();
        clickConfirm();
        ASSERT_TRUE(test::waitUntil([&] { return shownToasts().contains(c.toast); }));
        // The next round presses the button again, so the running submission has to end first.
        EXPECT_TRUE(test::waitUntil([&] { return !m_dialog->isSubmitting(); }));
        EXPECT_TRUE(isOpen());
        EXPECT_EQ(field("changePasswordNewField")->text(), QStringLiteral("New@12345")) << "the fields keep their text";
    }
    ASSERT_TRUE(test::savePicture(m_window, QStringLiteral("change_password_forced_refused.png")));
    EXPECT_TRUE(m_store->isLogin.get());

    answerChangePassword(FakeReply::json(200, {{"code", 0}, {"message", "ok"}}));
    clickConfirm();
    EXPECT_TRUE(test::await(std::move(task))) << "completion is the way out";
}

TEST_F(ChangePasswordDialogTest, ABlankOldPasswordIsRefusedBeforeAnyRequest)
{
    auto task = open({.requireOldPassword = true});
    type("changePasswordOldField", QStringLiteral("   "));
    type("changePasswordNewField", QStringLiteral("New@12345"));
    type("changePasswordConfirmField", QStringLiteral("New@12345"));
    // Drops the requests recorded so far, so an empty list below shows that the press itself sent
    // nothing.
    m_backend.clearRequests();
    clickConfirm();
    // Checked without running the event loop: the refusal is made within the click, before
    // anything asynchronous starts.
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("原密码不能为空")));
    EXPECT_TRUE(m_backend.requests().isEmpty());
    QTest::keyClick(AppModalDialog::enclosing(m_dialog), Qt::Key_Escape);
    EXPECT_FALSE(test::await(std::move(task)));
}

TEST_F(ChangePasswordDialogTest, ForcedModeGivesUpWhenTheSessionHasExpired)
{
    auto task = open(forced(QStringLiteral("Pass@1234")));
    // Unlike a 403, which leaves the forced dialog open for another try, a 401 closes it with
    // false, since no retry can succeed in an expired session.
    answerChangePassword(FakeReply::json(401, {{"code", 401}}));
    type("changePasswordNewField", QStringLiteral("New@12345"));
    type("changePasswordConfirmField", QStringLiteral("New@12345"));
    clickConfirm();
    EXPECT_FALSE(test::await(std::move(task)));
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("登录状态已失效，请重新登录")));
    EXPECT_TRUE(m_store->isLogin.get()) << "the caller ends the session";
}

TEST_F(ChangePasswordDialogTest, AnEdgeBlankPasswordIsChangedAsTypedAndSignsInAfterwards)
{
    // The user's password begins with a blank, which shows whether blanks at the edges survive the
    // way from the form to the server and back in at sign-in.
    m_backend.addUser(test::FakeUser{.userName = QStringLiteral("nurse"),
                                     .password = QStringLiteral(" Pass@1234"),
                                     .nickName = QStringLiteral("护士甲"),
                                     .wardId = 3,
                                     .wardName = QStringLiteral("心内科"),
                                     .roles = {QStringLiteral("Staff")}});
    signIn();
    auto task = open(forced(QStringLiteral(" Pass@1234")));
    type("changePasswordNewField", QStringLiteral("New@12345 "));
    type("changePasswordConfirmField", QStringLiteral("New@12345 "));
    // Leaves the change request as the first one recorded after the click, which is what the
    // checks below read.
    m_backend.clearRequests();
    clickConfirm();

    EXPECT_TRUE(test::await(std::move(task)));
    const FakeRequest sent = m_backend.requests().constFirst();
    // Trimming belongs to the comparison of old and new alone. Both passwords are sent exactly as
    // typed, with the leading and the trailing blank.
    EXPECT_EQ(json::textForm(json::member(sent.json, "CurrentPassword")), QStringLiteral(" Pass@1234"));
    EXPECT_EQ(json::textForm(json::member(sent.json, "NewPassword")), QStringLiteral("New@12345 "));
    EXPECT_FALSE(m_store->isLogin.get()) << "a completed change signs out";
    EXPECT_EQ(m_serverLogouts, 0) << "locally";
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("密码已更新，请重新登录")));

    // Signing in with the trailing blank shows that the back-end stored the new password as it was
    // typed.
    const UserLoginResponseEntity again =
        test::await(UserAPI::login({QStringLiteral("nurse"), QStringLiteral("New@12345 ")}));
    EXPECT_FALSE(again.token.isEmpty());
}

} // namespace
} // namespace qv
