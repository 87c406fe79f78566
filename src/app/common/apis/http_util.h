#pragma once

#include "common/apis/http_error_mapping.h"
#include "common/apis/http_types.h"
#include "common/utils/log_rate_limiter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace qv {

class HttpDownloadSink;
class HttpDownloadThread;

// What the HTTP client asks of the station above it. Set once at start-up; an unset hook does
// nothing (no refusal, no extra headers, nobody told of failures).
// One API request as the request log keeps it: never a body, a header or a query, which may carry
// tokens, passwords or patient data.
struct HttpRequestLogEntry
{
    QString method;
    QString path;   // below the API base, without the query
    int status = 0; // 0: no HTTP status arrived
    qint64 elapsedMs = 0;
};

struct HttpHooks
{
    // True while the station refuses every request (emergency mode): nothing is sent.
    std::function<bool()> refuseRequests;
    // Headers every API request carries: the sign-in token while signed in, the device type and
    // the station's client key. They replace the caller's headers of the same names.
    std::function<AppSm4Headers()> authHeaders;
    // Told of every failure of the client before the caller gets it (toast, busy overlay,
    // session expiry).
    std::function<void(const HttpFailureNotice&)> failureObserver;
    // The installation id a sealed request carries, for a client made without its own provider.
    AppSm4Interceptor::ClientIdProvider clientId;
    // Told of every API request once it has ended (the local HTTP request log).
    std::function<void(const HttpRequestLogEntry&)> requestLog;
};

// The station's one HTTP client for its back-end. In order of travel: the refusal of every call in
// emergency mode, the sign-in headers, the SM4-GCM envelope, and the failure path that maps a
// failure to its user text and tells the failure observer. Callers get the reply's body value or
// the failure. A request that cannot be sealed fails as HttpFailure of kind unknown (the cause, a
// StateError "App 请求加密失败", underneath) without the failure observer: nothing was sent.
class HttpUtil
{
public:
    using ProgressCallback = HttpProgressCallback;

    // The process-wide instance, made on first use from the build settings and the master key.
    static HttpUtil& instance();
    // Tests point the client elsewhere; nullptr goes back to the default on next use.
    static void setInstanceForTesting(std::unique_ptr<HttpUtil> instance);

    static void setHooks(HttpHooks hooks);
    [[nodiscard]] static const HttpHooks& hooks();

    // Throws StateError "SM4 master key must contain exactly 16 bytes" for a bad key. Without a
    // provider the client id comes from the clientId hook.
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
    // only when complete; nothing is left behind on failure or cancellation. The bytes are
    // received, hashed and written on the client's download thread; the sink, if any, gets the
    // same blocks on a thread of its own beside it. Progress reaches the caller on the UI loop at
    // most every downloadProgressInterval, and once more with the final figures before a
    // successful end.
    // The cancel token must outlive the call.
    QCoro::Task<HttpResponse> download(QString url,
                                       QString savePath,
                                       HttpCancelToken* cancelToken = nullptr,
                                       ProgressCallback onProgress = {},
                                       HttpRequestOptions options = {},
                                       std::shared_ptr<HttpDownloadSink> sink = {});

    // Often enough for a progress bar to move smoothly; each report is a wake-up of the UI loop.
    static constexpr std::chrono::milliseconds downloadProgressInterval{150};

    [[nodiscard]] const QUrl& baseUrl() const
    {
        return m_baseUrl;
    }

    // 5 s each by default; tests shorten them.
    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setReceiveTimeout(std::chrono::milliseconds timeout);
    // The most a reply may bring: one held in memory (JSON, an error page), and a download's file,
    // which goes to the disk as it arrives. Past it the reply is aborted while it arrives and fails
    // with replyTooLargeMessage. Defaults: defaultReplyLimitBytes, defaultDownloadLimitBytes.
    void setReplyLimit(qint64 bytes);
    void setDownloadLimit(qint64 bytes);

    // Far more than any list page or record the back-end serves, far less than what stalls the
    // station when it is parsed into records.
    static constexpr qint64 defaultReplyLimitBytes = qint64{16} << 20;
    // An hour-long recorded session is about 120 MB; a night's is well below this.
    static constexpr qint64 defaultDownloadLimitBytes = qint64{4} << 30;
    // Replies of this size and more are decoded from JSON in a worker, not on the UI loop.
    static constexpr qsizetype decodeInWorkerBytes = 65536;

    // A reply that arrived but cannot be read as the operation's data (a value of the wrong JSON
    // type, a missing list): it fails like any failed request, through the failure path (toast,
    // error log) with "服务器响应数据格式错误，请检查服务端响应格式。", and the caller gets the failure.
    [[noreturn]] void
    failUnusableReply(const QString& path, const std::exception& cause, const HttpRequestOptions& options = {}) const;

    // Called on the thread that decodes each reply's JSON; tests tell the UI loop from a worker.
    void setDecodeProbeForTesting(std::function<void()> probe);
    // Extra trusted certificate authorities (PEM), e.g. a site's own CA.
    void addCaCertificates(const QByteArray& pem);

private:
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
    // Throws the emergency refusal for the target when the station refuses requests.
    static void checkGate(const QString& target);
    // The failure path: tells the failure observer, then throws the failure.
    [[noreturn]] void fail(const HttpFailure& failure) const;
    void notifyFailure(const HttpFailure& failure) const;
    // One line of the error log for the failure, within the rate limit of its kind and host.
    void writeFailureLog(const HttpFailure& failure, const ErrorEntity& entity) const;

    QUrl m_baseUrl;
    std::unique_ptr<AppSm4Interceptor> m_appSm4Interceptor;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<HttpCancelToken> m_sharedCancelToken;
    QList<QByteArray> m_extraCaPem;
    std::chrono::milliseconds m_connectTimeout{5000};
    std::chrono::milliseconds m_receiveTimeout{5000};
    qint64 m_replyLimitBytes = defaultReplyLimitBytes;
    qint64 m_downloadLimitBytes = defaultDownloadLimitBytes;
    std::function<void()> m_decodeProbe;

    // A storm of failures (the back-end down under a busy ward) must not flood the error log: 20
    // lines a minute per kind and host, a few dozen of those remembered.
    mutable LogRateLimiter m_failureLogLimiter{20, std::chrono::minutes(1), 64};

    // On the UI thread: where a download thread hands replies to the interceptor.
    std::unique_ptr<QObject> m_interceptorContext;
    // Made on the first download; last, so it stops before anything its transfers use goes.
    std::unique_ptr<HttpDownloadThread> m_downloadThread;
};

// The text of a reply that cannot be read as the operation's data.
[[nodiscard]] QString unusableReplyMessage();

// The emergency refusal text for a path or URL.
[[nodiscard]] QString emergencyRefusalMessage(const QString& target);

// Object-storage URL: parses, has a scheme, and its host is the domain or ends with "." + domain.
[[nodiscard]] bool isObjectStorageUrl(const QString& url, const QString& domain);

} // namespace qv
