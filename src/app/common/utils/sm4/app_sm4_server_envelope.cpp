/*
 * Opens sealed requests and seals their replies on the server side. A request goes through the
 * header checks, then decryption, then the replay check, and a refusal at any step comes back as a
 * value holding a status and a message. The context built on the way is returned with the
 * plaintext and has to be handed to sealReply, which derives its key and additional data from the
 * same fields. Only openRequest changes state: it records the ids it has accepted.
 */
#include "app_sm4_server_envelope.h"

#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace qv {

const QString AppSm4ServerEnvelope::requiresEncryption = QStringLiteral("App 接口要求 SM4-GCM 加密");
const QString AppSm4ServerEnvelope::invalidHeaders = QStringLiteral("无效的 App 加密请求头");
const QString AppSm4ServerEnvelope::invalidRequestId = QStringLiteral("无效的请求标识");
const QString AppSm4ServerEnvelope::invalidTimestamp = QStringLiteral("无效的请求时间戳");
const QString AppSm4ServerEnvelope::expired = QStringLiteral("App 加密请求已过期");
const QString AppSm4ServerEnvelope::duplicateRequest = QStringLiteral("检测到重复的 App 请求");
const QString AppSm4ServerEnvelope::decryptionFailed = QStringLiteral("App 请求解密或认证失败");
const QString AppSm4ServerEnvelope::notConfigured = QStringLiteral("App 请求加密服务未配置");
const QString AppSm4ServerEnvelope::responseTooLarge = QStringLiteral("App 响应体过大");

namespace {

// A missing header and a repeated one both give nullopt, so two X-QV-Key-Id lines count the same
// as none. A header that is present but blank gives an empty string instead.
std::optional<QString> single(const AppSm4Headers& headers, QByteArrayView name)
{
    const QList<QByteArray> values = appSm4HeaderValues(headers, name);
    if (values.size() != 1) {
        return std::nullopt;
    }
    return QString::fromUtf8(values.first().trimmed());
}

// The limit of 18 digits keeps toLongLong from overflowing: 999999999999999999 is still below the
// 64-bit maximum of about 9.22e18. Signs, inner spaces and digits of other scripts are refused.
bool isDecimal(const QString& text)
{
    if (text.isEmpty() || text.size() > 18) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

AppSm4ServerEnvelope::AppSm4ServerEnvelope(QByteArray masterKey)
    : m_crypto(std::move(masterKey))
{
}

std::variant<AppSm4OpenedRequest, AppSm4ServerRejection>
AppSm4ServerEnvelope::openRequest(const AppSm4ServerRequest& request, std::int64_t nowSeconds)
{
    const auto version = single(request.headers, "X-QV-Crypto-Version");
    const auto keyId = single(request.headers, "X-QV-Key-Id");
    const auto clientId = single(request.headers, "X-QV-Client-Id");
    const auto requestId = single(request.headers, "X-QV-Request-Id");
    const auto timestamp = single(request.headers, "X-QV-Timestamp");
    const auto contentType = single(request.headers, "Content-Type");
    // With just one of the two headers the request counts as a malformed sealed one and falls
    // through to invalidHeaders below.
    if (!version && !keyId) {
        return AppSm4ServerRejection{400, requiresEncryption};
    }
    // An empty optional compares unequal to a string, so a missing version or key id fails here
    // without a test of its own. The prefix match lets parameters such as "; charset=utf-8" follow
    // the content type.
    if (version != QStringLiteral("1") || keyId != QStringLiteral("app-v1") || !clientId || clientId->size() < 8
        || clientId->size() > 128 || !contentType
        || !contentType->startsWith(QLatin1String(AppSm4Interceptor::sealedContentType), Qt::CaseInsensitive)) {
        return AppSm4ServerRejection{400, invalidHeaders};
    }
    if (!requestId || !timestamp) {
        return AppSm4ServerRejection{400, QStringLiteral("无效的请求标识或时间戳")};
    }
    try {
        // 16 bytes are 128 bits, which at 6 bits a character take 22 characters without padding.
        // Text the decoder throws on ends in the same rejection.
        if (AppSm4Crypto::base64UrlDecodeNoPadding(*requestId).size() != 16 || requestId->size() != 22) {
            return AppSm4ServerRejection{400, invalidRequestId};
        }
    } catch (const Exception&) {
        return AppSm4ServerRejection{400, invalidRequestId};
    }
    if (!isDecimal(*timestamp)) {
        return AppSm4ServerRejection{400, invalidTimestamp};
    }
    // The window reaches both ways, for clocks that run ahead or behind. With a skew of 300 and a
    // server time of 1000000, timestamps 999700 to 1000300 pass and 1000301 is refused.
    if (std::llabs(timestamp->toLongLong() - nowSeconds) > maxClockSkew.count()) {
        return AppSm4ServerRejection{401, expired};
    }

    // The method is upper-cased because the context holds it that way, and the target is kept
    // exactly as received: both enter the additional data, where any difference makes the tag
    // fail.
    AppSm4RequestContext context{*clientId, *requestId, *timestamp, request.method.toUpper(), request.rawTarget};
    QByteArray plaintext;
    try {
        const AppSm4Envelope envelope = AppSm4Envelope::fromJson(request.body);
        const QByteArray key =
            m_crypto.deriveMessageKey(QStringLiteral("request"), context.clientId, context.requestId);
        // The 0 fills the place where sealReply puts the reply's status, since a request has none.
        const QByteArray aad = AppSm4Crypto::buildAad(context.clientId,
                                                      QStringLiteral("request"),
                                                      context.method,
                                                      context.rawTarget,
                                                      context.requestId,
                                                      0,
                                                      context.timestamp);
        plaintext = m_crypto.decrypt(envelope, key, aad);
    } catch (const Exception&) {
        // A malformed envelope and a failed tag get the same answer, so the sender does not learn
        // which step refused it.
        return AppSm4ServerRejection{400, decryptionFailed};
    }
    // Only an authentic request consumes its id, so a forged copy cannot block the real one.
    const QString replayKey = context.clientId + QLatin1Char('\n') + context.requestId;
    // The client id is part of the key, so two clients may use the same request id without
    // blocking each other.
    if (m_seenRequests.contains(replayKey)) {
        return AppSm4ServerRejection{401, duplicateRequest};
    }
    m_seenRequests.insert(replayKey);
    return AppSm4OpenedRequest{std::move(context), std::move(plaintext)};
}

AppSm4ServerReply
AppSm4ServerEnvelope::sealReply(const AppSm4RequestContext& context, int status, const QByteArray& plaintextJson) const
{
    const QByteArray key = m_crypto.deriveMessageKey(QStringLiteral("response"), context.clientId, context.requestId);
    const QByteArray aad = AppSm4Crypto::buildAad(context.clientId,
                                                  QStringLiteral("response"),
                                                  context.method,
                                                  context.rawTarget,
                                                  context.requestId,
                                                  static_cast<quint32>(status),
                                                  context.timestamp);
    // The key depends on the context alone, so sealing twice for one context reuses it. The nonce
    // must therefore be fresh on each call, as GCM breaks down when a nonce repeats under one key.
    const AppSm4Envelope envelope =
        m_crypto.encrypt(plaintextJson, key, AppSm4Crypto::randomBytes(AppSm4Crypto::nonceSize), aad);
    AppSm4ServerReply reply;
    // Client id and timestamp are not sent back, because the station keeps them in the context it
    // recorded when sealing.
    reply.headers = {
        {"X-QV-Crypto-Version", "1"},
        {"X-QV-Key-Id", "app-v1"},
        {"X-QV-Request-Id", context.requestId.toUtf8()},
        {"Content-Type", AppSm4Interceptor::sealedContentType},
    };
    reply.body = envelope.toJson();
    return reply;
}

// Going through the JSON library escapes quotes and control characters in the message.
QByteArray AppSm4ServerEnvelope::rejectionBody(const QString& message)
{
    json::Json body = json::Json::object();
    body["message"] = toUtf8(message);
    const std::string text = json::dump(body);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace qv
