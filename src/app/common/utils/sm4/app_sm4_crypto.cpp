/*
 * Seals and opens messages with SM4 in GCM mode, carrying nonce, ciphertext and tag as unpadded
 * base64url text. For each message a caller derives a key with deriveMessageKey, builds the
 * additional data with buildAad, then calls encrypt or decrypt with both. The two ends must supply
 * identical derivation inputs and additional data, or the tag check fails. The object keeps only
 * the master key; cipher state lives in a short-lived Sm4Gcm per message.
 */
#include "app_sm4_crypto.h"

#include "common/utils/hex_data.h"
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

#include <algorithm>
#include <array>
#include <memory>

namespace qv {

namespace {

// Shared by the constructor and fromMasterKeyText, so a text that does not decode reports the same
// error as a key of the wrong length.
const QString masterKeyError = QStringLiteral("SM4 master key must contain exactly 16 bytes");
constexpr char keyDerivationTag[] = "quorvin-sm4-gcm-v1";

// One deleter for both OpenSSL handles; the pointer type picks the matching free function.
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

void appendUint32(QByteArray& out, quint32 value)
{
    std::array<char, 4> bytes{};
    // A fixed byte order, so both ends build the same bytes whatever the processor.
    qToBigEndian(value, bytes.data());
    out.append(bytes.data(), 4);
}

void appendField(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The prefix counts UTF-8 bytes, not characters, and keeps neighbouring fields apart: "ab"
    // then "c" differs from "a" then "bc". The text "1" becomes 00 00 00 01 31.
    appendUint32(out, static_cast<quint32>(utf8.size()));
    out.append(utf8);
}

constexpr std::array<char16_t, 64> base64UrlAlphabet = {
    u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O', u'P',
    u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'a', u'b', u'c', u'd', u'e', u'f',
    u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o', u'p', u'q', u'r', u's', u't', u'u', u'v',
    u'w', u'x', u'y', u'z', u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u'-', u'_',
};

// Digits are below 64, so one set high bit in the OR of all digits read marks a foreign character.
constexpr std::uint8_t notBase64Url = 0xff;

// Indexed by a UTF-16 code unit clamped to 127 (itself outside the alphabet), so every character
// beyond ASCII maps to notBase64Url without a branch.
constexpr std::array<std::uint8_t, 128> makeBase64UrlDigits()
{
    std::array<std::uint8_t, 128> digits{};
    digits.fill(notBase64Url);
    for (std::size_t i = 0; i < base64UrlAlphabet.size(); ++i) {
        digits[base64UrlAlphabet[i]] = static_cast<std::uint8_t>(i);
    }
    return digits;
}

constexpr std::array<std::uint8_t, 128> base64UrlDigits = makeBase64UrlDigits();

std::uint8_t base64UrlDigit(char16_t c)
{
    return base64UrlDigits[std::min<char16_t>(c, 127)];
}

qsizetype base64UrlLength(qsizetype byteCount)
{
    // Each leftover of 1 or 2 bytes needs 2 or 3 characters: 16 bytes give 5 * 4 + 2 = 22, and 12
    // bytes give exactly 16.
    return byteCount / 3 * 4 + (byteCount % 3 == 0 ? 0 : byteCount % 3 + 1);
}

// Writes base64UrlLength(size) characters to out and returns the position after them.
char16_t* encodeBase64Url(const std::uint8_t* bytes, std::size_t size, char16_t* out)
{
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form 24 bits, read back as four 6-bit digits: 4D 61 6E becomes "TWFu". The
        // top digit needs no mask because nothing lies above bit 23.
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out[0] = base64UrlAlphabet[v >> 18];
        out[1] = base64UrlAlphabet[(v >> 12) & 63];
        out[2] = base64UrlAlphabet[(v >> 6) & 63];
        out[3] = base64UrlAlphabet[v & 63];
        out += 4;
    }
    if (size - i == 1) {
        // One byte left: 8 bits fill two digits, the second padded with four zero bits, so 4D
        // becomes "TQ".
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out[0] = base64UrlAlphabet[v >> 18];
        out[1] = base64UrlAlphabet[(v >> 12) & 63];
        out += 2;
    } else if (size - i == 2) {
        // Two bytes left: 16 bits fill three digits, the last padded with two zero bits, so 4D 61
        // becomes "TWE".
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out[0] = base64UrlAlphabet[v >> 18];
        out[1] = base64UrlAlphabet[(v >> 12) & 63];
        out[2] = base64UrlAlphabet[(v >> 6) & 63];
        out += 3;
    }
    return out;
}

// One GCM instance over a fresh engine; nothing is kept between messages.
class Sm4Gcm
{
public:
    Sm4Gcm(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad)
    {
        // GCM runs the block cipher forwards for sealing and opening alike, so this one set-up and
        // encryptBlocks serve both directions.
        m_engine.init(true, bytesOf(key));
        // The order is fixed by GCM: key, then nonce, then additional data, and only then the
        // message. Additional data fed after message bytes would not be accepted.
        gcm_set_key(&m_key, &m_engine, &Sm4Engine::encryptBlocks);
        gcm_set_iv(&m_context, &m_key, static_cast<std::size_t>(nonce.size()), bytesOf(nonce).data());
        gcm_update(&m_context, &m_key, static_cast<std::size_t>(aad.size()), bytesOf(aad).data());
    }

    // A copy would repeat the same key and counter state, and so could encrypt different data with
    // the same key stream.
    Sm4Gcm(const Sm4Gcm&) = delete;
    Sm4Gcm& operator=(const Sm4Gcm&) = delete;

    // Seals through a small aligned buffer and writes base64url straight into the result, so a large
    // reply costs one allocation and stays in the cache between the cipher and the encoding. The
    // chunk is a multiple of 3 (no padding between chunks) and of 64 (whole four-block groups).
    QString encryptToBase64Url(const QByteArray& plaintext)
    {
        // 4032 bytes, also a multiple of the 16-byte block: nettle allows a partial block only in
        // the last call for a message. A full chunk encodes to 5376 characters.
        constexpr std::size_t chunkSize = 63 * 64;
        alignas(16) std::array<std::uint8_t, chunkSize> chunk;
        const auto* src = reinterpret_cast<const std::uint8_t*>(plaintext.constData());
        const auto size = static_cast<std::size_t>(plaintext.size());
        // Sized exactly beforehand and left unset, because the loop fills every character; an
        // empty plaintext skips the loop and gives an empty text.
        QString out(base64UrlLength(plaintext.size()), Qt::Uninitialized);
        auto* dst = reinterpret_cast<char16_t*>(out.data());
        for (std::size_t offset = 0; offset < size; offset += chunkSize) {
            const std::size_t length = std::min(chunkSize, size - offset);
            gcm_encrypt(&m_context, &m_key, &m_engine, &Sm4Engine::encryptBlocks, length, chunk.data(), src + offset);
            dst = encodeBase64Url(chunk.data(), length, dst);
        }
        return out;
    }

    // Opens in place: the buffer that held the ciphertext holds the plaintext afterwards.
    void decryptInPlace(QByteArray& data)
    {
        // The non-const data() detaches a shared buffer first, so other holders of the same bytes
        // keep the ciphertext.
        auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
        gcm_decrypt(&m_context,
                    &m_key,
                    &m_engine,
                    &Sm4Engine::encryptBlocks,
                    static_cast<std::size_t>(data.size()),
                    bytes,
                    bytes);
    }

    // Valid only after the whole message has passed through, since the tag covers the additional
    // data and all ciphertext.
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
    // Checked once here, so the derivation can rely on the length.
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
    // The layout is tag, direction, client id and request id with a zero byte between them. Any
    // change to the order, the separators or the tag yields other keys, and messages from the
    // other end no longer open.
    QByteArray info(keyDerivationTag);
    info.append('\0').append(direction.toUtf8());
    info.append('\0').append(clientId.toUtf8());
    info.append('\0').append(requestId.toUtf8());
    std::array<unsigned char, 32> salt{};

    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch leaves the context null as well, so the one check below covers both steps.
    // The context is declared second and therefore freed first.
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) {
        throw Exception(QStringLiteral("HKDF is not available"));
    }
    // A writable array because the OpenSSL constructor takes a non-const pointer; the length 0
    // passed with it makes OpenSSL measure the text itself.
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies, so the digest name, salt, info and master key must
    // stay alive and unchanged until the derivation returns.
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
    // The size passed in tells HKDF how many bytes to produce; 1 is its only success result.
    if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), params) != 1) {
        throw Exception(QStringLiteral("HKDF derivation failed"));
    }
    return key;
}

// Field order and encoding are part of the message format: both ends must build these bytes
// identically. Nothing here is encrypted or sent by this function; a difference in any field shows
// up as a failed tag in decrypt.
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
    // Upper-cased so that "post" and "POST" authenticate alike; the other texts are taken exactly
    // as given.
    appendField(aad, method.toUpper());
    // The target goes in as its SHA-256 digest, so its share stays at 32 bytes however long it is.
    // The raw text counts: the same query parameters in another order give another digest.
    const QByteArray target = rawTarget.toUtf8();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(target.constData()),
           static_cast<std::size_t>(target.size()),
           digest.data());
    appendUint32(aad, static_cast<quint32>(digest.size()));
    aad.append(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()));
    // Always four bytes, so the status needs no length prefix.
    appendUint32(aad, status);
    return aad;
}

AppSm4Envelope AppSm4Crypto::encrypt(const QByteArray& plaintext,
                                     const QByteArray& key,
                                     const QByteArray& nonce,
                                     const QByteArray& aad) const
{
    // Only the length is checked. The caller must never use a nonce twice with the same key,
    // because GCM then loses both secrecy and authenticity.
    if (nonce.size() != nonceSize) {
        throw ArgumentError(QStringLiteral("SM4-GCM nonce must contain 12 bytes"));
    }
    Sm4Gcm gcm(key, nonce, aad);
    QString ciphertext = gcm.encryptToBase64Url(plaintext);
    // Taken after the encryption, as the tag depends on the complete ciphertext.
    const QByteArray tag = gcm.digest();
    return AppSm4Envelope{base64UrlEncodeNoPadding(nonce), std::move(ciphertext), base64UrlEncodeNoPadding(tag)};
}

QByteArray AppSm4Crypto::decrypt(const AppSm4Envelope& envelope, const QByteArray& key, const QByteArray& aad) const
{
    const QByteArray nonce = base64UrlDecodeNoPadding(envelope.nonce);
    QByteArray plaintext = base64UrlDecodeNoPadding(envelope.ciphertext); // the ciphertext until opened
    const QByteArray tag = base64UrlDecodeNoPadding(envelope.tag);
    // Checked before the comparison below, which reads tagSize bytes from both buffers.
    if (nonce.size() != nonceSize || tag.size() != tagSize) {
        throw FormatException(QStringLiteral("Invalid SM4-GCM nonce or tag"));
    }
    Sm4Gcm gcm(key, nonce, aad);
    gcm.decryptInPlace(plaintext);
    const QByteArray expectedTag = gcm.digest();
    // Compares in time that does not depend on where the tags differ, unlike an ordinary byte
    // comparison.
    if (!memeql_sec(expectedTag.constData(), tag.constData(), static_cast<std::size_t>(tagSize))) {
        // The bytes are already decrypted at this point but not authenticated, so they are wiped
        // and never reach the caller.
        plaintext.fill('\0');
        throw Sm4GcmAuthenticationError();
    }
    return plaintext;
}

QByteArray AppSm4Crypto::randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A count of 0 skips the generator and returns an empty array; any failure throws, so unset
    // bytes are never returned as random ones.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw Exception(QStringLiteral("The secure random source failed"));
    }
    return bytes;
}

QString AppSm4Crypto::base64UrlEncodeNoPadding(const QByteArray& bytes)
{
    QString text(base64UrlLength(bytes.size()), Qt::Uninitialized);
    encodeBase64Url(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                    static_cast<std::size_t>(bytes.size()),
                    reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QByteArray AppSm4Crypto::base64UrlDecodeNoPadding(const QString& text)
{
    const auto invalid = [] { return FormatException(QStringLiteral("Invalid base64url value")); };
    const auto* in = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    // An empty text is an error, not zero bytes, so an envelope with an empty part is refused.
    if (size == 0) {
        throw invalid();
    }
    if (size % 4 == 1) {
        // A single leftover character carries fewer than 8 bits; a foreign character still
        // reports first.
        if (std::any_of(in, in + size, [](char16_t c) { return base64UrlDigit(c) == notBase64Url; })) {
            throw invalid();
        }
        throw FormatException(QStringLiteral("Invalid base64url length"));
    }
    // One pass, no intermediate copies: a large reply is decoded straight into the buffer that is
    // then opened in place. A foreign character is reported after the pass; the bytes are dropped.
    QByteArray bytes(size / 4 * 3 + (size % 4 == 0 ? 0 : size % 4 - 1), Qt::Uninitialized);
    // The buffer has the exact decoded size: 22 characters give 5 * 3 + 1 = 16 bytes, so the
    // writes below need no bounds checks.
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    // Gathers every digit read, so the loop needs no test per character.
    std::uint8_t seen = 0;
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        const std::uint8_t a = base64UrlDigit(in[i]);
        const std::uint8_t b = base64UrlDigit(in[i + 1]);
        const std::uint8_t c = base64UrlDigit(in[i + 2]);
        const std::uint8_t d = base64UrlDigit(in[i + 3]);
        seen |= a | b | c | d;
        // A foreign character spills its extra bits into its neighbours here; that does no harm
        // because the result is thrown away after the check at the end.
        const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out += 3;
    }
    // Bits of the last character beyond the last whole byte are ignored.
    if (size - i >= 2) {
        const std::uint8_t a = base64UrlDigit(in[i]);
        const std::uint8_t b = base64UrlDigit(in[i + 1]);
        seen |= a | b;
        // Two characters hold 12 bits, of which the first 8 form a byte: "TQ" has digits 19 and
        // 16, giving 76 + 1 = 77, or 4D.
        out[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        if (size - i == 3) {
            const std::uint8_t c = base64UrlDigit(in[i + 2]);
            seen |= c;
            // The cast drops the bits of b already used in the first byte: "TWE" has b = 22 and c
            // = 4, and 352 + 1 cut to 8 bits is 97, or 61 in hexadecimal.
            out[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
        }
    }
    if ((seen & 0x80) != 0) {
        throw invalid();
    }
    return bytes;
}

} // namespace qv
