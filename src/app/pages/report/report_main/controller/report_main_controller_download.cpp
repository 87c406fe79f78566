/*
 * Downloads the files of a session into its work folder, keeps an encrypted copy of each, and
 * publishes progress, errors and audit events. A request takes a lease on the folder, returns
 * early if the files are already complete, and otherwise fetches the address list and works
 * through it file by file under a cancel token. For each file a valid working copy is preferred,
 * then its encrypted copy, then the network. The token also marks ownership: a download that has
 * been replaced by a newer one no longer writes the shared error and downloading state. A switch
 * epoch, where given, is tested around the suspensions so that a cancelled switch ends with an
 * exception.
 */
#include "common/apis/audit_api.h"
#include "common/apis/http_types.h"
#include "common/apis/http_util.h"
#include "common/apis/storage_session_api.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_metrics_math.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "report_main_controller.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Gives stops decided on this side the same type and kind as a cancelled request, so
// isDownloadCancelled recognises both.
HttpFailure cancellation(const QString& reason, const QString& path)
{
    return HttpFailure(HttpFailureKind::cancel, reason, QUrl(path), HttpRequestOptions{});
}

// The figures of one _downloadAll run, shared with the transfer's progress calls.
struct DownloadFigures
{
    // Number of entries in the run. It serves as the divisor for overall progress when no file
    // size is known.
    std::int64_t entryCount = 0;
    std::int64_t filesFinished = 0;
    // Sum of the sizes known so far. It starts from the server's list and is corrected as the
    // transfers report their real totals.
    std::int64_t expectedTotal = 0;
    // Bytes of finished files only; what has arrived of the current file is added separately in
    // overall().
    std::int64_t bytesDone = 0;
    // The size already included in the expected total for each path, or -1 while it is unknown.
    std::map<QString, std::int64_t> sizeForPath;

    // Replaces one file's share of the expected total instead of adding to it, so repeated
    // progress calls do no harm. A file listed with 100 bytes and reported with 120 adds 20; one
    // listed without a size adds the full 120.
    void updateTotal(const QString& path, std::int64_t newTotal)
    {
        const std::int64_t old = sizeForPath.count(path) ? sizeForPath[path] : -1;
        if (newTotal <= 0 || newTotal == old) {
            return;
        }
        expectedTotal += old < 1 ? newTotal : newTotal - old;
        sizeForPath[path] = newTotal;
    }

    // With 300 bytes expected, 100 finished and 50 received of the current file, the result is
    // 0.5. If no size is known, finished files are counted instead, so one of four gives 0.25.
    [[nodiscard]] double overall(std::int64_t currentReceived) const
    {
        if (expectedTotal < 1) {
            return entryCount == 0 ? 0.0 : clamp01(static_cast<double>(filesFinished) / entryCount);
        }
        return clamp01(static_cast<double>(currentReceived + bytesDone) / static_cast<double>(expectedTotal));
    }
};

} // namespace

// To be called after a suspension and before a member is used. The exception it throws is a
// cancellation, so a controller that has gone is not reported as a failed download.
void ReportMainController::throwIfGone(const QPointer<ReportMainController>& self)
{
    if (!self) {
        throw cancellation(QStringLiteral("controller disposed"), QStringLiteral("replay-session-switch"));
    }
}

// Rethrowing is the way to look inside an exception pointer. An exception of another type, or an
// HTTP failure of another kind, is not a cancellation.
bool ReportMainController::isDownloadCancelled(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& failure) {
        return failure.kind() == HttpFailureKind::cancel;
    } catch (...) {
        return false;
    }
}

// Prefers the folder name contained in the storage key and falls back to the trimmed session name.
// Without either there is no hint, rather than an empty one.
std::optional<QString> ReportMainController::sessionFolderHint(const StorageSessionModel& session)
{
    if (const std::optional<QString> name = EcgReviewFileOps::sessionFolderNameFromObjectKey(session.prefixKey);
        name && !name->isEmpty()) {
        return name;
    }
    const QString name = session.sessionName.trimmed();
    if (!name.isEmpty()) {
        return name;
    }
    return std::nullopt;
}

// Returns the folder together with the lease that holds it; the caller has to release the lease.
// An empty result means that no folder could be resolved.
QCoro::Task<std::optional<SessionDirAccess>>
ReportMainController::acquireSessionDir(QString sessionId,
                                        std::optional<QString> folderHint,
                                        std::optional<std::vector<SessionDownloadUrlDto>> downloadUrls)
{
    std::optional<PlainWorkDirLease> lease = co_await EcgReviewFileOps::resolveSessionDirLease(
        std::move(sessionId), std::move(folderHint), std::move(downloadUrls));
    if (!lease) {
        co_return std::nullopt;
    }
    const QString dir = lease->workDir();
    co_return SessionDirAccess(dir, *lease);
}

void ReportMainController::setSessionCached(const QString& sessionId, bool cached)
{
    bool found = false;
    // The edit itself notifies nobody. Observers are refreshed afterwards, and only if the session
    // was in the list.
    m_state.selectedSessions.editQuietly([&](std::vector<StorageSessionModel>& sessions) {
        const auto it = std::find_if(
            sessions.begin(), sessions.end(), [&](const StorageSessionModel& s) { return s.sessionId == sessionId; });
        if (it != sessions.end()) {
            it->isCached = cached;
            found = true;
        }
    });
    if (found) {
        m_state.selectedSessions.refresh();
    }
}

// Holds the folder's lease around the whole download and gives it back whether the download
// succeeds, fails or is cancelled. The epoch is absent for a download that belongs to no switch.
QCoro::Task<> ReportMainController::getSessionFiles(StorageSessionModel session,
                                                    std::optional<std::int64_t> switchEpoch)
{
    cancelReportMetricFileDownload(QStringLiteral("full session download started"));
    throwIfSessionSwitchCancelled(switchEpoch);
    // Ends without an exception, so to the caller this looks like a normal return although nothing
    // was fetched.
    if (!Global::enablePreview()) {
        ToastService::info(QStringLiteral("简单模式下不支持下载回放数据"));
        co_return;
    }
    const QPointer<ReportMainController> self(this);
    std::optional<SessionDirAccess> access = co_await acquireSessionDir(session.sessionId, sessionFolderHint(session));
    if (!access) {
        // A controller that has gone or a cancelled switch is reported as such first; only then is
        // the absent folder treated as an error.
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        throw StateError(QStringLiteral("External storage directory is null"));
    }
    // From here the lease goes back on every way out, without clean-up: the working copy stays.
    std::exception_ptr failure;
    try {
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        co_await downloadIntoFolder(std::move(session), access->dir(), switchEpoch);
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is kept, the lease is released
        // below, and the exception is thrown again afterwards.
        failure = std::current_exception();
    }
    co_await access->release(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Fetches what is missing in the given folder and maintains the visible download state. An
// incomplete result of the final validation is recorded and leaves the session marked as not
// cached, but it is not thrown.
QCoro::Task<> ReportMainController::downloadIntoFolder(StorageSessionModel session,
                                                       QString folder,
                                                       std::optional<std::int64_t> switchEpoch)
{
    const QPointer<ReportMainController> self(this);
    const QString sessionId = session.sessionId;
    // An existing folder may already hold everything. In that case the address list is not
    // requested, and a finished progress is published so that the display does not stay at an
    // earlier value.
    if (QFileInfo(folder).isDir()) {
        std::vector<SessionDownloadUrlDto> list = co_await loadSessionValidationList(session);
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        const bool complete = co_await isSessionComplete(folder, std::move(list), switchEpoch);
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        if (complete) {
            setSessionCached(sessionId, true);
            m_state.downloading.set(false);
            m_state.downloadError.set(std::nullopt);
            SessionDownloadProgress progress;
            progress.sessionId = sessionId;
            progress.currentFile = QString();
            // A total of -1 stands for unknown; the overall figure alone says that the session is
            // complete.
            progress.currentTotal = -1;
            progress.overallPercent = 1.0;
            progress.savedPath = folder;
            m_state.downloadProgress.set(progress);
            co_return;
        }
    }

    std::vector<SessionDownloadUrlDto> urls = co_await StorageSessionAPI::getFileDownloadUrl(sessionId);
    throwIfGone(self);
    m_state.downloadUrls.set(urls);
    throwIfSessionSwitchCancelled(switchEpoch);
    // An empty list ends the call before the downloading state is touched.
    if (urls.empty()) {
        co_return;
    }

    QDir().mkpath(folder);
    // The previous download is cancelled before its token is replaced. From then on the stored
    // token tells which run may write the shared state.
    cancelSessionDownloadToken(QStringLiteral("start new download"));
    auto token = std::make_shared<HttpCancelToken>();
    m_sessionDownloadToken = token;
    m_state.downloading.set(true);
    m_state.downloadError.set(std::nullopt);

    std::exception_ptr failure;
    try {
        throwIfSessionSwitchCancelled(switchEpoch);
        // Inside the try block, so that a full disk reaches the error text and the audit below
        // like a failed transfer does.
        throwIfDiskCannotHold(m_state.downloadUrls.get(), folder);
        // The check after the download takes the digests taken while the files were written.
        auto written = std::make_shared<WrittenFileDigests>();
        // The digests are filled in by the transfer and handed on to the validation below, which
        // shares the same object.
        const SessionDownloadTransferStats stats =
            co_await downloadAll(token, m_state.downloadUrls.get(), folder, sessionId, switchEpoch, written);
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        // Stopped between two files: the folder is partial by choice, not damaged.
        if (token->isCancelled()) {
            // downloadAll leaves its loop quietly when the token is cancelled and returns normal
            // figures. Without this step, the partial folder would be validated and recorded as
            // damaged.
            throw cancellation(token->reason(), folder);
        }
        const SessionValidationResult result =
            co_await validateSessionFiles(folder, m_state.downloadUrls.get(), switchEpoch, written);
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        setSessionCached(sessionId, result.complete);
        const QString folderName = QFileInfo(folder).fileName();
        if (result.complete) {
            recordDownloadCompletedAudit(stats.files, sessionId, true, {}, folderName, stats.totalBytes, &result);
        } else {
            recordDownloadValidationFailedAudit(stats.files, folderName, sessionId, stats.totalBytes, result);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // With the controller gone there is no state left to update, so only the exception is passed
    // on.
    if (!self) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    // A newer download owns the state once it has replaced this one's token.
    const bool ownsState = m_sessionDownloadToken == token || m_sessionDownloadToken == nullptr;
    // An empty stored token counts as ownership too, since no newer download has taken the place.
    if (failure && ownsState) {
        // A cancel leaves a short notice and no audit entry. The epoch is tested as well because a
        // cancelled switch can surface as an exception of another kind.
        if (isDownloadCancelled(failure) || isSessionSwitchCancelled(switchEpoch)) {
            m_state.downloadError.set(kCancelledDownloadText);
        } else {
            // The audit gets the original error text, while the user sees the wording made by
            // downloadFailureText.
            const QString text = errorText(failure);
            m_state.downloadError.set(downloadFailureText(failure));
            recordDownloadCompletedAudit(
                static_cast<std::int64_t>(m_state.downloadUrls.get().size()), sessionId, false, text);
        }
    }
    // Cleared only if it is still this run's token; clearing a newer one would take the ownership
    // away from a running download.
    if (m_sessionDownloadToken == token) {
        m_sessionDownloadToken = nullptr;
    }
    if (ownsState) {
        m_state.downloading.set(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Works through the entries one after another and returns the figures of the run. The arguments
// are held by value in the coroutine, so a change to the shared address list during the transfer
// does not affect it. A cancelled token ends the loop early with a normal return, and the caller
// has to test the token itself.
QCoro::Task<SessionDownloadTransferStats> ReportMainController::downloadAll(std::shared_ptr<HttpCancelToken> token,
                                                                            std::vector<SessionDownloadUrlDto> entries,
                                                                            QString folder,
                                                                            QString sessionId,
                                                                            std::optional<std::int64_t> switchEpoch,
                                                                            std::shared_ptr<WrittenFileDigests> written)
{
    const QPointer<ReportMainController> self(this);
    // Server names reach write, move and delete: one that leaves the folder stops the run before
    // anything is written.
    std::vector<std::pair<SessionDownloadUrlDto, QString>> work;
    work.reserve(entries.size());
    for (const SessionDownloadUrlDto& entry : entries) {
        const std::optional<QString> name = sessionFileSafeName(entry);
        if (!name) {
            throw StateError(QStringLiteral("Download entry has no usable file name: ")
                             + sessionFileDisplayName(entry));
        }
        work.emplace_back(entry, *name);
    }
    throwIfSessionSwitchCancelled(switchEpoch);
    QDir().mkpath(folder);
    throwIfSessionSwitchCancelled(switchEpoch);

    // A stable sort keeps the server's order among files of equal priority.
    std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) {
        return downloadPriority(a.first) < downloadPriority(b.first);
    });
    const QDir dir(folder);
    auto figures = std::make_shared<DownloadFigures>();
    figures->entryCount = static_cast<std::int64_t>(work.size());
    for (const auto& [entry, name] : work) {
        const QString path = dir.filePath(name);
        // Registered before the first file starts, so the overall share is measured against the
        // known size of the whole run from the beginning.
        figures->sizeForPath[path] = entry.size.value_or(-1);
        if (entry.size && *entry.size >= 1) {
            figures->expectedTotal += *entry.size;
        }
    }

    // Uses the controller directly, so it may be called only after its lifetime has been tested:
    // the loop does so after its suspensions, and the progress callback does so first. The last
    // argument is what has arrived of a file not yet counted as finished, and 0 once it is
    // counted.
    const auto publish = [this, figures, sessionId](const QString& file,
                                                    std::int64_t received,
                                                    std::int64_t total,
                                                    double percent,
                                                    std::optional<QString> savedPath,
                                                    std::int64_t currentReceivedForOverall) {
        SessionDownloadProgress progress;
        progress.sessionId = sessionId;
        progress.currentFile = file;
        progress.currentReceived = received;
        progress.currentTotal = total;
        progress.currentPercent = percent;
        progress.finishedCount = figures->filesFinished;
        progress.totalCount = figures->entryCount;
        progress.overallPercent = figures->overall(currentReceivedForOverall);
        progress.savedPath = std::move(savedPath);
        m_state.downloadProgress.set(progress);
        // Lets a running switch follow the download just published.
        syncSwitchProgressFromDownload(sessionId);
    };

    for (const auto& [entry, safeName] : work) {
        throwIfSessionSwitchCancelled(switchEpoch);
        // A cancelled switch leaves with an exception, any other cancel by ending the loop.
        if (token->isCancelled()) {
            throwIfSessionSwitchCancelled(switchEpoch);
            break;
        }
        // The display name is for progress and messages only; paths are built from the checked
        // name.
        const QString name = sessionFileDisplayName(entry);
        const QString localFile = dir.filePath(safeName);
        // For a file ecg.dat the encrypted copy is ecg.dat.qvc in the canonical folder that
        // belongs to the work folder, while the plain file stays in the work folder.
        const QString copyDir = EncryptedFileCacheService::canonicalDirForWorkDir(folder);
        const QString copyName = safeName + QStringLiteral(".qvc");
        const QString encryptedCopy = QDir(copyDir).filePath(copyName);
        QDir().mkpath(folder);

        throwIfSessionSwitchCancelled(switchEpoch);
        // A working copy that passes the check for its entry needs neither decryption nor
        // transfer.
        bool ready = co_await isDownloadDtoReady(entry, localFile);
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);
        if (!ready) {
            const bool copyReady = co_await EncryptedFileCacheService::isEncryptedFileReady(encryptedCopy, entry.size);
            throwIfGone(self);
            if (copyReady) {
                co_await EncryptedFileCacheService::decryptFile(encryptedCopy, localFile);
                throwIfGone(self);
                throwIfSessionSwitchCancelled(switchEpoch);
                // A copy that decrypts can still hold other content than the entry describes, so
                // the result passes the same check as a downloaded file. If it fails, it is
                // deleted and the file is fetched from the network.
                ready = co_await isDownloadDtoReady(entry, localFile);
                throwIfGone(self);
                if (!ready) {
                    deleteSessionFileIfExists(folder, safeName);
                }
            }
        }
        if (ready) {
            ++figures->filesFinished;
            const std::int64_t length = QFileInfo(localFile).size();
            // Counts the real length on disk. The call below therefore passes 0 as the current
            // bytes, or this file would enter the overall share twice.
            figures->bytesDone += length;
            publish(name, length, length, 1.0, localFile, 0);
            throwIfSessionSwitchCancelled(switchEpoch);
            continue;
        }

        const QString tempName = safeName + QStringLiteral(".download.tmp");
        const QString tempFile = dir.filePath(tempName);
        // A remainder of an interrupted run is removed, since the transfer starts again at the
        // first byte.
        deleteSessionFileIfExists(folder, tempName);
        // Shared with the progress callback: the last total reported by the transfer is needed
        // after it ends to count the file.
        auto last = std::make_shared<std::pair<std::int64_t, std::int64_t>>(0, -1); // received, total
        const std::int64_t entrySize = entry.size.value_or(-1);
        publish(name, 0, entrySize, 0.0, std::nullopt, 0);
        throwIfSessionSwitchCancelled(switchEpoch);

        HttpRequestOptions options;
        options.sendTimeout = m_downloadSendTimeout;
        options.receiveTimeout = m_downloadReceiveTimeout;
        // The working copy is checked before every use and the encrypted copy can restore it: it
        // need not wait for the disk, which on a slow disk would cost more than the transfer.
        options.syncSavedFile = false;
        // One connection of the download thread's own carries the session's files one after another,
        // the bytes read there straight into large blocks.
        options.directConnection = true;
        // Captures by value or shared pointer, so it stays valid on its own for as long as the
        // transfer keeps it. It tests the controller before anything else.
        auto onProgress = [self, token, switchEpoch, figures, last, localFile, entrySize, name, publish](
                              qint64 received, qint64 total) {
            if (!self) {
                return;
            }
            if (self->isSessionSwitchCancelled(switchEpoch)) {
                // A cancelled switch is passed on to the transfer from here, because the loop
                // itself is suspended until the transfer ends. The test avoids cancelling the
                // token a second time.
                if (!token->isCancelled()) {
                    token->cancel(QStringLiteral("user cancelled replay switch"));
                }
                return;
            }
            *last = {received, total};
            if (total > 0) {
                figures->updateTotal(localFile, total);
            }
            // The reported total comes first, then the listed size, then -1 for unknown. If 512
            // bytes have arrived with no reported total and 2048 listed, the share is 0.25; with
            // neither known it stays at 0.
            const std::int64_t shown = total >= 1 ? total : (entrySize >= 1 ? entrySize : -1);
            const double current = shown < 1 ? 0.0 : clamp01(static_cast<double>(received) / shown);
            publish(name, received, shown, current, std::nullopt, received);
        };
        // The encrypted copy is sealed from the bytes as they arrive, on the download's thread, and
        // stays under a temporary name until the file has passed its check.
        QDir().mkpath(copyDir);
        const std::shared_ptr<EncryptedCopyWriter> copyWriter =
            co_await EncryptedFileCacheService::openEncryptedCopy(encryptedCopy);
        throwIfGone(self);
        // The transfer gets a bare pointer to the token; the shared pointer in this coroutine's
        // frame keeps the token alive across the wait.
        QCoro::Task<HttpResponse> transfer =
            HttpUtil::instance().download(entry.url, tempFile, token.get(), std::move(onProgress), options, copyWriter);
        const HttpResponse fetchedReply = co_await std::move(transfer);
        throwIfGone(self);
        throwIfSessionSwitchCancelled(switchEpoch);

        // The digest was taken of the bytes as they were written: no second read of the file.
        const bool fetched = co_await isDownloadDtoReady(entry, tempFile, fetchedReply.savedFileSha256);
        throwIfGone(self);
        // Neither the temporary file nor the unfinished encrypted copy may remain, since a later
        // run would look for usable copies. The exception ends the run, and files finished before
        // it stay in place.
        if (!fetched) {
            copyWriter->discard();
            deleteSessionFileIfExists(folder, tempName);
            throw StateError(QStringLiteral("Downloaded file validation failed: ") + name);
        }
        // If the writer did not finish its copy during the transfer, the copy is made now from the
        // checked temporary file. Both ways come before the rename, so the temporary file is still
        // there to read.
        if (copyWriter->isFinished()) {
            copyWriter->commit();
        } else {
            co_await EncryptedFileCacheService::encryptFile(encryptedCopy, tempFile);
            throwIfGone(self);
        }
        throwIfSessionSwitchCancelled(switchEpoch);

        // QFile::rename does not overwrite an existing file, so an older working copy has to be
        // removed first.
        deleteSessionFileIfExists(folder, safeName);
        if (!QFile::rename(tempFile, localFile)) {
            throw StateError(QStringLiteral("Cannot move downloaded file into place: ") + name);
        }
        // Remembered under the final path, under which the validation looks the file up; renaming
        // does not change the content the digest was taken from.
        if (written && fetchedReply.savedFileSha256) {
            written->remember(localFile, *fetchedReply.savedFileSha256);
        }
        ++figures->filesFinished;

        // Finds the size to count in three steps: the total last reported, the listed size, and
        // finally the length on disk. A reply without a total for an entry without a size, saved
        // as 2048 bytes, counts as 2048.
        std::int64_t counted = -1;
        if (last->second >= 1) {
            counted = last->second;
        } else if (entrySize >= 1) {
            counted = entrySize;
        } else {
            throwIfSessionSwitchCancelled(switchEpoch);
            const QFileInfo info(localFile);
            counted = info.exists() ? info.size() : -1;
            throwIfSessionSwitchCancelled(switchEpoch);
        }
        if (counted > 0) {
            // The expected total is corrected along with the finished bytes; otherwise a file of
            // previously unknown size would push the overall share too high.
            figures->updateTotal(localFile, counted);
            figures->bytesDone += counted;
        }
        publish(name, last->first, counted, counted < 1 ? 0.0 : 1.0, localFile, 0);
        throwIfSessionSwitchCancelled(switchEpoch);
    }

    SessionDownloadTransferStats stats;
    stats.files = figures->filesFinished;
    // If no file had a known or measured size, the finished bytes are reported instead of the
    // expected total.
    stats.totalBytes = figures->expectedTotal >= 1 ? figures->expectedTotal : figures->bytesDone;
    co_return stats;
}

// Updates the visible state at once instead of waiting for the suspended download to notice its
// cancelled token. Without a running download it does nothing, so an earlier error text is kept.
void ReportMainController::cancelCurrentDownload()
{
    if (!m_state.downloading.get()) {
        return;
    }
    cancelSessionDownloadToken(QStringLiteral("user cancelled download"));
    cancelReportMetricFileDownload(QStringLiteral("user cancelled download"));
    m_state.downloadError.set(kCancelledDownloadText);
    m_state.downloading.set(false);
}

// Records the end of a download, successful or not. Empty texts and non-positive byte counts are
// left out of the details, so a failure that knows only the session and the file count stays
// short.
void ReportMainController::recordDownloadCompletedAudit(std::int64_t fileCount,
                                                        const QString& sessionId,
                                                        bool success,
                                                        const QString& errorMessage,
                                                        const QString& savedDirectoryName,
                                                        std::int64_t totalBytes,
                                                        const SessionValidationResult* validation) const
{
    Json details = Json::object();
    const QString id = sessionId.trimmed();
    if (!id.isEmpty()) {
        details["sessionId"] = id.toStdString();
    }
    details["fileCount"] = fileCount;
    if (totalBytes > 0) {
        details["totalBytes"] = totalBytes;
    }
    if (!savedDirectoryName.trimmed().isEmpty()) {
        details["savedDirectoryName"] = savedDirectoryName.trimmed().toStdString();
    }
    if (validation != nullptr) {
        // Kept in a named variable because items() refers to the object while the loop runs. A
        // validation field with the same key as one set above replaces it.
        const Json form = buildDownloadValidationAuditDetails(*validation);
        for (const auto& [key, value] : form.items()) {
            details[key] = value;
        }
    }
    // The error text is passed on only for a failure, even if the caller supplied one with a
    // success.
    AuditLogAPI::recordClientEventBestEffort(QStringLiteral("Download.Completed"),
                                             QStringLiteral("实际下载完成"),
                                             std::move(details),
                                             success ? QString() : errorMessage,
                                             id,
                                             QStringLiteral("UploadSession"),
                                             success);
}

// Records a transfer that ran through but whose files did not pass validation. The details use the
// same keys as the completed event, and the validation result is required here because the error
// message is built from it.
void ReportMainController::recordDownloadValidationFailedAudit(std::int64_t fileCount,
                                                               const QString& folderName,
                                                               const QString& sessionId,
                                                               std::int64_t totalBytes,
                                                               const SessionValidationResult& validation) const
{
    Json details = Json::object();
    const QString id = sessionId.trimmed();
    if (!id.isEmpty()) {
        details["sessionId"] = id.toStdString();
    }
    details["fileCount"] = fileCount;
    if (totalBytes > 0) {
        details["totalBytes"] = totalBytes;
    }
    if (!folderName.trimmed().isEmpty()) {
        details["savedDirectoryName"] = folderName.trimmed().toStdString();
    }
    // Added last, so the validation's own fields win over equal keys set above.
    const Json form = buildDownloadValidationAuditDetails(validation);
    for (const auto& [key, value] : form.items()) {
        details[key] = value;
    }
    AuditLogAPI::recordClientEventBestEffort(QStringLiteral("Download.ValidationFailed"),
                                             QStringLiteral("下载完整性校验失败"),
                                             std::move(details),
                                             downloadValidationFailureMessage(validation),
                                             id,
                                             QStringLiteral("UploadSession"),
                                             false);
}

} // namespace qv
