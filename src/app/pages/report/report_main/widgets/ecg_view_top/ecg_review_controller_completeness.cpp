/*
 * Decides whether a session folder's caches are complete, and fills m_afeCacheList from caches
 * that can still be used. A folder passes when every raw file has an AFE cache that loads with a
 * valid length, and all eight channel files have the length those caches imply. checkCacheFiles
 * does the checking, and the other entry points wrap it for a build or for a plain question about
 * a session. What one pass notes in a CheckedAfeCaches map can be given to a later pass or to the
 * index load, which then skips the disk. The controller can vanish at an await, so a QPointer is
 * tested after file work.
 */
#include "ecg_review_controller_parts.h"

// Whether a session folder's caches are complete, and the index of caches found complete.

namespace qv {

// Runs one numbered check inside a build. The pass number goes only into the log stages, so pass 2
// logs as check-cache-complete-2, and the build's epoch serves as both epochs of the check. What
// passes is written to found, and what an earlier pass put in known is not read again.
QCoro::Task<bool> EcgReviewController::checkCachePass(std::shared_ptr<BuildContext> ctx,
                                                      QString folder,
                                                      std::vector<LocalSessionFileInfo> files,
                                                      int pass,
                                                      std::shared_ptr<CheckedAfeCaches> found,
                                                      std::shared_ptr<const CheckedAfeCaches> known)
{
    const std::int64_t epoch = ctx->epoch;
    const QString sid = ctx->sid;
    const QString n = QString::number(pass);
    writeReplaySyncLog(sid, QStringLiteral("build-init-before-check-cache-") + n, epoch, 0, epoch);
    const bool complete = co_await checkCacheFiles(std::move(folder),
                                                   std::move(files),
                                                   epoch,
                                                   epoch,
                                                   sid,
                                                   QStringLiteral("check-cache-complete-") + n,
                                                   std::move(found),
                                                   std::move(known));
    // The controller may be gone by now: only the shared build context and the log are touched.
    if (!ctx->self) {
        throw review_detail::StaleBuild{};
    }
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-after-check-cache-") + n,
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("isCacheComplete"), complete}});
    co_return complete;
}

// The check without any notes: both maps are null, so every AFE cache is loaded from disk and
// nothing is recorded for later. The result is that of checkCacheFiles, including false for a
// controller that is gone.
QCoro::Task<bool> EcgReviewController::checkCacheComplete(QString folder,
                                                          std::vector<LocalSessionFileInfo> rawFiles,
                                                          std::int64_t buildEpoch,
                                                          std::int64_t epoch,
                                                          QString sid,
                                                          QString stage)
{
    const std::shared_ptr<CheckedAfeCaches> noNote;
    const std::shared_ptr<const CheckedAfeCaches> nothingKnown;
    co_return co_await checkCacheFiles(std::move(folder),
                                       std::move(rawFiles),
                                       buildEpoch,
                                       epoch,
                                       std::move(sid),
                                       std::move(stage),
                                       noNote,
                                       nothingKnown);
}

// Checks the AFE caches first and the channel files second, because the length expected of a
// channel file is the sum built up from the AFE caches. It stops at the first target that fails
// and names it in missing. The epochs only label log lines here; they do not stop a check whose
// build is out of date. The parameters are taken by value so that they live in the coroutine's
// frame across the awaits.
QCoro::Task<bool> EcgReviewController::checkCacheFiles(QString folder,
                                                       std::vector<LocalSessionFileInfo> rawFiles,
                                                       std::int64_t buildEpoch,
                                                       std::int64_t epoch,
                                                       QString sid,
                                                       QString stage,
                                                       std::shared_ptr<CheckedAfeCaches> found,
                                                       std::shared_ptr<const CheckedAfeCaches> known)
{
    // The pointer turns null when the controller is destroyed. Locals and parameters outlive it in
    // the coroutine's frame, but members do not, so self is tested after each await below.
    const QPointer<EcgReviewController> self(this);
    QElapsedTimer total;
    total.start();
    const auto count = int64Variant(static_cast<std::int64_t>(rawFiles.size()));
    writeReplaySyncLog(sid,
                       stage + QStringLiteral("-sync-enter"),
                       buildEpoch,
                       0,
                       epoch,
                       {{QStringLiteral("ecgFileCount"), count}, {QStringLiteral("dir"), folder}});
    logReplayPerf(buildEpoch,
                  0,
                  epoch,
                  {{QStringLiteral("ecgFileCount"), count}, {QStringLiteral("dir"), folder}},
                  sid,
                  stage + QStringLiteral("-start"));
    std::int64_t checkedAfe = 0;
    std::int64_t checkedChannels = 0;
    bool ok = false;
    QString missing;
    std::exception_ptr failure;
    // Logs the outcome once for success, incomplete caches and exceptions alike. It captures by
    // reference, so it reports the counters and the missing target as they stand when it is
    // called. With the controller gone it does nothing.
    auto closing = [&] {
        if (!self) {
            return;
        }
        writeReplaySyncLog(sid,
                           stage + QStringLiteral("-sync-exit"),
                           buildEpoch,
                           total.elapsed(),
                           epoch,
                           {{QStringLiteral("checkedAfeCount"), int64Variant(checkedAfe)},
                            {QStringLiteral("checkedChannelCount"), int64Variant(checkedChannels)},
                            {QStringLiteral("ok"), ok},
                            {QStringLiteral("missingTarget"), missing}});
        logReplayPerf(buildEpoch,
                      total.elapsed(),
                      epoch,
                      {{QStringLiteral("ecgFileCount"), count},
                       {QStringLiteral("checkedAfeCount"), int64Variant(checkedAfe)},
                       {QStringLiteral("checkedChannelCount"), int64Variant(checkedChannels)},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("missingTarget"), missing},
                       {QStringLiteral("dir"), folder}},
                      sid,
                      stage);
    };
    try {
        // Bytes that each channel file must hold, summed over the AFE caches that have passed so
        // far. It stays 0 for an empty file list, which the channel comparison below treats as
        // incomplete.
        std::int64_t expected = 0;
        bool afeOk = true;
        for (const auto& f : rawFiles) {
            // Counted before the check, so the logged number includes the file that failed.
            ++checkedAfe;
            const QString afeName = review_detail::afeNameOf(f.fileIndex);
            const QString cachePath = review_detail::fileIn(folder, afeName);
            QElapsedTimer fileTimer;
            fileTimer.start();
            writeReplaySyncLog(sid,
                               QStringLiteral("check-cache-before-afe-info"),
                               buildEpoch,
                               0,
                               epoch,
                               {{QStringLiteral("parentStage"), stage},
                                {QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                                {QStringLiteral("rawFile"), f.name},
                                {QStringLiteral("afeFile"), afeName}});
            logReplayPerf(buildEpoch,
                          0,
                          epoch,
                          {{QStringLiteral("parentStage"), stage},
                           {QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                           {QStringLiteral("rawFile"), f.name},
                           {QStringLiteral("rawBytes"), int64Variant(f.rawBytes)},
                           {QStringLiteral("afeFile"), afeName}},
                          sid,
                          QStringLiteral("check-cache-afe-start"));
            // The meta and the cache's length in one trip to the file worker; a cache checked just
            // before in this build is taken as it was found.
            std::optional<AfeCacheInfo> info;
            std::int64_t length = -1;
            // The default-made iterator only gives the expression a type when known is null. It
            // belongs to no map and must not be compared or followed, which is why the next
            // condition tests known first.
            const auto knownCache = known ? known->find(cachePath) : CheckedAfeCaches::const_iterator();
            if (known && knownCache != known->end()) {
                info = knownCache->second.info;
                length = knownCache->second.length;
            } else {
                // Runs on the file worker, so it copies its values and touches no member. The
                // length is read after the load, so that it describes the file as the load or
                // recovery left it. Without usable info it stays -1.
                auto metaAndLength = [index = f.fileIndex, raw = f.path, cachePath] {
                    std::optional<AfeCacheInfo> loaded =
                        EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfoNow(index, raw, cachePath);
                    const std::int64_t bytes = loaded ? review_detail::fileLength(cachePath) : -1;
                    return std::pair{std::move(loaded), bytes};
                };
                std::tie(info, length) = co_await review_detail::runFileWork(std::move(metaAndLength));
                // Leaves without the closing log, as the controller is gone. The false means only
                // that no answer was reached; checkCachePass tells the cases apart through its own
                // pointer.
                if (!self) {
                    co_return false;
                }
            }
            writeReplaySyncLog(sid,
                               QStringLiteral("check-cache-after-afe-info"),
                               buildEpoch,
                               fileTimer.elapsed(),
                               epoch,
                               {{QStringLiteral("parentStage"), stage},
                                {QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                                {QStringLiteral("result"), info ? QStringLiteral("ok") : QStringLiteral("null")},
                                {QStringLiteral("packets"),
                                 info ? std::optional<QVariant>(int64Variant(info->packets)) : std::nullopt}});
            // No info means the cache could not be loaded or recovered for this raw file. One such
            // file settles the answer, so the remaining files and the channel files are not looked
            // at, and ok keeps its initial false.
            if (!info) {
                missing = QStringLiteral("afe:") + afeName;
                logReplayPerf(buildEpoch,
                              fileTimer.elapsed(),
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                               {QStringLiteral("result"), QStringLiteral("missing-or-stale")},
                               {QStringLiteral("missingTarget"), missing}},
                              sid,
                              QStringLiteral("check-cache-afe-result"));
                afeOk = false;
                break;
            }
            // The cache must hold a whole number of 32-byte blocks and at least one of them. A
            // length of 3200 is 100 blocks and passes; 3210 leaves a remainder of 10 and fails.
            // This also applies to lengths taken from known.
            if (length <= 0 || length % 32 != 0) {
                missing = QStringLiteral("afe-length:") + afeName;
                afeOk = false;
                break;
            }
            // Good results are logged only when the file took more than 200 ms, which keeps the
            // log short for sessions with many files. Failures of the load are logged whatever
            // their time.
            if (fileTimer.elapsed() > 200) {
                logReplayPerf(buildEpoch,
                              fileTimer.elapsed(),
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                               {QStringLiteral("result"), QStringLiteral("ok")},
                               {QStringLiteral("packets"), int64Variant(info->packets)}},
                              sid,
                              QStringLiteral("check-cache-afe-result"));
            }
            // A cache's bytes are shared equally by eight channels, and the block test above makes
            // the division exact. Caches of 3200 and 6400 bytes add 400 and 800, so each channel
            // file must be 1200 bytes long.
            expected += length / 8;
            // Noted only after both the info and the length have passed, so an entry in the map
            // always stands for a good cache. Entries from earlier files remain even if a later
            // file or a channel fails, and they can still spare the next pass those reads.
            if (found) {
                (*found)[cachePath] = CheckedAfeCache{length, *info};
            }
        }
        if (afeOk) {
            // Reads all eight lengths in one trip to the worker instead of one trip per channel. A
            // channel file that does not exist gives -1, which can never equal a positive expected
            // length.
            auto channelLengths = [folder] {
                std::array<std::int64_t, 8> lengths{};
                for (int c = 0; c < 8; ++c) {
                    lengths[static_cast<std::size_t>(c)] =
                        review_detail::fileLength(review_detail::fileIn(folder, review_detail::channelNameOf(c)));
                }
                return lengths;
            };
            QElapsedTimer channelTimer;
            channelTimer.start();
            const std::array<std::int64_t, 8> lengths = co_await review_detail::runFileWork(std::move(channelLengths));
            if (!self) {
                co_return false;
            }
            // Assumed good until a channel disagrees. An exception in the loop could therefore
            // leave it true, which is why the catch block sets it back to false before the closing
            // log.
            ok = true;
            for (int c = 0; c < 8; ++c) {
                ++checkedChannels;
                const QString name = review_detail::channelNameOf(c);
                logReplayPerf(buildEpoch,
                              0,
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("channel"), c},
                               {QStringLiteral("file"), name}},
                              sid,
                              QStringLiteral("check-cache-channel-start"));
                const std::int64_t actual = lengths[static_cast<std::size_t>(c)];
                // The length must match exactly: with 1200 expected, a file of 1196 bytes is
                // incomplete and one of 1204 is refused as well. The test for more than 0 makes an
                // empty file list fail at channel 0, even if the channel files exist and are
                // empty.
                if (expected > 0 && actual == expected) {
                    continue;
                }
                ok = false;
                missing = QStringLiteral("channel:") + name;
                logReplayPerf(buildEpoch,
                              channelTimer.elapsed(),
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("channel"), c},
                               {QStringLiteral("result"), QStringLiteral("missing-or-incomplete")},
                               {QStringLiteral("actualBytes"), int64Variant(actual)},
                               {QStringLiteral("expectedBytes"), int64Variant(expected)},
                               {QStringLiteral("missingTarget"), missing}},
                              sid,
                              QStringLiteral("check-cache-channel-result"));
                break;
            }
            if (ok) {
                missing.clear();
            }
        }
    } catch (...) {
        ok = false;
        failure = std::current_exception();
    }
    closing();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return ok;
}

// Answers for a session that need not be the one open in this controller: it works from the
// session's own folder and leaves the controller's index alone. A blank id, a folder that cannot
// be leased, a path that is no directory and a folder without ECG files all give false. Exceptions
// from the scan or the check reach the caller, but only after the lease has been released.
QCoro::Task<bool> EcgReviewController::hasCompleteCacheForSession(StorageSessionModel session)
{
    const QString id = session.sessionId.trimmed();
    if (id.isEmpty()) {
        co_return false;
    }
    // The folder name from the object key is preferred; the session's name is used only when the
    // key yields none.
    std::optional<QString> hint = EcgReviewFileOps::sessionFolderNameFromObjectKey(session.prefixKey);
    if (!hint) {
        hint = session.sessionName;
    }
    const std::optional<PlainWorkDirLease> lease = co_await EcgReviewFileOps::resolveSessionDirLease(id, hint);
    if (!lease) {
        co_return false;
    }
    bool result = false;
    std::exception_ptr failure;
    try {
        const QString folder = lease->workDir();
        auto isFolder = [folder] { return QFileInfo(folder).isDir(); };
        if (co_await review_detail::runFileWork(std::move(isFolder))) {
            const std::vector<LocalSessionFileInfo> files = co_await EcgReviewFileOps::scanEcgFiles(folder);
            if (!files.empty()) {
                const QString stage = QStringLiteral("check-cache-complete-ready-cache");
                // There is no build behind this question, so -1 stands in for both epochs. They
                // appear only in the log lines.
                result = co_await checkCacheComplete(folder, files, -1, -1, id, stage);
            }
        }
    } catch (...) {
        // A co_await is not allowed inside a catch block, and the lease has to be released on this
        // path too. The exception is therefore held until the release has been awaited.
        failure = std::current_exception();
    }
    // Without clean-up: the decrypted copy stays for the setSession that usually follows.
    co_await ignoreFailure(lease->release(false));
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

// Rebuilds m_afeCacheList from the caches on disk, or from known where a check has already read
// them. Unlike checkCacheFiles it does not stop at a missing or unusable cache: it logs the file,
// moves the progress on and continues, so the list may cover only part of the session. Without a
// session folder it returns before clearing anything.
QCoro::Task<> EcgReviewController::loadAfeCacheIndexFromAfeFiles(std::vector<LocalSessionFileInfo> rawFiles,
                                                                 std::int64_t epoch,
                                                                 QString sid,
                                                                 std::shared_ptr<const CheckedAfeCaches> known)
{
    if (!m_sessionDir) {
        co_return;
    }
    const QPointer<EcgReviewController> self(this);
    // A copy, because m_sessionDir may change while a file read is awaited, and all paths of one
    // run must point into the same folder.
    const QString folder = *m_sessionDir;
    QElapsedTimer timer;
    timer.start();
    // Both are cleared together because the frame-issue summary adds them up; entries left in
    // either would mix earlier results into the new ones.
    m_afeCacheList.clear();
    m_liveFrameIssueStats.clear();
    // Sorted so that the list is filled in order of fileIndex, whatever order the caller's files
    // came in.
    const std::vector<LocalSessionFileInfo> files = review_detail::sortedByIndex(std::move(rawFiles));
    const auto total = std::max<std::int64_t>(1, static_cast<std::int64_t>(files.size()));
    std::int64_t afeBytes = 0;
    std::int64_t indexed = 0;
    bool stale = false;
    auto closing = [&] {
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("fileCount"), int64Variant(static_cast<std::int64_t>(files.size()))},
                       {QStringLiteral("indexedCount"), int64Variant(indexed)},
                       {QStringLiteral("afeTotalBytes"), int64Variant(afeBytes)},
                       {QStringLiteral("stale"), stale}},
                      sid,
                      QStringLiteral("read-existing-cache-index"));
    };
    std::exception_ptr failure;
    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!self) {
                co_return;
            }
            // A newer epoch ends the run. It breaks out instead of returning, so the closing log
            // still records stale as true. Entries already added stay in the list, but the time
            // span and the final progress are left alone.
            if (!isCurrent(epoch)) {
                stale = true;
                break;
            }
            const LocalSessionFileInfo& f = files[i];
            const QString afeName = review_detail::afeNameOf(f.fileIndex);
            const QString cachePath = review_detail::fileIn(folder, afeName);
            QElapsedTimer fileTimer;
            fileTimer.start();
            logReplayPerf(epoch,
                          0,
                          epoch,
                          {{QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                           {QStringLiteral("rawFile"), f.name},
                           {QStringLiteral("rawBytes"), int64Variant(f.rawBytes)},
                           {QStringLiteral("afeFile"), afeName}},
                          sid,
                          QStringLiteral("read-existing-cache-file-start"));
            // Share of files handled once this one is done: the third of four gives 3 / 4 = 0.75.
            // Skipped files count too, so the bar does not stall on missing caches.
            const double x = std::clamp(static_cast<double>(i + 1) / static_cast<double>(total), 0.0, 1.0);
            const auto knownCache = known ? known->find(cachePath) : CheckedAfeCaches::const_iterator();
            const bool isKnown = known && knownCache != known->end();
            std::int64_t length = -1;
            if (isKnown) {
                length = knownCache->second.length;
            } else {
                auto lengthOf = [cachePath] { return review_detail::fileLength(cachePath); };
                length = co_await review_detail::runFileWork(std::move(lengthOf));
                if (!self) {
                    co_return;
                }
            }
            // Counts every file whose length was looked up, including those skipped below as
            // missing or too short. It can thus exceed the number of entries in m_afeCacheList.
            ++indexed;
            const auto resultLine = [&](const QString& result, ReplayLogExtras more) {
                ReplayLogExtras extras{{QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                                       {QStringLiteral("result"), result}};
                extras.insert(extras.end(), more.begin(), more.end());
                logReplayPerf(
                    epoch, fileTimer.elapsed(), epoch, extras, sid, QStringLiteral("read-existing-cache-file-result"));
            };
            if (length < 0) {
                resultLine(QStringLiteral("missing-afe-file"), {});
                if (fileTimer.elapsed() > 100) {
                    logReplayPerf(epoch,
                                  fileTimer.elapsed(),
                                  epoch,
                                  {{QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                                   {QStringLiteral("fileName"), afeName},
                                   {QStringLiteral("exists"), false}},
                                  sid,
                                  QStringLiteral("read-existing-cache-file-slow"));
                }
                m_progress = x;
                debugBuildProgress(static_cast<std::int64_t>(i) + 1,
                                   epoch,
                                   sid,
                                   QStringLiteral("read-existing-cache-missing"),
                                   total,
                                   x,
                                   f.fileIndex);
                notify();
                continue;
            }
            afeBytes += length;
            if (fileTimer.elapsed() > 100) {
                logReplayPerf(epoch,
                              fileTimer.elapsed(),
                              epoch,
                              {{QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                               {QStringLiteral("fileName"), afeName},
                               {QStringLiteral("exists"), true},
                               {QStringLiteral("fileBytes"), int64Variant(length)}},
                              sid,
                              QStringLiteral("read-existing-cache-file-slow"));
            }
            // Less than one 32-byte block holds nothing to index, so the meta is not loaded. A
            // length of 0 ends here, while a missing file (-1) was handled above.
            if (length < 32) {
                m_progress = x;
                resultLine(QStringLiteral("empty-afe-file"), {{QStringLiteral("fileBytes"), int64Variant(length)}});
                debugBuildProgress(static_cast<std::int64_t>(i) + 1,
                                   epoch,
                                   sid,
                                   QStringLiteral("read-existing-cache-empty"),
                                   total,
                                   x,
                                   f.fileIndex);
                notify();
                continue;
            }
            std::optional<AfeCacheInfo> info;
            if (isKnown) {
                info = knownCache->second.info;
            } else {
                info = co_await EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfo(f.fileIndex, f.path, cachePath);
                if (!self) {
                    co_return;
                }
            }
            // The epoch may have moved on while the length or the meta was awaited. Checking again
            // here keeps an outdated run from adding its entry to a list that a newer run may have
            // cleared.
            if (!isCurrent(epoch)) {
                stale = true;
                break;
            }
            m_progress = x;
            if (!info) {
                resultLine(QStringLiteral("missing-or-stale"), {});
                debugBuildProgress(static_cast<std::int64_t>(i) + 1,
                                   epoch,
                                   sid,
                                   QStringLiteral("read-existing-cache-missing"),
                                   total,
                                   x,
                                   f.fileIndex);
            } else {
                m_afeCacheList.push_back(*info);
                resultLine(QStringLiteral("ok"), {{QStringLiteral("packets"), int64Variant(info->packets)}});
                debugBuildProgress(static_cast<std::int64_t>(i) + 1,
                                   epoch,
                                   sid,
                                   QStringLiteral("read-existing-cache"),
                                   total,
                                   x,
                                   f.fileIndex);
            }
            notify();
        }
        // The span is reset and rebuilt from the whole list, so old bounds cannot widen it. If the
        // run went stale or no cache was usable, the previous span, the timeline and the progress
        // stay as they are.
        if (!stale && !m_afeCacheList.empty()) {
            m_cacheStartTs.reset();
            m_cacheEndTs.reset();
            for (const AfeCacheInfo& info : m_afeCacheList) {
                widenCacheSpan(info);
            }
            // Timeline bounds that are already set win; the cache span only fills in a bound that
            // is absent.
            if (!m_timelineStart) {
                m_timelineStart = m_cacheStartTs;
            }
            if (!m_timelineEnd) {
                m_timelineEnd = m_cacheEndTs;
            }
            m_progress = 1;
            debugBuildProgress(static_cast<std::int64_t>(files.size()),
                               epoch,
                               sid,
                               QStringLiteral("read-existing-cache-done"),
                               total,
                               1);
            notify();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    closing();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace qv
