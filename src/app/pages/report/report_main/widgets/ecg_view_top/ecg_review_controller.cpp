/*
 * Opens, replaces and closes the review's session, and gives the build the waiters, background
 * tasks and log lines it needs. Opening a session advances the epoch, registers a waiter under it,
 * clears the fields, announces the change and starts the build without waiting for it. Callers
 * pass the returned epoch to waitBuildDone, which resumes when completeBuildEpoch or clearSession
 * signals that waiter. The epoch must advance before any field changes, because running work
 * compares its own epoch with it to learn that it is outdated. Leases on the work folder are
 * copied out of the field before a reset and released detached.
 */
#include "ecg_review_controller_parts.h"

// The object, its fields, the session lifecycle, build waiters, leases and diagnostic lines. The
// build, the completeness test, the channel files and the reads are in the files beside this one.

namespace qv {

EcgReviewController::EcgReviewController(QObject* parent)
    : ReplayCacheController(parent)
    , m_epochCopy(std::make_shared<std::atomic<std::int64_t>>(0))
{
}

EcgReviewController::~EcgReviewController()
{
    // An owner may have called dispose already; the flag keeps the epoch and the lease from being
    // handled a second time.
    if (!m_disposed) {
        dispose();
    }
}

// ---- small state helpers ----

void EcgReviewController::bumpEpoch()
{
    // Work of the previous epoch fails isCurrent from here on. The copy is stored in the same
    // step, so that cancel tests, which read only the copy, agree with the counter.
    ++m_buildEpoch;
    m_epochCopy->store(m_buildEpoch);
}

void EcgReviewController::notify()
{
    // After dispose no signal goes out, so late callers may call this without testing the flag
    // themselves.
    if (!m_disposed) {
        emit changed();
    }
}

void EcgReviewController::resetChannelCacheState()
{
    m_channelBuilding = false;
    m_channelProgress = 0;
    m_channelCacheReady = {};
}

// Leaves the session, the epoch and the waiters alone; setSession and clearSession handle those.
// Clearing the lease field does not start a release, so a caller has to copy the lease first and
// hand that copy to releaseDetachedPlainWorkDir.
void EcgReviewController::resetSessionFields()
{
    m_sessionDir.reset();
    m_sessionDirLease.reset();
    m_rPeaks.reset();
    m_error.reset();
    m_building = false;
    m_progress = 0;
    // With -1 the next progress line is due at 0 percent or from 4 percent on, whatever the
    // previous session had reached.
    m_lastLoggedProgressPercent = -1;
    resetChannelCacheState();
    m_ecgFiles.clear();
    m_afeCacheList.clear();
    m_liveCacheStates.clear();
    m_liveFrameIssueStats.clear();
    m_cacheStartTs.reset();
    m_cacheEndTs.reset();
    m_timelineStart.reset();
    m_timelineEnd.reset();
}

QString EcgReviewController::trimmedSid() const
{
    return m_session ? m_session->sessionId.trimmed() : QString();
}

std::vector<std::int64_t> EcgReviewController::liveFileIndexes() const
{
    std::vector<std::int64_t> keys;
    for (const auto& entry : m_liveCacheStates) {
        keys.push_back(entry.first);
    }
    return keys;
}

double EcgReviewController::channelCacheProgress() const
{
    return std::clamp(m_channelProgress, 0.0, 1.0);
}

int EcgReviewController::readyChannelCacheCount() const
{
    return static_cast<int>(std::count(m_channelCacheReady.begin(), m_channelCacheReady.end(), true));
}

bool EcgReviewController::isChannelCacheReady(int channel) const
{
    // A channel outside 0 to 7 is answered for the nearest one: -1 reads entry 0 and 9 reads entry
    // 7, so the index stays inside the array.
    return m_channelCacheReady[static_cast<std::size_t>(std::clamp(channel, 0, 7))];
}

// ---- diagnostics ----

ReplayLogExtras EcgReviewController::buildSnapshotExtras() const
{
    QStringList live;
    for (const auto& entry : m_liveCacheStates) {
        live.push_back(QString::number(entry.first));
    }
    return {{QStringLiteral("building"), m_building},
            {QStringLiteral("progress"), review_detail::fixed(std::clamp(m_progress, 0.0, 1.0), 4)},
            {QStringLiteral("error"), m_error.value_or(QString())},
            {QStringLiteral("ecgFileCount"), int64Variant(static_cast<std::int64_t>(m_ecgFiles.size()))},
            {QStringLiteral("afeCacheCount"), int64Variant(static_cast<std::int64_t>(m_afeCacheList.size()))},
            {QStringLiteral("liveFileIndexes"), live.join(QLatin1Char(','))},
            {QStringLiteral("readyChannelCount"), readyChannelCacheCount()},
            {QStringLiteral("channelBuilding"), m_channelBuilding},
            {QStringLiteral("channelProgress"), review_detail::fixed(channelCacheProgress(), 4)}};
}

void EcgReviewController::logReplayPerf(std::int64_t buildEpoch,
                                        std::int64_t costMs,
                                        std::int64_t epoch,
                                        const ReplayLogExtras& extras,
                                        const QString& sid,
                                        const QString& stage) const
{
    // A blank id is written as a dash, so the sid key never stands without a value.
    const QString sidText = sid.trimmed().isEmpty() ? QStringLiteral("-") : sid.trimmed();
    // Joined piece by piece, never through a placeholder pass: a session id, stage or value that
    // holds "%1" is written as it stands.
    QString line = QStringLiteral("[ReplayPerf][") + replayLogIsoTime(clock().now().toLocal())
                   + QStringLiteral("] sid=") + sidText + QStringLiteral(" epoch=") + QString::number(epoch)
                   + QStringLiteral(" buildEpoch=") + QString::number(buildEpoch) + QStringLiteral(" stage=") + stage
                   + QStringLiteral(" costMs=") + QString::number(costMs);
    for (const auto& [key, value] : extras) {
        // Extras without a value are left out of the line altogether. debugBuildProgress relies on
        // this for a file index or packet count it was not given.
        if (value && value->isValid()) {
            line += QLatin1Char(' ') + key + QLatin1Char('=') + replayLogValueText(*value);
        }
    }
    if (m_perfLineObserver) {
        m_perfLineObserver(stage, line);
    }
    writeReplayPerfLog(line);
}

// Only writes a log line, and not on every call; m_progress is set by the callers. The epoch is
// logged both as the epoch and as the build epoch.
void EcgReviewController::debugBuildProgress(std::int64_t doneCount,
                                             std::int64_t epoch,
                                             const QString& sid,
                                             const QString& buildStage,
                                             std::int64_t totalCount,
                                             double progress,
                                             std::optional<std::int64_t> fileIndex,
                                             std::optional<std::int64_t> processedPackets)
{
    const double p = clamp01(progress);
    const int percent = static_cast<int>(p * 100);
    // Lines are thinned to steps of at least five percent, while 0 and 100 always pass. After a
    // line at 10, the values 11 to 14 are dropped and 15 is written. The percent is cut, not
    // rounded, so 0.999 counts as 99.
    if (percent < 100 && percent != 0 && percent < m_lastLoggedProgressPercent + 5) {
        return;
    }
    m_lastLoggedProgressPercent = percent;
    logReplayPerf(
        epoch,
        0,
        epoch,
        {{QStringLiteral("buildStage"), buildStage},
         {QStringLiteral("fileIndex"), fileIndex ? std::optional<QVariant>(int64Variant(*fileIndex)) : std::nullopt},
         {QStringLiteral("doneCount"), int64Variant(doneCount)},
         {QStringLiteral("totalCount"), int64Variant(totalCount)},
         {QStringLiteral("progress"), review_detail::fixed(p, 4)},
         {QStringLiteral("processedPackets"),
          processedPackets ? std::optional<QVariant>(int64Variant(*processedPackets)) : std::nullopt}},
        sid,
        QStringLiteral("build-progress"));
}

// ---- lifecycle ----

std::int64_t EcgReviewController::setSession(StorageSessionModel session)
{
    // Copied now because resetSessionFields clears the field, and the folder of the old session
    // still has to be released.
    std::optional<PlainWorkDirLease> oldLease = m_sessionDirLease;
    // Has to come before the fields change: a suspended build of the old session then sees that it
    // is outdated when it resumes.
    bumpEpoch();
    const std::int64_t epoch = m_buildEpoch;
    // Kept apart because the session is moved into the field below, while the id is still needed
    // for the log lines.
    const QString sid = session.sessionId;
    // The value logged as sessionHash is a running number, not a hash; it tells apart two openings
    // of a session with the same id.
    writeReplaySyncLog(sid,
                       QStringLiteral("set-session-enter"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("sessionName"), session.sessionName},
                        {QStringLiteral("prefixKeyEmpty"), session.prefixKey.trimmed().isEmpty()},
                        {QStringLiteral("sessionHash"), int64Variant(++m_sessionSerial)}});
    // Registered before the build starts, since a build can end without suspending, for example on
    // an empty session id, and completeBuildEpoch must then find the waiter. Waiters of earlier
    // epochs stay in the map until their own builds end.
    m_buildWaiters.emplace(epoch, Completion<void>());
    m_session = std::move(session);
    resetSessionFields();
    writeReplaySyncLog(sid, QStringLiteral("set-session-before-notify"), epoch, 0, epoch);
    notify();
    writeReplaySyncLog(sid, QStringLiteral("set-session-after-notify"), epoch, 0, epoch);
    logReplayPerf(
        epoch,
        0,
        epoch,
        {{QStringLiteral("sessionName"), m_session->sessionName}, {QStringLiteral("prefixKey"), m_session->prefixKey}},
        sid,
        QStringLiteral("set-session-start"));
    writeReplaySyncLog(sid, QStringLiteral("set-session-before-init-dispatch"), epoch, 0, epoch);
    // The task runs up to its first suspension inside this call, so the session and the cleared
    // fields must be in place by now.
    detach(initAndBuildCaches(epoch));
    releaseDetachedPlainWorkDir(std::move(oldLease));
    writeReplaySyncLog(sid, QStringLiteral("set-session-after-init-dispatch"), epoch, 0, epoch);
    return epoch;
}

void EcgReviewController::clearSession()
{
    std::optional<PlainWorkDirLease> oldLease = m_sessionDirLease;
    bumpEpoch();
    // No build follows that would answer these waits, so every one is ended here. Their callers
    // get true from waitBuildDone although the build may not have finished.
    for (auto& [epoch, waiter] : m_buildWaiters) {
        waiter.complete();
    }
    m_buildWaiters.clear();
    m_session.reset();
    resetSessionFields();
    notify();
    releaseDetachedPlainWorkDir(std::move(oldLease));
}

// Ends the controller's work without a signal and without clearing the lists, which stay readable.
// The epoch moves on as well as the flag being set, because cancel tests see only the epoch copy.
void EcgReviewController::dispose()
{
    std::optional<PlainWorkDirLease> oldLease = m_sessionDirLease;
    bumpEpoch();
    m_sessionDir.reset();
    m_sessionDirLease.reset();
    releaseDetachedPlainWorkDir(std::move(oldLease));
    m_disposed = true;
}

// True means that the wait is over, not that the build succeeded; a failure is found in error().
// False means the limit passed, and then neither the build nor its waiter is touched.
QCoro::Task<bool> EcgReviewController::waitBuildDone(std::int64_t epoch)
{
    const QString sid = trimmedSid();
    const auto found = m_buildWaiters.find(epoch);
    // An epoch without a waiter has already ended, was cleared or was never started, so there is
    // nothing to wait for.
    if (found == m_buildWaiters.end()) {
        logReplayPerf(epoch, 0, epoch, buildSnapshotExtras(), sid, QStringLiteral("wait-build-no-waiter"));
        co_return true;
    }
    // The wait uses its own copy of the handle, because completeBuildEpoch and clearSession erase
    // the map entry while this coroutine is suspended.
    const Completion<void> waiter = found->second;
    QElapsedTimer watch;
    watch.start();
    const auto timeoutExtras = [this] {
        ReplayLogExtras extras = buildSnapshotExtras();
        extras.emplace_back(QStringLiteral("timeoutMs"), int64Variant(600000));
        return extras;
    };
    logReplayPerf(epoch, 0, epoch, timeoutExtras(), sid, QStringLiteral("wait-build-start"));
    const QPointer<EcgReviewController> self(this);
    // The waiter is passed as a parameter and not captured: a coroutine keeps its parameters in
    // its frame, but captures live only as long as the lambda object.
    auto signalled = [](Completion<void> c) -> QCoro::Task<bool> {
        co_await c.wait();
        co_return true;
    };
    QCoro::Task<bool> waiting = signalled(waiter);
    const std::optional<bool> outcome = co_await firstWithin(std::move(waiting), m_buildWaitLimit);
    // The controller may have been deleted during the wait; from here only local values may be
    // used.
    if (!self) {
        co_return outcome.has_value();
    }
    if (outcome) {
        logReplayPerf(epoch, watch.elapsed(), epoch, buildSnapshotExtras(), sid, QStringLiteral("wait-build-complete"));
        co_return true;
    }
    logReplayPerf(epoch, watch.elapsed(), epoch, timeoutExtras(), sid, QStringLiteral("wait-build-timeout"));
    co_return false;
}

// May be called twice for one epoch. A rebuild calls it as soon as the preview channel is ready,
// and initAndBuildCaches calls it again at the end; the second call finds no entry and only logs
// hadWaiter as false.
void EcgReviewController::completeBuildEpoch(std::int64_t epoch)
{
    bool hadWaiter = false;
    if (const auto found = m_buildWaiters.find(epoch); found != m_buildWaiters.end()) {
        found->second.complete();
        m_buildWaiters.erase(found);
        hadWaiter = true;
    }
    ReplayLogExtras extras = buildSnapshotExtras();
    extras.emplace_back(QStringLiteral("hadWaiter"), hadWaiter);
    extras.emplace_back(QStringLiteral("pendingWaiters"),
                        int64Variant(static_cast<std::int64_t>(m_buildWaiters.size())));
    logReplayPerf(epoch, 0, epoch, extras, trimmedSid(), QStringLiteral("complete-build-epoch"));
}

void EcgReviewController::dispatchRPeaksLoad(std::int64_t epoch, const QString& sid, const QString& mode)
{
    QElapsedTimer dispatch;
    dispatch.start();
    // The load runs up to its first suspension within this call, so the time logged below includes
    // that part but not the whole load.
    runBackgroundWithSessionDirLease([this, epoch] { return loadRPeaks(epoch); });
    logReplayPerf(epoch,
                  dispatch.elapsed(),
                  epoch,
                  {{QStringLiteral("mode"), mode}},
                  sid,
                  QStringLiteral("load-rpeaks-dispatch"));
}

// Gives the task a lease and a folder hold of its own, so the folder stays in use for it after the
// build and the session have given up theirs. Without an open folder the task runs with neither.
void EcgReviewController::runBackgroundWithSessionDirLease(std::function<QCoro::Task<>()> task)
{
    std::optional<PlainWorkDirLease> lease;
    SessionFolderWork::Hold work;
    if (m_sessionDir) {
        lease = EncryptedFileCacheService::acquirePlainWorkDirLease(*m_sessionDir);
        // The next build of the session waits for this task as for the build itself.
        work = SessionFolderWork::begin(*m_sessionDir);
    }
    // Captures nothing and takes all it needs as parameters, so the task function with its own
    // captures, the lease and the hold live in the coroutine frame until the work ends.
    auto run = [](std::function<QCoro::Task<>()> body,
                  std::optional<PlainWorkDirLease> held,
                  SessionFolderWork::Hold turn) -> QCoro::Task<> {
        try {
            co_await body();
        } catch (...) {
            // A background task's failure stays with it: the review keeps what it already has.
        }
        // Reached after a failure too. The lease is given back before the hold, so a build waiting
        // for this folder goes on only once that release has finished.
        if (held) {
            co_await ignoreFailure(held->release(true));
        }
        turn.release();
    };
    detach(run(std::move(task), std::move(lease), std::move(work)));
}

// Starts the release and returns at once, so switching or closing a session does not wait for it.
// A failed release is ignored, and without a lease nothing happens.
void EcgReviewController::releaseDetachedPlainWorkDir(std::optional<PlainWorkDirLease> lease)
{
    if (!lease) {
        return;
    }
    detach(ignoreFailure(lease->release(true)));
}

} // namespace qv
