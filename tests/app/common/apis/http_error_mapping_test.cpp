/*
 * Checks the two steps that turn a failed request into what the user sees. createErrorEntity()
 * reduces an HttpFailure to a code and a text, and describeFailure() takes such an entity with the
 * URL and the options and chooses the reaction. Both are driven by tables whose rows differ in a
 * single condition where possible, so a row often shows which rule wins over another. No network
 * is used: reply() and refused() build the failures by hand.
 */
#include "app/common/apis/http_error_mapping.h"
#include "app/common/utils/sm4/sm4_errors.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv {
namespace {

// Its path is none of the sign-in, sign-out or error-report paths that the second table treats
// apart.
const QUrl someUrl(QStringLiteral("https://x/api/a"));

// isJson is set whatever the body holds, so the rows with an empty body or with "<html/>" also
// show that a body which is no JSON object does no harm.
HttpResponse reply(int status, QByteArray body, QString reasonPhrase = {})
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.isJson = true;
    response.reasonPhrase = std::move(reasonPhrase);
    return response;
}

// The failure's own message, "status", is in no expected text: for these rows the code and the
// text have to come from the reply.
HttpFailure refused(HttpResponse response)
{
    return HttpFailure(HttpFailureKind::badResponse, QStringLiteral("status"), someUrl, {}, std::move(response));
}

TEST(HttpErrorMapping, GivesEachFailureItsUserText)
{
    struct Case
    {
        const char* name;
        HttpFailure failure;
        // The status of the reply, or -1 where the failure has no reply or its cause decides the
        // text.
        int code;
        QString text;
    };

    // The rows show an order of choice. For a 500 with a blank "msg" the "error" text is taken and
    // trimmed; "message" goes before "msg"; without a usable text a fixed one for the status
    // follows, and for 418 the reason phrase and then the unknown-error text. A 401 keeps the
    // server's words only when they ask for a password change. In the last row the nested
    // exception outranks the 502, so the code is -1.
    const std::vector<Case> cases = {
        {"connect time-out",
         HttpFailure(HttpFailureKind::connectionTimeout, {}, someUrl, {}),
         -1,
         QStringLiteral("连接超时")},
        {"send time-out", HttpFailure(HttpFailureKind::sendTimeout, {}, someUrl, {}), -1, QStringLiteral("请求超时")},
        {"receive time-out",
         HttpFailure(HttpFailureKind::receiveTimeout, {}, someUrl, {}),
         -1,
         QStringLiteral("响应超时")},
        {"cancelled", HttpFailure(HttpFailureKind::cancel, {}, someUrl, {}), -1, QStringLiteral("请求取消")},
        {"host lookup, any case",
         HttpFailure(HttpFailureKind::connectionError, QStringLiteral("FAILED HOST LOOKUP: 'x'"), someUrl, {}),
         -1,
         QStringLiteral("无法解析服务器地址，请检查网络或服务器配置")},
        {"refused connection",
         HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection refused (x)"), someUrl, {}),
         -1,
         QStringLiteral("服务器未响应连接，请确认服务是否已启动")},
        {"other connection error",
         HttpFailure(HttpFailureKind::connectionError, QStringLiteral("TLS alert"), someUrl, {}),
         -1,
         QStringLiteral("网络连接失败，请检查网络或稍后重试")},
        {"unknown without text",
         HttpFailure(HttpFailureKind::unknown, {}, someUrl, {}),
         -1,
         QStringLiteral("网络请求失败，请稍后重试")},
        {"unknown naming a connection issue",
         HttpFailure(HttpFailureKind::unknown, QStringLiteral("No route to host"), someUrl, {}),
         -1,
         QStringLiteral("无法连接到服务器，请确认设备与服务器网络连通")},
        {"unknown with the station's own text",
         HttpFailure(HttpFailureKind::unknown, QStringLiteral("下载地址必须使用 HTTPS"), someUrl, {}),
         -1,
         QStringLiteral("下载地址必须使用 HTTPS")},
        {"unknown with the client's English",
         HttpFailure(HttpFailureKind::unknown, QStringLiteral("Unknown error"), someUrl, {}),
         -1,
         QStringLiteral("网络请求失败，请稍后重试")},
        {"unknown from a full disk",
         HttpFailure(HttpFailureKind::unknown, QStringLiteral("No space left on device"), someUrl, {}),
         -1,
         QStringLiteral("磁盘空间不足")},
        {"refused without a reply",
         HttpFailure(HttpFailureKind::badResponse, {}, someUrl, {}),
         -1,
         QStringLiteral("未知错误")},
        {"500, blank msg, error text",
         refused(reply(500, R"({"msg":"  ","error":" 数据库故障 "})")),
         500,
         QStringLiteral("数据库故障")},
        {"500 without body", refused(reply(500, {})), 500, QStringLiteral("服务器内部错误")},
        {"message before msg", refused(reply(400, R"({"msg":"第二","message":"第一"})")), 400, QStringLiteral("第一")},
        {"text body", refused(reply(400, R"(" 参数错误 ")")), 400, QStringLiteral("参数错误")},
        {"401 asks for a password change",
         refused(reply(401, R"({"message":"请先修改密码"})")),
         401,
         QStringLiteral("请先修改密码")},
        {"401 with any other text",
         refused(reply(401, R"({"message":"token expired"})")),
         401,
         QStringLiteral("登录状态已失效，请重新登录")},
        {"403 default", refused(reply(403, "{}")), 403, QStringLiteral("权限不足，无法执行当前操作")},
        {"418 reason phrase",
         refused(reply(418, {}, QStringLiteral("I'm a teapot"))),
         418,
         QStringLiteral("I'm a teapot")},
        {"418 without reason", refused(reply(418, {})), 418, QStringLiteral("未知错误")},
        {"unopened envelope",
         HttpFailure(
             HttpFailureKind::badResponse,
             {},
             someUrl,
             {},
             reply(502, "<html/>"),
             std::make_exception_ptr(AppSm4ResponseException(QStringLiteral("E1"), QStringLiteral("响应解密失败")))),
         -1,
         QStringLiteral("响应解密失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ErrorEntity entity = createErrorEntity(c.failure);
        EXPECT_EQ(entity.code(), c.code);
        EXPECT_EQ(entity.entityMessage(), c.text);
    }
    // what() points into the temporary entity, which lives to the end of the full expression;
    // fromUtf8() copies the text before that.
    EXPECT_EQ(QString::fromUtf8(ErrorEntity(500, QStringLiteral("坏了")).what()),
              QStringLiteral("Exception: code 500, 坏了"));
    // With code -1 and no message neither part is added, and the bare word is left.
    EXPECT_EQ(QString::fromUtf8(ErrorEntity(-1, QString()).what()), QStringLiteral("Exception"));
}

TEST(HttpErrorMapping, DecidesTheReactionFromTheFailureAlone)
{
    using Reaction = HttpFailureNotice::Reaction;

    struct Case
    {
        const char* name;
        int code;
        QString message;
        const char* path;
        bool silent;
        Reaction reaction;
        // True where the error is to be shown in general but kept back while the sign-in page is
        // open.
        bool hiddenOnSignInPage;
    };

    // The same text createErrorEntity() gives for an ordinary 401, so these rows start from what
    // the first step really hands over.
    const QString expired = QStringLiteral("登录状态已失效，请重新登录");
    // A 401 means an expired session only for an ordinary request. With the password text, or as
    // the answer to signing in or out, it is shown as an error instead. The sign-in request's own
    // 401 and 403 stay visible on the sign-in page, where the same codes from other requests are
    // hidden. A silent request and the error report end quietly, so a failing report raises no
    // further error.
    const std::vector<Case> cases = {
        {"401 to an ordinary request", 401, expired, "/api/Ward/list", false, Reaction::sessionExpired, false},
        {"401 asking for a password change",
         401,
         QStringLiteral("请先修改密码"),
         "/api/Ward/list",
         false,
         Reaction::showError,
         true},
        {"401 to the sign-in request", 401, expired, "/api/app/auth/login", false, Reaction::showError, false},
        {"401 to the sign-out request", 401, expired, "/api/auth/logout", false, Reaction::showError, true},
        {"403", 403, QStringLiteral("禁止"), "/api/Ward/list", false, Reaction::showError, true},
        {"403 to the sign-in request",
         403,
         QStringLiteral("锁定"),
         "/api/app/auth/login",
         false,
         Reaction::showError,
         false},
        {"500", 500, QStringLiteral("坏了"), "/api/Ward/list", false, Reaction::showError, false},
        {"silent 401", 401, expired, "/api/Ward/list", true, Reaction::quiet, false},
        {"the error report itself",
         500,
         QStringLiteral("坏了"),
         "/api/ClientError/Submit",
         false,
         Reaction::quiet,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestOptions options;
        options.silentErrorToast = c.silent;
        const QUrl url(QStringLiteral("https://x") + QString::fromLatin1(c.path));
        const HttpFailureNotice notice = describeFailure(ErrorEntity(c.code, c.message), url, options);
        EXPECT_EQ(notice.reaction, c.reaction);
        EXPECT_EQ(notice.hiddenOnSignInPage, c.hiddenOnSignInPage);
        // The text is compared only where it is shown; the quiet and session-expired rows make no
        // demand on it.
        if (c.reaction == Reaction::showError) {
            EXPECT_EQ(notice.text, c.message);
        }
    }
    // Two spaces count as no message, so the notice falls back to the unknown-error text and does
    // not show an empty one.
    const HttpFailureNotice blank = describeFailure(ErrorEntity(-1, QStringLiteral("  ")), someUrl, {});
    EXPECT_EQ(blank.text, QStringLiteral("未知错误"));
}

} // namespace
} // namespace qv
