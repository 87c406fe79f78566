#include "http_util.h"

#include "build_settings.h"
#include "common/apis/http_transfer.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "common/utils/user_error_text.h"
#include "toolkit/clock.h"
#include "toolkit/json.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace qv {

using json::Json;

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

} // namespace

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
{
    if (!clientIdProvider) {
        clientIdProvider = clientIdFromHook;
    }
    m_appSm4Interceptor =
        std::make_unique<AppSm4Interceptor>(std::move(masterKey), m_baseUrl, std::move(clientIdProvider));
}

HttpUtil::~HttpUtil() = default;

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
    QFuture<Json> decoded = QtConcurrent::run(std::move(decode));
    co_return co_await decoded;
}

QCoro::Task<HttpResponse> HttpUtil::download(QString url,
                                             QString savePath,
                                             HttpCancelToken* cancelToken,
                                             ProgressCallback onProgress,
                                             HttpRequestOptions options)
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
    co_return co_await send(std::move(request),
                            options,
                            cancelToken ? cancelToken : m_sharedCancelToken.get(),
                            std::move(savePath),
                            std::move(onProgress));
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
