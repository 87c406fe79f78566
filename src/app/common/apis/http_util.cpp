#include "http_util.h"

#include "build_settings.h"
#include "common/store/app_sn_service.h"
#include "common/store/user_store.h"
#include "common/utils/common_util.h"
#include "common/utils/sm4/sm4_errors.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "common/widgets/busy_overlay.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "toolkit/detach.h"
#include "toolkit/first_within.h"
#include "toolkit/json.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"
#include "toolkit/utf8.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroSignal>

namespace qv {

using json::Json;

namespace {

std::unique_ptr<HttpUtil>& instanceSlot()
{
    static std::unique_ptr<HttpUtil> slot;
    return slot;
}

const QString signInRoute = QStringLiteral("/sign_in");

bool isAccepted(int status)
{
    return (status >= 200 && status <= 299) || status == 404 || status == 409;
}

QString lowerPath(const QUrl& url)
{
    return url.path().toLower();
}

QString currentRoute()
{
    return router().currentRoute();
}

std::optional<QString> extractServerMessage(const Json& body)
{
    if (body.is_object()) {
        for (const char* key : {"message", "Message", "msg", "error", "detail"}) {
            if (const Json* value = json::member(body, key); value && !value->is_null()) {
                const QString text = json::textForm(value).trimmed();
                if (!text.isEmpty()) {
                    return text;
                }
            }
        }
        return std::nullopt;
    }
    if (body.is_string()) {
        const QString text = fromUtf8(body.get<std::string>()).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

bool looksLikePasswordChangeRequired(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QStringLiteral("请先修改密码")) || lower.contains(QStringLiteral("修改密码"))
           || lower.contains(QStringLiteral("password change"));
}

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
    return QStringLiteral("网络连接失败，请检查网络或稍后重试");
}

QString statusMessage(int status, const std::optional<QString>& server, const QString& reasonPhrase)
{
    switch (status) {
    case 400:
        return server.value_or(QStringLiteral("请求语法错误"));
    case 401:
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
    return reasonPhrase.trimmed().isEmpty() ? QStringLiteral("未知错误") : reasonPhrase;
}

bool shouldSuppressAuthErrorToastOnSignIn(int code, const QUrl& url)
{
    return (code == 401 || code == 403) && currentRoute() == signInRoute
           && !lowerPath(url).endsWith(QStringLiteral("/auth/login"));
}

bool shouldForceLogout(const ErrorEntity& entity, const QUrl& url)
{
    const QString path = lowerPath(url);
    return entity.code() == 401 && !path.endsWith(QStringLiteral("/auth/login"))
           && !path.endsWith(QStringLiteral("/auth/logout"))
           && !looksLikePasswordChangeRequired(entity.entityMessage().trimmed().toLower());
}

// The client's failure texts carry the marker phrases the error mapping looks for.
QString transportMessage(QNetworkReply::NetworkError error, const QUrl& url, const QString& errorString)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Failed host lookup: '%1' (%2)").arg(url.host(), errorString);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused (%1)").arg(errorString);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("Network is unreachable (%1)").arg(errorString);
    default:
        return errorString;
    }
}

HttpFailureKind transportKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpFailureKind::connectionError;
    case QNetworkReply::TimeoutError:
        return HttpFailureKind::receiveTimeout;
    case QNetworkReply::OperationCanceledError:
        return HttpFailureKind::cancel;
    default:
        return HttpFailureKind::unknown;
    }
}

AppSm4Reply toAppSm4Reply(const HttpResponse& response)
{
    AppSm4Reply reply;
    reply.status = response.status;
    reply.headers = response.headers;
    reply.body = response.body;
    reply.isBodyDecodedJson = response.isJson;
    return reply;
}

HttpResponse withOpenedReply(HttpResponse response, const AppSm4Reply& opened)
{
    response.headers = opened.headers;
    response.body = opened.body;
    response.isJson = opened.isBodyDecodedJson;
    return response;
}

bool isJsonContentType(const AppSm4Headers& headers)
{
    const QList<QByteArray> types = appSm4HeaderValues(headers, "content-type");
    return !types.isEmpty() && types.last().toLower().contains("json");
}

QCoro::Task<bool> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    co_return true;
}

} // namespace

QString toText(HttpFailureKind kind)
{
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

ErrorEntity::ErrorEntity(int code, const QString& message)
    : Exception(message.isEmpty() ? QString() : QStringLiteral("code %1, %2").arg(code).arg(message),
                message.isEmpty() ? QStringLiteral("Exception") : QStringLiteral("Exception: "))
    , m_code(code)
    , m_entityMessage(message)
{
}

void HttpCancelToken::cancel()
{
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    emit cancelled();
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

HttpUtil::HttpUtil(QUrl baseUrl, QByteArray masterKey, AppSm4Interceptor::ClientIdProvider clientIdProvider)
    : m_baseUrl(std::move(baseUrl))
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_sharedCancelToken(std::make_unique<HttpCancelToken>())
{
    if (!clientIdProvider) {
        clientIdProvider = [] { return AppSnService().ensureInstallId(); };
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

void HttpUtil::setSessionExpiryLogoutLimit(std::chrono::milliseconds limit)
{
    m_sessionExpiryLogoutLimit = limit;
}

void HttpUtil::addCaCertificates(const QByteArray& pem)
{
    m_extraCaPem.append(pem);
}

AppSm4Headers HttpUtil::getAuthorizationHeader()
{
    AppSm4Headers headers;
    if (!Global::isEmergencyMode()) {
        if (const UserStore* store = registry().tryFind<UserStore>(); store && store->hasToken()) {
            headers.append({"Authorization", "Bearer " + store->token().toUtf8()});
        }
    }
    headers.append({"X-DeviceType", getPlatformName().toUtf8()});
    headers.append({"X-DeviceName", Global::clientKey().toUtf8()});
    return headers;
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

QCoro::Task<Json>
HttpUtil::request(QString method, QString path, HttpQuery query, std::optional<Json> body, HttpRequestOptions options)
{
    if (Global::isEmergencyMode()) {
        throw StateError(emergencyRefusalMessage(path));
    }
    for (const auto& [name, value] : getAuthorizationHeader()) {
        appSm4SetHeader(options.headers, name, value);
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

    // A request that cannot be sealed reaches the caller without toast or overlay dismissal.
    AppSm4Request sealed = co_await m_appSm4Interceptor->onRequest(std::move(request));
    const HttpResponse response = co_await send(std::move(sealed), options, m_sharedCancelToken.get(), {}, {});
    co_return response.bodyValue();
}

QCoro::Task<HttpResponse> HttpUtil::download(QString url,
                                             QString savePath,
                                             HttpCancelToken* cancelToken,
                                             ProgressCallback onProgress,
                                             HttpRequestOptions options)
{
    if (Global::isEmergencyMode()) {
        throw StateError(emergencyRefusalMessage(url));
    }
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

struct HttpUtil::Transfer
{
    enum class Phase
    {
        connecting,
        sending,
        receiving,
    };

    Phase phase = Phase::connecting;
    std::optional<HttpFailureKind> abortedAs;
    QByteArray body;
    qint64 fileBytes = 0;
    std::unique_ptr<QSaveFile> file;
    bool fileFailed = false;
};

QCoro::Task<HttpResponse> HttpUtil::send(AppSm4Request request,
                                         HttpRequestOptions options,
                                         HttpCancelToken* cancelToken,
                                         QString savePath,
                                         ProgressCallback onProgress)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers) {
        if (options.omitRequestContentType && name.compare("content-type", Qt::CaseInsensitive) == 0) {
            continue;
        }
        networkRequest.setRawHeader(name, value);
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    for (const QByteArray& pem : m_extraCaPem) {
        ssl.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
    }
    networkRequest.setSslConfiguration(ssl);

    const QByteArray verb = request.method.toUtf8();
    QNetworkReply* reply = request.bodyKind == AppSm4BodyKind::None
                               ? m_network->sendCustomRequest(networkRequest, verb)
                               : m_network->sendCustomRequest(networkRequest, verb, request.body);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> replyOwner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    auto transfer = std::make_shared<Transfer>();
    if (!savePath.isEmpty()) {
        transfer->file = std::make_unique<QSaveFile>(savePath);
        if (!transfer->file->open(QIODevice::WriteOnly)) {
            reply->abort();
            fail(HttpFailure(HttpFailureKind::unknown, transfer->file->errorString(), request.url, options));
        }
    }

    QTimer phaseTimer;
    phaseTimer.setSingleShot(true);
    const auto abortAs = [reply, transfer](HttpFailureKind kind) {
        if (!transfer->abortedAs) {
            transfer->abortedAs = kind;
        }
        reply->abort();
    };
    const std::chrono::milliseconds receiveLimit = options.receiveTimeout.value_or(m_receiveTimeout);
    QObject::connect(&phaseTimer, &QTimer::timeout, reply, [transfer, abortAs] {
        switch (transfer->phase) {
        case Transfer::Phase::connecting:
            abortAs(HttpFailureKind::connectionTimeout);
            break;
        case Transfer::Phase::sending:
            abortAs(HttpFailureKind::sendTimeout);
            break;
        case Transfer::Phase::receiving:
            abortAs(HttpFailureKind::receiveTimeout);
            break;
        }
    });
    const auto startReceiving = [transfer, &phaseTimer, receiveLimit] {
        transfer->phase = Transfer::Phase::receiving;
        phaseTimer.start(receiveLimit);
    };
    const auto connected = [transfer, &phaseTimer, &options, startReceiving] {
        if (transfer->phase != Transfer::Phase::connecting) {
            return;
        }
        if (options.sendTimeout) {
            transfer->phase = Transfer::Phase::sending;
            phaseTimer.start(*options.sendTimeout);
        } else {
            transfer->phase = Transfer::Phase::sending;
            phaseTimer.stop();
        }
    };
    QObject::connect(reply, &QNetworkReply::encrypted, reply, connected);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [connected, startReceiving] {
        connected();
        startReceiving();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer, &phaseTimer, receiveLimit] {
        if (transfer->phase == Transfer::Phase::receiving) {
            phaseTimer.start(receiveLimit);
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = reply->readAll();
        if (transfer->file && status >= 200 && status <= 299) {
            transfer->fileBytes += chunk.size();
            if (transfer->file->write(chunk) != chunk.size()) {
                transfer->fileFailed = true;
                reply->abort();
            }
        } else {
            transfer->body += chunk;
        }
    });
    if (onProgress) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [onProgress](qint64 received, qint64 total) {
            onProgress(received, total);
        });
    }
    QPointer<HttpCancelToken> token(cancelToken);
    if (token) {
        QObject::connect(token, &HttpCancelToken::cancelled, reply, [abortAs] { abortAs(HttpFailureKind::cancel); });
        if (token->isCancelled()) {
            abortAs(HttpFailureKind::cancel);
        }
    }
    phaseTimer.start(m_connectTimeout);

    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    phaseTimer.stop();
    transfer->body += reply->readAll();

    HttpResponse response;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool hasResponse = statusAttribute.isValid() && !transfer->abortedAs;
    if (hasResponse) {
        response.status = statusAttribute.toInt();
        response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        response.body = transfer->body;
        response.isJson = !options.rawReply && isJsonContentType(response.headers);
    }

    const bool downloadOk = !transfer->file || (hasResponse && response.status >= 200 && response.status <= 299);
    if (hasResponse && isAccepted(response.status) && downloadOk) {
        if (transfer->file) {
            // A connection dropped early can end without an error: compare with the announced length.
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid() && announced.toLongLong() != transfer->fileBytes) {
                transfer->file->cancelWriting();
                fail(HttpFailure(HttpFailureKind::connectionError,
                                 QStringLiteral("Connection closed before the full file was received"),
                                 request.url,
                                 options,
                                 response));
            }
            if (transfer->fileFailed || !transfer->file->commit()) {
                fail(HttpFailure(HttpFailureKind::unknown, transfer->file->errorString(), request.url, options));
            }
        }
        // A normal reply that cannot be opened reaches the caller without the error interceptor.
        const AppSm4Reply opened =
            co_await m_appSm4Interceptor->onResponse(toAppSm4Reply(response), request.appSm4RequestContext);
        co_return withOpenedReply(std::move(response), opened);
    }
    if (transfer->file) {
        transfer->file->cancelWriting();
    }
    if (hasResponse) {
        std::exception_ptr underlying;
        try {
            const AppSm4Reply opened =
                co_await m_appSm4Interceptor->onError(toAppSm4Reply(response), request.appSm4RequestContext);
            response = withOpenedReply(std::move(response), opened);
        } catch (const AppSm4ResponseException&) {
            underlying = std::current_exception();
        }
        fail(HttpFailure(HttpFailureKind::badResponse,
                         QStringLiteral("The request returned an invalid status code of %1.").arg(response.status),
                         request.url,
                         options,
                         response,
                         underlying));
    }
    const HttpFailureKind kind = transfer->abortedAs.value_or(transportKind(reply->error()));
    fail(HttpFailure(kind, transportMessage(reply->error(), request.url, reply->errorString()), request.url, options));
}

ErrorEntity HttpUtil::createErrorEntity(const HttpFailure& failure)
{
    try {
        if (failure.underlying()) {
            try {
                std::rethrow_exception(failure.underlying());
            } catch (const AppSm4ResponseException& e) {
                return ErrorEntity(-1, e.message());
            } catch (...) {
            }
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
            return ErrorEntity(-1, failure.message());
        case HttpFailureKind::badResponse:
            break;
        }
        if (!failure.response()) {
            return ErrorEntity(-1, statusMessage(-1, std::nullopt, QString()));
        }
        const HttpResponse& response = *failure.response();
        const std::optional<QString> server = extractServerMessage(response.bodyValue());
        return ErrorEntity(response.status, statusMessage(response.status, server, response.reasonPhrase));
    } catch (...) {
        return ErrorEntity(-1, QStringLiteral("未知错误"));
    }
}

void HttpUtil::onError(const ErrorEntity& entity, const QUrl& url, const HttpRequestOptions& options)
{
    if (options.silentErrorToast || lowerPath(url).endsWith(QStringLiteral("/clienterror/submit"))) {
        return;
    }
    QString text = entity.entityMessage().trimmed();
    if (text.isEmpty()) {
        text = QStringLiteral("未知错误");
    }
    if (entity.code() == 401) {
        if (shouldForceLogout(entity, url)) {
            scheduleSessionExpiryHandling();
            return;
        }
        if (shouldSuppressAuthErrorToastOnSignIn(401, url)) {
            return;
        }
    }
    if (entity.code() == 403 && shouldSuppressAuthErrorToastOnSignIn(403, url)) {
        return;
    }
    ToastService::error(text);
}

void HttpUtil::fail(const HttpFailure& failure)
{
    Loading::dismiss();
    onError(createErrorEntity(failure), failure.url(), failure.options());
    throw failure;
}

void HttpUtil::scheduleSessionExpiryHandling()
{
    if (m_sessionExpiryRunning) {
        return;
    }
    m_sessionExpiryRunning = true;
    detach(handleSessionExpired());
}

QCoro::Task<> HttpUtil::handleSessionExpired()
{
    if (UserStore* store = registry().tryFind<UserStore>()) {
        // Waited at most for the limit; after it the sign-out goes on by itself.
        (void)co_await firstWithin(ignoringFailure(store->onLogout(false)), m_sessionExpiryLogoutLimit);
    }
    if (currentRoute() != signInRoute) {
        try {
            router().offAllNamed(signInRoute, QVariantMap{{QStringLiteral("recheckServer"), true}});
        } catch (...) {
            // A failed navigation leaves the user where they are; the session is closed anyway.
        }
    }
    m_sessionExpiryRunning = false;
}

} // namespace qv
