/*
 * Decides which files a session folder should hold, checks them by size and SHA-256, and turns the
 * outcome into audit JSON and a failure message. Expected files come from the server's list or,
 * failing that, the session record, and separately from the folder's own manifest, which is
 * fetched first when absent or empty. Names from both sources pass through one file name
 * replacement. Hashing and manifest reading go through runFileWork, so the coroutines await them.
 * Digests are compared in lower case, and an expected digest that is malformed counts as not
 * given.
 */
#include "session_file_validation.h"

#include "common/apis/http_util.h"
#include "common/apis/storage_session_api.h"
#include "common/utils/text_encoding.h"
#include "pages/report/report_main/widgets/util/replay_file_formats.h"
#include "pages/report/report_main/widgets/util/replay_file_work.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace qv {

using Json = nlohmann::ordered_json;

namespace {

// Backslashes become slashes first, so "a\b/c.bin" and "a/b\c.bin" both give "c.bin". Text ending
// in a separator gives an empty string, which callers must handle.
QString lastPathComponent(const QString& text)
{
    QString path = text;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.section(QLatin1Char('/'), -1);
}

// The order of the keys is their precedence: {"path": null, "file": "a.bin"} gives the value of
// "file". A value of the wrong type still wins over later keys, so the caller checks the type. The
// pointer leads into `object` and is valid only while that lives unchanged.
const Json* firstNonNull(const Json& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null()) {
            return &*it;
        }
    }
    return nullptr;
}

// Adds or merges one manifest object into the entries; false when its name is unusable.
bool visitManifestObject(const Json& object,
                         std::vector<ManifestValidationEntry>& entries,
                         QHash<QString, std::size_t>& indexByName)
{
    const Json* nameValue = firstNonNull(object, {"path", "file", "name", "key", "fileName", "objectKey"});
    // An object without a textual name is taken as a mere container. Returning true lets the walk
    // go on to its children.
    if (nameValue == nullptr || !nameValue->is_string()) {
        return true;
    }
    const QString base = lastPathComponent(QString::fromStdString(nameValue->get<std::string>()).trimmed());
    // The manifest does not list itself as an expected file, and a path ending in a slash names no
    // file. Neither makes the manifest invalid.
    if (base.isEmpty() || base.toLower() == QStringLiteral("manifest.json")) {
        return true;
    }
    // Looked up under the same replacement the downloads are stored under.
    const std::optional<QString> name = sessionFileNameForLink(base, {});
    if (!name) {
        return false;
    }
    ManifestValidationEntry entry;
    entry.name = *name;
    if (const Json* size = firstNonNull(object, {"size", "length", "fileSize"})) {
        entry.size = asPositiveInt(*size);
    }
    if (const Json* digest = firstNonNull(object, {"sha256", "checksum", "hash"})) {
        entry.sha256 = expectedSha256FromJson(*digest);
    }
    // Names differing only in case share one entry. The index is stored rather than a pointer,
    // because growing the vector may move its elements.
    const QString key = entry.name.toLower();
    const auto found = indexByName.constFind(key);
    if (found == indexByName.cend()) {
        indexByName.insert(key, entries.size());
        entries.push_back(std::move(entry));
        return true;
    }
    // A repeated name keeps its first position but takes the later spelling and values, with gaps
    // filled from the earlier entry. "a.bin" with size 10, then "A.bin" with only a digest, leaves
    // one entry "A.bin" with size 10 and that digest.
    ManifestValidationEntry& old = entries[*found];
    if (!entry.size) {
        entry.size = old.size;
    }
    if (!entry.sha256) {
        entry.sha256 = old.sha256;
    }
    old = std::move(entry);
    return true;
}

// Lets unique_ptr free the OpenSSL context on each early return of sha256OfFileNow.
struct EvpMdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const
    {
        EVP_MD_CTX_free(ctx);
    }
};

} // namespace

// Optional values that are absent, and blank texts among them, leave their key out instead of
// writing null. The ordered JSON type keeps the keys in the order they are set here.
Json SessionFileValidationCheck::toAuditMap() const
{
    Json map = Json::object();
    map["fileName"] = utf8(fileName);
    map["source"] = utf8(source);
    if (kind && !kind->trimmed().isEmpty()) {
        map["kind"] = utf8(kind->trimmed());
    }
    if (partNo) {
        map["partNo"] = *partNo;
    }
    map["result"] = utf8(result);
    if (expectedSize) {
        map["expectedSize"] = *expectedSize;
    }
    if (actualSize) {
        map["actualSize"] = *actualSize;
    }
    if (expectedSha256 && !expectedSha256->trimmed().isEmpty()) {
        map["expectedSha256"] = utf8(*expectedSha256);
    }
    if (actualSha256 && !actualSha256->trimmed().isEmpty()) {
        map["actualSha256"] = utf8(*actualSha256);
    }
    return map;
}

QString sessionFileDisplayName(const SessionDownloadUrlDto& entry)
{
    return entry.fileName.isEmpty() ? lastPathComponent(entry.objectKey) : entry.fileName;
}

// Uses the same function as visitManifestObject, so a download and a manifest entry for one file
// can be matched by name.
std::optional<QString> sessionFileSafeName(const SessionDownloadUrlDto& entry)
{
    return sessionFileNameForLink(entry.fileName, entry.objectKey);
}

bool looksLikeSha256(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Fa-f0-9]{64}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

// Lower case matters because sha256OfFileNow returns lower-case hex and the results are compared
// as plain strings.
std::optional<QString> expectedSha256FromText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || !looksLikeSha256(trimmed)) {
        return std::nullopt;
    }
    return trimmed.toLower();
}

std::optional<QString> expectedSha256FromJson(const Json& value)
{
    // Checked first because get<std::string>() throws on any other JSON type.
    if (!value.is_string()) {
        return std::nullopt;
    }
    return expectedSha256FromText(QString::fromStdString(value.get<std::string>()));
}

std::optional<std::int64_t> asPositiveInt(const Json& value)
{
    // Must come before the is_number_integer test, which is true for unsigned numbers too. Read as
    // int64, a value above 2^63 - 1 would turn negative; here it gives nothing.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v == 0 || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v > 0 ? std::optional(v) : std::nullopt;
    }
    if (value.is_number_float()) {
        // 12.9 becomes 12, while 0.5 becomes 0 and so gives nothing.
        const double truncated = std::trunc(value.get<double>());
        // 2^63 and beyond (and NaN) have no int64 value.
        if (!(truncated > 0) || truncated >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

// An empty result does not tell a failure from a stop; callers that need to know must look at
// their own flag. An empty file is no failure: the loop ends on its first read and the digest of
// zero bytes is returned.
std::optional<QString> sha256OfFileNow(const QString& path, const std::atomic<bool>* stop)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    // Left uninitialized to save clearing 1 MiB. Only the first `read` bytes of it are ever
    // hashed, so stale content cannot reach the digest.
    QByteArray chunk(static_cast<qsizetype>(sha256ChunkBytes), Qt::Uninitialized);
    for (;;) {
        // Relaxed order is enough, since the flag only ends this loop and passes no other data
        // between threads.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), chunk.constData(), static_cast<std::size_t>(read)) != 1) {
            return std::nullopt;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) {
        return std::nullopt;
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

// The manifest, heart rate and position files are always offered to the list, the status file only
// with hasStatus, and the resp file only when the record says something about it. No entry gets a
// url, so the list serves for checking, not for fetching.
std::vector<SessionDownloadUrlDto> buildLegacyValidationList(const StorageSessionModel& session)
{
    std::vector<SessionDownloadUrlDto> list;
    const auto add = [&list](const QString& fileName,
                             const QString& kind,
                             std::optional<std::int64_t> size,
                             std::optional<QString> sha256) {
        const QString name = fileName.trimmed();
        if (name.isEmpty()) {
            return;
        }
        // Compared without case. If the record named the heart rate file "Status.bin" next to a
        // default "status.bin", only the status entry would remain.
        for (const SessionDownloadUrlDto& existing : list) {
            if (existing.fileName.toLower() == name.toLower()) {
                return; // the first one stays
            }
        }
        SessionDownloadUrlDto entry;
        entry.kind = kind;
        entry.fileName = name;
        entry.objectKey = name;
        entry.size = size;
        entry.sha256 = std::move(sha256);
        list.push_back(std::move(entry));
    };
    const auto nameOr = [](const std::optional<QString>& name, const QString& fallback) {
        return name && !name->trimmed().isEmpty() ? *name : fallback;
    };
    const auto blank = [](const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); };

    add(QStringLiteral("manifest.json"), QStringLiteral("manifest"), session.manifestSize, session.manifestSha256);
    if (session.hasStatus) {
        add(nameOr(session.statusFileName, QStringLiteral("status.bin")),
            QStringLiteral("status"),
            session.statusSize,
            session.statusSha256);
    }
    add(nameOr(session.hrFileName, QStringLiteral("hrlist.bin")),
        QStringLiteral("hr"),
        session.hrSize,
        session.hrSha256);
    // Any one of name, size or digest is enough to expect the file. A record with only respSize
    // 512 gives "resplist.bin" with size 512.
    if (!(blank(session.respFileName) && !session.respSize && blank(session.respSha256))) {
        add(nameOr(session.respFileName, QStringLiteral("resplist.bin")),
            QStringLiteral("resp"),
            session.respSize,
            session.respSha256);
    }
    // With neither size nor digest, validateExpectedFileNow asks only that this file exists and is
    // not empty.
    add(QStringLiteral("poslist.bin"), QStringLiteral("pos"), std::nullopt, std::nullopt);
    return list;
}

// The stack holds pointers into `manifest`, which stays unchanged during the walk. An object is
// visited before its children, so an outer entry comes before nested ones and a nested repeat of
// its name overrides it.
ManifestValidationLoadResult extractManifestValidationEntries(const Json& manifest)
{
    ManifestValidationLoadResult result;
    QHash<QString, std::size_t> indexByName;
    // Depth first, in document order: children are pushed in reverse so the first pops first.
    std::vector<const Json*> pending{&manifest};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_array()) {
            for (auto it = value->rbegin(); it != value->rend(); ++it) {
                pending.push_back(&*it);
            }
            continue;
        }
        if (!value->is_object()) {
            continue;
        }
        if (!visitManifestObject(*value, result.entries, indexByName)) {
            // One unusable name discards the entries gathered so far, so a caller never gets a
            // partial list.
            return ManifestValidationLoadResult{{}, true};
        }
        const std::size_t mark = pending.size();
        for (const auto& [key, child] : value->items()) {
            if (child.is_object() || child.is_array()) {
                pending.push_back(&child);
            }
        }
        // Only the children just pushed are turned round. For {"a": [], "b": {}} the stack gains
        // a, b and becomes b, a, so a pops first and older items below `mark` keep their turn.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    }
    return result;
}

ManifestValidationLoadResult parseManifestValidationEntries(const QByteArray& bytes)
{
    // The last argument turns exceptions off: broken or empty input yields a discarded value,
    // tested next.
    const Json manifest = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return ManifestValidationLoadResult{{}, true};
    }
    return extractManifestValidationEntries(manifest);
}

// The order of the tests decides the label. Expected 4096 with actual 0 is "sizeMismatch";
// "emptyFile" is left for an actual size of 0 that no differing expected size explains. With equal
// or unknown sizes, the reason picks between "checksumMismatch" and "missing".
QString validationCheckResult(const std::optional<SessionFileIssue>& issue)
{
    if (!issue) {
        return QStringLiteral("passed");
    }
    if (issue->actualSize && issue->size && *issue->actualSize != *issue->size) {
        return QStringLiteral("sizeMismatch");
    }
    if (!issue->actualSize || *issue->actualSize > 0) {
        return issue->reason == SessionFileIssueReason::corrupted ? QStringLiteral("checksumMismatch")
                                                                  : QStringLiteral("missing");
    }
    return QStringLiteral("emptyFile");
}

// Passed files are counted from the checks' result texts, but missing and corrupted ones from the
// issue lists, so the caller must fill both consistently.
Json buildDownloadValidationAuditDetails(const SessionValidationResult& result)
{
    std::int64_t passed = 0;
    Json files = Json::array();
    for (const SessionFileValidationCheck& check : result.checks) {
        if (check.result == QStringLiteral("passed")) {
            ++passed;
        }
        files.push_back(check.toAuditMap());
    }
    Json summary = Json::object();
    summary["checkedFileCount"] = static_cast<std::int64_t>(result.checks.size());
    summary["passedFileCount"] = passed;
    summary["missingFileCount"] = static_cast<std::int64_t>(result.missing.size());
    summary["corruptedFileCount"] = static_cast<std::int64_t>(result.corrupted.size());
    Json details = Json::object();
    details["validationResult"] = result.complete ? "passed" : "failed";
    details["validationSummary"] = std::move(summary);
    details["files"] = std::move(files);
    return details;
}

// Joins the counts above zero, as in "checksumMismatch=1; missing=2". The labels must stay equal
// to those validationCheckResult returns, or their count falls to zero. The general text is used
// when no part applies.
QString downloadValidationFailureMessage(const SessionValidationResult& result)
{
    const auto count = [&result](const QString& label) {
        return std::count_if(result.checks.begin(), result.checks.end(), [&label](const SessionFileValidationCheck& c) {
            return c.result == label;
        });
    };
    QStringList parts;
    if (const auto n = count(QStringLiteral("checksumMismatch")); n > 0) {
        parts << QStringLiteral("checksumMismatch=") + QString::number(n);
    }
    if (const auto n = count(QStringLiteral("sizeMismatch")); n > 0) {
        parts << QStringLiteral("sizeMismatch=") + QString::number(n);
    }
    if (!result.missing.empty()) {
        parts << QStringLiteral("missing=") + QString::number(result.missing.size());
    }
    return parts.isEmpty() ? QStringLiteral("download validation failed") : parts.join(QStringLiteral("; "));
}

// The kind decides first, so a "chunk" counts as raw data whatever its name. Otherwise the name
// must have the form "ecgdata_12.bin".
bool isRawDataDownload(const SessionDownloadUrlDto& entry)
{
    static const QRegularExpression raw(QStringLiteral("^ecgdata_\\d+\\.bin$"));
    const QString kind = entry.kind.trimmed().toLower();
    if (kind == QStringLiteral("chunk") || kind == QStringLiteral("data") || kind == QStringLiteral("ecg")) {
        return true;
    }
    return raw.match(sessionFileDisplayName(entry).trimmed().toLower()).hasMatch();
}

// A smaller value means earlier: the metadata files take 0 to 4 in list order, other files 100,
// and numbered raw files 1000 plus their number, so "ecgdata_7.bin" gives 1007. Raw files without
// a number get 100000.
std::int64_t downloadPriority(const SessionDownloadUrlDto& entry)
{
    const QString name = sessionFileDisplayName(entry).toLower();
    static const QStringList metadata = {QStringLiteral("manifest.json"),
                                         QStringLiteral("status.bin"),
                                         QStringLiteral("hrlist.bin"),
                                         QStringLiteral("resplist.bin"),
                                         QStringLiteral("poslist.bin")};
    // Tested before the raw data check, so a metadata name keeps its early place whatever its
    // kind.
    if (const qsizetype index = metadata.indexOf(name); index >= 0) {
        return index;
    }
    if (!isRawDataDownload(entry)) {
        return 100;
    }
    static const QRegularExpression numbered(QStringLiteral("^ecgdata_(\\d+)\\.bin$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = numbered.match(name);
    if (!match.hasMatch()) {
        return 100000;
    }
    bool ok = false;
    const qlonglong number = match.captured(1).toLongLong(&ok);
    // A number too long to read sorts with the unnumbered files.
    if (!ok || number > std::numeric_limits<std::int64_t>::max() - 1000) {
        return 100000;
    }
    return 1000 + number;
}

// The session is taken by value because the coroutine still reads it after suspending. A blank id
// skips the server, and an empty answer falls back to the record just as an exception does.
QCoro::Task<std::vector<SessionDownloadUrlDto>> loadSessionValidationList(StorageSessionModel session)
{
    const QString id = session.sessionId.trimmed();
    if (!id.isEmpty()) {
        try {
            std::vector<SessionDownloadUrlDto> list = co_await StorageSessionAPI::getFileDownloadUrl(id);
            if (!list.empty()) {
                co_return list;
            }
        } catch (const std::exception&) {
            // An unreachable server leaves the record's own list.
        }
    }
    co_return buildLegacyValidationList(session);
}

// The download goes to "manifest.json.tmp" and is renamed only after its size and digest fit, so
// an incomplete manifest never appears under the final name.
QCoro::Task<> ensureManifestForValidation(std::vector<SessionDownloadUrlDto> entries, QString folder)
{
    const QString manifestName = QStringLiteral("manifest.json");
    const QString tempName = manifestName + QStringLiteral(".tmp");
    const QFileInfo present(QDir(folder).filePath(manifestName));
    // A manifest of zero bytes counts as absent and is fetched again.
    if (present.exists() && present.size() > 0) {
        co_return;
    }
    const auto linked = std::find_if(entries.begin(), entries.end(), [&](const SessionDownloadUrlDto& entry) {
        const std::optional<QString> name = sessionFileSafeName(entry);
        return name && name->trimmed().toLower() == manifestName && !entry.url.trimmed().isEmpty();
    });
    if (linked == entries.end()) {
        co_return;
    }
    const SessionDownloadUrlDto entry = *linked;
    const QString tempPath = QDir(folder).filePath(tempName);
    try {
        QDir().mkpath(folder);
        deleteSessionFileIfExists(folder, tempName);
        HttpRequestOptions options;
        options.sendTimeout = std::chrono::seconds(20);
        options.receiveTimeout = std::chrono::seconds(300);
        co_await HttpUtil::instance().download(entry.url.trimmed(), tempPath, nullptr, {}, options);
        if (entry.size && *entry.size > 0 && QFileInfo(tempPath).size() != *entry.size) {
            deleteSessionFileIfExists(folder, tempName);
            co_return;
        }
        if (const std::optional<QString> expected = expectedSha256FromText(entry.sha256)) {
            const std::optional<QString> actual = co_await sha256OfFileOnWorker(tempPath);
            // A temporary file that could not be hashed gives no digest, which also differs from
            // `expected` and rejects it.
            if (actual != expected) {
                deleteSessionFileIfExists(folder, tempName);
                co_return;
            }
        }
        // QFile::rename does not overwrite, so an empty manifest left in place would make it fail.
        deleteSessionFileIfExists(folder, manifestName);
        if (!QFile::rename(tempPath, QDir(folder).filePath(manifestName))) {
            deleteSessionFileIfExists(folder, tempName);
        }
    } catch (const std::exception&) {
        deleteSessionFileIfExists(folder, tempName);
    }
}

// A folder without a manifest gives no entries and is not invalid; one that is there but cannot be
// read is invalid.
QCoro::Task<ManifestValidationLoadResult> loadManifestValidationEntries(QString folder)
{
    auto work = [folder]() -> ManifestValidationLoadResult {
        const QString path = QDir(folder).filePath(QStringLiteral("manifest.json"));
        const QFileInfo info(path);
        // exists() follows links and is false for a dangling one. The extra test sends that case
        // on to the invalid result instead of passing it off as no manifest.
        if (!info.exists() && !info.isSymLink()) {
            return {};
        }
        QFile file(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            return ManifestValidationLoadResult{{}, true};
        }
        return parseManifestValidationEntries(file.readAll());
    };
    co_return co_await replay_detail::runFileWork(std::move(work));
}

// An expected size of 0 accepts an empty file, but without an expected size the length must be
// above 0. The actual size is set only for a file that exists, which validationCheckResult relies
// on.
std::optional<SessionFileIssue>
validateExpectedFileNow(std::optional<std::int64_t> expectedSize, const QString& file, const QString& fileName)
{
    const QFileInfo info(file);
    SessionFileIssue issue;
    issue.fileName = fileName;
    issue.file = file;
    issue.size = expectedSize;
    if (!info.exists()) {
        issue.reason = SessionFileIssueReason::missing;
        return issue;
    }
    const std::int64_t length = info.size();
    const bool fits = expectedSize ? length == *expectedSize : length > 0;
    if (fits) {
        return std::nullopt;
    }
    issue.reason = SessionFileIssueReason::corrupted;
    issue.actualSize = length;
    return issue;
}

// The task holds its own share of `stop`, so the flag outlives a caller that drops it. Without a
// flag, get() is null and the hashing runs to its end.
QCoro::Task<std::optional<QString>> sha256OfFileOnWorker(QString file, std::shared_ptr<std::atomic<bool>> stop)
{
    auto work = [file, stop] { return sha256OfFileNow(file, stop.get()); };
    co_return co_await replay_detail::runFileWork(std::move(work));
}

// The cheap size check comes first, so a file of the wrong length is never hashed. An entry
// without a usable digest is ready on size alone.
QCoro::Task<bool> isDownloadDtoReady(SessionDownloadUrlDto entry, QString file, std::optional<QString> writtenSha256)
{
    const std::optional<QString> name = sessionFileSafeName(entry);
    if (!name || validateExpectedFileNow(entry.size, file, *name)) {
        co_return false;
    }
    const std::optional<QString> expected = expectedSha256FromText(entry.sha256);
    if (!expected) {
        co_return true;
    }
    if (writtenSha256) {
        co_return writtenSha256->toLower() == *expected;
    }
    const std::optional<QString> actual = co_await sha256OfFileOnWorker(file);
    // `expected` holds a value here, so a file that could not be read compares unequal and is not
    // ready.
    co_return actual == expected;
}

// Call this once the file lies finished at its final path, since the identity is taken now. The
// path text is the key, so digestOf must be given the same spelling.
void WrittenFileDigests::remember(const QString& file, const QString& sha256)
{
    if (const std::optional<Identity> identity = identityOf(file)) {
        m_digests[file] = {*identity, sha256.toLower()};
    }
}

std::optional<QString> WrittenFileDigests::digestOf(const QString& file) const
{
    const auto it = m_digests.find(file);
    // A file that has vanished has no identity, which differs from any stored one and so gives
    // nothing.
    if (it == m_digests.end() || identityOf(file) != it->second.first) {
        return std::nullopt;
    }
    return it->second.second;
}

// lstat looks at the path itself, so a symbolic link fails the regular file test and gets no
// identity. The change time is included because a program can set the modification time back after
// writing.
std::optional<WrittenFileDigests::Identity> WrittenFileDigests::identityOf(const QString& file)
{
#ifdef Q_OS_UNIX
    struct stat info; // filled by lstat
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return Identity{std::uint64_t(info.st_dev),
                    std::uint64_t(info.st_ino),
                    std::int64_t(info.st_size),
                    nanoseconds(info.st_ctim),
                    nanoseconds(info.st_mtim)};
#else
    // Without an identity remember() stores nothing, and the file has to be hashed again.
    Q_UNUSED(file);
    return std::nullopt;
#endif
}

void deleteSessionFileIfExists(const QString& folder, const QString& name)
{
    // Refusing both separators keeps the path directly inside `folder`.
    if (!isUsableSessionPathComponent(name) || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        return;
    }
    const QString path = QDir(folder).filePath(name);
    const QFileInfo info(path);
    // isFile() follows links, so the link test is needed to spare a link that points at a regular
    // file.
    if (info.isSymLink() || !info.isFile()) {
        return; // a folder or a link in a file's place is left for a person to look at
    }
    QFile::remove(path);
}

} // namespace qv
