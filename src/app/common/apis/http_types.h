#pragma once

#include "common/utils/sm4/app_sm4_interceptor.h"
#include "toolkit/exception.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>

// The API classes speak JSON throughout; widgets never include this header.
#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace qv {

enum class HttpFailureKind
{
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

// "connectionTimeout", "badResponse" and so on.
[[nodiscard]] QString toText(HttpFailureKind kind);

// Per-request options; they travel with the request and are not sent.
struct HttpRequestOptions
{
    // No error toast and no sign-out on 401 for this request.
    bool silentErrorToast = false;
    // No content type at all (object-storage links).
    bool omitRequestContentType = false;
    bool disableAppSm4Crypto = false;
    // Unset: no send limit and the client's receive limit.
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    AppSm4Headers headers;
    // A reply of raw bytes instead of decoded JSON (downloads).
    bool rawReply = false;
    // Downloads: the saved file is on the disk before it is moved into place. A scratch copy that
    // is checked before every use may skip that wait.
    bool syncSavedFile = true;
    // Downloads: over the download thread's own kept-alive HTTPS connection, the bytes read straight
    // into large blocks there, instead of through Qt's HTTP stack and its thread. A reply in an
    // encoding of its own (compressed) still goes through that stack.
    bool directConnection = false;
};

struct HttpResponse
{
    int status = 0;
    QString reasonPhrase;
    AppSm4Headers headers;
    QByteArray body;
    // The body is JSON text (a JSON content type, or an opened envelope).
    bool isJson = false;
    // Downloads: the SHA-256 (lower-case hex) of exactly the bytes of the saved file.
    std::optional<QString> savedFileSha256;

    // The body as a JSON value: decoded JSON, else the body as a JSON string; null when empty.
    [[nodiscard]] nlohmann::ordered_json bodyValue() const;
};

// A failure of the underlying client: a transport failure, a time-out, a cancellation or a status
// that is not accepted.
class HttpFailure : public Exception
{
public:
    HttpFailure(HttpFailureKind kind,
                const QString& message,
                QUrl url,
                HttpRequestOptions options,
                std::optional<HttpResponse> response = std::nullopt,
                std::exception_ptr underlying = nullptr);

    [[nodiscard]] HttpFailureKind kind() const
    {
        return m_kind;
    }

    [[nodiscard]] const QUrl& url() const
    {
        return m_url;
    }

    [[nodiscard]] const HttpRequestOptions& options() const
    {
        return m_options;
    }

    [[nodiscard]] const std::optional<HttpResponse>& response() const
    {
        return m_response;
    }

    [[nodiscard]] std::exception_ptr underlying() const
    {
        return m_underlying;
    }

    // Why the server's certificate was not trusted, as the TLS library said it (English); empty
    // for every other failure.
    [[nodiscard]] const QStringList& certificateErrors() const
    {
        return m_certificateErrors;
    }

    void setCertificateErrors(QStringList errors)
    {
        m_certificateErrors = std::move(errors);
    }

    [[nodiscard]] bool isUntrustedCertificate() const
    {
        return !m_certificateErrors.isEmpty();
    }

private:
    HttpFailureKind m_kind;
    QUrl m_url;
    HttpRequestOptions m_options;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_underlying;
    QStringList m_certificateErrors;
};

// A mapped failure as the user sees it: the HTTP status for refused statuses, else -1.
class ErrorEntity : public Exception
{
public:
    ErrorEntity(int code, const QString& message);

    [[nodiscard]] int code() const
    {
        return m_code;
    }

    [[nodiscard]] const QString& entityMessage() const
    {
        return m_entityMessage;
    }

private:
    int m_code;
    QString m_entityMessage;
};

// Cancels the transfers it was given to; nothing cancels the client's shared token. The reason says
// who cancelled and why; the failure of every transfer it cancels carries it as its message.
class HttpCancelToken : public QObject
{
    Q_OBJECT

public:
    // The first call wins; later calls keep its reason.
    void cancel(const QString& reason = {});

    [[nodiscard]] bool isCancelled() const
    {
        return m_cancelled;
    }

    [[nodiscard]] const QString& reason() const
    {
        return m_reason;
    }

signals:
    void cancelled();

private:
    // Read by the download thread too; the reason is set once, before the flag.
    std::atomic<bool> m_cancelled = false;
    QString m_reason;
};

// The failure text of a reply refused for its size while it arrived.
[[nodiscard]] QString replyTooLargeMessage(qint64 limitBytes);

using HttpQuery = QList<QPair<QString, QString>>;
using HttpProgressCallback = std::function<void(qint64 received, qint64 total)>;

} // namespace qv
