#pragma once

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace qv {

// The signed statement of one release: product, version, package file, size, digest, rollback
// index, publication time and signing key.
struct ReleaseManifest
{
    std::int64_t schemaVersion = 0;
    QString productCode;
    QString version;
    QString fileName;
    std::int64_t fileSize = 0;
    QString sha256; // lower case
    std::int64_t rollbackIndex = 0;
    QString minSupportedVersion;
    bool isMandatory = false;
    QString publishedAt;
    QString signingKeyId;
    QString signatureAlg;

    // Throws FormatException for text that is not JSON, Exception "release manifest 不是有效对象"
    // for JSON that is not an object.
    [[nodiscard]] static ReleaseManifest fromJsonText(const QString& text);
};

// What a downloaded package and its release record say, to be held against the manifest.
struct ReleaseManifestCheck
{
    QString fileName; // the package's own file name, as downloaded
    std::int64_t fileSize = 0;
    QString manifestJson;
    QString manifestSignature;
    QString productCode;
    QString signatureAlg;
    QString signingKeyId;
    QString version;
    QString sha256; // computed from the package, lower-case hexadecimal
};

// Where the highest accepted rollback index of each product lives (the plain preferences).
struct RollbackIndexStore
{
    std::function<std::optional<std::int64_t>(const QString& key)> read;
    std::function<QCoro::Task<bool>(QString key, std::int64_t value)> write;

    // The registered StorageService.
    [[nodiscard]] static RollbackIndexStore preferences();
};

// Checks a release manifest against its release record and the downloaded package, verifies its
// ECDSA P-256 / SHA-256 signature over the exact text received, and refuses a rollback index below
// the highest one this installation accepted before.
class ReleaseManifestVerifier
{
public:
    using PublicKeys = std::map<QString, QString>; // key id -> PEM of an EC public key

    explicit ReleaseManifestVerifier(PublicKeys keys, RollbackIndexStore store = RollbackIndexStore::preferences());

    // The key set compiled into this build.
    [[nodiscard]] static ReleaseManifestVerifier fromBuildSettings();

    // The key set from the JSON setting, else from the Base64 of it (a value that does not decode
    // counts as blank). Blank gives no keys, as does JSON that is not an object; text that is not
    // JSON throws FormatException.
    [[nodiscard]] static PublicKeys loadPublicKeys(const QString& json, const QString& base64);

    // "release_manifest_max_rollback_index_" + the product code trimmed, upper-cased, every run of
    // characters other than A-Z, 0-9 and "_" replaced by one "_".
    [[nodiscard]] static QString rollbackIndexKey(const QString& productCode);

    // The parsed manifest, or an Exception naming the first test that failed.
    QCoro::Task<ReleaseManifest> verify(ReleaseManifestCheck check);
    // Stores the manifest's rollback index when it is above the stored one; the index only grows.
    QCoro::Task<> rememberRollbackIndex(ReleaseManifest manifest);

    [[nodiscard]] const PublicKeys& publicKeys() const
    {
        return m_keys;
    }

private:
    void verifySignature(const ReleaseManifestCheck& check, const QString& manifestText) const;
    [[nodiscard]] std::int64_t storedRollbackIndex(const QString& productCode) const;

    PublicKeys m_keys;
    RollbackIndexStore m_store;
};

// Every "\" taken as "/", then the text after the last "/" (all of it when there is none).
[[nodiscard]] QString releaseFileNameFromPath(const QString& path);

} // namespace qv
