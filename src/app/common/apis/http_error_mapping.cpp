/*
 * Turns a failed HTTP exchange into an error code with text for the user, then decides how that
 * error is presented. createErrorEntity takes the failure first; its entity then goes to
 * describeFailure with the request's URL and options. Only a bad response that carries a reply
 * keeps its HTTP status as the code, and other failures get -1, so the 401 and 403 rules in
 * describeFailure apply to real replies alone. The functions share no state, but both stages use
 * the same password-change text check and must agree on it.
 */
#include "http_error_mapping.h"

#include "common/apis/api_reply.h"
#include "common/utils/sm4/sm4_errors.h"
#include "common/utils/user_error_text.h"

namespace qv {

using json::Json;

namespace {

QString lowerPath(const QUrl& url)
{
    return url.path().toLower();
}

// Matches the end of the path, so a prefix such as /api/auth/login counts and a query string does
// not matter; a trailing slash would not match.
bool isSignInRequest(const QUrl& url)
{
    return lowerPath(url).endsWith(QStringLiteral("/auth/login"));
}

bool looksLikePasswordChangeRequired(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QStringLiteral("请先修改密码")) || lower.contains(QStringLiteral("修改密码"))
           || lower.contains(QStringLiteral("password change"));
}

// The markers must stay lower case, because they are searched for in the lower-cased message.
bool looksLikeConnectionIssue(const QString& message)
{
    const QString lower = message.toLower();
    for (const char* marker : {"no route to host",
                               "failed host lookup",
                               "connection refused",
                               "network is unreachable",
                               "socketexception",
                               "connection errored"}) {
        if (lower.contains(QLatin1String(marker))) {
            return true;
        }
    }
    return false;
}

QString friendlyConnectionMessage(const QString& message)
{
    const QString lower = message.toLower();
    if (lower.contains(QStringLiteral("no route to host"))
        || lower.contains(QStringLiteral("network is unreachable"))) {
        return QStringLiteral("无法连接到服务器，请确认设备与服务器网络连通");
    }
    if (lower.contains(QStringLiteral("failed host lookup"))) {
        return QStringLiteral("无法解析服务器地址，请检查网络或服务器配置");
    }
    if (lower.contains(QStringLiteral("connection refused"))) {
        return QStringLiteral("服务器未响应连接，请确认服务是否已启动");
    }
    // Also reached by messages with no specific marker, such as "socketexception", and by an empty
    // one.
    return QStringLiteral("网络连接失败，请检查网络或稍后重试");
}

QString statusMessage(int status, const std::optional<QString>& server, const QString& reasonPhrase)
{
    switch (status) {
    case 400:
        return server.value_or(QStringLiteral("请求语法错误"));
    case 401:
        // The server's text survives a 401 only when it asks for a password change;
        // describeFailure looks for that same text to avoid ending the session.
        return server && looksLikePasswordChangeRequired(*server) ? *server
                                                                  : QStringLiteral("登录状态已失效，请重新登录");
    case 403:
        return server.value_or(QStringLiteral("权限不足，无法执行当前操作"));
    case 405:
        return server.value_or(QStringLiteral("请求方法被禁止"));
    case 500:
        return server.value_or(QStringLiteral("服务器内部错误"));
    case 502:
        return server.value_or(QStringLiteral("无效的请求"));
    case 503:
        return server.value_or(QStringLiteral("服务器挂了"));
    case 505:
        return server.value_or(QStringLiteral("不支持HTTP协议请求"));
    default:
        break;
    }
    if (server) {
        return *server;
    }
    // A 404 without a server message shows its reason phrase, "Not Found"; a blank phrase gives
    // the generic text.
    return reasonPhrase.trimmed().isEmpty() ? QStringLiteral("未知错误") : reasonPhrase;
}

// The envelope's failure message when the reply could not be opened.
std::optional<QString> envelopeMessage(const HttpFailure& failure)
{
    // std::rethrow_exception must not be given a null pointer, hence this check first.
    if (!failure.underlying()) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure.underlying());
    } catch (const AppSm4ResponseException& e) {
        return e.message();
    } catch (...) {
        return std::nullopt; // any other underlying error: the failure is mapped by its kind
    }
}

ErrorEntity mapFailure(const HttpFailure& failure)
{
    // Comes before the kind: an envelope failure gets -1 even if the reply's status was 401, so it
    // cannot lead to sessionExpired.
    if (const std::optional<QString> envelope = envelopeMessage(failure)) {
        return ErrorEntity(-1, *envelope);
    }
    switch (failure.kind()) {
    case HttpFailureKind::connectionTimeout:
        return ErrorEntity(-1, QStringLiteral("连接超时"));
    case HttpFailureKind::sendTimeout:
        return ErrorEntity(-1, QStringLiteral("请求超时"));
    case HttpFailureKind::receiveTimeout:
        return ErrorEntity(-1, QStringLiteral("响应超时"));
    case HttpFailureKind::cancel:
        return ErrorEntity(-1, QStringLiteral("请求取消"));
    case HttpFailureKind::connectionError:
        return ErrorEntity(-1, friendlyConnectionMessage(failure.message()));
    case HttpFailureKind::unknown:
        if (failure.message().isEmpty()) {
            return ErrorEntity(-1, QStringLiteral("网络请求失败，请稍后重试"));
        }
        if (looksLikeConnectionIssue(failure.message())) {
            return ErrorEntity(-1, friendlyConnectionMessage(failure.message()));
        }
        // The client's own English ("Unknown error") is never shown; the failure log keeps it.
        if (isDiskFullText(failure.message())) {
            return ErrorEntity(-1, diskFullText());
        }
        // Text that isSystemUserText rejects is replaced here; the connection and disk-full checks
        // must run earlier, or their messages could end up as this generic one.
        if (!isSystemUserText(failure.message())) {
            return ErrorEntity(-1, QStringLiteral("网络请求失败，请稍后重试"));
        }
        return ErrorEntity(-1, failure.message());
    case HttpFailureKind::badResponse:
        break;
    }
    if (!failure.response()) {
        // Status -1 matches no case and there is no server text or reason phrase, so the result is
        // the unknown-error text.
        return ErrorEntity(-1, statusMessage(-1, std::nullopt, QString()));
    }
    const HttpResponse& response = *failure.response();
    const std::optional<QString> server = apireply::serverMessage(response.bodyValue());
    return ErrorEntity(response.status, statusMessage(response.status, server, response.reasonPhrase));
}

} // namespace

ErrorEntity createErrorEntity(const HttpFailure& failure)
{
    try {
        return mapFailure(failure);
    } catch (...) {
        // Mapping must never replace the failure the caller is about to receive.
        return ErrorEntity(-1, QStringLiteral("未知错误"));
    }
}

HttpFailureNotice describeFailure(const ErrorEntity& entity, const QUrl& url, const HttpRequestOptions& options)
{
    HttpFailureNotice notice{.entity = entity, .url = url};
    // Returns before the 401 check, so a silent request does not report an expired session either;
    // the reaction keeps its initial value and the text is not set.
    if (options.silentErrorToast || lowerPath(url).endsWith(QStringLiteral("/clienterror/submit"))) {
        return notice;
    }
    const QString path = lowerPath(url);
    // A 401 from sign-in, from sign-out or with a password-change text falls through and is shown
    // as an ordinary error.
    if (entity.code() == 401 && !isSignInRequest(url) && !path.endsWith(QStringLiteral("/auth/logout"))
        && !looksLikePasswordChangeRequired(entity.entityMessage().trimmed())) {
        notice.reaction = HttpFailureNotice::Reaction::sessionExpired;
        return notice;
    }
    notice.reaction = HttpFailureNotice::Reaction::showError;
    notice.text = entity.entityMessage().trimmed();
    if (notice.text.isEmpty()) {
        notice.text = QStringLiteral("未知错误");
    }
    // For example, a 403 from any path but sign-in is hidden there, while a 401 from /auth/login
    // itself stays visible.
    notice.hiddenOnSignInPage = (entity.code() == 401 || entity.code() == 403) && !isSignInRequest(url);
    return notice;
}

} // namespace qv
