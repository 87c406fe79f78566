#pragma once

#include "app_sm4_crypto.h"
#include "toolkit/serial_queue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qv {

// Header lines in order; names compare without regard to case, a name may occur more than once.
using AppSm4Headers = QList<QPair<QByteArray, QByteArray>>;

// Every value of the header, in order.
[[nodiscard]] QList<QByteArray> appSm4HeaderValues(const AppSm4Headers& headers, QByteArrayView name);

// Removes every line of the name, then appends one.
void appSm4SetHeader(AppSm4Headers& headers, const QByteArray& name, const QByteArray& value);

// What sealing records about a request so that its reply can be opened.
struct AppSm4RequestContext
{
    QString clientId;
    QString requestId;
    QString timestamp;
    QString method; // upper case
    QString rawTarget;

    friend bool operator==(const AppSm4RequestContext&, const AppSm4RequestContext&) = default;
};

enum class AppSm4BodyKind
{
    None,      // no body
    Json,      // a JSON value, already written as compact UTF-8 JSON text
    Text,      // text given by the caller; it must be JSON to be sealed
    Multipart, // a multipart form: never sealed
    Bytes,     // raw bytes: never sealed
};

// A request as the HTTP client is about to send it.
struct AppSm4Request
{
    QString method;
    QUrl url; // the full URL as sent: base URL, operation path and query
    AppSm4Headers headers;
    AppSm4BodyKind bodyKind = AppSm4BodyKind::None;
    QByteArray body;
    bool expectsJsonReply = true; // downloads expect bytes
    bool disableAppSm4Crypto = false;
    // Set when the request was sealed; its presence makes the reply subject to opening.
    std::optional<AppSm4RequestContext> appSm4RequestContext;
};

// A reply (or the reply a failure carries) as the HTTP client received it.
struct AppSm4Reply
{
    std::optional<int> status;
    AppSm4Headers headers;
    QByteArray body;
    // True when the client already read the body as JSON (a JSON content type); the body is then
    // that JSON's text. False: the body is text as received.
    bool isBodyDecodedJson = false;
};

// The envelope interceptor's core, apart from any HTTP client: seals requests to the API origin
// and opens their replies. Requests are sealed one at a time in call order, replies opened one at
// a time in arrival order, failures likewise; the three queues are independent. Bodies of 64 KiB
// and more are sealed and opened in a one-shot background worker.
class AppSm4Interceptor
{
public:
    using ClientIdProvider = std::function<QCoro::Task<QString>()>;

    static constexpr qsizetype workerThreshold = 65536;
    static constexpr char sealedContentType[] = "application/vnd.quorvin.sm4-gcm+json";

    // Throws StateError "SM4 master key must contain exactly 16 bytes" for a bad key.
    AppSm4Interceptor(QByteArray masterKey, QUrl baseUrl, ClientIdProvider clientIdProvider);

    AppSm4Interceptor(const AppSm4Interceptor&) = delete;
    AppSm4Interceptor& operator=(const AppSm4Interceptor&) = delete;

    // The request sealed (with its context set) or unchanged when it is not to be sealed. Any
    // failure of sealing throws StateError "App 请求加密失败".
    [[nodiscard]] QCoro::Task<AppSm4Request> onRequest(AppSm4Request request);

    // Opens a reply with an accepted status. Without a context (the request was not sealed) the
    // reply passes unchanged. Throws AppSm4ResponseException.
    [[nodiscard]] QCoro::Task<AppSm4Reply> onResponse(AppSm4Reply reply, std::optional<AppSm4RequestContext> context);

    // The same for the reply that a failure carries (an error status), on its own queue.
    [[nodiscard]] QCoro::Task<AppSm4Reply> onError(AppSm4Reply reply, std::optional<AppSm4RequestContext> context);

    // Called on the thread that runs each SM4-GCM operation (sealing = true when sealing), so tests
    // can tell the inline path from the worker. Must be safe to call from any thread.
    void setCryptoProbeForTesting(std::function<void(bool sealing)> probe);

private:
    [[nodiscard]] bool shouldEncrypt(const AppSm4Request& request) const;
    [[nodiscard]] bool isSameOrigin(const QUrl& url) const;
    [[nodiscard]] static int effectivePort(const QUrl& url);
    [[nodiscard]] static QString rawTarget(const QUrl& url);
    [[nodiscard]] static QByteArray jsonBytes(const AppSm4Request& request);
    [[nodiscard]] static QString unencryptedResponseMessage(const AppSm4Reply& reply);

    QCoro::Task<AppSm4Request> seal(AppSm4Request request);
    QCoro::Task<AppSm4Envelope> encrypt(QByteArray plaintext, QByteArray key, QByteArray nonce, QByteArray aad);
    QCoro::Task<AppSm4Reply> open(AppSm4Reply reply, std::optional<AppSm4RequestContext> context);
    QCoro::Task<AppSm4Reply> decryptResponse(AppSm4Reply reply, AppSm4RequestContext context);

    // An opened plaintext, and whether it is strict UTF-8 JSON (checked where it was opened).
    struct OpenedPlaintext
    {
        QByteArray bytes;
        bool isStrictJson = false;
    };

    QCoro::Task<std::optional<OpenedPlaintext>> decrypt(AppSm4Envelope envelope, QByteArray key, QByteArray aad);

    QByteArray m_masterKey;
    AppSm4Crypto m_crypto;
    QUrl m_baseUrl;
    ClientIdProvider m_clientIdProvider;
    std::function<void(bool)> m_cryptoProbe;
    SerialQueue m_requestQueue;
    SerialQueue m_responseQueue;
    SerialQueue m_errorQueue;
};

} // namespace qv
