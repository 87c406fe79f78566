/*
 * Decides whether a release manifest may be accepted: its fields must equal the expected ones, its
 * ECDSA signature must hold over the manifest text, and its rollback index must not be below the
 * one stored for the product. verify runs these checks in that order and throws at the first
 * failure. It only reads the stored index; raising it is a separate call to rememberRollbackIndex
 * with the manifest that verify returned. Public keys come from build settings as a JSON object of
 * key ID to PEM text.
 */
#include "release_manifest_verifier.h"

#include "build_settings.h"
#include "common/services/storage_service.h"
#include "common/utils/date_util.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qv {

namespace {

using json::Json;

// Compared with upper-cased text, so it must stay in capitals.
const QString signatureAlgorithm = QStringLiteral("ECDSA-P256-SHA256");

QString textOf(const Json& object, std::string_view key)
{
    return json::textForm(json::member(object, key)).trimmed();
}

// A value that gives no whole number becomes 0, which the schemaVersion and rollbackIndex checks
// then refuse.
std::int64_t integerOf(const Json& object, std::string_view key)
{
    return json::wholeNumber(json::member(object, key)).value_or(0);
}

[[noreturn]] void failManifest(const char* message)
{
    throw Exception(QString::fromUtf8(message));
}

// The manifest's texts were already trimmed by textOf, and its sha256 lower-cased, so mostly the
// expected side is normalised here. Product code and algorithm ignore case; version, file name and
// key ID must match exactly.
void validateManifestFields(const ReleaseManifest& manifest, const ReleaseManifestCheck& check)
{
    if (manifest.schemaVersion != 1) {
        failManifest("release manifest 版本不支持");
    }
    if (manifest.productCode.toUpper() != check.productCode.toUpper()) {
        failManifest("release manifest 产品编码不匹配");
    }
    if (manifest.version != check.version) {
        failManifest("release manifest 版本号不匹配");
    }
    if (manifest.fileName != check.fileName) {
        failManifest("release manifest 文件名不匹配");
    }
    if (manifest.fileSize != check.fileSize) {
        failManifest("release manifest 文件大小不匹配");
    }
    if (manifest.sha256 != check.sha256.trimmed().toLower()) {
        failManifest("release manifest SHA256 不匹配");
    }
    // 0 stands for "nothing stored" in storedRollbackIndex, so a real index starts at 1.
    if (manifest.rollbackIndex < 1) {
        failManifest("release manifest rollbackIndex 无效");
    }
    if (manifest.signingKeyId != check.signingKeyId.trimmed()) {
        failManifest("release manifest 签名公钥 ID 不匹配");
    }
    if (manifest.signatureAlg.toUpper() != check.signatureAlg.trimmed().toUpper()) {
        failManifest("release manifest 签名算法不匹配");
    }
    // Only whether the time can be formatted matters; the result is dropped.
    if (!dateutil::formatIso2Time(manifest.publishedAt)) {
        failManifest("release manifest 发布时间无效");
    }
}

// This deleter and the three after it let unique_ptr free the OpenSSL objects on every way out,
// including the throws between steps.
struct BioDeleter
{
    void operator()(BIO* bio) const
    {
        BIO_free(bio);
    }
};

struct PkeyDeleter
{
    void operator()(EVP_PKEY* key) const
    {
        EVP_PKEY_free(key);
    }
};

struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX* context) const
    {
        EVP_MD_CTX_free(context);
    }
};

struct EcdsaSigDeleter
{
    void operator()(ECDSA_SIG* signature) const
    {
        ECDSA_SIG_free(signature);
    }
};

std::unique_ptr<EVP_PKEY, PkeyDeleter> readEcPublicKey(const QString& pem)
{
    const QByteArray bytes = pem.toUtf8();
    // The BIO reads straight from bytes without copying, so bytes is declared first and outlives
    // it.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                                   : nullptr);
    // PEM_read_bio_PUBKEY accepts other key types too, such as RSA; the base ID check turns those
    // away.
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC) {
        throw FormatException(QStringLiteral("release manifest 验签公钥不是有效的 EC 公钥"));
    }
    return key;
}

// Base64 of a DER SEQUENCE of r and s; anything else is a decoding failure, not a bad signature.
QByteArray decodeSignature(const QString& text)
{
    // Without the abort option Qt skips illegal characters and decodes the rest, so a damaged text
    // would pass as some other signature.
    const auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        throw FormatException(QStringLiteral("release manifest 签名不是有效的 Base64"));
    }
    const QByteArray& der = decoded.decoded;
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_ECDSA_SIG moves cursor past what it parsed. With 72 bytes of which the sequence takes
    // 70, cursor stops 2 short of the end and the text is refused. The parsed object serves only
    // this check: the DER bytes themselves are returned, since EVP_DigestVerify takes that form.
    std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter> signature(d2i_ECDSA_SIG(nullptr, &cursor, der.size()));
    if (!signature || cursor != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        throw FormatException(QStringLiteral("release manifest 签名不是有效的 DER 编码"));
    }
    return der;
}

} // namespace

ReleaseManifest ReleaseManifest::fromJsonText(const QString& text)
{
    const Json value = json::parse(toUtf8(text));
    if (!value.is_object()) {
        failManifest("release manifest 不是有效对象");
    }
    ReleaseManifest manifest;
    manifest.schemaVersion = integerOf(value, "schemaVersion");
    manifest.productCode = textOf(value, "productCode");
    manifest.version = textOf(value, "version");
    manifest.fileName = textOf(value, "fileName");
    manifest.fileSize = integerOf(value, "fileSize");
    manifest.sha256 = textOf(value, "sha256").toLower();
    manifest.rollbackIndex = integerOf(value, "rollbackIndex");
    manifest.minSupportedVersion = textOf(value, "minSupportedVersion");
    const Json* mandatory = json::member(value, "isMandatory");
    // Only a JSON true counts; a missing member, the string "true" or the number 1 gives false.
    manifest.isMandatory = mandatory && mandatory->is_boolean() && mandatory->get<bool>();
    manifest.publishedAt = textOf(value, "publishedAt");
    manifest.signingKeyId = textOf(value, "signingKeyId");
    manifest.signatureAlg = textOf(value, "signatureAlg");
    return manifest;
}

// Both functions look StorageService up when they are called, not when the store is built.
RollbackIndexStore RollbackIndexStore::preferences()
{
    return {
        .read = [](const QString& key) { return StorageService::to().getInt(key); },
        .write = [](QString key, std::int64_t value) { return StorageService::to().setInt(std::move(key), value); },
    };
}

ReleaseManifestVerifier::ReleaseManifestVerifier(PublicKeys keys, RollbackIndexStore store)
    : m_keys(std::move(keys))
    , m_store(std::move(store))
{
}

ReleaseManifestVerifier ReleaseManifestVerifier::fromBuildSettings()
{
    return ReleaseManifestVerifier(loadPublicKeys(QString::fromUtf8(build::releaseManifestPublicKeysJson),
                                                  QString::fromUtf8(build::releaseManifestPublicKeysB64)));
}

// The plain JSON text wins; the Base64 form is decoded only when that text is blank. Blank input,
// Base64 that does not decode and JSON that is not an object all give an empty map, with which
// verifySignature fails for every key ID.
ReleaseManifestVerifier::PublicKeys ReleaseManifestVerifier::loadPublicKeys(const QString& jsonText,
                                                                            const QString& base64)
{
    QString text = jsonText.trimmed();
    if (text.isEmpty() && !base64.trimmed().isEmpty()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(base64.trimmed().toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            text = QString::fromUtf8(decoded.decoded).trimmed();
        }
    }
    if (text.isEmpty()) {
        return {};
    }
    const Json value = json::parse(toUtf8(text));
    PublicKeys keys;
    if (!value.is_object()) {
        return keys;
    }
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        keys[QString::fromStdString(entry.key())] = json::textForm(&entry.value());
    }
    return keys;
}

// Each run of characters outside A-Z, 0-9 and underscore becomes one underscore: " qv-desktop 2"
// gives the ending "QV_DESKTOP_2". Codes that differ only in case or in such runs share one stored
// index.
QString ReleaseManifestVerifier::rollbackIndexKey(const QString& productCode)
{
    static const QRegularExpression others(QStringLiteral("[^A-Z0-9_]+"));
    QString code = productCode.trimmed().toUpper();
    code.replace(others, QStringLiteral("_"));
    return QStringLiteral("release_manifest_max_rollback_index_") + code;
}

QCoro::Task<ReleaseManifest> ReleaseManifestVerifier::verify(ReleaseManifestCheck check)
{
    // This trimmed text is both parsed and checked against the signature, so whitespace around the
    // manifest does not affect the result.
    const QString manifestText = check.manifestJson.trimmed();
    if (manifestText.isEmpty()) {
        failManifest("更新包缺少 release manifest");
    }
    if (check.manifestSignature.trimmed().isEmpty()) {
        failManifest("更新包缺少 release manifest 签名");
    }
    ReleaseManifest manifest = ReleaseManifest::fromJsonText(manifestText);
    validateManifestFields(manifest, check);
    verifySignature(check, manifestText);
    // An equal index passes, so the same release can be verified again: with 7 stored, 7 is
    // accepted and 6 refused.
    if (manifest.rollbackIndex < storedRollbackIndex(manifest.productCode)) {
        failManifest("更新包 rollbackIndex 低于本机已接受版本");
    }
    co_return manifest;
}

QCoro::Task<> ReleaseManifestVerifier::rememberRollbackIndex(ReleaseManifest manifest)
{
    // Writes only a larger index, so this call cannot lower the stored one: with 7 stored, a
    // manifest with 5 changes nothing.
    if (manifest.rollbackIndex > storedRollbackIndex(manifest.productCode)) {
        co_await m_store.write(rollbackIndexKey(manifest.productCode), manifest.rollbackIndex);
    }
}

void ReleaseManifestVerifier::verifySignature(const ReleaseManifestCheck& check, const QString& manifestText) const
{
    // validateManifestFields only showed that manifest and check name the same algorithm; this
    // ties both to the one implemented below, where SHA-256 is fixed and not chosen from the text.
    if (check.signatureAlg.trimmed().toUpper() != signatureAlgorithm) {
        failManifest("release manifest 签名算法不支持");
    }
    const auto found = m_keys.find(check.signingKeyId.trimmed());
    // An unknown key ID and a blank PEM entry end in the same failure.
    const QString pem = found == m_keys.end() ? QString() : found->second.trimmed();
    if (pem.isEmpty()) {
        failManifest("未内置 release manifest 验签公钥");
    }
    // Keys set through a one-line build setting carry their line breaks as the two characters "\n".
    QString unescaped = pem;
    unescaped.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const auto key = readEcPublicKey(unescaped);
    const QByteArray signature = decodeSignature(check.manifestSignature.trimmed());
    // The exact text is signed: re-serialising the JSON would accept a different text.
    const QByteArray message = manifestText.toUtf8();

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    // A setup failure is a StateError, which keeps it apart from a manifest that was refused.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        throw StateError(QStringLiteral("release manifest 验签初始化失败"));
    }
    const int verified = EVP_DigestVerify(context.get(),
                                          reinterpret_cast<const unsigned char*>(signature.constData()),
                                          static_cast<std::size_t>(signature.size()),
                                          reinterpret_cast<const unsigned char*>(message.constData()),
                                          static_cast<std::size_t>(message.size()));
    // OpenSSL gives 1 for a match, 0 for a mismatch and may give a negative value for other
    // errors, so testing for non-zero would let errors through.
    if (verified != 1) {
        failManifest("release manifest 签名校验失败");
    }
}

// With nothing stored the result is 0, below the smallest valid index, so a product's first
// manifest passes the rollback check.
std::int64_t ReleaseManifestVerifier::storedRollbackIndex(const QString& productCode) const
{
    return m_store.read(rollbackIndexKey(productCode)).value_or(0);
}

// Backslashes are unified first so either separator works: "C:\a/b.exe" gives "b.exe". Without a
// separator lastIndexOf gives -1 and the whole text is returned; a path ending in a separator
// gives an empty name.
QString releaseFileNameFromPath(const QString& path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace qv
