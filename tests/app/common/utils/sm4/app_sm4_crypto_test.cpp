/*
 * Checks the SM4-GCM layer that protects messages: key derivation, additional data layout,
 * sealing, opening and the unpadded base64url text of envelope fields. A message key is derived
 * from the master key, direction, client and request id; encrypt() then seals with that key, a
 * 12-byte nonce and the additional data, and decrypt() needs the same key and additional data to
 * open the envelope. Results are compared with independent sources: OpenSSL, the RFC 8998 vector
 * and Qt's own base64. The refusal tests also fix exception types and messages, so changing a text
 * breaks them.
 */
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/utils/sm4/sm4_errors.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Encodes one variable-length part of the additional data as a four-byte big-endian length
// followed by the bytes, so "1" becomes 00000001 31. The length counts UTF-8 bytes, not
// characters. It keeps neighbouring fields apart: "ab" + "c" and "a" + "bc" give different bytes.
QByteArray field(const QByteArray& utf8)
{
    QByteArray out(4, '\0');
    qToBigEndian(static_cast<quint32>(utf8.size()), out.data());
    return out + utf8;
}

// Encodes a number as four big-endian bytes without a length in front, so 404 becomes 00000194.
QByteArray uint32Bytes(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// The same 16 bytes read AAECAwQFBgcICQoLDA0ODw in unpadded base64url, the text used below both as
// a request id and as a master key.
const QByteArray fixedMasterKey = hex("009e604a6e419cd6a010ed980eea3d8a");

// Runs the action and requires an exception of type E whose message() equals the text exactly. An
// exception of another type is not caught here and fails the test by escaping.
template <typename E>
void expectThrowsWith(const std::function<void()>& action, const QString& message)
{
    try {
        action();
        ADD_FAILURE() << "expected a failure with " << message.toStdString();
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
    }
}

} // namespace

TEST(AppSm4Crypto, DerivesMessageKeysLikeOpenSslsHkdf)
{
    // Expected values from: openssl kdf -keylen 16 -kdfopt digest:SHA256 -kdfopt hexkey:000102...0f
    //   -kdfopt hexsalt:(32 zero bytes) -kdfopt hexinfo:<"quorvin-sm4-gcm-v1" 0 direction 0 client 0 id> HKDF
    const qv::AppSm4Crypto crypto(fixedMasterKey);
    // Direction and client both enter the derivation: the two calls here differ only in direction
    // and give unrelated keys, and the last check changes only the client.
    EXPECT_EQ(crypto.deriveMessageKey("request", "station-0001", "AARBQzMONluMUJxQMD0THd").toHex(),
              "b9c8eeb2aab92d402aa382ebddb3b368");
    EXPECT_EQ(crypto.deriveMessageKey("response", "station-0001", "AARBQzMONluMUJxQMD0THd").toHex(),
              "f64eef8bc8e1915b5f76f52acf560816");
    EXPECT_NE(crypto.deriveMessageKey("request", "station-0002", "AARBQzMONluMUJxQMD0THd"),
              crypto.deriveMessageKey("request", "station-0001", "AARBQzMONluMUJxQMD0THd"));
}

TEST(AppSm4Crypto, RefusesMasterKeysOfOtherLengths)
{
    const QString message = "SM4 master key must contain exactly 16 bytes";
    for (const int size : {0, 15, 17, 32}) {
        SCOPED_TRACE(size);
        expectThrowsWith<qv::StateError>([&] { qv::AppSm4Crypto crypto(QByteArray(size, 'k')); }, message);
    }
    EXPECT_NO_THROW(qv::AppSm4Crypto::fromMasterKeyText("AARBQzMONluMUJxQMD0THd"));
    // Each text fails for its own reason but gives the same error: nothing at all, padding, 20
    // characters that decode to only 15 bytes, 32 hex digits that are valid base64url but decode
    // to 24 bytes, and a character outside the alphabet.
    for (const char* text : {"",
                             "AARBQzMONluMUJxQMD0THd==",
                             "AAECAwQFBgcICQoLDA0O",
                             "009e604a6e419cd6a010ed980eea3d8a",
                             "AAECAwQFBgcICQoLDA0OD!"}) {
        SCOPED_TRACE(text);
        try {
            (void)qv::AppSm4Crypto::fromMasterKeyText(text);
            ADD_FAILURE() << "expected a state error";
        } catch (const qv::StateError& e) {
            // what() carries the "Bad state: " prefix, while message(), compared above, is the
            // bare text.
            EXPECT_STREQ(e.what(), "Bad state: SM4 master key must contain exactly 16 bytes");
        }
    }
}

TEST(AppSm4Crypto, LaysOutTheAdditionalDataFieldByField)
{
    // The arguments come in a different order from the bytes they produce. The method is
    // upper-cased, and the path goes in as the SHA-256 of its full text, query included, so it
    // takes 32 bytes whatever its length.
    const QByteArray aad = qv::AppSm4Crypto::buildAad(
        "客户端-0001", "response", "post", "/api/Ward/list?page=1", "req-id", 404, "1700000000");
    const QByteArray expected =
        field("1") + field("response") + field("app-v1") + field(QString("客户端-0001").toUtf8()) + field("req-id")
        + field("1700000000") + field("POST")
        + field(QCryptographicHash::hash("/api/Ward/list?page=1", QCryptographicHash::Sha256)) + uint32Bytes(404);
    EXPECT_EQ(aad.toHex(), expected.toHex());

    const QByteArray request = qv::AppSm4Crypto::buildAad("c", "request", "GET", "/", "r", 0, "1");
    // The prefix reads: length 1, "1", length 7, "request".
    EXPECT_TRUE(request.startsWith(hex("00000001310000000772657175657374")));
    // A request has no status yet, but the field is still written, as four zero bytes.
    EXPECT_TRUE(request.endsWith(uint32Bytes(0)));
}

TEST(AppSm4Crypto, SealsTheRfc8998Sm4GcmVector)
{
    // The vector's key is handed to encrypt() directly, so the master key given here has no part
    // in the result.
    const qv::AppSm4Crypto crypto(fixedMasterKey);
    const QByteArray key = hex("0123456789abcdeffedcba9876543210");
    const QByteArray nonce = hex("00001234567800000000abcd");
    const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray plain = hex("aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccdddddddddddddddd"
                                 "eeeeeeeeeeeeeeeeffffffffffffffffeeeeeeeeeeeeeeeeaaaaaaaaaaaaaaaa");
    const qv::AppSm4Envelope envelope = crypto.encrypt(plain, key, nonce, aad);
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(envelope.ciphertext).toHex(),
              "17f399f08c67d5ee19d0dc9969c4bb7d5fd46fd3756489069157b282bb200735"
              "d82710ca5c22f0ccfa7cbf93d496ac15a56834cbcf98c397b4024a2691233b8d");
    // The tag also covers the additional data, so this line checks the hashing side of GCM, which
    // the ciphertext alone does not show.
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(envelope.tag).toHex(), "83de3541e4c2b58177e065a9bf7b62ec");
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(envelope.nonce), nonce);
    EXPECT_EQ(crypto.decrypt(envelope, key, aad), plain);
}

// GCM's ciphertext is CTR mode started at the counter block nonce || 00000002; OpenSSL's SM4-CTR
// checks our block function and the counter handling on random keys, nonces and lengths.
TEST(AppSm4Crypto, CiphertextMatchesOpenSslSm4Ctr)
{
    // The fetch gives null when no loaded provider offers the cipher. On success it returns a
    // reference that has to be released, as done at the end.
    const EVP_CIPHER* ctr = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
    if (!ctr) {
        GTEST_SKIP() << "this OpenSSL has no SM4-CTR";
    }
    const qv::AppSm4Crypto crypto(qv::AppSm4Crypto::randomBytes(16));
    // 4099 and 12113 cross the boundaries of the chunks a seal is cut into, mid-block.
    for (const int size : {1, 16, 17, 255, 4099, 12113}) {
        SCOPED_TRACE(size);
        const QByteArray key = qv::AppSm4Crypto::randomBytes(16);
        const QByteArray nonce = qv::AppSm4Crypto::randomBytes(12);
        const QByteArray plain = qv::AppSm4Crypto::randomBytes(size);
        // The additional data affects only the tag, so any value would do for this comparison.
        const QByteArray ours =
            qv::AppSm4Crypto::base64UrlDecodeNoPadding(crypto.encrypt(plain, key, nonce, QByteArray("aad")).ciphertext);

        // SM4-CTR takes a full 16-byte counter block: the 12-byte nonce plus a 4-byte counter.
        // Data starts at counter 2 because GCM uses counter 1 to mask the tag.
        const QByteArray counter = nonce + QByteArray::fromHex("00000002");
        // The smart pointer frees the context even when an ASSERT leaves the test early.
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(),
                                     ctr,
                                     nullptr,
                                     reinterpret_cast<const unsigned char*>(key.constData()),
                                     reinterpret_cast<const unsigned char*>(counter.constData())),
                  1);
        QByteArray theirs(size, Qt::Uninitialized);
        int written = 0;
        ASSERT_EQ(EVP_EncryptUpdate(ctx.get(),
                                    reinterpret_cast<unsigned char*>(theirs.data()),
                                    &written,
                                    reinterpret_cast<const unsigned char*>(plain.constData()),
                                    size),
                  1);
        // CTR works as a stream, so a single update returns as many bytes as it was given, partial
        // last block included, and no final call is needed.
        EXPECT_EQ(written, size);
        EXPECT_EQ(ours, theirs);
    }
    EVP_CIPHER_free(const_cast<EVP_CIPHER*>(ctr));
}

TEST(AppSm4Crypto, RoundTripsEveryLengthAroundTheBlockSize)
{
    const qv::AppSm4Crypto crypto(qv::AppSm4Crypto::randomBytes(16));
    const QByteArray key = qv::AppSm4Crypto::randomBytes(16);
    const QByteArray aad = qv::AppSm4Crypto::buildAad("client-id", "request", "POST", "/api/x", "rid", 0, "1");
    // Covers empty input, both sides of one and two 16-byte blocks, and larger sizes; 65537 is
    // 4096 blocks plus one byte.
    for (const int size : {0, 1, 15, 16, 17, 31, 32, 33, 4096, 65537}) {
        SCOPED_TRACE(size);
        const QByteArray plain = qv::AppSm4Crypto::randomBytes(size);
        const qv::AppSm4Envelope envelope = crypto.encrypt(plain, key, qv::AppSm4Crypto::randomBytes(12), aad);
        // Empty input seals to an empty ciphertext, which decrypt() refuses as invalid base64url,
        // so there is no round trip to check for size 0.
        if (size > 0) {
            EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(envelope.ciphertext).size(), size);
            EXPECT_EQ(crypto.decrypt(envelope, key, aad), plain);
        } else {
            EXPECT_TRUE(envelope.ciphertext.isEmpty());
        }
        // Without padding, the 16-byte tag takes 22 characters and the 12-byte nonce takes 16.
        EXPECT_EQ(envelope.tag.size(), 22);
        EXPECT_EQ(envelope.nonce.size(), 16);
    }
}

TEST(AppSm4Crypto, DetectsEveryTamperedBit)
{
    const qv::AppSm4Crypto crypto(qv::AppSm4Crypto::randomBytes(16));
    const QByteArray key = qv::AppSm4Crypto::randomBytes(16);
    const QByteArray aad = qv::AppSm4Crypto::buildAad("client-id", "request", "POST", "/api/x", "rid", 0, "1");
    const qv::AppSm4Envelope sealed =
        crypto.encrypt(R"({"patient":"张三","bed":12})", key, qv::AppSm4Crypto::randomBytes(12), aad);

    // Changes one bit in the decoded bytes and encodes them again. The text stays valid base64url
    // of the same length, so the format checks pass and only the tag check can refuse it.
    const auto flip = [](const QString& text, int byte, int bit) {
        QByteArray bytes = qv::AppSm4Crypto::base64UrlDecodeNoPadding(text);
        bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
        return qv::AppSm4Crypto::base64UrlEncodeNoPadding(bytes);
    };

    struct Case
    {
        const char* name;
        qv::AppSm4Envelope envelope;
        QByteArray key;
        QByteArray aad;
    };

    QByteArray otherAad = aad;
    // The last byte belongs to the status number, so this alters the status the message was sealed
    // with from 0 to 1.
    otherAad[aad.size() - 1] = static_cast<char>(aad.back() ^ 1);
    QByteArray otherKey = key;
    otherKey[0] = static_cast<char>(key[0] ^ 0x80);
    // Envelope values are listed as nonce, ciphertext, tag. Each case changes one bit in one input
    // and leaves the others as sealed.
    const Case cases[] = {
        {"tag bit", {sealed.nonce, sealed.ciphertext, flip(sealed.tag, 15, 0)}, key, aad},
        {"nonce bit", {flip(sealed.nonce, 0, 7), sealed.ciphertext, sealed.tag}, key, aad},
        {"ciphertext bit", {sealed.nonce, flip(sealed.ciphertext, 3, 2), sealed.tag}, key, aad},
        {"additional data bit", sealed, key, otherAad},
        {"key bit", sealed, otherKey, aad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)crypto.decrypt(c.envelope, c.key, c.aad);
            ADD_FAILURE() << "expected an authentication failure";
        } catch (const qv::Sm4GcmAuthenticationError& e) {
            // One message serves all cases, so the caller cannot tell from it which input was
            // wrong.
            EXPECT_EQ(e.message(), "mac check in GCM failed");
        }
    }
}

TEST(AppSm4Crypto, RefusesMalformedEnvelopeFields)
{
    const qv::AppSm4Crypto crypto(qv::AppSm4Crypto::randomBytes(16));
    const QByteArray key = qv::AppSm4Crypto::randomBytes(16);
    const qv::AppSm4Envelope sealed = crypto.encrypt("null", key, qv::AppSm4Crypto::randomBytes(12), "aad");
    // Both values are valid base64url, so decoding succeeds and the length check is what refuses
    // them.
    const QString elevenBytes = qv::AppSm4Crypto::base64UrlEncodeNoPadding(QByteArray(11, 'n'));
    const QString fifteenBytes = qv::AppSm4Crypto::base64UrlEncodeNoPadding(QByteArray(15, 't'));

    const struct
    {
        const char* name;
        qv::AppSm4Envelope envelope;
        const char* message;
    } cases[] = {
        {"empty ciphertext", {sealed.nonce, "", sealed.tag}, "Invalid base64url value"},
        {"padded tag", {sealed.nonce, sealed.ciphertext, sealed.tag + "=="}, "Invalid base64url value"},
        {"standard alphabet", {sealed.nonce, "ab+/", sealed.tag}, "Invalid base64url value"},
        {"eleven-byte nonce", {elevenBytes, sealed.ciphertext, sealed.tag}, "Invalid SM4-GCM nonce or tag"},
        {"fifteen-byte tag", {sealed.nonce, sealed.ciphertext, fifteenBytes}, "Invalid SM4-GCM nonce or tag"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectThrowsWith<qv::FormatException>([&] { (void)crypto.decrypt(c.envelope, key, "aad"); }, c.message);
    }
    // A wrong nonce length is an ArgumentError when sealing, where the caller supplied it, but a
    // FormatException when opening, where it came with the envelope.
    expectThrowsWith<qv::ArgumentError>([&] { (void)crypto.encrypt("null", key, QByteArray(16, 'n'), "aad"); },
                                        "SM4-GCM nonce must contain 12 bytes");
}

TEST(AppSm4Crypto, EncodesBase64UrlWithoutPadding)
{
    // The bits of fb ff split into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and
    // 60, written "-", "_" and "8". These bytes reach both characters in which base64url differs
    // from standard base64.
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlEncodeNoPadding(hex("fbff")), "-_8");
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding("-_8"), hex("fbff"));
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlEncodeNoPadding(QByteArray(16, '\0')), "AAAAAAAAAAAAAAAAAAAAAA");
    // One character carries six bits, too few for a byte.
    EXPECT_THROW((void)qv::AppSm4Crypto::base64UrlDecodeNoPadding("A"), qv::FormatException);
    EXPECT_THROW((void)qv::AppSm4Crypto::base64UrlDecodeNoPadding("AB CD"), qv::FormatException);
    EXPECT_NE(qv::AppSm4Crypto::randomBytes(16), qv::AppSm4Crypto::randomBytes(16));
    EXPECT_EQ(qv::AppSm4Crypto::randomBytes(12).size(), 12);
}

// Uses Qt's encoder as the reference in both directions. The last check reads "-_-" where the
// encoder writes "-_8": "-" is 111110 and "8" is 111100, and only the leading 1111 is used, so
// both give fb ff.
TEST(AppSm4Crypto, Base64UrlAgreesWithQtOnEveryTailLength)
{
    // Every byte value once, then lengths that end on each of the three tail shapes.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<char>(i);
    }
    // Divided by 3, these sizes leave remainders 0, 1 and 2, so the last group has four, two or
    // three characters. Only size 256 includes all byte values.
    for (const int size : {1, 2, 3, 4, 5, 6, 62, 63, 64, 256}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = all.left(size);
        const QString qt =
            QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        EXPECT_EQ(qv::AppSm4Crypto::base64UrlEncodeNoPadding(bytes), qt);
        EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(qt), bytes);
    }
    // Unused low bits of the last character are ignored, not refused.
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding("-_-"), hex("fbff"));
}

TEST(AppSm4Crypto, Base64UrlRefusesEveryForeignCharacter)
{
    // Characters are judged before length: "AAAAA" has a valid alphabet and reports the length,
    // while "AA AA" is just as long but reports the value. U+0141 and U+FF41 both have the low
    // byte 41, the code of "A", so cutting a code unit to eight bits would let them through.
    const struct
    {
        const char* name;
        QString text;
        const char* message;
    } cases[] = {
        {"empty", "", "Invalid base64url value"},
        {"padding", "AA==", "Invalid base64url value"},
        {"plus", "AA+A", "Invalid base64url value"},
        {"slash in the tail", "AAAAA/", "Invalid base64url value"},
        {"control character", QString("AA") + QChar(u'\x01') + "A", "Invalid base64url value"},
        {"delete", QString("AAA") + QChar(u'\x7f'), "Invalid base64url value"},
        // Non-ASCII code units whose low byte is in the alphabet must not pass as it.
        {"L with stroke", QString("AA") + QChar(u'\u0141') + "A", "Invalid base64url value"},
        {"fullwidth a", QString("AAA") + QChar(u'\uff41'), "Invalid base64url value"},
        {"one character left over", "AAAAA", "Invalid base64url length"},
        {"foreign character and one left over", "AA AA", "Invalid base64url value"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectThrowsWith<qv::FormatException>([&] { (void)qv::AppSm4Crypto::base64UrlDecodeNoPadding(c.text); },
                                              c.message);
    }
}
