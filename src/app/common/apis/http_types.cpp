/*
 * Gives the results of an HTTP exchange the forms callers use: a body as a JSON value, a failure
 * as an exception, its kind as text for the failure log. HttpUtil::request may run bodyValue() on
 * a worker thread, so it must keep to the reply's own data. The cancel token is shared with the
 * download thread, which makes the order of its writes matter.
 */
#include "http_types.h"

#include "toolkit/json.h"

#include <algorithm>

namespace qv {

using json::Json;

QString toText(HttpFailureKind kind)
{
    // With no default label, a compiler can warn about a kind added without its text.
    switch (kind) {
    case HttpFailureKind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case HttpFailureKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case HttpFailureKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case HttpFailureKind::badResponse:
        return QStringLiteral("badResponse");
    case HttpFailureKind::cancel:
        return QStringLiteral("cancel");
    case HttpFailureKind::connectionError:
        return QStringLiteral("connectionError");
    case HttpFailureKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

Json HttpResponse::bodyValue() const
{
    if (body.isEmpty()) {
        return Json();
    }
    if (isJson) {
        try {
            return json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        } catch (const FormatException&) {
            // A JSON content type over text that is not JSON: the text itself.
        }
    }
    // Decoding through QString replaces malformed UTF-8, so even a binary body gives a valid JSON
    // string.
    return Json(toUtf8(QString::fromUtf8(body)));
}

HttpFailure::HttpFailure(HttpFailureKind kind,
                         const QString& message,
                         QUrl url,
                         HttpRequestOptions options,
                         std::optional<HttpResponse> response,
                         std::exception_ptr underlying)
    : Exception(message)
    , m_kind(kind)
    , m_url(std::move(url))
    , m_options(std::move(options))
    , m_response(std::move(response))
    , m_underlying(std::move(underlying))
{
}

// The message is inserted last, so a "%1" inside it stays as written.
ErrorEntity::ErrorEntity(int code, const QString& message)
    : Exception(message.isEmpty() ? QString() : QStringLiteral("code %1, %2").arg(code).arg(message),
                message.isEmpty() ? QStringLiteral("Exception") : QStringLiteral("Exception: "))
    , m_code(code)
    , m_entityMessage(message)
{
}

QString replyTooLargeMessage(qint64 limitBytes)
{
    constexpr qint64 mebibyte = qint64{1} << 20;
    // Rounds up, at least 1: 1.5 MiB shows as 2, and 0 as 1.
    const qint64 megabytes = std::max<qint64>(1, (limitBytes + mebibyte - 1) / mebibyte);
    return QStringLiteral("服务器响应数据过大（超过 %1 MB），已停止接收").arg(megabytes);
}

void HttpCancelToken::cancel(const QString& reason)
{
    if (m_cancelled) {
        return;
    }
    // The reason first: a download thread that sees the token cancelled reads it at once.
    m_reason = reason;
    // Set before the signal, so a directly connected slot already finds isCancelled() true.
    m_cancelled = true;
    emit cancelled();
}

} // namespace qv
