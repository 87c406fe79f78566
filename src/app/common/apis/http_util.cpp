#include "http_util.h"

#include "build_settings.h"
#include "common/apis/http_direct_download.h"
#include "common/apis/http_download_sink.h"
#include "common/apis/http_transfer.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "common/utils/user_error_text.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/worker_pool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroFuture>

#include <mutex>

namespace qv {

using json::Json;

// The thread the HTTP client's downloads run on, with a network access manager of its own that
// keeps its connections between files, and the one connection of its own that a download over a
// direct connection takes. A download's bytes are received, checked, hashed and written
// there (its sink's work goes on beside it, on a thread of the transfer's own): the UI loop hears
// only of its progress and its end. Made by the client that owns it, on
// the UI thread; its destruction waits for the thread, and a transfer still running then never
// ends.
class HttpDownloadThread
{
public:
    using Job =
        std::function<QCoro::Task<HttpResponse>(QNetworkAccessManager& network, HttpDirectConnection& connection)>;

    HttpDownloadThread();
    ~HttpDownloadThread();
    HttpDownloadThread(const HttpDownloadThread&) = delete;
    HttpDownloadThread& operator=(const HttpDownloadThread&) = delete;

    // Calls the job on the thread and runs its task there; the future ends with the task's result
    // or failure. The job must copy what its task needs: it is dropped once it has been called.
    [[nodiscard]] QFuture<HttpResponse> run(Job job);

private:
    QThread m_thread;
    // Lives on the thread: where the jobs are sent.
    std::unique_ptr<QObject> m_context;
    // Made and destroyed on the thread.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<HttpDirectConnection> m_connection;
};

namespace {

std::unique_ptr<HttpUtil>& instanceSlot()
{
    static std::unique_ptr<HttpUtil> slot;
    return slot;
}

HttpHooks& hookSlot()
{
    static HttpHooks hooks;
    return hooks;
}

QCoro::Task<QString> clientIdFromHook()
{
    // Copied: the hooks may be replaced while the id is awaited.
    const AppSm4Interceptor::ClientIdProvider provider = hookSlot().clientId;
    if (!provider) {
        throw StateError(QStringLiteral("No installation id provider is set"));
    }
    co_return co_await provider();
}

// At most this many lines per kind of failure and host in a period; the rest are counted.

// A client's message may quote the URL it failed on; its query may name a patient.
QString withoutQuery(QString message, const QUrl& url)
{
    if (!url.hasQuery()) {
        return message;
    }
    const QUrl bare = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    for (const QUrl::ComponentFormattingOptions format : {QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
        message.replace(url.toString(format), bare.toString(format));
        message.replace(url.query(format), QStringLiteral("…"));
    }
    return message;
}

// A download's progress on its way from the download thread to the caller on the UI loop: the
// thread keeps only the latest figures and asks for at most one delivery at a time, no sooner than
// the interval after the last, so a transfer costs the UI loop a few wake-ups a second.
class DownloadProgressRelay : public std::enable_shared_from_this<DownloadProgressRelay>
{
public:
    DownloadProgressRelay(QObject* target, HttpProgressCallback onProgress)
        : m_target(target)
        , m_onProgress(std::move(onProgress))
    {
    }

    // On the download thread.
    void report(qint64 received, qint64 total)
    {
        const std::lock_guard lock(m_mutex);
        m_received = received;
        m_total = total;
        if (m_target == nullptr || m_isScheduled) {
            return;
        }
        m_isScheduled = true;
        using namespace std::chrono;
        const auto sinceLast = steady_clock::now() - m_lastDelivery;
        const auto wait = m_hasDelivered && sinceLast < HttpUtil::downloadProgressInterval
                              ? ceil<milliseconds>(HttpUtil::downloadProgressInterval - sinceLast)
                              : milliseconds(0);
        QTimer::singleShot(wait, m_target, [relay = shared_from_this()] { relay->deliver(); });
    }

    // On the UI thread, once the transfer has ended: nothing more is delivered after this.
    void end()
    {
        const std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

    // On the UI thread.
    void deliver()
    {
        qint64 received = 0;
        qint64 total = 0;
        {
            const std::lock_guard lock(m_mutex);
            m_isScheduled = false;
            m_hasDelivered = true;
            m_lastDelivery = std::chrono::steady_clock::now();
            received = m_received;
            total = m_total;
        }
        if (m_delivered == std::pair(received, total) || !m_onProgress) {
            return;
        }
        m_delivered = {received, total};
        m_onProgress(received, total);
    }

private:
    std::mutex m_mutex;
    QObject* m_target; // null once the transfer has ended
    bool m_isScheduled = false;
    bool m_hasDelivered = false;
    std::chrono::steady_clock::time_point m_lastDelivery;
    qint64 m_received = 0;
    qint64 m_total = -1;
    // The UI thread's own.
    const HttpProgressCallback m_onProgress;
    std::optional<std::pair<qint64, qint64>> m_delivered;
};

// Runs on the download thread; everything it uses is copied in, or outlives the thread.
QCoro::Task<HttpResponse> runDownloadTransfer(QNetworkAccessManager* network,
                                              HttpDirectConnection* connection,
                                              AppSm4Interceptor* interceptor,
                                              QList<QByteArray> extraCaPem,
                                              HttpTransfer::Limits limits,
                                              HttpTransfer::Placement placement,
                                              AppSm4Request request,
                                              HttpRequestOptions options,
                                              HttpCancelToken* cancelToken,
                                              QString savePath,
                                              HttpProgressCallback onProgress)
{
    if (options.directConnection) {
        std::optional<HttpResponse> direct = co_await runDirectDownload(*connection,
                                                                        *interceptor,
                                                                        extraCaPem,
                                                                        limits,
                                                                        placement,
                                                                        request,
                                                                        options,
                                                                        cancelToken,
                                                                        savePath,
                                                                        onProgress);
        if (direct) {
            co_return std::move(*direct);
        }
    }
    HttpTransfer transfer(*network, *interceptor, std::move(extraCaPem), limits, std::move(placement));
    HttpResponse response = co_await transfer.run(
        std::move(request), std::move(options), cancelToken, std::move(savePath), std::move(onProgress));
    co_return response;
}

} // namespace

HttpDownloadThread::HttpDownloadThread()
    : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("qv-download"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

HttpDownloadThread::~HttpDownloadThread()
{
    // The manager and its replies go on their own thread, before it stops.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            m_connection.reset();
            m_network.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QFuture<HttpResponse> HttpDownloadThread::run(Job job)
{
    auto promise = std::make_shared<QPromise<HttpResponse>>();
    promise->start();
    QFuture<HttpResponse> outcome = promise->future();
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, promise, job = std::move(job)]() mutable {
            if (!m_network) {
                m_network = std::make_unique<QNetworkAccessManager>();
                m_connection = std::make_unique<HttpDirectConnection>();
            }
            QCoro::Task<HttpResponse> task = job(*m_network, *m_connection);
            job = nullptr;
            detach(fulfilPromise(promise, std::move(task)));
        },
        Qt::QueuedConnection);
    return outcome;
}

QString unusableReplyMessage()
{
    return QStringLiteral("服务器响应数据格式错误，请检查服务端响应格式。");
}

QString emergencyRefusalMessage(const QString& target)
{
    return QStringLiteral("紧急模式下不允许访问 API：") + target;
}

bool isObjectStorageUrl(const QString& url, const QString& domain)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || domain.isEmpty()) {
        return false;
    }
    const QString host = parsed.host().toLower();
    const QString suffix = domain.toLower();
    return host == suffix || host.endsWith(QLatin1Char('.') + suffix);
}

HttpUtil& HttpUtil::instance()
{
    std::unique_ptr<HttpUtil>& slot = instanceSlot();
    if (!slot) {
        slot = std::make_unique<HttpUtil>(QUrl(QString::fromUtf8(build::apiBaseUrl)), Sm4MasterKeySource().load());
        // A site whose back-end certificate comes from its own authority names that authority here.
        const QString caFile = qEnvironmentVariable("QV_API_CA_FILE");
        if (!caFile.isEmpty()) {
            QFile file(caFile);
            if (file.open(QIODevice::ReadOnly)) {
                slot->addCaCertificates(file.readAll());
            }
        }
    }
    return *slot;
}

void HttpUtil::setInstanceForTesting(std::unique_ptr<HttpUtil> instance)
{
    instanceSlot() = std::move(instance);
}

void HttpUtil::setHooks(HttpHooks hooks)
{
    hookSlot() = std::move(hooks);
}

const HttpHooks& HttpUtil::hooks()
{
    return hookSlot();
}

HttpUtil::HttpUtil(QUrl baseUrl, QByteArray masterKey, AppSm4Interceptor::ClientIdProvider clientIdProvider)
    : m_baseUrl(std::move(baseUrl))
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_sharedCancelToken(std::make_unique<HttpCancelToken>())
    , m_interceptorContext(std::make_unique<QObject>())
{
    if (!clientIdProvider) {
        clientIdProvider = clientIdFromHook;
    }
    m_appSm4Interceptor =
        std::make_unique<AppSm4Interceptor>(std::move(masterKey), m_baseUrl, std::move(clientIdProvider));
}

HttpUtil::~HttpUtil()
{
    m_downloadThread.reset();
}

void HttpUtil::setConnectTimeout(std::chrono::milliseconds timeout)
{
    m_connectTimeout = timeout;
}

void HttpUtil::setReceiveTimeout(std::chrono::milliseconds timeout)
{
    m_receiveTimeout = timeout;
}

void HttpUtil::setReplyLimit(qint64 bytes)
{
    m_replyLimitBytes = bytes;
}

void HttpUtil::setDownloadLimit(qint64 bytes)
{
    m_downloadLimitBytes = bytes;
}

void HttpUtil::setDecodeProbeForTesting(std::function<void()> probe)
{
    m_decodeProbe = std::move(probe);
}

void HttpUtil::failUnusableReply(const QString& path,
                                 const std::exception& cause,
                                 const HttpRequestOptions& options) const
{
    // A type error names the member and the types, never a value; another cause may quote one.
    const bool namesTypesOnly = dynamic_cast<const json::JsonTypeError*>(&cause) != nullptr;
    const QString detail = namesTypesOnly ? QString::fromUtf8(cause.what()) : QStringLiteral("unreadable reply data");
    fail(HttpFailure(HttpFailureKind::unknown,
                     unusableReplyMessage(),
                     QUrl(m_baseUrl.toString() + path),
                     options,
                     std::nullopt,
                     std::make_exception_ptr(Exception(detail))));
}

void HttpUtil::addCaCertificates(const QByteArray& pem)
{
    m_extraCaPem.append(pem);
}

QCoro::Task<Json> HttpUtil::get(QString path, HttpQuery query, HttpRequestOptions options)
{
    return request(QStringLiteral("GET"), std::move(path), std::move(query), std::nullopt, std::move(options));
}

QCoro::Task<Json> HttpUtil::post(QString path, std::optional<Json> body, HttpRequestOptions options)
{
    return request(QStringLiteral("POST"), std::move(path), {}, std::move(body), std::move(options));
}

QCoro::Task<Json> HttpUtil::put(QString path, Json body, HttpQuery query, HttpRequestOptions options)
{
    return request(QStringLiteral("PUT"), std::move(path), std::move(query), std::move(body), std::move(options));
}

QCoro::Task<Json> HttpUtil::delete_(QString path, std::optional<Json> body, HttpQuery query)
{
    return request(QStringLiteral("DELETE"), std::move(path), std::move(query), std::move(body), {});
}

void HttpUtil::checkGate(const QString& target)
{
    if (const auto& refuse = hookSlot().refuseRequests; refuse && refuse()) {
        throw StateError(emergencyRefusalMessage(target));
    }
}

QCoro::Task<Json>
HttpUtil::request(QString method, QString path, HttpQuery query, std::optional<Json> body, HttpRequestOptions options)
{
    checkGate(path);
    if (const auto& authHeaders = hookSlot().authHeaders) {
        for (const auto& [name, value] : authHeaders()) {
            appSm4SetHeader(options.headers, name, value);
        }
    }
    QUrl url(m_baseUrl.toString() + path);
    if (!query.isEmpty()) {
        QUrlQuery urlQuery(url);
        for (const auto& [name, value] : query) {
            urlQuery.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                                  QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        url.setQuery(urlQuery.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    AppSm4Request request;
    request.method = method;
    request.url = url;
    request.headers = options.headers;
    if (!options.omitRequestContentType) {
        appSm4SetHeader(request.headers, "content-type", "application/json; charset=utf-8");
    }
    if (body) {
        request.bodyKind = AppSm4BodyKind::Json;
        request.body = QByteArray::fromStdString(json::dump(*body));
    }
    request.expectsJsonReply = !options.rawReply;
    request.disableAppSm4Crypto = options.disableAppSm4Crypto;

    // A request that cannot be sealed reaches the caller as the client's failure of kind unknown,
    // like every other failure to send, but without the failure observer: nothing was sent, and the
    // cause may name the body or the key setting.
    std::optional<AppSm4Request> sealed;
    std::exception_ptr sealingFailure;
    try {
        sealed = co_await m_appSm4Interceptor->onRequest(std::move(request));
    } catch (const StateError&) {
        sealingFailure = std::current_exception();
    }
    if (sealingFailure) {
        throw HttpFailure(
            HttpFailureKind::unknown, QStringLiteral("App 请求加密失败"), url, options, std::nullopt, sealingFailure);
    }
    HttpRequestLogEntry logEntry{method, path};
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await send(std::move(*sealed), options, m_sharedCancelToken.get(), {}, {});
        logEntry.status = response->status;
    } catch (const HttpFailure& error) {
        failure = std::current_exception();
        logEntry.status = error.response() ? error.response()->status : 0;
    }
    logEntry.elapsedMs = elapsed.elapsed();
    if (const auto log = hookSlot().requestLog) {
        log(logEntry);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (response->body.size() < decodeInWorkerBytes) {
        if (m_decodeProbe) {
            m_decodeProbe();
        }
        co_return response->bodyValue();
    }
    // A large reply is decoded off the UI loop, from a copy; the worker touches nothing else.
    auto decode = [reply = std::move(*response), probe = m_decodeProbe]() {
        if (probe) {
            probe();
        }
        return reply.bodyValue();
    };
    QFuture<Json> decoded = runInBackground(std::move(decode));
    co_return co_await decoded;
}

QCoro::Task<HttpResponse> HttpUtil::download(QString url,
                                             QString savePath,
                                             HttpCancelToken* cancelToken,
                                             ProgressCallback onProgress,
                                             HttpRequestOptions options,
                                             std::shared_ptr<HttpDownloadSink> sink)
{
    checkGate(url);
    options.rawReply = true;
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.scheme().toLower() != QStringLiteral("https")) {
        // Session files and packages come only over an authenticated channel.
        fail(HttpFailure(HttpFailureKind::unknown, QStringLiteral("下载地址必须使用 HTTPS"), parsed, options));
    }
    if (isObjectStorageUrl(url, QString::fromUtf8(build::objectStorageDomain))) {
        options.omitRequestContentType = true;
    }
    AppSm4Request request;
    request.method = QStringLiteral("GET");
    request.url = parsed;
    request.headers = options.headers; // no sign-in headers on downloads
    request.expectsJsonReply = false;

    if (!m_downloadThread) {
        m_downloadThread = std::make_unique<HttpDownloadThread>();
    }
    const auto progressTarget = std::make_unique<QObject>();
    std::shared_ptr<DownloadProgressRelay> relay;
    HttpProgressCallback onThreadProgress;
    if (onProgress) {
        relay = std::make_shared<DownloadProgressRelay>(progressTarget.get(), std::move(onProgress));
        onThreadProgress = [relay](qint64 received, qint64 total) { relay->report(received, total); };
    }
    HttpDownloadThread::Job job =
        [interceptor = m_appSm4Interceptor.get(),
         extraCaPem = m_extraCaPem,
         limits = HttpTransfer::Limits{m_connectTimeout, m_receiveTimeout, m_replyLimitBytes, m_downloadLimitBytes},
         placement = HttpTransfer::Placement{m_interceptorContext.get(), std::move(sink)},
         request = std::move(request),
         options,
         token = cancelToken ? cancelToken : m_sharedCancelToken.get(),
         savePath = std::move(savePath),
         onThreadProgress](QNetworkAccessManager& network, HttpDirectConnection& connection) {
            return runDownloadTransfer(&network,
                                       &connection,
                                       interceptor,
                                       extraCaPem,
                                       limits,
                                       placement,
                                       request,
                                       options,
                                       token,
                                       savePath,
                                       onThreadProgress);
        };
    QFuture<HttpResponse> outcome = m_downloadThread->run(std::move(job));
    std::optional<HttpResponse> response;
    std::optional<HttpFailure> httpFailure;
    std::exception_ptr failure;
    try {
        response = co_await outcome;
    } catch (const HttpFailure& error) {
        httpFailure = error;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (relay) {
        relay->end();
    }
    if (httpFailure) {
        notifyFailure(*httpFailure); // on the UI loop, where the observer shows it
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (relay) {
        relay->deliver(); // the final figures, which the interval may have held back
    }
    co_return *response;
}

QCoro::Task<HttpResponse> HttpUtil::send(AppSm4Request request,
                                         HttpRequestOptions options,
                                         HttpCancelToken* cancelToken,
                                         QString savePath,
                                         ProgressCallback onProgress)
{
    HttpTransfer transfer(*m_network,
                          *m_appSm4Interceptor,
                          m_extraCaPem,
                          {m_connectTimeout, m_receiveTimeout, m_replyLimitBytes, m_downloadLimitBytes});
    try {
        HttpResponse response = co_await transfer.run(
            std::move(request), std::move(options), cancelToken, std::move(savePath), std::move(onProgress));
        co_return response;
    } catch (const HttpFailure& failure) {
        notifyFailure(failure);
        throw;
    }
}

// One line of the error log per failed request: its path (never the query, a header or the body),
// the kind of failure, the text the user got and what the client said.
void HttpUtil::writeFailureLog(const HttpFailure& failure, const ErrorEntity& entity) const
{
    const QString key = toText(failure.kind()) + QLatin1Char(' ') + failure.url().host().toLower();
    const LogRateLimiter::Admission admission = m_failureLogLimiter.admit(key, clock().monotonic());
    if (!admission.write) {
        return;
    }
    const int droppedBefore = admission.heldBack;

    QString line = failure.url().path() + QLatin1Char(' ') + toText(failure.kind());
    if (failure.response()) {
        line += QStringLiteral(" status=") + QString::number(failure.response()->status);
    }
    line += QStringLiteral(": ") + entity.entityMessage();
    if (const QString original = withoutQuery(failure.message(), failure.url());
        !original.isEmpty() && original != entity.entityMessage()) {
        line += QStringLiteral(" (") + original + QLatin1Char(')');
    }
    if (failure.underlying()) {
        try {
            std::rethrow_exception(failure.underlying());
        } catch (const std::exception& cause) {
            line += QStringLiteral(" cause: ") + QString::fromUtf8(cause.what());
        } catch (...) {
            line += QStringLiteral(" cause: unknown");
        }
    }
    if (failure.isUntrustedCertificate()) {
        line +=
            QStringLiteral(" untrusted server certificate: ") + failure.certificateErrors().join(QStringLiteral("; "));
    }
    if (droppedBefore > 0) {
        line += QStringLiteral(" [%1 more such failures were not logged]").arg(droppedBefore);
    }
    writeUserErrorLog(QStringLiteral("http"), line);
}

void HttpUtil::notifyFailure(const HttpFailure& failure) const
{
    const ErrorEntity entity = createErrorEntity(failure);
    // A cancel is no failure: nothing to log.
    if (failure.kind() != HttpFailureKind::cancel) {
        writeFailureLog(failure, entity);
    }
    // Copied: the observer may replace the hooks while it runs.
    const auto observer = hookSlot().failureObserver;
    if (observer) {
        HttpFailureNotice notice = describeFailure(entity, failure.url(), failure.options());
        // A cancellation is always the station's own choice (the user's cancel, a newer request, a
        // page that went away): the observer still hears of it, to dismiss the busy overlay, but
        // there is no failure to show.
        if (failure.kind() == HttpFailureKind::cancel) {
            notice.reaction = HttpFailureNotice::Reaction::quiet;
            notice.text.clear();
        }
        observer(notice);
    }
}

void HttpUtil::fail(const HttpFailure& failure) const
{
    notifyFailure(failure);
    throw failure;
}

} // namespace qv
