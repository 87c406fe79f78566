#include "app_sm4_crypto.h"

#include "sm4_engine.h"
#include "sm4_errors.h"

#include <QtEndian>

#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

namespace qv {

namespace {

const QString masterKeyError = QStringLiteral("SM4 master key must contain exactly 16 bytes");
constexpr char keyDerivationTag[] = "quorvin-sm4-gcm-v1";

struct KdfDeleter
{
    void operator()(EVP_KDF* kdf) const
    {
        EVP_KDF_free(kdf);
    }

    void operator()(EVP_KDF_CTX* context) const
    {
        EVP_KDF_CTX_free(context);
    }
};

std::span<const std::uint8_t> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

void appendUint32(QByteArray& out, quint32 value)
{
    std::array<char, 4> bytes{};
    qToBigEndian(value, bytes.data());
    out.append(bytes.data(), 4);
}

void appendField(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    appendUint32(out, static_cast<quint32>(utf8.size()));
    out.append(utf8);
}

// One GCM instance over a fresh engine; nothing is kept between messages.
class Sm4Gcm
{
public:
    Sm4Gcm(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad)
    {
        m_engine.init(true, bytesOf(key));
        gcm_set_key(&m_key, &m_engine, &Sm4Engine::encryptBlocks);
        gcm_set_iv(&m_context, &m_key, static_cast<std::size_t>(nonce.size()), bytesOf(nonce).data());
        gcm_update(&m_context, &m_key, static_cast<std::size_t>(aad.size()), bytesOf(aad).data());
    }

    Sm4Gcm(const Sm4Gcm&) = delete;
    Sm4Gcm& operator=(const Sm4Gcm&) = delete;

    QByteArray encrypt(const QByteArray& plaintext)
    {
        QByteArray out(plaintext.size(), Qt::Uninitialized);
        gcm_encrypt(&m_context,
                    &m_key,
                    &m_engine,
                    &Sm4Engine::encryptBlocks,
                    static_cast<std::size_t>(plaintext.size()),
                    reinterpret_cast<std::uint8_t*>(out.data()),
                    bytesOf(plaintext).data());
        return out;
    }

    QByteArray decrypt(const QByteArray& ciphertext)
    {
        QByteArray out(ciphertext.size(), Qt::Uninitialized);
        gcm_decrypt(&m_context,
                    &m_key,
                    &m_engine,
                    &Sm4Engine::encryptBlocks,
                    static_cast<std::size_t>(ciphertext.size()),
                    reinterpret_cast<std::uint8_t*>(out.data()),
                    bytesOf(ciphertext).data());
        return out;
    }

    QByteArray digest()
    {
        QByteArray tag(AppSm4Crypto::tagSize, Qt::Uninitialized);
        gcm_digest(&m_context,
                   &m_key,
                   &m_engine,
                   &Sm4Engine::encryptBlocks,
                   static_cast<std::size_t>(tag.size()),
                   reinterpret_cast<std::uint8_t*>(tag.data()));
        return tag;
    }

private:
    Sm4Engine m_engine;
    gcm_key m_key{};
    gcm_ctx m_context{};
};

} // namespace

AppSm4Crypto::AppSm4Crypto(QByteArray masterKey)
    : m_masterKey(std::move(masterKey))
{
    if (m_masterKey.size() != masterKeySize) {
        throw StateError(masterKeyError);
    }
}

AppSm4Crypto AppSm4Crypto::fromMasterKeyText(const QString& text)
{
    QByteArray key;
    try {
        key = base64UrlDecodeNoPadding(text);
    } catch (const Exception&) {
        throw StateError(masterKeyError);
    }
    return AppSm4Crypto(std::move(key));
}

QByteArray
AppSm4Crypto::deriveMessageKey(const QString& direction, const QString& clientId, const QString& requestId) const
{
    QByteArray info(keyDerivationTag);
    info.append('\0').append(direction.toUtf8());
    info.append('\0').append(clientId.toUtf8());
    info.append('\0').append(requestId.toUtf8());
    std::array<unsigned char, 32> salt{};

    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) {
        throw Exception(QStringLiteral("HKDF is not available"));
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<char*>(m_masterKey.constData()),
                                          static_cast<std::size_t>(m_masterKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), static_cast<std::size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray key(messageKeySize, Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), params) != 1) {
        throw Exception(QStringLiteral("HKDF derivation failed"));
    }
    return key;
}

QByteArray AppSm4Crypto::buildAad(const QString& clientId,
                                  const QString& direction,
                                  const QString& method,
                                  const QString& rawTarget,
                                  const QString& requestId,
                                  quint32 status,
                                  const QString& timestamp)
{
    QByteArray aad;
    appendField(aad, QStringLiteral("1"));
    appendField(aad, direction);
    appendField(aad, QStringLiteral("app-v1"));
    appendField(aad, clientId);
    appendField(aad, requestId);
    appendField(aad, timestamp);
    appendField(aad, method.toUpper());
    const QByteArray target = rawTarget.toUtf8();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(target.constData()),
           static_cast<std::size_t>(target.size()),
           digest.data());
    appendUint32(aad, static_cast<quint32>(digest.size()));
    aad.append(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()));
    appendUint32(aad, status);
    return aad;
}

AppSm4Envelope AppSm4Crypto::encrypt(const QByteArray& plaintext,
                                     const QByteArray& key,
                                     const QByteArray& nonce,
                                     const QByteArray& aad) const
{
    if (nonce.size() != nonceSize) {
        throw ArgumentError(QStringLiteral("SM4-GCM nonce must contain 12 bytes"));
    }
    Sm4Gcm gcm(key, nonce, aad);
    const QByteArray ciphertext = gcm.encrypt(plaintext);
    const QByteArray tag = gcm.digest();
    return AppSm4Envelope{
        base64UrlEncodeNoPadding(nonce), base64UrlEncodeNoPadding(ciphertext), base64UrlEncodeNoPadding(tag)};
}

QByteArray AppSm4Crypto::decrypt(const AppSm4Envelope& envelope, const QByteArray& key, const QByteArray& aad) const
{
    const QByteArray nonce = base64UrlDecodeNoPadding(envelope.nonce);
    const QByteArray ciphertext = base64UrlDecodeNoPadding(envelope.ciphertext);
    const QByteArray tag = base64UrlDecodeNoPadding(envelope.tag);
    if (nonce.size() != nonceSize || tag.size() != tagSize) {
        throw FormatException(QStringLiteral("Invalid SM4-GCM nonce or tag"));
    }
    Sm4Gcm gcm(key, nonce, aad);
    QByteArray plaintext = gcm.decrypt(ciphertext);
    const QByteArray expectedTag = gcm.digest();
    if (!memeql_sec(expectedTag.constData(), tag.constData(), static_cast<std::size_t>(tagSize))) {
        plaintext.fill('\0');
        throw Sm4GcmAuthenticationError();
    }
    return plaintext;
}

QByteArray AppSm4Crypto::randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw Exception(QStringLiteral("The secure random source failed"));
    }
    return bytes;
}

QString AppSm4Crypto::base64UrlEncodeNoPadding(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray AppSm4Crypto::base64UrlDecodeNoPadding(const QString& text)
{
    const auto invalid = [] { return FormatException(QStringLiteral("Invalid base64url value")); };
    if (text.isEmpty()) {
        throw invalid();
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool isAlphabet =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!isAlphabet) {
            throw invalid();
        }
    }
    if (text.size() % 4 == 1) {
        throw FormatException(QStringLiteral("Invalid base64url length"));
    }
    QByteArray padded = text.toLatin1();
    while (padded.size() % 4 != 0) {
        padded.append('=');
    }
    auto result =
        QByteArray::fromBase64Encoding(padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        throw invalid();
    }
    return std::move(result.decoded);
}

} // namespace qv
