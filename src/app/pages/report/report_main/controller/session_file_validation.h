#pragma once

#include "common/entities/session/storage_session_records.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// Whether a session's files, as they lie in its plain working folder, are complete and intact: the
// verdict of one check and the shared routines behind it. Everything here keeps no state.

enum class SessionFileIssueReason
{
    missing,
    corrupted,
};

// One missing or damaged file.
struct SessionFileIssue
{
    QString fileName; // the name under which the file was checked
    QString file;     // the local file; empty when the name could not be placed in the folder
    SessionFileIssueReason reason = SessionFileIssueReason::missing;
    std::optional<std::int64_t> size; // expected
    std::optional<std::int64_t> actualSize;
    std::optional<QString> expectedSha256;
    std::optional<QString> actualSha256;

    friend bool operator==(const SessionFileIssue&, const SessionFileIssue&) = default;
};

// One checked file as the audit lists it.
struct SessionFileValidationCheck
{
    QString fileName;
    QString source; // "manifest" or "downloadUrl"
    std::optional<QString> kind;
    std::optional<std::int64_t> partNo;
    std::optional<std::int64_t> expectedSize;
    std::optional<std::int64_t> actualSize;
    std::optional<QString> expectedSha256;
    std::optional<QString> actualSha256;
    QString result; // "passed", "missing", "sizeMismatch", "checksumMismatch" or "emptyFile"

    [[nodiscard]] nlohmann::ordered_json toAuditMap() const;
};

struct SessionValidationResult
{
    bool complete = false;
    std::vector<SessionFileIssue> missing;
    std::vector<SessionFileIssue> corrupted;
    std::vector<SessionFileValidationCheck> checks;
};

// One expected file named by a session's "manifest.json".
struct ManifestValidationEntry
{
    QString name; // last path component, with the characters a file name may not hold replaced
    std::optional<std::int64_t> size;
    std::optional<QString> sha256;

    friend bool operator==(const ManifestValidationEntry&, const ManifestValidationEntry&) = default;
};

struct ManifestValidationLoadResult
{
    std::vector<ManifestValidationEntry> entries;
    bool invalid = false; // the manifest exists but cannot be used
};

// Files finished and bytes of one transfer run.
struct SessionDownloadTransferStats
{
    std::int64_t files = 0;
    std::int64_t totalBytes = 0;
};

// ---- names ----

// fileName when not empty, else the last path component of objectKey.
[[nodiscard]] QString sessionFileDisplayName(const SessionDownloadUrlDto& entry);
// The entry's file name inside a session folder; nothing when the server's name would point at or
// above the folder ("", ".", "..") or at the working-copy tree.
[[nodiscard]] std::optional<QString> sessionFileSafeName(const SessionDownloadUrlDto& entry);

// ---- digests ----

[[nodiscard]] bool looksLikeSha256(const QString& text);
// Trimmed lower-case digest, or nothing for anything that is not 64 hexadecimal digits.
[[nodiscard]] std::optional<QString> expectedSha256FromText(const std::optional<QString>& text);
[[nodiscard]] std::optional<QString> expectedSha256FromJson(const nlohmann::ordered_json& value);
// A number truncated toward zero when that is above 0; sizes written as text do not count.
[[nodiscard]] std::optional<std::int64_t> asPositiveInt(const nlohmann::ordered_json& value);

inline constexpr qint64 sha256ChunkBytes = 1048576;

// Streams the file through SHA-256 in 1 MiB chunks; reads `stop` before each chunk. Nothing when
// the file cannot be opened or read, or when stopped. Blocking: for worker threads.
[[nodiscard]] std::optional<QString> sha256OfFileNow(const QString& path, const std::atomic<bool>* stop = nullptr);

// ---- expected files ----

// The list built from the session record when the server gives none.
[[nodiscard]] std::vector<SessionDownloadUrlDto> buildLegacyValidationList(const StorageSessionModel& session);

// The manifest's expected files, walked depth first without recursion (a hostile nesting depth
// costs heap, not stack). Invalid when a name would point at or above the session folder.
[[nodiscard]] ManifestValidationLoadResult extractManifestValidationEntries(const nlohmann::ordered_json& manifest);
// The whole reading of a manifest's bytes: not JSON, or a top level that is not an object, is invalid.
[[nodiscard]] ManifestValidationLoadResult parseManifestValidationEntries(const QByteArray& bytes);

// The server's list for the session, else the list built from its record.
QCoro::Task<std::vector<SessionDownloadUrlDto>> loadSessionValidationList(StorageSessionModel session);
// Fetches "manifest.json" into the folder when it is missing and the list links it; never fails. A
// fetched manifest of the wrong size or digest is thrown away.
QCoro::Task<> ensureManifestForValidation(std::vector<SessionDownloadUrlDto> entries, QString folder);
QCoro::Task<ManifestValidationLoadResult> loadManifestValidationEntries(QString folder);

// ---- single files ----

// The size check: missing when the file does not exist; corrupted when its length differs from the
// expected size, or is 0 when no size is expected.
[[nodiscard]] std::optional<SessionFileIssue>
validateExpectedFileNow(std::optional<std::int64_t> expectedSize, const QString& file, const QString& fileName);
// Size, then digest (hashed on a worker): whether a local file can stand for the entry.
// `writtenSha256` is the digest of the file's bytes taken while they were written; the file is then
// not read again.
QCoro::Task<bool>
isDownloadDtoReady(SessionDownloadUrlDto entry, QString file, std::optional<QString> writtenSha256 = std::nullopt);
QCoro::Task<std::optional<QString>> sha256OfFileOnWorker(QString file, std::shared_ptr<std::atomic<bool>> stop = {});

// Digests of files a download has just put in place, each with the file's identity at that moment
// (device, inode, size, change and modification times). A file whose identity is unchanged still
// holds those bytes, so the check that follows the download takes the digest instead of reading
// the whole session again. Where the system gives no such identity nothing is remembered.
class WrittenFileDigests
{
public:
    void remember(const QString& file, const QString& sha256);
    // Nothing when the file was never remembered or has changed since.
    [[nodiscard]] std::optional<QString> digestOf(const QString& file) const;

private:
    struct Identity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t changedNs = 0;
        std::int64_t modifiedNs = 0;

        friend bool operator==(const Identity&, const Identity&) = default;
    };

    [[nodiscard]] static std::optional<Identity> identityOf(const QString& file);

    std::map<QString, std::pair<Identity, QString>> m_digests;
};

// ---- verdicts ----

[[nodiscard]] QString validationCheckResult(const std::optional<SessionFileIssue>& issue);
[[nodiscard]] nlohmann::ordered_json buildDownloadValidationAuditDetails(const SessionValidationResult& result);
[[nodiscard]] QString downloadValidationFailureMessage(const SessionValidationResult& result);

// ---- download order ----

[[nodiscard]] bool isRawDataDownload(const SessionDownloadUrlDto& entry);
[[nodiscard]] std::int64_t downloadPriority(const SessionDownloadUrlDto& entry);

// ---- files of a session folder ----

// Deletes `name` in `folder` when it is a regular file: never a folder, never through or a symbolic
// link, never a name that leaves the folder. Never fails.
void deleteSessionFileIfExists(const QString& folder, const QString& name);

} // namespace qv
