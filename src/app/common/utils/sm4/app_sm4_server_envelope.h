#pragma once

#include "app_sm4_crypto.h"
#include "app_sm4_interceptor.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <variant>

namespace qv {

// A request as the server received it: the raw target is the request line's target, unchanged.
struct AppSm4ServerRequest
{
    QString method;
    QString rawTarget;
    AppSm4Headers headers;
    QByteArray body;
};

// An opened request: the context that its reply must be sealed with, and the plain JSON body.
struct AppSm4OpenedRequest
{
    AppSm4RequestContext context;
    QByteArray plaintext;
};

// A refused request: the HTTP status and the server's own message, sent unsealed as
// {"message": ...} (rejectionBody) so the station can recognise it.
struct AppSm4ServerRejection
{
    int status = 400;
    QString message;
};

// A sealed reply: the envelope headers and the envelope body.
struct AppSm4ServerReply
{
    AppSm4Headers headers;
    QByteArray body;
};

// The server half of the SM4-GCM envelope, with the same key rules as the station: opens sealed
// requests (with a request-id replay check and a clock-skew window) and seals replies. Used by the
// fake back-end of the tests and the local ward.
class AppSm4ServerEnvelope
{
public:
    // The server's unsealed error messages.
    static const QString requiresEncryption; // no envelope headers
    static const QString invalidHeaders;     // wrong version, key id, client id or content type
    static const QString invalidRequestId;   // request id that is not 16 bytes of base64url
    static const QString invalidTimestamp;   // timestamp that is not decimal seconds
    static const QString expired;            // timestamp outside the skew window
    static const QString duplicateRequest;   // request id seen before for that client
    static const QString decryptionFailed;   // envelope that does not open
    static const QString notConfigured;      // no master key on the server
    static const QString responseTooLarge;   // reply larger than the server sends

    // Throws StateError for a master key of other than 16 bytes.
    explicit AppSm4ServerEnvelope(QByteArray masterKey);

    // Opens a sealed request at the server's time nowSeconds (Unix seconds).
    [[nodiscard]] std::variant<AppSm4OpenedRequest, AppSm4ServerRejection>
    openRequest(const AppSm4ServerRequest& request, std::int64_t nowSeconds);

    // Seals a reply to an opened request; the status is bound into the additional data.
    [[nodiscard]] AppSm4ServerReply
    sealReply(const AppSm4RequestContext& context, int status, const QByteArray& plaintextJson) const;

    // {"message": message} as compact JSON.
    [[nodiscard]] static QByteArray rejectionBody(const QString& message);

    std::chrono::seconds maxClockSkew{300};

private:
    AppSm4Crypto m_crypto;
    QSet<QString> m_seenRequests;
};

} // namespace qv
