#include "http_util.h"

#include "build_settings.h"
#include "common/apis/http_transfer.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "toolkit/json.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QUrlQuery>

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

} // namespace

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
    co_return response->bodyValue();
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
    HttpTransfer transfer(*m_network, *m_appSm4Interceptor, m_extraCaPem, {m_connectTimeout, m_receiveTimeout});
    try {
        HttpResponse response = co_await transfer.run(
            std::move(request), std::move(options), cancelToken, std::move(savePath), std::move(onProgress));
        co_return response;
    } catch (const HttpFailure& failure) {
        notifyFailure(failure);
        throw;
    }
}

namespace {

// A cancellation is always the station's own choice (the user's cancel, a newer request, a page
// that went away): the observer still hears of it, to dismiss the busy overlay, but there is no
// failure to show.
HttpFailureNotice noticeFor(const HttpFailure& failure)
{
    HttpFailureNotice notice = describeFailure(createErrorEntity(failure), failure.url(), failure.options());
    if (failure.kind() == HttpFailureKind::cancel) {
        notice.reaction = HttpFailureNotice::Reaction::quiet;
        notice.text.clear();
    }
    return notice;
}

} // namespace

void HttpUtil::notifyFailure(const HttpFailure& failure)
{
    // Copied: the observer may replace the hooks while it runs.
    const auto observer = hookSlot().failureObserver;
    if (observer) {
        observer(noticeFor(failure));
    }
}

void HttpUtil::fail(const HttpFailure& failure)
{
    notifyFailure(failure);
    throw failure;
}

} // namespace qv
