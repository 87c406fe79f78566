/*
 * Seals outgoing JSON requests into SM4-GCM envelopes and opens the sealed replies. seal() draws a
 * fresh request id, derives a key from it, encrypts the body and leaves on the request the context
 * that open() later needs to rebuild the key and the authenticated data for the reply. A reply
 * that comes without a context passes through untouched. Large bodies are encrypted and decrypted
 * in a background worker that holds its own copy of the master key, small ones in the coroutine
 * itself. Causes of failure are folded into one text for requests and into coded exceptions for
 * replies.
 */
#include "app_sm4_interceptor.h"

#include "sm4_errors.h"
#include "toolkit/clock.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"
#include "toolkit/worker_pool.h"

#include <QCoroFuture>

#include <array>
#include <utility>

namespace qv {

namespace {

// Both direction texts go into the key derivation and the authenticated data, so a request and its
// reply use different keys although they share one request id. The server has to use the same
// texts.
const QString directionRequest = QStringLiteral("request");
const QString directionResponse = QStringLiteral("response");
constexpr char protocolVersion[] = "1";
constexpr char keyId[] = "app-v1";
// 16 random bytes become 22 characters of unpadded base64url in the request id.
constexpr qsizetype requestIdBytes = 16;
// Both limits are inclusive and count UTF-16 units of the client id after trimming.
constexpr qsizetype minClientIdLength = 8;
constexpr qsizetype maxClientIdLength = 128;
// Longer unsealed text bodies are not parsed for a server message: they are error pages, not JSON.
constexpr qsizetype maxHintedBodyLength = 4096;

struct Hint
{
    // Compared with the whole "message" text of the reply, so a server message that differs by one
    // character gets no hint.
    const char* serverMessage;
    const char* hint;
};

// The server's own unsealed error messages that the station recognises.
constexpr std::array<Hint, 10> hints = {{
    {"App 加密请求已过期", "请核对客户端与服务器时间，允许偏差默认为 5 分钟。"},
    {"App 请求加密服务未配置", "请检查服务器是否启用 App 加密并配置密钥。"},
    {"无效的 App 加密请求头", "请核对两端加密协议版本、密钥标识及代理请求头转发。"},
    {"无效的请求标识", "请检查客户端请求标识及代理请求头转发。"},
    {"无效的请求标识或时间戳", "请检查客户端请求标识、时间戳及代理请求头转发。"},
    {"无效的请求时间戳", "请检查客户端系统时间及请求时间戳。"},
    {"检测到重复的 App 请求", "请重新发起登录，并检查是否存在请求重放。"},
    {"App 请求解密或认证失败", "请核对两端密钥，并检查代理是否改写请求路径或内容。"},
    {"App 接口要求 SM4-GCM 加密", "请检查客户端加密配置及代理请求头转发。"},
    {"App 响应体过大", "请检查服务端响应大小限制。"},
}};

// Returns the exception for the caller to throw. A code that is missing from the table, a misspelt
// one included, silently becomes "response_processing_failed", so a new code needs its entry here.
AppSm4ResponseException responseFailure(const char* code)
{
    struct Entry
    {
        const char* code;
        const char* message;
    };

    static constexpr std::array<Entry, 6> messages = {{
        {"version_mismatch", "服务器响应的加密协议版本与客户端不一致，请核对两端版本。"},
        {"key_id_mismatch", "服务器响应的加密密钥标识缺失或不匹配，请核对两端加密配置。"},
        {"request_id_mismatch", "服务器响应的请求编号缺失或不匹配，请检查代理或缓存配置。"},
        {"invalid_envelope", "服务器加密响应格式无效，请检查服务端或代理返回内容。"},
        {"response_auth_failed",
         "服务器响应解密或认证校验失败，请核对两端密钥，并检查代理是否改写请求路径、HTTP 状态码或响应内容。"},
        {"invalid_plaintext", "服务器响应已通过加密校验，但内容不是有效的 UTF-8 JSON，请检查服务端响应格式。"},
    }};
    for (const auto& entry : messages) {
        if (qstrcmp(entry.code, code) == 0) {
            return AppSm4ResponseException(QString::fromLatin1(entry.code), QString::fromUtf8(entry.message));
        }
    }
    return AppSm4ResponseException(QStringLiteral("response_processing_failed"),
                                   QStringLiteral("App 加密响应处理失败，请检查服务器响应格式和加密配置。"));
}

// accept() checks the syntax without building a value and answers false where a parse would throw.
// Empty input is not JSON, nor is a value followed by further text.
bool isJsonText(const QByteArray& bytes)
{
    return json::Json::accept(bytes.constBegin(), bytes.constEnd());
}

// Strict: well-formed UTF-8 without a byte-order mark, holding one JSON value.
bool isStrictJsonUtf8(const QByteArray& bytes)
{
    if (!isValidUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        return false;
    }
    // The JSON parser skips a leading byte-order mark by itself, so the mark has to be refused
    // before the parser sees it.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return false;
    }
    return isJsonText(bytes);
}

// Gives nullopt in place of an exception, so that an HTML error page still ends in the general
// message of unencryptedResponseMessage().
std::optional<json::Json> tryParse(const QByteArray& bytes)
{
    try {
        return json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// The one value of a header; a header that occurs twice is not an envelope the server made.
std::optional<QByteArray> singleHeader(const AppSm4Headers& headers, QByteArrayView name)
{
    // An absent header gives nullopt, while one that is present but blank gives an empty value. A
    // repeated one throws, which open() reports as "response_processing_failed".
    const QList<QByteArray> values = appSm4HeaderValues(headers, name);
    if (values.size() > 1) {
        throw Exception(QStringLiteral("reply header occurs more than once: ") + QString::fromLatin1(name));
    }
    if (values.isEmpty()) {
        return std::nullopt;
    }
    return values.first().trimmed();
}

std::int64_t unixSecondsNow()
{
    const std::int64_t micros = clock().now().microsSinceEpoch();
    const std::int64_t seconds = micros / 1'000'000;
    // Integer division rounds towards zero, so times before 1970 need a correction to round down:
    // -1 microsecond gives quotient 0 and remainder -1, hence second -1. 1,500,000 microseconds
    // simply give 1.
    return (micros % 1'000'000 < 0) ? seconds - 1 : seconds;
}

// Decoded size of unpadded base64url text: enough to pick the worker without decoding twice.
qsizetype decodedSize(const QString& base64Url)
{
    // Four characters hold three bytes; a remainder of 2 or 3 characters adds 1 or 2 bytes. For 22
    // characters this is 5 * 3 + 1 = 16. The max keeps a remainder of 0 from subtracting a byte.
    return base64Url.size() / 4 * 3 + std::max<qsizetype>(0, base64Url.size() % 4 - 1);
}

} // namespace

// Keeps the values in header order and ignores case in the name; the list is empty when the header
// is absent. Duplicates are kept so that singleHeader() can detect them.
QList<QByteArray> appSm4HeaderValues(const AppSm4Headers& headers, QByteArrayView name)
{
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            values.append(value);
        }
    }
    return values;
}

// Removes every line with this name, whatever its case, before appending, so exactly one remains
// and it moves to the end. The name and value must not refer to an element of the same list,
// because the removal comes first.
void appSm4SetHeader(AppSm4Headers& headers, const QByteArray& name, const QByteArray& value)
{
    headers.removeIf([&name](const auto& line) { return line.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

// The crypto object is built from the stored key, so m_masterKey has to be declared before
// m_crypto in the class. A key of other than 16 bytes makes this constructor throw StateError. The
// stored copy is what the workers receive later.
AppSm4Interceptor::AppSm4Interceptor(QByteArray masterKey, QUrl baseUrl, ClientIdProvider clientIdProvider)
    : m_masterKey(std::move(masterKey))
    , m_crypto(m_masterKey)
    , m_baseUrl(std::move(baseUrl))
    , m_clientIdProvider(std::move(clientIdProvider))
{
}

void AppSm4Interceptor::setCryptoProbeForTesting(std::function<void(bool)> probe)
{
    // The probe gets true before sealing and false before opening. For large bodies it is called
    // on the worker's thread, so it must tolerate that.
    m_cryptoProbe = std::move(probe);
}

// Lambdas are named before any co_await here and below: GCC 12 destroys a capturing lambda that is
// a temporary inside a co_await expression twice.
QCoro::Task<AppSm4Request> AppSm4Interceptor::onRequest(AppSm4Request request)
{
    // The job captures this, so the interceptor has to outlive every job it has handed over.
    // seal() takes its request by value, which gives the coroutine its own copy, independent of
    // the lambda's captures.
    std::function<QCoro::Task<AppSm4Request>()> job = [this, request = std::move(request)]() { return seal(request); };
    co_return co_await m_requestQueue.run(std::move(job));
}

QCoro::Task<AppSm4Reply> AppSm4Interceptor::onResponse(AppSm4Reply reply, std::optional<AppSm4RequestContext> context)
{
    std::function<QCoro::Task<AppSm4Reply>()> job = [this, reply = std::move(reply), context = std::move(context)]() {
        return open(reply, context);
    };
    co_return co_await m_responseQueue.run(std::move(job));
}

QCoro::Task<AppSm4Reply> AppSm4Interceptor::onError(AppSm4Reply reply, std::optional<AppSm4RequestContext> context)
{
    // Error replies take the same path as ordinary ones: a sealed error body is opened, and an
    // unsealed one becomes an "unencrypted_response" exception if its request was sealed.
    std::function<QCoro::Task<AppSm4Reply>()> job = [this, reply = std::move(reply), context = std::move(context)]() {
        return open(reply, context);
    };
    co_return co_await m_errorQueue.run(std::move(job));
}

// A request refused here leaves seal() unchanged. Multipart and raw byte bodies are refused
// because jsonBytes() has no JSON form for them.
bool AppSm4Interceptor::shouldEncrypt(const AppSm4Request& request) const
{
    if (request.disableAppSm4Crypto) {
        return false;
    }
    if (!isSameOrigin(request.url)) {
        return false;
    }
    if (!request.expectsJsonReply) {
        return false;
    }
    return request.bodyKind != AppSm4BodyKind::Multipart && request.bodyKind != AppSm4BodyKind::Bytes;
}

bool AppSm4Interceptor::isSameOrigin(const QUrl& url) const
{
    // Without this check, two URLs that lack a scheme could compare as equal. An unusable base URL
    // therefore means that nothing is sealed.
    if (!m_baseUrl.isValid() || m_baseUrl.scheme().isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    return m_baseUrl.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0
           && m_baseUrl.host().compare(url.host(), Qt::CaseInsensitive) == 0
           && effectivePort(m_baseUrl) == effectivePort(url);
}

int AppSm4Interceptor::effectivePort(const QUrl& url)
{
    // QUrl reports -1 when the URL names no port.
    if (url.port() != -1) {
        return url.port();
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    if (scheme == QLatin1String("http")) {
        return 80;
    }
    // Two URLs of the same other scheme both get 0 and so still match when neither names a port.
    return 0;
}

QString AppSm4Interceptor::rawTarget(const QUrl& url)
{
    // Formatted as QNetworkAccessManager writes the request line ("/" for an empty path, dot
    // segments resolved, the query kept even when empty), so the server authenticates what it got.
    QUrl copy = url;
    QUrl::FormattingOptions format(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveUserInfo
                                   | QUrl::RemoveFragment | QUrl::FullyEncoded);
    if (copy.path().isEmpty()) {
        copy.setPath(QStringLiteral("/"));
    } else {
        format |= QUrl::NormalizePathSegments;
    }
    return QString::fromLatin1(copy.toEncoded(format));
}

QByteArray AppSm4Interceptor::jsonBytes(const AppSm4Request& request)
{
    switch (request.bodyKind) {
    case AppSm4BodyKind::None:
        // A request without a body is sealed as the JSON value null, so there is always a
        // plaintext to authenticate.
        return QByteArrayLiteral("null");
    case AppSm4BodyKind::Json:
        return request.body;
    case AppSm4BodyKind::Text:
        // Text is checked here, whereas a body marked Json is taken as it is.
        if (!isJsonText(request.body)) {
            throw FormatException(QStringLiteral("request body text is not JSON"));
        }
        return request.body;
    case AppSm4BodyKind::Multipart:
    case AppSm4BodyKind::Bytes:
        break;
    }
    throw StateError(QStringLiteral("request body cannot be sealed"));
}

QCoro::Task<AppSm4Request> AppSm4Interceptor::seal(AppSm4Request request)
{
    if (!shouldEncrypt(request)) {
        co_return request;
    }
    try {
        // The trimmed id is used for the key, the authenticated data and the header alike; all
        // three must agree for the server to open the request.
        const QString clientId = (co_await m_clientIdProvider()).trimmed();
        if (clientId.size() < minClientIdLength || clientId.size() > maxClientIdLength) {
            throw StateError(QStringLiteral("client id length out of range"));
        }
        // The request id is part of the key derivation, so a fresh id gives each request its own
        // key.
        const QString requestId = AppSm4Crypto::base64UrlEncodeNoPadding(AppSm4Crypto::randomBytes(requestIdBytes));
        const QString timestamp = QString::number(unixSecondsNow());
        const QString target = rawTarget(request.url);
        const QString method = request.method.toUpper();
        const QByteArray plaintext = jsonBytes(request);
        const QByteArray key = m_crypto.deriveMessageKey(directionRequest, clientId, requestId);
        // Requests have no status, so 0 fills that field.
        const QByteArray aad =
            AppSm4Crypto::buildAad(clientId, directionRequest, method, target, requestId, 0, timestamp);
        const QByteArray nonce = AppSm4Crypto::randomBytes(AppSm4Crypto::nonceSize);
        const AppSm4Envelope envelope = co_await encrypt(plaintext, key, nonce, aad);

        // The request is changed only once encryption has succeeded. The context keeps the exact
        // texts that were authenticated, because the reply is bound to the same method, target and
        // timestamp.
        request.appSm4RequestContext = AppSm4RequestContext{clientId, requestId, timestamp, method, target};
        appSm4SetHeader(request.headers, "X-QV-Crypto-Version", protocolVersion);
        appSm4SetHeader(request.headers, "X-QV-Key-Id", keyId);
        appSm4SetHeader(request.headers, "X-QV-Client-Id", clientId.toUtf8());
        appSm4SetHeader(request.headers, "X-QV-Request-Id", requestId.toUtf8());
        appSm4SetHeader(request.headers, "X-QV-Timestamp", timestamp.toUtf8());
        appSm4SetHeader(request.headers, "Content-Type", sealedContentType);
        // The body is now an envelope, even for a request that had none.
        request.bodyKind = AppSm4BodyKind::Json;
        request.body = envelope.toJson();
        co_return request;
    } catch (...) {
        // Every cause becomes the one text below; the cause may name the body or the key setting.
    }
    // Reached only from the handler above, since both successful paths have already returned.
    throw StateError(QStringLiteral("App 请求加密失败"));
}

QCoro::Task<AppSm4Envelope>
AppSm4Interceptor::encrypt(QByteArray plaintext, QByteArray key, QByteArray nonce, QByteArray aad)
{
    // A body of exactly workerThreshold bytes already goes to the worker.
    if (plaintext.size() < workerThreshold) {
        if (m_cryptoProbe) {
            m_cryptoProbe(true);
        }
        co_return m_crypto.encrypt(plaintext, key, nonce, aad);
    }
    // The worker gets copies and builds its own crypto; it shares nothing with the UI thread.
    auto work = [masterKey = m_masterKey, plaintext, key, nonce, aad, probe = m_cryptoProbe]()
        -> std::optional<AppSm4Envelope> {
        // No exception leaves the worker; a failure travels back as nullopt and is thrown again
        // after the await.
        try {
            if (probe) {
                probe(true);
            }
            return AppSm4Crypto(masterKey).encrypt(plaintext, key, nonce, aad);
        } catch (...) {
            return std::nullopt;
        }
    };
    QFuture<std::optional<AppSm4Envelope>> future = runInBackground(std::move(work));
    std::optional<AppSm4Envelope> result = co_await future;
    if (!result) {
        throw StateError(QStringLiteral("SM4-GCM sealing failed"));
    }
    co_return std::move(*result);
}

QCoro::Task<std::optional<AppSm4Interceptor::OpenedPlaintext>>
AppSm4Interceptor::decrypt(AppSm4Envelope envelope, QByteArray key, QByteArray aad)
{
    // The envelope is not yet authenticated here, so its ciphertext length serves only to choose
    // where to decrypt.
    if (decodedSize(envelope.ciphertext) < workerThreshold) {
        try {
            if (m_cryptoProbe) {
                m_cryptoProbe(false);
            }
            QByteArray plaintext = m_crypto.decrypt(envelope, key, aad);
            const bool isJson = isStrictJsonUtf8(plaintext);
            // A plaintext that is authentic but not strict JSON still counts as opened. The flag
            // lets decryptResponse() tell "invalid_plaintext" from "response_auth_failed".
            co_return OpenedPlaintext{std::move(plaintext), isJson};
        } catch (const Exception&) {
            co_return std::nullopt;
        }
    }
    // The check of the plaintext reads all of it like a parse, so it runs in the worker as well.
    auto work =
        [masterKey = m_masterKey, envelope, key, aad, probe = m_cryptoProbe]() -> std::optional<OpenedPlaintext> {
        try {
            if (probe) {
                probe(false);
            }
            QByteArray plaintext = AppSm4Crypto(masterKey).decrypt(envelope, key, aad);
            const bool isJson = isStrictJsonUtf8(plaintext);
            return OpenedPlaintext{std::move(plaintext), isJson};
        } catch (...) {
            return std::nullopt;
        }
    };
    QFuture<std::optional<OpenedPlaintext>> future = runInBackground(std::move(work));
    co_return co_await future;
}

QCoro::Task<AppSm4Reply> AppSm4Interceptor::open(AppSm4Reply reply, std::optional<AppSm4RequestContext> context)
{
    // No context means the request was not sealed, so its reply is not expected to be either.
    if (!context) {
        co_return reply;
    }
    std::optional<AppSm4ResponseException> failure;
    try {
        co_return co_await decryptResponse(std::move(reply), std::move(*context));
    } catch (const AppSm4ResponseException& e) {
        // A coded failure keeps its code and message; anything else, such as a repeated header,
        // gets the general code.
        failure = e;
    } catch (...) {
        failure = responseFailure("response_processing_failed");
    }
    throw *failure;
}

QCoro::Task<AppSm4Reply> AppSm4Interceptor::decryptResponse(AppSm4Reply reply, AppSm4RequestContext context)
{
    // All three headers are read before any is judged, so a repeated one fails even when the
    // version is missing.
    const auto version = singleHeader(reply.headers, "X-QV-Crypto-Version");
    const auto replyKeyId = singleHeader(reply.headers, "X-QV-Key-Id");
    const auto replyRequestId = singleHeader(reply.headers, "X-QV-Request-Id");
    if (!version) {
        throw AppSm4ResponseException(QStringLiteral("unencrypted_response"), unencryptedResponseMessage(reply));
    }
    if (*version != protocolVersion) {
        throw responseFailure("version_mismatch");
    }
    // A missing header is an empty optional, which never equals a value, so absence and mismatch
    // give the same code. The same holds for the request id below.
    if (replyKeyId != QByteArray(keyId)) {
        throw responseFailure("key_id_mismatch");
    }
    if (replyRequestId != context.requestId.toUtf8()) {
        throw responseFailure("request_id_mismatch");
    }
    AppSm4Envelope envelope;
    try {
        // Only the shape of the envelope is checked here. Fields that are not base64url are found
        // in decrypt() and end as "response_auth_failed".
        envelope = AppSm4Envelope::fromJson(reply.body);
    } catch (const Exception&) {
        throw responseFailure("invalid_envelope");
    }
    // Client id and request id come from the saved context, not from the reply, so a reply to
    // another request cannot be opened with this key.
    const QByteArray key = m_crypto.deriveMessageKey(directionResponse, context.clientId, context.requestId);
    // The status is authenticated too: if a proxy turns a 401 into a 200, the tag no longer
    // matches. A reply without a status counts as 0.
    const QByteArray aad = AppSm4Crypto::buildAad(context.clientId,
                                                  directionResponse,
                                                  context.method,
                                                  context.rawTarget,
                                                  context.requestId,
                                                  static_cast<quint32>(reply.status.value_or(0)),
                                                  context.timestamp);
    std::optional<OpenedPlaintext> plaintext = co_await decrypt(envelope, key, aad);
    if (!plaintext) {
        throw responseFailure("response_auth_failed");
    }
    if (!plaintext->isStrictJson) {
        throw responseFailure("invalid_plaintext");
    }
    // The body is replaced only after both checks have passed. The flag and the content type
    // change with it, so that they describe the plaintext instead of the envelope.
    reply.body = std::move(plaintext->bytes);
    reply.isBodyDecodedJson = true;
    appSm4SetHeader(reply.headers, "content-type", "application/json");
    co_return reply;
}

QString AppSm4Interceptor::unencryptedResponseMessage(const AppSm4Reply& reply)
{
    const QString statusText = reply.status ? QString::number(*reply.status) : QStringLiteral("未知");
    std::optional<json::Json> body;
    // A server's own refusal is a short object; a long body is no refusal and is not parsed here,
    // on the UI loop.
    if ((reply.isBodyDecodedJson && reply.body.size() < workerThreshold)
        || (reply.body.size() <= 4 * maxHintedBodyLength
            && QString::fromUtf8(reply.body).size() <= maxHintedBodyLength)) {
        // The byte limit of 16384 is tested first, so a huge body is never converted just to count
        // its characters. 5000 Chinese characters take 15000 bytes, pass that test and then fail
        // the limit of 4096 characters.
        body = tryParse(reply.body);
    }
    const json::Json* message = body ? json::member(*body, "message") : nullptr;
    // The type is checked first because get<std::string>() throws for other JSON types.
    if (message && message->is_string()) {
        const QString serverMessage = fromUtf8(message->get<std::string>());
        for (const auto& entry : hints) {
            if (serverMessage == QString::fromUtf8(entry.serverMessage)) {
                // The server's text is quoted only when it equals a known message. Other
                // unauthenticated text never reaches the user through the general message below.
                return QStringLiteral("服务器返回未加密错误（HTTP ") + statusText + QStringLiteral("，未经加密认证）：")
                       + serverMessage + QStringLiteral("。") + QString::fromUtf8(entry.hint);
            }
        }
    }
    return QStringLiteral("服务器未返回可验证的加密响应（HTTP ") + statusText
           + QStringLiteral("），请检查服务器地址、加密配置及代理错误页或响应头转发。");
}

} // namespace qv
