#pragma once

#include "app_sm4_envelope.h"

#include <QByteArray>
#include <QString>

namespace qv {

// The envelope's cryptography: per-message keys from the master key (HKDF-SHA-256), the additional
// authenticated data, and SM4-GCM sealing and opening. A value type with no other state, so a
// background worker can build its own from a copy of the master key.
class AppSm4Crypto
{
public:
    static constexpr qsizetype masterKeySize = 16;
    static constexpr qsizetype messageKeySize = 16;
    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;

    // Throws StateError "SM4 master key must contain exactly 16 bytes" for any other length.
    explicit AppSm4Crypto(QByteArray masterKey);

    // The master key written as base64url without padding; text that does not decode to exactly
    // 16 bytes throws the same StateError (the text is never part of the error).
    [[nodiscard]] static AppSm4Crypto fromMasterKeyText(const QString& text);

    // HKDF-SHA-256: 32 zero bytes of salt, the master key, info = "quorvin-sm4-gcm-v1" 0 direction 0
    // clientId 0 requestId; 16 bytes.
    [[nodiscard]] QByteArray
    deriveMessageKey(const QString& direction, const QString& clientId, const QString& requestId) const;

    // Length-prefixed fields binding the message to its request and, for replies, its status.
    [[nodiscard]] static QByteArray buildAad(const QString& clientId,
                                             const QString& direction,
                                             const QString& method,
                                             const QString& rawTarget,
                                             const QString& requestId,
                                             quint32 status,
                                             const QString& timestamp);

    // Seals with a fresh SM4 engine and GCM state. A nonce of other than 12 bytes throws
    // ArgumentError "SM4-GCM nonce must contain 12 bytes".
    [[nodiscard]] AppSm4Envelope
    encrypt(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce, const QByteArray& aad) const;

    // Opens: FormatException "Invalid base64url value" for a field that is not base64url,
    // "Invalid SM4-GCM nonce or tag" for a nonce of other than 12 or a tag of other than 16 bytes,
    // Sm4GcmAuthenticationError when the tag does not match.
    [[nodiscard]] QByteArray
    decrypt(const AppSm4Envelope& envelope, const QByteArray& key, const QByteArray& aad) const;

    // Bytes from the secure random source.
    [[nodiscard]] static QByteArray randomBytes(qsizetype count);

    [[nodiscard]] static QString base64UrlEncodeNoPadding(const QByteArray& bytes);

    // Refuses empty text and any character outside A-Z a-z 0-9 - _ with FormatException
    // "Invalid base64url value"; pads with "=" and decodes.
    [[nodiscard]] static QByteArray base64UrlDecodeNoPadding(const QString& text);

private:
    QByteArray m_masterKey;
};

} // namespace qv
