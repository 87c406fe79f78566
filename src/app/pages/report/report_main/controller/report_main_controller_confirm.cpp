/*
 * Decides, before a replay session is opened, whether its local files can be used or have to be
 * fetched again, and asks the user where needed. The check resolves and decrypts the session
 * folder, validates its files against the server's list, merges decryption failures with
 * validation failures, and then tests disk space before it shows a dialog. A true result lets the
 * switch go on, with or without a download to follow; false stops it. Work folder leases are kept
 * per switch epoch so that the decrypted folder stays held beyond this check. After each
 * suspension the controller's lifetime is tested before members are used again.
 */
#include "common/services/encrypted_file_cache_service.h"
#include "common/utils/common_util.h"
#include "pages/report/report_main/widgets/replay_confirm_dialog/replay_confirm_dialog.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "report_main_controller.h"
#include "session_file_validation.h"
#include "toolkit/detach.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {

namespace {

// Deletes a file through the session folder rules: a regular file only, never through a link.
void deleteLocalFile(const QString& file)
{
    if (file.isEmpty()) {
        return;
    }
    // The path is split because the deleting helper takes the folder and the bare name apart.
    const QFileInfo info(file);
    deleteSessionFileIfExists(info.path(), info.fileName());
}

} // namespace

// Keeps at most one lease per switch epoch. A lease already held for the epoch is taken out of the
// map and given back without clean-up before the new one is stored; the release is detached
// because this function cannot await it.
void ReportMainController::holdSwitchWorkDir(std::int64_t switchEpoch, const QString& workDir)
{
    if (const std::optional<PlainWorkDirLease> earlier = takeSwitchWorkDir(switchEpoch)) {
        detach(earlier->release(false));
    }
    m_switchWorkDirs.insert_or_assign(switchEpoch, EncryptedFileCacheService::acquirePlainWorkDirLease(workDir));
}

// Hands the lease over to the caller, who then has to release it. The entry is erased, so a second
// call for the same epoch returns nothing.
std::optional<PlainWorkDirLease> ReportMainController::takeSwitchWorkDir(std::int64_t switchEpoch)
{
    const auto held = m_switchWorkDirs.find(switchEpoch);
    if (held == m_switchWorkDirs.end()) {
        return std::nullopt;
    }
    PlainWorkDirLease lease = held->second;
    m_switchWorkDirs.erase(held);
    return lease;
}

// The session is taken by value because the caller's object may be gone by the time this coroutine
// resumes.
QCoro::Task<bool> ReportMainController::confirmReplayRedownloadIfMissing(StorageSessionModel session,
                                                                         std::int64_t switchEpoch)
{
    const QPointer<ReportMainController> self(this);
    throwIfSessionSwitchCancelled(switchEpoch);
    raiseSwitchStage(QStringLiteral("检查本地目录…"), 0.03);

    // The percent last shown, for this call only; reports after a cancel are dropped.
    auto lastPercent = std::make_shared<std::optional<int>>();
    // The percent sits behind a shared pointer so that it lives as long as a copy of this callback
    // does.
    auto onMaterializationProgress = [self, switchEpoch, lastPercent](qint64 done, qint64 total) {
        if (self) {
            self->showDecryptProgress(switchEpoch, *lastPercent, done, total);
        }
    };

    // Stays empty when no canonical folder can be resolved. Both this and the list below are
    // filled from the exception when some files fail to decrypt.
    std::optional<QString> folder;
    std::vector<EncryptedFileCacheMaterializationIssue> undecrypted;
    try {
        QCoro::Task<std::optional<QString>> resolving =
            EcgReviewFileOps::resolveCanonicalSessionDir(session.sessionId, std::nullopt, sessionFolderHint(session));
        const std::optional<QString> canonical = co_await std::move(resolving);
        throwIfGone(self);
        if (canonical) {
            // Held before the first file is decrypted into it: the clean-up of an earlier switch
            // ending meanwhile must not delete the folder under these checks.
            holdSwitchWorkDir(switchEpoch, EncryptedFileCacheService::workDirForCanonicalDir(*canonical));
            QCoro::Task<QString> materializing = EncryptedFileCacheService::materializeWorkDirForCanonicalDir(
                *canonical, std::nullopt, onMaterializationProgress);
            folder = co_await std::move(materializing);
        }
    } catch (const EncryptedFileCacheMaterializationException& error) {
        // Files that no longer decrypt are damaged files: the user is asked to fetch them again.
        folder = error.workDir();
        // The flow goes on with the folder named by the exception, so the files that did decrypt
        // are still validated below.
        undecrypted = error.issues();
    }
    // Reached after a normal end and after a caught decryption failure alike, and time has passed
    // in both cases.
    throwIfGone(self);
    throwIfSessionSwitchCancelled(switchEpoch);

    if (!folder) {
        setSessionCached(session.sessionId, false);
        co_return true; // no data root: the switch finds out itself
    }
    // With no folder there is nothing to validate, and the size of the whole session decides. Disk
    // space is tested first: 3 GB of files need 6 GB free, and if they are not there the user gets
    // the refusal instead of a download question.
    if (!QFileInfo(*folder).isDir()) {
        setSessionCached(session.sessionId, false);
        if (const std::optional<QString> shortfall = diskSpaceShortfall(*folder, session.totalSize)) {
            raiseSwitchStage(QStringLiteral("等待下载确认…"), 0.05);
            const bool agreed = co_await refuseDownloadForDiskSpace(*shortfall);
            throwIfGone(self);
            co_return agreed;
        }
        if (replayDownloadNeedsAsking(session.totalSize)) {
            raiseSwitchStage(QStringLiteral("等待下载确认…"), 0.05);
            const bool agreed = co_await confirmReplayDownload(session);
            throwIfGone(self);
            co_return agreed;
        }
        raiseSwitchStage(QStringLiteral("准备下载文件…"), std::nullopt);
        co_return true;
    }

    raiseSwitchStage(QStringLiteral("读取文件清单…"), 0.05);
    std::vector<SessionDownloadUrlDto> list = co_await loadSessionValidationList(session);
    throwIfGone(self);
    throwIfSessionSwitchCancelled(switchEpoch);
    raiseSwitchStage(QStringLiteral("校验本地文件…"), 0.08);
    co_await waitForSessionSwitchOverlayFrame();
    throwIfGone(self);
    const SessionValidationResult validation = co_await validateSessionFiles(*folder, list, switchEpoch);
    throwIfGone(self);
    throwIfSessionSwitchCancelled(switchEpoch);

    std::vector<SessionFileIssue> undecryptedIssues;
    QSet<QString> undecryptedNames;
    for (const EncryptedFileCacheMaterializationIssue& issue : undecrypted) {
        SessionFileIssue damaged;
        // The failure names a full path, while the server's list and the validation results are
        // compared by bare file name.
        damaged.fileName = QFileInfo(issue.targetFile).fileName();
        damaged.file = issue.targetFile;
        damaged.reason = SessionFileIssueReason::corrupted;
        const auto entry = std::find_if(list.begin(), list.end(), [&](const SessionDownloadUrlDto& dto) {
            const std::optional<QString> name = sessionFileSafeName(dto);
            return name && name->compare(damaged.fileName, Qt::CaseInsensitive) == 0;
        });
        // Size and digest come from the matching list entry. If that leaves the size unknown,
        // effectiveReplayIssueDownloadSize falls back to the whole session.
        if (entry != list.end()) {
            damaged.size = entry->size;
            damaged.expectedSha256 = expectedSha256FromText(entry->sha256);
        }
        // Lower case here and in the lookup below, so that names differing only in case count as
        // one file.
        undecryptedNames.insert(damaged.fileName.toLower());
        undecryptedIssues.push_back(std::move(damaged));
    }
    // A file that neither decrypts nor passes the checks is listed once, as undecryptable.
    const auto listed = [&](const SessionFileIssue& issue) {
        return !undecryptedNames.contains(issue.fileName.toLower());
    };
    std::vector<SessionFileIssue> missing;
    std::copy_if(validation.missing.begin(), validation.missing.end(), std::back_inserter(missing), listed);
    std::vector<SessionFileIssue> damaged;
    std::copy_if(validation.corrupted.begin(), validation.corrupted.end(), std::back_inserter(damaged), listed);
    damaged.insert(damaged.end(), undecryptedIssues.begin(), undecryptedIssues.end());

    // Validation alone does not settle it: one file that failed to decrypt keeps the session from
    // being marked as cached.
    const bool cached = validation.complete && undecrypted.empty();
    setSessionCached(session.sessionId, cached);
    if (cached) {
        // Repeats the current stage text, so that only the progress moves on.
        raiseSwitchStage(m_state.switchStage.get(), 0.10);
        co_return true;
    }

    raiseSwitchStage(QStringLiteral("等待处理文件异常…"), 0.10);
    // Only the files to be fetched again count here, unlike the branch for an absent folder, which
    // counts the whole session.
    const std::int64_t refetched = effectiveReplayIssueDownloadSize(damaged, missing, session.totalSize);
    if (const std::optional<QString> shortfall = diskSpaceShortfall(*folder, refetched)) {
        const bool agreed = co_await refuseDownloadForDiskSpace(*shortfall);
        throwIfGone(self);
        co_return agreed;
    }
    const bool agreed = co_await confirmReplayFileIssues(damaged, missing, session);
    throwIfGone(self);
    // Nothing has been deleted up to this point, so a refusal leaves the files on disk as they
    // were.
    if (!agreed) {
        co_return false;
    }
    // The switch's download fetches again whatever is no longer on disk.
    for (const SessionFileIssue& issue : validation.corrupted) {
        deleteLocalFile(issue.file);
    }
    // The encrypted copy has to go along with the plain file: downloadAll tries that copy before
    // the network and could otherwise pick up the same damaged one again.
    for (const EncryptedFileCacheMaterializationIssue& issue : undecrypted) {
        deleteLocalFile(issue.targetFile);
        deleteLocalFile(issue.targetFile + QStringLiteral(".tmp"));
        deleteLocalFile(issue.encryptedFile);
    }
    co_return true;
}

void ReportMainController::showDecryptProgress(std::int64_t switchEpoch,
                                               std::optional<int>& lastPercent,
                                               qint64 done,
                                               qint64 total)
{
    // Reports that arrive after a cancel must not bring the old stage back. The test of the total
    // also guards the division below.
    if (isSessionSwitchCancelled(switchEpoch) || total <= 0) {
        return;
    }
    const double share = static_cast<double>(done) / static_cast<double>(total);
    // Decryption fills the bar from 0.03 to 0.07. One part of three done gives 33 %, shown as 0.03
    // + 0.04 * 0.33 = 0.0432.
    const int percent = std::clamp(static_cast<int>(std::floor(share * 100)), 0, 100);
    // An empty optional differs from every number, so the first report is shown even at 0 %. After
    // that, only a changed whole percent reaches the overlay.
    if (lastPercent == percent) {
        return;
    }
    lastPercent = percent;
    raiseSwitchStage(QStringLiteral("解密本地数据 ") + QString::number(percent) + QStringLiteral("%…"),
                     0.03 + 0.04 * percent / 100.0);
}

// Adds up the missing and damaged files: 10 MB missing and 5 MB damaged give 15 MB. A single
// absent or non-positive size makes the sum meaningless, and the session's total is returned
// instead.
std::int64_t ReportMainController::effectiveReplayIssueDownloadSize(const std::vector<SessionFileIssue>& damaged,
                                                                    const std::vector<SessionFileIssue>& missing,
                                                                    std::int64_t totalSize)
{
    // Without a list of issues, the whole session is what would be fetched.
    if (damaged.empty() && missing.empty()) {
        return totalSize;
    }
    std::int64_t sum = 0;
    for (const auto* issues : {&missing, &damaged}) {
        for (const SessionFileIssue& issue : *issues) {
            if (!issue.size || *issue.size <= 0) {
                return totalSize; // one file of unknown size: only the whole session tells
            }
            sum += *issue.size;
        }
    }
    return sum > 0 ? sum : totalSize;
}

// Files that are merely missing get the plain download wording; as soon as one is damaged, the
// wording speaks of a file problem. The size line is left out when the total is not positive, and
// the note on large files starts at the threshold itself.
ReplayFileIssueDialogCopy
ReportMainController::buildReplayFileIssueDialogCopy(bool hasDamaged, bool hasMissing, std::int64_t totalSize)
{
    ReplayFileIssueDialogCopy copy;
    if (hasMissing && !hasDamaged) {
        copy.title = QStringLiteral("需要下载回放文件");
        copy.leadLine = QStringLiteral("当前操作需要下载更多回放文件。");
        copy.question = QStringLiteral("是否继续下载？");
    } else {
        copy.title = QStringLiteral("检测到文件异常");
        copy.leadLine = QStringLiteral("有文件缺失或损坏。");
        copy.question = QStringLiteral("是否重新下载这些文件？");
    }
    if (totalSize > 0) {
        copy.sizeLine = QStringLiteral("总大小：") + formatBytesToMBGBTB(totalSize, 1);
    }
    if (totalSize >= kReplayLargeDownloadBytes) {
        copy.largeFileNote = QStringLiteral("文件比较大，请耐心等待下载完成。");
    }
    return copy;
}

QCoro::Task<bool> ReportMainController::confirmReplayFileIssues(std::vector<SessionFileIssue> damaged,
                                                                std::vector<SessionFileIssue> missing,
                                                                StorageSessionModel session)
{
    const std::int64_t size = effectiveReplayIssueDownloadSize(damaged, missing, session.totalSize);
    // Damaged files are put to the user whatever their size, because agreeing leads to deletion.
    // Files that are only missing are fetched without a question when their size does not call for
    // one.
    if (damaged.empty() && !replayDownloadNeedsAsking(size)) {
        raiseSwitchStage(QStringLiteral("准备下载文件…"), std::nullopt);
        co_return true;
    }
    const ReplayFileIssueDialogCopy copy =
        buildReplayFileIssueDialogCopy(!damaged.empty(), !missing.empty(), session.totalSize);
    QWidget* body = buildReplayFileIssueDialogBody(copy, damaged, missing);
    const bool agreed = co_await showReplayConfirmDialog(body, QStringLiteral("下载文件"), copy.title, 0.72, 760);
    co_return agreed;
}

QCoro::Task<bool> ReportMainController::confirmReplayDownload(StorageSessionModel session)
{
    // Tested here as well as by the caller, so a session that needs no question counts as agreed
    // wherever this is called from.
    if (!replayDownloadNeedsAsking(session.totalSize)) {
        co_return true;
    }
    QWidget* body = buildReplayDownloadDialogBody(session.totalSize);
    const bool agreed =
        co_await showReplayConfirmDialog(body, QStringLiteral("立即下载"), QStringLiteral("本地未下载"), 0.56, 720);
    co_return agreed;
}

QCoro::Task<bool> ReportMainController::showReplayConfirmDialog(
    QWidget* body, QString confirmLabel, QString title, double heightFactor, double width)
{
    // The overlay would otherwise stay up along with the question.
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->hide();
    }
    const QPointer<ReportMainController> self(this);
    ReplayConfirmDialogOptions options;
    options.title = std::move(title);
    options.confirmLabel = std::move(confirmLabel);
    options.width = width;
    options.heightFactor = heightFactor;
    // The qualifier picks the free function; without it the name would find this member function.
    QCoro::Task<bool> asking = qv::showReplayConfirmDialog(m_dialogContext.data(), body, std::move(options));
    const bool agreed = co_await std::move(asking);
    // A controller destroyed while the dialog was open counts as a no. The callers here that still
    // hold their own pointer turn that into a cancellation through throwIfGone.
    if (!self) {
        co_return false;
    }
    // The switch goes on under its overlay; after a no it ends and clears the overlay itself.
    if (agreed && m_state.sessionSwitching.get()) {
        showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());
    }
    co_return agreed;
}

} // namespace qv
