/*
 * Checks the files of a session folder against the manifest and the list of download entries, and
 * sorts what is wrong into missing and corrupted. Each file goes through a size check and then, if
 * a digest is expected, through a SHA-256 comparison, which reuses digests recorded at writing
 * time or hashes on a worker. After each suspension the code first makes sure the controller still
 * exists and then that the switch is still current; a stale switch leaves by exception, so it
 * never yields a verdict.
 */
#include "report_main_controller.h"
#include "session_file_validation.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <memory>

namespace qv {

namespace {

// Raised from the UI thread when the switch goes stale; read by the hashing worker before each chunk.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Gives nothing for an absent file, which keeps it distinct from a present file of length 0.
std::optional<std::int64_t> presentLength(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists()) {
        return std::nullopt;
    }
    return info.size();
}

} // namespace

// Returns the digest, or nothing both when the worker yields none and when the switch went stale.
// Callers therefore have to test for cancellation themselves before they read an empty result as
// damage.
QCoro::Task<std::optional<QString>> ReportMainController::sha256OfFile(
    QString file, std::optional<std::int64_t> switchEpoch, std::shared_ptr<const WrittenFileDigests> written)
{
    const QPointer<ReportMainController> self(this);
    // A digest already recorded for this file spares reading it again; without one the file is
    // hashed below.
    if (written) {
        if (std::optional<QString> digest = written->digestOf(file)) {
            co_return isSessionSwitchCancelled(switchEpoch) ? std::nullopt : std::move(digest);
        }
    }
    // The flag starts out raised if the switch is already stale, since the listener below reacts
    // only to later changes.
    auto stop = std::make_shared<std::atomic<bool>>(isSessionSwitchCancelled(switchEpoch));
    // Declared outside the block so that the subscription lives across the co_await; inside it,
    // the listener would be gone before hashing began.
    Subscription watch;
    if (switchEpoch) {
        const std::int64_t epoch = *switchEpoch;
        // Every way a switch goes stale passes through sessionSwitching turning false (cancel,
        // suspend, clear) before a new switch can move the epoch on.
        watch = m_state.sessionSwitching.listen([self, stop, epoch](const bool&) {
            if (!self || self->isSessionSwitchCancelled(epoch)) {
                stop->store(true);
            }
        });
    }
    std::optional<QString> digest = co_await sha256OfFileOnWorker(std::move(file), stop);
    // A finished digest is dropped as well when the switch went stale in the meantime. The pointer
    // is tested first because the cancellation test reads members.
    if (!self || isSessionSwitchCancelled(switchEpoch)) {
        co_return std::nullopt;
    }
    co_return digest;
}

// Gives an issue only when an expected digest exists and the present file does not match it. No
// expected digest, or no file, means no checksum issue.
QCoro::Task<std::optional<SessionFileIssue>>
ReportMainController::checksumIssueIfNeeded(std::optional<QString> expected,
                                            std::optional<std::int64_t> expectedSize,
                                            QString file,
                                            QString fileName,
                                            std::optional<std::int64_t> switchEpoch,
                                            std::shared_ptr<const WrittenFileDigests> written)
{
    if (!expected || expected->isEmpty()) {
        co_return std::nullopt;
    }
    throwIfSessionSwitchCancelled(switchEpoch);
    if (!QFileInfo::exists(file)) {
        co_return std::nullopt;
    }
    const QPointer<ReportMainController> self(this);
    const std::optional<QString> actual = co_await sha256OfFile(file, switchEpoch, std::move(written));
    throwIfGone(self);
    // Must come before the comparison: sha256OfFile also returns nothing for a cancelled switch,
    // and without this test an intact file would be reported as corrupted.
    throwIfSessionSwitchCancelled(switchEpoch);
    // Only the expected digest is lowered, so the comparison relies on the computed one being
    // lower case already.
    const QString wanted = expected->toLower();
    if (actual == wanted) {
        co_return std::nullopt;
    }
    // A file that cannot be read cannot be shown to be intact: it counts as damaged, without a digest.
    SessionFileIssue issue;
    issue.fileName = fileName;
    issue.file = file;
    issue.reason = SessionFileIssueReason::corrupted;
    issue.size = expectedSize;
    issue.actualSize = presentLength(file);
    issue.expectedSha256 = wanted;
    issue.actualSha256 = actual;
    co_return issue;
}

QCoro::Task<SessionValidationResult>
ReportMainController::validateSessionFiles(QString folder,
                                           std::vector<SessionDownloadUrlDto> entries,
                                           std::optional<std::int64_t> switchEpoch,
                                           std::shared_ptr<const WrittenFileDigests> written)
{
    const QPointer<ReportMainController> self(this);
    throwIfSessionSwitchCancelled(switchEpoch);
    co_await ensureManifestForValidation(entries, folder);
    throwIfGone(self);
    throwIfSessionSwitchCancelled(switchEpoch);

    std::vector<SessionFileIssue> issues;
    std::vector<SessionFileValidationCheck> checks;
    QSet<QString> covered;
    const QDir dir(folder);

    // Size first; the digest only of a file whose size is right.
    const auto checkFile = [&](std::optional<std::int64_t> size, std::optional<QString> sha256, QString name)
        -> QCoro::Task<std::pair<std::optional<SessionFileIssue>, SessionFileValidationCheck>> {
        const QString file = dir.filePath(name);
        std::optional<SessionFileIssue> issue = validateExpectedFileNow(size, file, name);
        if (!issue) {
            issue = co_await checksumIssueIfNeeded(sha256, size, file, name, switchEpoch, written);
        }
        SessionFileValidationCheck check;
        check.fileName = name;
        check.expectedSize = size;
        check.expectedSha256 = sha256;
        // An issue from checksumIssueIfNeeded always carries expectedSha256, so its absence marks
        // an issue from the size check. A passing file is recorded without an actual digest.
        const bool sizeFailed = issue && !issue->expectedSha256;
        check.actualSize = sizeFailed ? issue->actualSize : presentLength(file);
        check.actualSha256 = issue && issue->expectedSha256 ? issue->actualSha256 : std::nullopt;
        check.result = validationCheckResult(issue);
        co_return std::pair{issue, check};
    };

    const ManifestValidationLoadResult manifest = co_await loadManifestValidationEntries(folder);
    throwIfGone(self);
    // Marking the name as covered keeps a download entry for the manifest from reporting the same
    // file a second time.
    if (manifest.invalid) {
        const QString name = QStringLiteral("manifest.json");
        covered.insert(name);
        SessionFileIssue issue;
        issue.fileName = name;
        issue.file = dir.filePath(name);
        issue.reason = SessionFileIssueReason::corrupted;
        issue.size = presentLength(issue.file);
        issues.push_back(std::move(issue));
    }
    for (const ManifestValidationEntry& entry : manifest.entries) {
        throwIfSessionSwitchCancelled(switchEpoch);
        // Manifest entries take precedence: a download entry of the same name, compared without
        // regard to case, is skipped in the second loop.
        covered.insert(entry.name.toLower());
        auto checked = checkFile(entry.size, entry.sha256, entry.name);
        // The task is a named local, moved into the co_await, and the result is bound only once
        // the check has finished.
        auto [issue, check] = co_await std::move(checked);
        throwIfGone(self);
        check.source = QStringLiteral("manifest");
        if (issue) {
            issues.push_back(std::move(*issue));
        }
        checks.push_back(std::move(check));
    }
    for (const SessionDownloadUrlDto& entry : entries) {
        throwIfSessionSwitchCancelled(switchEpoch);
        const std::optional<QString> name = sessionFileSafeName(entry);
        if (!name) {
            // A name that would leave the folder is never looked for: the file counts as missing.
            SessionFileIssue issue;
            issue.fileName = sessionFileDisplayName(entry);
            issue.reason = SessionFileIssueReason::missing;
            issue.size = entry.size;
            SessionFileValidationCheck check;
            check.fileName = issue.fileName;
            check.source = QStringLiteral("downloadUrl");
            check.kind = entry.kind;
            check.partNo = entry.partNo;
            check.expectedSize = entry.size;
            check.expectedSha256 = expectedSha256FromText(entry.sha256);
            check.result = validationCheckResult(issue);
            issues.push_back(std::move(issue));
            checks.push_back(std::move(check));
            continue;
        }
        // Only manifest names are in this set, so two download entries with the same name are both
        // checked.
        if (covered.contains(name->trimmed().toLower())) {
            continue;
        }
        auto checked = checkFile(entry.size, expectedSha256FromText(entry.sha256), *name);
        auto [issue, check] = co_await std::move(checked);
        throwIfGone(self);
        check.source = QStringLiteral("downloadUrl");
        check.kind = entry.kind;
        check.partNo = entry.partNo;
        if (issue) {
            issues.push_back(std::move(*issue));
        }
        checks.push_back(std::move(check));
    }
    // Covers a switch that went stale during the last check, after which no loop pass would notice
    // it.
    throwIfSessionSwitchCancelled(switchEpoch);

    SessionValidationResult result;
    // Any reason other than missing counts as corrupted. The verdict rests on the issues alone,
    // and with nothing to check the session counts as complete.
    for (SessionFileIssue& issue : issues) {
        (issue.reason == SessionFileIssueReason::missing ? result.missing : result.corrupted)
            .push_back(std::move(issue));
    }
    result.complete = result.missing.empty() && result.corrupted.empty();
    result.checks = std::move(checks);
    co_return result;
}

// Reduces the validation to its verdict. A stale switch still throws here rather than returning
// false, so callers can tell it from an incomplete session.
QCoro::Task<bool> ReportMainController::isSessionComplete(QString folder,
                                                          std::vector<SessionDownloadUrlDto> entries,
                                                          std::optional<std::int64_t> switchEpoch)
{
    const SessionValidationResult result =
        co_await validateSessionFiles(std::move(folder), std::move(entries), switchEpoch);
    co_return result.complete;
}

} // namespace qv
