/*
 * Carries one build from the open session to usable caches. initAndBuildCaches wraps
 * buildAllCaches: it turns an exception into the error text, gives back the folder and ends the
 * epoch's wait. Between those, the build obtains the folder, lets older work there finish, scans
 * the raw files and tests the caches, then either indexes them or rebuilds them file by file. When
 * it resumes from a suspension, the controller may be gone or serve another session, so it checks
 * both before it touches members again and leaves by a StaleBuild exception if either is so.
 */
#include "ecg_review_controller_parts.h"

// The build that setSession starts: lease, scan, time span, completeness, then the index of the
// existing caches or a rebuild file by file.

namespace qv {

// Owns the end of the build: whichever way buildAllCaches leaves, the steps after the try block
// give back the folder, and the wait is ended if the controller still exists.
QCoro::Task<> EcgReviewController::initAndBuildCaches(std::int64_t epoch)
{
    // The controller can be deleted while this coroutine is suspended; the pointer then turns
    // null, whereas this would dangle.
    const QPointer<EcgReviewController> self(this);
    QElapsedTimer elapsed;
    elapsed.start();
    const QString sid = m_session ? m_session->sessionId : QString();
    writeReplaySyncLog(
        sid, QStringLiteral("build-init-enter"), epoch, 0, epoch, {{QStringLiteral("genChCache"), true}});
    if (!isCurrent(epoch)) {
        writeReplaySyncLog(sid, QStringLiteral("build-init-stale-before-start"), epoch, 0, epoch);
        co_return;
    }
    // There is nothing to build without an id, but the waiter is still completed, or waitBuildDone
    // would run into its limit.
    if (sid.isEmpty()) {
        logReplayPerf(epoch,
                      elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("result"), QStringLiteral("empty-sid")}},
                      sid,
                      QStringLiteral("build-init-total"));
        completeBuildEpoch(epoch);
        co_return;
    }
    // Shared with buildAllCaches, so the lease and the folder hold it obtains survive an exception
    // there and can be given back here.
    auto ctx = std::make_shared<BuildContext>();
    ctx->epoch = epoch;
    ctx->sid = sid;
    ctx->elapsed = elapsed;
    ctx->self = self;
    // The text is carried out of the handlers because the closing steps use co_await, which is not
    // allowed inside a catch block.
    std::optional<QString> failure;
    try {
        co_await buildAllCaches(ctx);
    } catch (const review_detail::StaleBuild&) {
        // left the guarded section; the closing steps follow
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    // The failure of an outdated build must not appear as the error of the session that replaced
    // it.
    if (self && failure && isCurrent(epoch)) {
        m_error = failure;
    }
    // Done before the test for a deleted controller, since the lease and the hold belong to the
    // context and have to be given back in either case. A newer build of the same folder may be
    // waiting for this hold, so it goes last.
    if (ctx->buildLease) {
        co_await ignoreFailure(ctx->buildLease->release(true));
    }
    ctx->folderWork.release();
    if (!self) {
        co_return;
    }
    logReplayPerf(epoch,
                  ctx->elapsed.elapsed(),
                  epoch,
                  {{QStringLiteral("stale"), !isCurrent(epoch)},
                   {QStringLiteral("fileCount"), int64Variant(static_cast<std::int64_t>(m_ecgFiles.size()))},
                   {QStringLiteral("error"), m_error.value_or(QString())}},
                  sid,
                  QStringLiteral("build-init-total"));
    // Tested again because the release above may have suspended. An outdated build must not switch
    // off the building flag of its successor.
    if (isCurrent(epoch)) {
        m_building = false;
        notify();
    }
    // An outdated build ends its wait too, so whoever waited for the old epoch is not left until
    // the limit. A rebuild that succeeded has already done this.
    completeBuildEpoch(epoch);
}

// A plain return means there is nothing more to do, even when the folder is missing or holds no
// raw files. Real failures and outdated builds leave by exception.
QCoro::Task<> EcgReviewController::buildAllCaches(std::shared_ptr<BuildContext> ctx)
{
    const std::int64_t epoch = ctx->epoch;
    const QString sid = ctx->sid;
    // Tests the guarded pointer first, because isCurrent reads members and may only run while the
    // controller exists. The throw unwinds straight to the closing steps in initAndBuildCaches.
    const auto staleCheck = [ctx, this] {
        if (!ctx->self || !isCurrent(ctx->epoch)) {
            throw review_detail::StaleBuild{};
        }
    };

    // Folder
    logReplayPerf(epoch, 0, epoch, {{QStringLiteral("genChCache"), true}}, sid, QStringLiteral("build-init-start"));
    // The folder name is taken from the object key if it yields one, otherwise the session name
    // serves as the hint.
    std::optional<QString> hint = EcgReviewFileOps::sessionFolderNameFromObjectKey(m_session->prefixKey);
    if (!hint) {
        hint = m_session->sessionName;
    }
    QElapsedTimer resolveTimer;
    resolveTimer.start();
    std::optional<PlainWorkDirLease> lease =
        co_await EcgReviewFileOps::resolveSessionDirLease(m_session->sessionId, hint);
    // The lease just obtained is not stored anywhere yet, so the closing steps would not know of
    // it; it has to be released here before leaving.
    if (!ctx->self) {
        if (lease) {
            co_await ignoreFailure(lease->release(true));
        }
        throw review_detail::StaleBuild{};
    }
    logReplayPerf(epoch,
                  resolveTimer.elapsed(),
                  epoch,
                  {{QStringLiteral("dir"), lease ? lease->workDir() : QString()}},
                  sid,
                  QStringLiteral("resolve-session-dir"));
    // The same holds when another session was opened meanwhile: storing this lease would overwrite
    // the state of that session.
    if (!isCurrent(epoch)) {
        if (lease) {
            co_await ignoreFailure(lease->release(true));
        }
        throw review_detail::StaleBuild{};
    }
    if (!lease) {
        throw StateError(QStringLiteral("session dir is null"));
    }
    const QString folder = lease->workDir();
    m_sessionDir = folder;
    m_sessionDirLease = lease;
    // A second lease for the build alone. The one in the field is given up as soon as the session
    // changes, while this build may still have a worker using the folder.
    ctx->buildLease = EncryptedFileCacheService::acquirePlainWorkDirLease(folder);
    // An older build of this session may still be ending (its worker finishes the file it has
    // begun) and its background tasks may still write here: nothing is read, deleted or written
    // before they are done with the folder.
    ctx->folderWork = SessionFolderWork::begin(folder);
    if (const int older = ctx->folderWork.olderWorkCount(); older > 0) {
        QElapsedTimer waitTimer;
        waitTimer.start();
        co_await ctx->folderWork.olderWorkDone();
        // Only deletion is tested before the log line, so the time spent waiting is recorded for
        // an outdated build as well; the full check follows.
        if (!ctx->self) {
            throw review_detail::StaleBuild{};
        }
        logReplayPerf(epoch,
                      waitTimer.elapsed(),
                      epoch,
                      {{QStringLiteral("olderWork"), int64Variant(older)}},
                      sid,
                      QStringLiteral("wait-older-session-work"));
        staleCheck();
    }
    // The path is copied into the lambda because the test of the disk runs in a worker.
    auto folderExists = [folder] { return QFileInfo(folder).isDir(); };
    const bool exists = co_await review_detail::runFileWork(std::move(folderExists));
    staleCheck();
    // A missing folder ends the build without an error: the file list is empty and the wait is
    // completed as usual.
    if (!exists) {
        logReplayPerf(epoch,
                      ctx->elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("dir"), folder}},
                      sid,
                      QStringLiteral("session-dir-missing"));
        m_ecgFiles.clear();
        notify();
        co_return;
    }

    // Raw files and time span
    QElapsedTimer scanTimer;
    scanTimer.start();
    std::vector<LocalSessionFileInfo> files = co_await EcgReviewFileOps::scanEcgFiles(folder);
    staleCheck();
    m_ecgFiles = files;
    std::int64_t totalBytes = 0;
    for (const auto& f : files) {
        totalBytes += f.rawBytes;
    }
    const auto fileCount = static_cast<std::int64_t>(files.size());
    logReplayPerf(epoch,
                  scanTimer.elapsed(),
                  epoch,
                  {{QStringLiteral("ecgFileCount"), int64Variant(fileCount)},
                   {QStringLiteral("ecgTotalBytes"), int64Variant(totalBytes)}},
                  sid,
                  QStringLiteral("scan-ecg-files"));
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-before-scan-notify"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("ecgFileCount"), int64Variant(fileCount)}});
    // Announced before the time bounds are read, so views can show the file list while the build
    // goes on.
    notify();
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-after-scan-notify"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("ecgFileCount"), int64Variant(fileCount)}});
    // Leaving here also keeps the empty list away from getSessionStartEndTime, which takes its
    // first and last element.
    if (files.empty()) {
        logReplayPerf(epoch,
                      ctx->elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("dir"), folder}},
                      sid,
                      QStringLiteral("scan-ecg-files-empty"));
        co_return;
    }
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-before-session-bounds"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("ecgFileCount"), int64Variant(fileCount)}});
    QElapsedTimer boundsTimer;
    boundsTimer.start();
    co_await getSessionStartEndTime(files);
    if (!ctx->self) {
        throw review_detail::StaleBuild{};
    }
    const ReplayLogExtras boundsExtras{
        {QStringLiteral("timelineStart"), review_detail::optionalFixed(m_timelineStart, 3)},
        {QStringLiteral("timelineEnd"), review_detail::optionalFixed(m_timelineEnd, 3)}};
    writeReplaySyncLog(
        sid, QStringLiteral("build-init-after-session-bounds"), epoch, boundsTimer.elapsed(), epoch, boundsExtras);
    logReplayPerf(epoch, boundsTimer.elapsed(), epoch, boundsExtras, sid, QStringLiteral("read-session-start-end"));
    staleCheck();

    // Completeness
    // The maps go to the passes as named values of their parameters' types: a temporary made in a
    // co_await expression can be destroyed twice by this compiler.
    const std::shared_ptr<CheckedAfeCaches> firstFound = std::make_shared<CheckedAfeCaches>();
    const std::shared_ptr<const CheckedAfeCaches> nothingKnown;
    // The first pass has nothing known, so it gets a null map, and it notes the usable caches in
    // firstFound.
    const bool first = co_await checkCachePass(ctx, folder, files, 1, firstFound, nothingKnown);
    staleCheck();
    if (!first) {
        // An incomplete session is rebuilt whole: no cache of it survives for reuse.
        QStringList doomed;
        // For each raw file the list takes the cache, its meta, a leftover temporary file and the
        // channel 0 fragment; for file index 3 that fragment is AFE8_CH0_3.bin. The eight channel
        // files are listed once for the session.
        for (int c = 0; c < 8; ++c) {
            doomed.push_back(review_detail::fileIn(folder, review_detail::channelNameOf(c)));
        }
        for (const auto& f : files) {
            const QString cache = review_detail::fileIn(folder, review_detail::afeNameOf(f.fileIndex));
            doomed.push_back(cache);
            doomed.push_back(EcgReviewFileOps::afeCacheMetaPathOf(cache));
            doomed.push_back(cache + QStringLiteral(".tmp"));
            doomed.push_back(review_detail::fileIn(folder, QStringLiteral("AFE8_CH0_%1.bin").arg(f.fileIndex)));
        }
        for (const QString& path : doomed) {
            co_await review_detail::deleteFile(path);
            // Checked after every file, so a build that has been replaced stops deleting at once.
            staleCheck();
        }
    }
    // A session found complete has lost nothing since, and no other work of the session runs in
    // its folder meanwhile: the second test and the index take each cache's meta and length as the
    // first test found them instead of reading all of them twice more.
    const std::shared_ptr<CheckedAfeCaches> secondFound = std::make_shared<CheckedAfeCaches>();
    // Stays null after a deletion. The second pass then reads the disk again and cannot rely on
    // entries for files that are gone.
    std::shared_ptr<const CheckedAfeCaches> firstKnown;
    if (first) {
        firstKnown = firstFound;
    }
    // This pass alone chooses the branch: complete caches are only indexed, anything else leads to
    // the rebuild.
    const bool complete = co_await checkCachePass(ctx, folder, files, 2, secondFound, firstKnown);
    staleCheck();

    if (complete) {
        // Existing caches
        logReplayPerf(epoch,
                      ctx->elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("fileCount"), int64Variant(fileCount)}, {QStringLiteral("dir"), folder}},
                      sid,
                      QStringLiteral("read-existing-cache-enter"));
        m_building = true;
        m_progress = 0;
        // A complete session has all its channel files, so this path starts no channel work later
        // on.
        markAllChannelCachesReady();
        debugBuildProgress(0, epoch, sid, QStringLiteral("read-existing-cache-start"), fileCount, 0);
        notify();
        logReplayPerf(epoch,
                      ctx->elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("fileCount"), int64Variant(fileCount)}},
                      sid,
                      QStringLiteral("read-existing-cache-index-start"));
        // A named pointer of the parameter's exact type, for the same reason as the maps of the
        // first pass.
        const std::shared_ptr<const CheckedAfeCaches> secondKnown = secondFound;
        co_await loadAfeCacheIndexFromAfeFiles(files, epoch, sid, secondKnown);
        staleCheck();
        // The R-peaks load in the background, so the review counts as finished before they arrive.
        dispatchRPeaksLoad(epoch, sid, QStringLiteral("read-existing-cache"));
        m_progress = 1;
        m_building = false;
        notify();
        co_return;
    }

    // Rebuild
    m_building = true;
    m_progress = 0;
    debugBuildProgress(0, epoch, sid, QStringLiteral("start"), fileCount, 0);
    notify();
    // Progress is weighted by raw size, with at least 1 per file, so the total cannot be zero and
    // an empty file still counts. Files of 100, 0 and 300 bytes weigh 401 together; progress
    // stands at 0.249 after the first, 0.252 after the second and 1 after the third.
    std::int64_t totalWeight = 0;
    for (const auto& f : files) {
        totalWeight += std::max<std::int64_t>(1, f.rawBytes);
    }
    std::int64_t done = 0;
    std::int64_t weightDone = 0;
    QElapsedTimer rebuildTimer;
    rebuildTimer.start();
    const auto progressOf = [&](double extra) {
        return std::clamp((static_cast<double>(weightDone) + extra) / static_cast<double>(totalWeight), 0.0, 1.0);
    };
    for (const auto& f : files) {
        staleCheck();
        const std::int64_t n = f.fileIndex;
        const std::int64_t w = std::max<std::int64_t>(1, f.rawBytes);
        const QString cachePath = review_detail::fileIn(folder, review_detail::afeNameOf(n));
        const std::optional<AfeCacheInfo> reused =
            co_await EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfo(n, f.path, cachePath);
        staleCheck();
        // A usable cache is taken as it is and counts with the file's full weight. This path
        // writes no channel 0 fragment for the file.
        if (reused) {
            m_afeCacheList.push_back(*reused);
            widenCacheSpan(*reused);
            ++done;
            weightDone += w;
            m_progress = progressOf(0);
            debugBuildProgress(done, epoch, sid, QStringLiteral("reuse-existing-cache"), fileCount, m_progress, n);
            notify();
            continue;
        }
        // The file counts as live from here until its cache is in the list or its build has
        // failed; liveFileIndexes reports these entries.
        m_liveCacheStates.emplace_back(n, LiveCacheState{});
        const QPointer<EcgReviewController> self = ctx->self;
        // Holds done and weightDone by reference into this coroutine's frame. That works while the
        // build below is awaited, so the callback must not be called after that build has ended.
        auto onProgress = [self, epoch, n, w, fileCount, sid, &done, &weightDone, totalWeight](AfeBuildProgress p) {
            if (!self || !self->isCurrent(epoch)) {
                return;
            }
            // The map keeps only files that currently have issues, so an entry goes away when a
            // later report shows none.
            if (review_detail::hasIssue(p.frameIssueStats)) {
                self->m_liveFrameIssueStats[n] = p.frameIssueStats;
            } else {
                self->m_liveFrameIssueStats.erase(n);
            }
            // Adds the finished share of this file to the weight of the completed ones. With a
            // total of 401, 101 done and a file of 300 at half, that is 251 / 401, about 0.626.
            self->m_progress = std::clamp((static_cast<double>(weightDone) + static_cast<double>(w) * p.p01)
                                              / static_cast<double>(totalWeight),
                                          0.0,
                                          1.0);
            self->debugBuildProgress(
                done, epoch, sid, QStringLiteral("building-file"), fileCount, self->m_progress, n, p.processedPackets);
            self->notify();
        };
        std::optional<AfeCacheInfo> built;
        // Kept so that the live entries of this file can be dropped before the failure goes on to
        // initAndBuildCaches, which makes it the error text.
        std::exception_ptr buildFailure;
        // Besides the cache, the build is given a fragment path for channel 0;
        // mergePreviewChannelCacheFragments is tried on the fragments after the loop.
        const QStringList fragmentPaths{review_detail::fileIn(folder, QStringLiteral("AFE8_CH0_%1.bin").arg(n))};
        const std::vector<std::int64_t> channelZero{0};
        try {
            built = co_await EcgReviewFileOps::buildAfe8CacheForOneFile(
                channelZero, n, true, f.path, onProgress, cachePath, fragmentPaths);
        } catch (...) {
            buildFailure = std::current_exception();
        }
        if (buildFailure) {
            // Once outdated, these maps belong to another session, which may have a file with the
            // same index, so they are left alone.
            if (ctx->self && isCurrent(epoch)) {
                std::erase_if(m_liveCacheStates, [n](const auto& e) { return e.first == n; });
                m_liveFrameIssueStats.erase(n);
            }
            std::rethrow_exception(buildFailure);
        }
        staleCheck();
        m_liveFrameIssueStats.erase(n);
        // The result exists here, because a failed build has been rethrown above. The file moves
        // from the live entries to the finished list without a suspension in between, so no other
        // code on the UI thread sees it half moved.
        m_afeCacheList.push_back(*built);
        widenCacheSpan(*built);
        std::erase_if(m_liveCacheStates, [n](const auto& e) { return e.first == n; });
        ++done;
        weightDone += w;
        m_progress = progressOf(0);
        debugBuildProgress(done, epoch, sid, QStringLiteral("file-done"), fileCount, m_progress, n);
        notify();
    }
    // Joining the fragments is tried first; if that does not give the channel, it is built from
    // the AFE caches instead.
    bool ok = co_await mergePreviewChannelCacheFragments(folder, epoch, files, sid);
    staleCheck();
    if (!ok) {
        ok = co_await buildPreviewChannelCacheFromAfeFiles(folder, epoch, files, sid);
        staleCheck();
    }
    // Without the preview channel the rebuild counts as failed, although the AFE caches built so
    // far stay in the list.
    if (!ok) {
        throw StateError(QStringLiteral("preview channel cache missing"));
    }
    // The value logged as inputTotalBytes is the weight sum, so an empty raw file adds one byte to
    // it.
    logReplayPerf(epoch,
                  rebuildTimer.elapsed(),
                  epoch,
                  {{QStringLiteral("fileCount"), int64Variant(fileCount)},
                   {QStringLiteral("inputTotalBytes"), int64Variant(totalWeight)},
                   {QStringLiteral("previewChannelReady"), true}},
                  sid,
                  QStringLiteral("build-cache-total"));
    // The load takes its own lease and hold while the build still has its own, so the folder is
    // not left free in between.
    dispatchRPeaksLoad(epoch, sid, QStringLiteral("build-cache"));
    debugBuildProgress(fileCount, epoch, sid, QStringLiteral("all-done"), fileCount, 1);
    markPreviewChannelReady();
    m_building = false;
    m_progress = 1;
    notify();
    // Ends the wait before the remaining channels are built, so a caller of waitBuildDone can go
    // on with the preview channel. The later call in initAndBuildCaches then finds no waiter.
    completeBuildEpoch(epoch);
    // The folder, the file list and the id are captured by value, since this function returns
    // while the task is still running. Its folder hold makes the next build of the session wait
    // for it.
    runBackgroundWithSessionDirLease([this, folder, epoch, files, sid] {
        return buildRemainingChannelCachesFromAfeFiles(folder, epoch, files, sid);
    });
}

// The first cache sets both ends and later ones can only move them apart, so the order of the
// files does not matter. A span of 10 to 20 followed by one of 5 to 15 gives 5 to 20.
void EcgReviewController::widenCacheSpan(const AfeCacheInfo& info)
{
    m_cacheStartTs = m_cacheStartTs ? std::min(*m_cacheStartTs, info.startTs) : info.startTs;
    m_cacheEndTs = m_cacheEndTs ? std::max(*m_cacheEndTs, info.endTs) : info.endTs;
}

// Takes the start from the first file and the end from the last, without opening those between, so
// the list must be in recording order and not empty. A single file is read twice, once for each
// end.
QCoro::Task<> EcgReviewController::getSessionStartEndTime(std::vector<LocalSessionFileInfo> rawFiles)
{
    const QPointer<EcgReviewController> self(this);
    // Remembered because the results are written only after two suspensions, when another session
    // may already be open.
    const std::int64_t noted = m_buildEpoch;
    const QString sid = trimmedSid();
    std::optional<QString> failure;
    try {
        const LocalSessionFileInfo firstFile = rawFiles.front();
        const LocalSessionFileInfo lastFile = rawFiles.back();
        std::array<std::optional<RawEcgTimeBounds>, 2> bounds;
        const std::array<LocalSessionFileInfo, 2> ends{firstFile, lastFile};
        const std::array<QStringList, 2> stages{
            QStringList{QStringLiteral("read-session-start-first-start"),
                        QStringLiteral("read-session-start-first-done")},
            QStringList{QStringLiteral("read-session-end-last-start"), QStringLiteral("read-session-end-last-done")}};
        for (std::size_t k = 0; k < 2; ++k) {
            const LocalSessionFileInfo& f = ends[k];
            logReplayPerf(m_buildEpoch,
                          0,
                          m_buildEpoch,
                          {{QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                           {QStringLiteral("fileName"), f.name},
                           {QStringLiteral("rawBytes"), int64Variant(f.rawBytes)}},
                          sid,
                          stages[k][0]);
            QElapsedTimer timer;
            timer.start();
            bounds[k] = co_await EcgReviewFileOps::peekRawEcgTimeBounds(f.path);
            // Checked before the log line, which already uses members.
            if (!self) {
                co_return;
            }
            logReplayPerf(
                m_buildEpoch,
                timer.elapsed(),
                m_buildEpoch,
                {{QStringLiteral("fileIndex"), int64Variant(f.fileIndex)},
                 {QStringLiteral("hasBounds"), bounds[k].has_value()},
                 {QStringLiteral("processedPackets"),
                  bounds[k] ? std::optional<QVariant>(int64Variant(bounds[k]->processedPackets)) : std::nullopt}},
                sid,
                stages[k][1]);
        }
        // The bounds were read for the session that started this, so they are dropped if the epoch
        // has moved on.
        if (m_buildEpoch != noted || m_disposed) {
            co_return;
        }
        // An end that could not be read leaves its field as it was; the other end is still stored.
        if (bounds[0]) {
            m_timelineStart = bounds[0]->startTs;
        }
        if (bounds[1]) {
            m_timelineEnd = bounds[1]->endTs;
        }
        // Written as a negated comparison so that an equal pair and a NaN are refused too, not
        // only a reversed one. A start and end of 100 clear both fields, because a lone end would
        // not describe a span.
        if (m_timelineStart && m_timelineEnd && !(*m_timelineEnd > *m_timelineStart)) {
            m_timelineStart.reset();
            m_timelineEnd.reset();
        }
        notify();
    } catch (const std::exception& e) {
        // An unreadable time span does not fail the build. The text is only logged below, and the
        // build goes on without a timeline.
        failure = QString::fromUtf8(e.what());
    }
    // The exception can arrive after the controller was deleted, and logging needs its members.
    if (failure && self) {
        logReplayPerf(m_buildEpoch,
                      0,
                      m_buildEpoch,
                      {{QStringLiteral("error"), *failure}},
                      sid,
                      QStringLiteral("read-session-start-end-error"));
    }
}

} // namespace qv
