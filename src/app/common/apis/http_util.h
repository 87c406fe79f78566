#pragma once

#include "common/utils/sm4/app_sm4_interceptor.h"
#include "toolkit/exception.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

// The API classes speak JSON throughout; widgets never include this header.
#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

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
};

struct HttpResponse
{
    int status = 0;
    QString reasonPhrase;
    AppSm4Headers headers;
    QByteArray body;
    // The body is JSON text (a JSON content type, or an opened envelope).
    bool isJson = false;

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

private:
    HttpFailureKind m_kind;
    QUrl m_url;
    HttpRequestOptions m_options;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_underlying;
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

// Cancels the transfers it was given to; nothing cancels the client's shared token.
class HttpCancelToken : public QObject
{
    Q_OBJECT

public:
    void cancel();

    [[nodiscard]] bool isCancelled() const
    {
        return m_cancelled;
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

using HttpQuery = QList<QPair<QString, QString>>;

// The station's one HTTP client for its back-end. In order of travel: the refusal of every call in
// emergency mode, the sign-in headers, the SM4-GCM envelope, and the error interceptor that
// dismisses the busy overlay, maps the failure, toasts it unless silent and signs the user out on a
// 401 to an ordinary request. Callers get the reply's body value or the failure.
class HttpUtil
{
public:
    using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

    // The process-wide instance, made on first use from the build settings and the master key.
    static HttpUtil& instance();
    // Tests point the client elsewhere; nullptr goes back to the default on next use.
    static void setInstanceForTesting(std::unique_ptr<HttpUtil> instance);

    // Throws StateError "SM4 master key must contain exactly 16 bytes" for a bad key.
    HttpUtil(QUrl baseUrl, QByteArray masterKey, AppSm4Interceptor::ClientIdProvider clientIdProvider = {});
    ~HttpUtil();
    HttpUtil(const HttpUtil&) = delete;
    HttpUtil& operator=(const HttpUtil&) = delete;

    QCoro::Task<nlohmann::ordered_json> get(QString path, HttpQuery query = {}, HttpRequestOptions options = {});
    QCoro::Task<nlohmann::ordered_json>
    post(QString path, std::optional<nlohmann::ordered_json> body = std::nullopt, HttpRequestOptions options = {});
    QCoro::Task<nlohmann::ordered_json>
    put(QString path, nlohmann::ordered_json body, HttpQuery query = {}, HttpRequestOptions options = {});
    QCoro::Task<nlohmann::ordered_json>
    delete_(QString path, std::optional<nlohmann::ordered_json> body = std::nullopt, HttpQuery query = {});

    // Downloads an https URL to the file path: written under a temporary name and moved into place
    // only when complete; nothing is left behind on failure or cancellation.
    QCoro::Task<HttpResponse> download(QString url,
                                       QString savePath,
                                       HttpCancelToken* cancelToken = nullptr,
                                       ProgressCallback onProgress = {},
                                       HttpRequestOptions options = {});

    // Authorization (while signed in outside emergency mode), X-DeviceType and X-DeviceName.
    [[nodiscard]] static AppSm4Headers getAuthorizationHeader();
    [[nodiscard]] static ErrorEntity createErrorEntity(const HttpFailure& failure);
    // The error toast, or the session-expiry handling for a qualifying 401.
    void onError(const ErrorEntity& entity, const QUrl& url, const HttpRequestOptions& options);

    [[nodiscard]] const QUrl& baseUrl() const
    {
        return m_baseUrl;
    }

    [[nodiscard]] bool isSessionExpiryRunning() const
    {
        return m_sessionExpiryRunning;
    }

    // 5 s each by default; tests shorten them.
    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setReceiveTimeout(std::chrono::milliseconds timeout);
    void setSessionExpiryLogoutLimit(std::chrono::milliseconds limit);
    // Extra trusted certificate authorities (PEM), e.g. a site's own CA.
    void addCaCertificates(const QByteArray& pem);

private:
    struct Transfer;

    QCoro::Task<nlohmann::ordered_json> request(QString method,
                                                QString path,
                                                HttpQuery query,
                                                std::optional<nlohmann::ordered_json> body,
                                                HttpRequestOptions options);
    QCoro::Task<HttpResponse> send(AppSm4Request request,
                                   HttpRequestOptions options,
                                   HttpCancelToken* cancelToken,
                                   QString savePath,
                                   ProgressCallback onProgress);
    // The error interceptor's failure path; always throws.
    [[noreturn]] void fail(const HttpFailure& failure);
    void scheduleSessionExpiryHandling();
    QCoro::Task<> handleSessionExpired();

    QUrl m_baseUrl;
    std::unique_ptr<AppSm4Interceptor> m_appSm4Interceptor;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<HttpCancelToken> m_sharedCancelToken;
    QList<QByteArray> m_extraCaPem;
    std::chrono::milliseconds m_connectTimeout{5000};
    std::chrono::milliseconds m_receiveTimeout{5000};
    std::chrono::milliseconds m_sessionExpiryLogoutLimit{3000};
    bool m_sessionExpiryRunning = false;
};

// The emergency refusal text for a path or URL.
[[nodiscard]] QString emergencyRefusalMessage(const QString& target);

// Object-storage URL: parses, has a scheme, and its host is the domain or ends with "." + domain.
[[nodiscard]] bool isObjectStorageUrl(const QString& url, const QString& domain);

} // namespace qv
