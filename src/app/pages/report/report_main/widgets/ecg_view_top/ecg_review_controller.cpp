#include "ecg_review_controller.h"

#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_work.h"
#include "pages/report/report_main/widgets/util/rpeak_cache.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/first_within.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qv {

using replay_detail::runFileWork;

namespace {

// Thrown inside a build when its epoch is no longer current: the build leaves its guarded section.
struct StaleBuild
{
};

QVariant i64(std::int64_t v)
{
    return QVariant::fromValue<qint64>(v);
}

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString optionalFixed(const std::optional<double>& v, int decimals)
{
    return v ? fixed(*v, decimals) : QString();
}

QString fileIn(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

QString afeNameOf(std::int64_t index)
{
    return QStringLiteral("AFE8_ECGData_%1.bin").arg(index);
}

QString channelNameOf(int channel)
{
    return QStringLiteral("AFE8_CH%1.bin").arg(channel);
}

std::vector<LocalSessionFileInfo> sortedByIndex(std::vector<LocalSessionFileInfo> files)
{
    std::stable_sort(
        files.begin(), files.end(), [](const auto& a, const auto& b) { return a.fileIndex < b.fileIndex; });
    return files;
}

std::int64_t fileLength(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// Removes the file when it is there; a file that stays is a failure, never a silent success.
void removeIfPresent(const QString& path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw Exception(QStringLiteral("Cannot delete %1").arg(QFileInfo(path).fileName()));
    }
}

QCoro::Task<> deleteFile(QString path)
{
    auto work = [path] { removeIfPresent(path); };
    co_await runFileWork(std::move(work));
}

// The final file is replaced by the temporary one when that exists; gives the final file's length
// afterwards (-1 when there is none).
QCoro::Task<std::int64_t> replaceWithTemporary(QString temporary, QString final)
{
    auto work = [temporary, final] {
        removeIfPresent(final);
        if (QFileInfo::exists(temporary) && !QFile::rename(temporary, final)) {
            throw Exception(QStringLiteral("Cannot rename %1").arg(QFileInfo(temporary).fileName()));
        }
        return fileLength(final);
    };
    co_return co_await runFileWork(std::move(work));
}

// Sum of the AFE cache lengths / 8: the bytes each complete channel file must hold.
QCoro::Task<std::int64_t> expectedChannelBytesOf(QStringList afePaths)
{
    // A missing cache fails the task: counted as 0 bytes it would let shorter channel files pass
    // as complete.
    auto work = [afePaths] {
        std::int64_t sum = 0;
        for (const QString& path : afePaths) {
            const std::int64_t length = fileLength(path);
            if (length < 0) {
                throw StateError(QStringLiteral("AFE cache missing: ") + QFileInfo(path).fileName());
            }
            sum += length / 8;
        }
        return sum;
    };
    co_return co_await runFileWork(std::move(work));
}

bool hasIssue(const AfeFrameIssueStats& s)
{
    return s.droppedFrames > 0 || s.paddedPackets > 0 || s.skippedBytes > 0 || s.resyncCount > 0 || s.usedResyncScanner;
}

std::int64_t clampToI64(double v)
{
    constexpr double limit = 4.0e18;
    return static_cast<std::int64_t>(std::clamp(v, -limit, limit));
}

} // namespace

struct EcgReviewController::BuildContext
{
    std::int64_t epoch = 0;
    QString sid;
    QElapsedTimer elapsed;
    QPointer<EcgReviewController> self;
    std::optional<PlainWorkDirLease> buildLease;
};

EcgReviewController::EcgReviewController(QObject* parent)
    : ReplayCacheController(parent)
    , m_epochCopy(std::make_shared<std::atomic<std::int64_t>>(0))
{
}

EcgReviewController::~EcgReviewController()
{
    if (!m_disposed) {
        dispose();
    }
}

// ---- small state helpers ----

void EcgReviewController::bumpEpoch()
{
    ++m_buildEpoch;
    m_epochCopy->store(m_buildEpoch);
}

void EcgReviewController::notify()
{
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

void EcgReviewController::resetSessionFields()
{
    m_sessionDir.reset();
    m_sessionDirLease.reset();
    m_rPeaks.reset();
    m_error.reset();
    m_building = false;
    m_progress = 0;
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

bool EcgReviewController::allChannelCachesReady() const
{
    return readyChannelCacheCount() > 7;
}

bool EcgReviewController::isChannelCacheReady(int channel) const
{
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
            {QStringLiteral("progress"), fixed(std::clamp(m_progress, 0.0, 1.0), 4)},
            {QStringLiteral("error"), m_error.value_or(QString())},
            {QStringLiteral("ecgFileCount"), i64(static_cast<std::int64_t>(m_ecgFiles.size()))},
            {QStringLiteral("afeCacheCount"), i64(static_cast<std::int64_t>(m_afeCacheList.size()))},
            {QStringLiteral("liveFileIndexes"), live.join(QLatin1Char(','))},
            {QStringLiteral("readyChannelCount"), readyChannelCacheCount()},
            {QStringLiteral("channelBuilding"), m_channelBuilding},
            {QStringLiteral("channelProgress"), fixed(channelCacheProgress(), 4)}};
}

void EcgReviewController::logReplayPerf(std::int64_t buildEpoch,
                                        std::int64_t costMs,
                                        std::int64_t epoch,
                                        const ReplayLogExtras& extras,
                                        const QString& sid,
                                        const QString& stage) const
{
    const QString sidText = sid.trimmed().isEmpty() ? QStringLiteral("-") : sid.trimmed();
    // One substitution pass: a "%1" inside the session id is written as it stands.
    QString line = QStringLiteral("[ReplayPerf][%1] sid=%2 epoch=%3 buildEpoch=%4 stage=%5 costMs=%6")
                       .arg(replayLogIsoTime(clock().now().toLocal()),
                            sidText,
                            QString::number(epoch),
                            QString::number(buildEpoch),
                            stage,
                            QString::number(costMs));
    for (const auto& [key, value] : extras) {
        if (value && value->isValid()) {
            line += QLatin1Char(' ') + key + QLatin1Char('=') + replayLogValueText(*value);
        }
    }
    if (m_perfLineObserver) {
        m_perfLineObserver(stage, line);
    }
    writeReplayPerfLog(line);
}

void EcgReviewController::debugBuildProgress(std::int64_t doneCount,
                                             std::int64_t epoch,
                                             const QString& sid,
                                             const QString& buildStage,
                                             std::int64_t totalCount,
                                             double progress,
                                             std::optional<std::int64_t> fileIndex,
                                             std::optional<std::int64_t> processedPackets)
{
    const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    const int percent = static_cast<int>(p * 100);
    if (percent < 100 && percent != 0 && percent < m_lastLoggedProgressPercent + 5) {
        return;
    }
    m_lastLoggedProgressPercent = percent;
    logReplayPerf(epoch,
                  0,
                  epoch,
                  {{QStringLiteral("buildStage"), buildStage},
                   {QStringLiteral("fileIndex"), fileIndex ? std::optional<QVariant>(i64(*fileIndex)) : std::nullopt},
                   {QStringLiteral("doneCount"), i64(doneCount)},
                   {QStringLiteral("totalCount"), i64(totalCount)},
                   {QStringLiteral("progress"), fixed(p, 4)},
                   {QStringLiteral("processedPackets"),
                    processedPackets ? std::optional<QVariant>(i64(*processedPackets)) : std::nullopt}},
                  sid,
                  QStringLiteral("build-progress"));
}

// ---- lifecycle ----

std::int64_t EcgReviewController::setSession(StorageSessionModel session)
{
    std::optional<PlainWorkDirLease> oldLease = m_sessionDirLease;
    bumpEpoch();
    const std::int64_t epoch = m_buildEpoch;
    const QString sid = session.sessionId;
    writeReplaySyncLog(sid,
                       QStringLiteral("set-session-enter"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("sessionName"), session.sessionName},
                        {QStringLiteral("prefixKeyEmpty"), session.prefixKey.trimmed().isEmpty()},
                        {QStringLiteral("sessionHash"), i64(++m_sessionSerial)}});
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
    detach(initAndBuildCaches(epoch));
    releaseDetachedPlainWorkDir(std::move(oldLease));
    writeReplaySyncLog(sid, QStringLiteral("set-session-after-init-dispatch"), epoch, 0, epoch);
    return epoch;
}

void EcgReviewController::clearSession()
{
    std::optional<PlainWorkDirLease> oldLease = m_sessionDirLease;
    bumpEpoch();
    for (auto& [epoch, waiter] : m_buildWaiters) {
        waiter.complete();
    }
    m_buildWaiters.clear();
    m_session.reset();
    resetSessionFields();
    notify();
    releaseDetachedPlainWorkDir(std::move(oldLease));
}

void EcgReviewController::dispose()
{
    std::optional<PlainWorkDirLease> oldLease = m_sessionDirLease;
    bumpEpoch();
    m_sessionDir.reset();
    m_sessionDirLease.reset();
    releaseDetachedPlainWorkDir(std::move(oldLease));
    m_disposed = true;
}

QCoro::Task<bool> EcgReviewController::waitBuildDone(std::int64_t epoch)
{
    const QString sid = trimmedSid();
    const auto found = m_buildWaiters.find(epoch);
    if (found == m_buildWaiters.end()) {
        logReplayPerf(epoch, 0, epoch, buildSnapshotExtras(), sid, QStringLiteral("wait-build-no-waiter"));
        co_return true;
    }
    const Completion<void> waiter = found->second;
    QElapsedTimer watch;
    watch.start();
    const auto timeoutExtras = [this] {
        ReplayLogExtras extras = buildSnapshotExtras();
        extras.emplace_back(QStringLiteral("timeoutMs"), i64(600000));
        return extras;
    };
    logReplayPerf(epoch, 0, epoch, timeoutExtras(), sid, QStringLiteral("wait-build-start"));
    const QPointer<EcgReviewController> self(this);
    auto signalled = [](Completion<void> c) -> QCoro::Task<bool> {
        co_await c.wait();
        co_return true;
    };
    QCoro::Task<bool> waiting = signalled(waiter);
    const std::optional<bool> outcome = co_await firstWithin(std::move(waiting), m_buildWaitLimit);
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
    extras.emplace_back(QStringLiteral("pendingWaiters"), i64(static_cast<std::int64_t>(m_buildWaiters.size())));
    logReplayPerf(epoch, 0, epoch, extras, trimmedSid(), QStringLiteral("complete-build-epoch"));
}

void EcgReviewController::dispatchRPeaksLoad(std::int64_t epoch, const QString& sid, const QString& mode)
{
    QElapsedTimer dispatch;
    dispatch.start();
    runBackgroundWithSessionDirLease([this, epoch] { return loadRPeaks(epoch); });
    logReplayPerf(epoch,
                  dispatch.elapsed(),
                  epoch,
                  {{QStringLiteral("mode"), mode}},
                  sid,
                  QStringLiteral("load-rpeaks-dispatch"));
}

void EcgReviewController::runBackgroundWithSessionDirLease(std::function<QCoro::Task<>()> task)
{
    std::optional<PlainWorkDirLease> lease;
    if (m_sessionDir) {
        lease = EncryptedFileCacheService::acquirePlainWorkDirLease(*m_sessionDir);
    }
    auto run = [](std::function<QCoro::Task<>()> body, std::optional<PlainWorkDirLease> held) -> QCoro::Task<> {
        try {
            co_await body();
        } catch (...) {
            // A background task's failure stays with it: the review keeps what it already has.
        }
        if (held) {
            co_await ignoreFailure(held->release(true));
        }
    };
    detach(run(std::move(task), std::move(lease)));
}

void EcgReviewController::releaseDetachedPlainWorkDir(std::optional<PlainWorkDirLease> lease)
{
    if (!lease) {
        return;
    }
    detach(ignoreFailure(lease->release(true)));
}

// ---- the build ----

QCoro::Task<> EcgReviewController::initAndBuildCaches(std::int64_t epoch)
{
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
    auto ctx = std::make_shared<BuildContext>();
    ctx->epoch = epoch;
    ctx->sid = sid;
    ctx->elapsed = elapsed;
    ctx->self = self;
    std::optional<QString> failure;
    try {
        co_await buildAllCaches(ctx);
    } catch (const StaleBuild&) {
        // left the guarded section; the closing steps follow
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (self && failure && isCurrent(epoch)) {
        m_error = failure;
    }
    if (ctx->buildLease) {
        co_await ignoreFailure(ctx->buildLease->release(true));
    }
    if (!self) {
        co_return;
    }
    logReplayPerf(epoch,
                  ctx->elapsed.elapsed(),
                  epoch,
                  {{QStringLiteral("stale"), !isCurrent(epoch)},
                   {QStringLiteral("fileCount"), i64(static_cast<std::int64_t>(m_ecgFiles.size()))},
                   {QStringLiteral("error"), m_error.value_or(QString())}},
                  sid,
                  QStringLiteral("build-init-total"));
    if (isCurrent(epoch)) {
        m_building = false;
        notify();
    }
    completeBuildEpoch(epoch);
}

QCoro::Task<> EcgReviewController::buildAllCaches(std::shared_ptr<BuildContext> ctx)
{
    const std::int64_t epoch = ctx->epoch;
    const QString sid = ctx->sid;
    const auto staleCheck = [ctx, this] {
        if (!ctx->self || !isCurrent(ctx->epoch)) {
            throw StaleBuild{};
        }
    };

    // Folder
    logReplayPerf(epoch, 0, epoch, {{QStringLiteral("genChCache"), true}}, sid, QStringLiteral("build-init-start"));
    std::optional<QString> hint = EcgReviewFileOps::sessionFolderNameFromObjectKey(m_session->prefixKey);
    if (!hint) {
        hint = m_session->sessionName;
    }
    QElapsedTimer resolveTimer;
    resolveTimer.start();
    std::optional<PlainWorkDirLease> lease =
        co_await EcgReviewFileOps::resolveSessionDirLease(m_session->sessionId, hint);
    if (!ctx->self) {
        if (lease) {
            co_await ignoreFailure(lease->release(true));
        }
        throw StaleBuild{};
    }
    logReplayPerf(epoch,
                  resolveTimer.elapsed(),
                  epoch,
                  {{QStringLiteral("dir"), lease ? lease->workDir() : QString()}},
                  sid,
                  QStringLiteral("resolve-session-dir"));
    if (!isCurrent(epoch)) {
        if (lease) {
            co_await ignoreFailure(lease->release(true));
        }
        throw StaleBuild{};
    }
    if (!lease) {
        throw StateError(QStringLiteral("session dir is null"));
    }
    const QString folder = lease->workDir();
    m_sessionDir = folder;
    m_sessionDirLease = lease;
    ctx->buildLease = EncryptedFileCacheService::acquirePlainWorkDirLease(folder);
    auto folderExists = [folder] { return QFileInfo(folder).isDir(); };
    const bool exists = co_await runFileWork(std::move(folderExists));
    staleCheck();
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
    logReplayPerf(
        epoch,
        scanTimer.elapsed(),
        epoch,
        {{QStringLiteral("ecgFileCount"), i64(fileCount)}, {QStringLiteral("ecgTotalBytes"), i64(totalBytes)}},
        sid,
        QStringLiteral("scan-ecg-files"));
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-before-scan-notify"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("ecgFileCount"), i64(fileCount)}});
    notify();
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-after-scan-notify"),
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("ecgFileCount"), i64(fileCount)}});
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
                       {{QStringLiteral("ecgFileCount"), i64(fileCount)}});
    QElapsedTimer boundsTimer;
    boundsTimer.start();
    co_await getSessionStartEndTime(files);
    if (!ctx->self) {
        throw StaleBuild{};
    }
    const ReplayLogExtras boundsExtras{{QStringLiteral("timelineStart"), optionalFixed(m_timelineStart, 3)},
                                       {QStringLiteral("timelineEnd"), optionalFixed(m_timelineEnd, 3)}};
    writeReplaySyncLog(
        sid, QStringLiteral("build-init-after-session-bounds"), epoch, boundsTimer.elapsed(), epoch, boundsExtras);
    logReplayPerf(epoch, boundsTimer.elapsed(), epoch, boundsExtras, sid, QStringLiteral("read-session-start-end"));
    staleCheck();

    // Completeness
    const bool first = co_await checkCachePass(ctx, folder, files, 1);
    staleCheck();
    if (!first) {
        // An incomplete session is rebuilt whole: no cache of it survives for reuse.
        QStringList doomed;
        for (int c = 0; c < 8; ++c) {
            doomed.push_back(fileIn(folder, channelNameOf(c)));
        }
        for (const auto& f : files) {
            const QString cache = fileIn(folder, afeNameOf(f.fileIndex));
            doomed.push_back(cache);
            doomed.push_back(EcgReviewFileOps::afeCacheMetaPathOf(cache));
            doomed.push_back(cache + QStringLiteral(".tmp"));
            doomed.push_back(fileIn(folder, QStringLiteral("AFE8_CH0_%1.bin").arg(f.fileIndex)));
        }
        for (const QString& path : doomed) {
            co_await deleteFile(path);
            staleCheck();
        }
    }
    const bool complete = co_await checkCachePass(ctx, folder, files, 2);
    staleCheck();

    if (complete) {
        // Existing caches
        logReplayPerf(epoch,
                      ctx->elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("fileCount"), i64(fileCount)}, {QStringLiteral("dir"), folder}},
                      sid,
                      QStringLiteral("read-existing-cache-enter"));
        m_building = true;
        m_progress = 0;
        markAllChannelCachesReady();
        debugBuildProgress(0, epoch, sid, QStringLiteral("read-existing-cache-start"), fileCount, 0);
        notify();
        logReplayPerf(epoch,
                      ctx->elapsed.elapsed(),
                      epoch,
                      {{QStringLiteral("fileCount"), i64(fileCount)}},
                      sid,
                      QStringLiteral("read-existing-cache-index-start"));
        co_await loadAfeCacheIndexFromAfeFiles(files, epoch, sid);
        staleCheck();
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
        const QString cachePath = fileIn(folder, afeNameOf(n));
        const std::optional<AfeCacheInfo> reused =
            co_await EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfo(n, f.path, cachePath);
        staleCheck();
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
        m_liveCacheStates.emplace_back(n, LiveCacheState{});
        const QPointer<EcgReviewController> self = ctx->self;
        auto onProgress = [self, epoch, n, w, fileCount, sid, &done, &weightDone, totalWeight](AfeBuildProgress p) {
            if (!self || !self->isCurrent(epoch)) {
                return;
            }
            if (hasIssue(p.frameIssueStats)) {
                self->m_liveFrameIssueStats[n] = p.frameIssueStats;
            } else {
                self->m_liveFrameIssueStats.erase(n);
            }
            self->m_progress = std::clamp((static_cast<double>(weightDone) + static_cast<double>(w) * p.p01)
                                              / static_cast<double>(totalWeight),
                                          0.0,
                                          1.0);
            self->debugBuildProgress(
                done, epoch, sid, QStringLiteral("building-file"), fileCount, self->m_progress, n, p.processedPackets);
            self->notify();
        };
        std::optional<AfeCacheInfo> built;
        std::exception_ptr buildFailure;
        const QStringList fragmentPaths{fileIn(folder, QStringLiteral("AFE8_CH0_%1.bin").arg(n))};
        const std::vector<std::int64_t> channelZero{0};
        try {
            built = co_await EcgReviewFileOps::buildAfe8CacheForOneFile(
                channelZero, n, true, f.path, onProgress, cachePath, fragmentPaths);
        } catch (...) {
            buildFailure = std::current_exception();
        }
        if (buildFailure) {
            if (ctx->self && isCurrent(epoch)) {
                std::erase_if(m_liveCacheStates, [n](const auto& e) { return e.first == n; });
                m_liveFrameIssueStats.erase(n);
            }
            std::rethrow_exception(buildFailure);
        }
        staleCheck();
        m_liveFrameIssueStats.erase(n);
        m_afeCacheList.push_back(*built);
        widenCacheSpan(*built);
        std::erase_if(m_liveCacheStates, [n](const auto& e) { return e.first == n; });
        ++done;
        weightDone += w;
        m_progress = progressOf(0);
        debugBuildProgress(done, epoch, sid, QStringLiteral("file-done"), fileCount, m_progress, n);
        notify();
    }
    bool ok = co_await mergePreviewChannelCacheFragments(folder, epoch, files, sid);
    staleCheck();
    if (!ok) {
        ok = co_await buildPreviewChannelCacheFromAfeFiles(folder, epoch, files, sid);
        staleCheck();
    }
    if (!ok) {
        throw StateError(QStringLiteral("preview channel cache missing"));
    }
    logReplayPerf(epoch,
                  rebuildTimer.elapsed(),
                  epoch,
                  {{QStringLiteral("fileCount"), i64(fileCount)},
                   {QStringLiteral("inputTotalBytes"), i64(totalWeight)},
                   {QStringLiteral("previewChannelReady"), true}},
                  sid,
                  QStringLiteral("build-cache-total"));
    dispatchRPeaksLoad(epoch, sid, QStringLiteral("build-cache"));
    debugBuildProgress(fileCount, epoch, sid, QStringLiteral("all-done"), fileCount, 1);
    markPreviewChannelReady();
    m_building = false;
    m_progress = 1;
    notify();
    completeBuildEpoch(epoch);
    runBackgroundWithSessionDirLease([this, folder, epoch, files, sid] {
        return buildRemainingChannelCachesFromAfeFiles(folder, epoch, files, sid);
    });
}

void EcgReviewController::widenCacheSpan(const AfeCacheInfo& info)
{
    m_cacheStartTs = m_cacheStartTs ? std::min(*m_cacheStartTs, info.startTs) : info.startTs;
    m_cacheEndTs = m_cacheEndTs ? std::max(*m_cacheEndTs, info.endTs) : info.endTs;
}

QCoro::Task<> EcgReviewController::getSessionStartEndTime(std::vector<LocalSessionFileInfo> rawFiles)
{
    const QPointer<EcgReviewController> self(this);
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
                          {{QStringLiteral("fileIndex"), i64(f.fileIndex)},
                           {QStringLiteral("fileName"), f.name},
                           {QStringLiteral("rawBytes"), i64(f.rawBytes)}},
                          sid,
                          stages[k][0]);
            QElapsedTimer timer;
            timer.start();
            bounds[k] = co_await EcgReviewFileOps::peekRawEcgTimeBounds(f.path);
            if (!self) {
                co_return;
            }
            logReplayPerf(m_buildEpoch,
                          timer.elapsed(),
                          m_buildEpoch,
                          {{QStringLiteral("fileIndex"), i64(f.fileIndex)},
                           {QStringLiteral("hasBounds"), bounds[k].has_value()},
                           {QStringLiteral("processedPackets"),
                            bounds[k] ? std::optional<QVariant>(i64(bounds[k]->processedPackets)) : std::nullopt}},
                          sid,
                          stages[k][1]);
        }
        if (m_buildEpoch != noted || m_disposed) {
            co_return;
        }
        if (bounds[0]) {
            m_timelineStart = bounds[0]->startTs;
        }
        if (bounds[1]) {
            m_timelineEnd = bounds[1]->endTs;
        }
        if (m_timelineStart && m_timelineEnd && !(*m_timelineEnd > *m_timelineStart)) {
            m_timelineStart.reset();
            m_timelineEnd.reset();
        }
        notify();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && self) {
        logReplayPerf(m_buildEpoch,
                      0,
                      m_buildEpoch,
                      {{QStringLiteral("error"), *failure}},
                      sid,
                      QStringLiteral("read-session-start-end-error"));
    }
}

QCoro::Task<bool> EcgReviewController::checkCachePass(std::shared_ptr<BuildContext> ctx,
                                                      QString folder,
                                                      std::vector<LocalSessionFileInfo> files,
                                                      int pass)
{
    const std::int64_t epoch = ctx->epoch;
    const QString sid = ctx->sid;
    const QString n = QString::number(pass);
    writeReplaySyncLog(sid, QStringLiteral("build-init-before-check-cache-") + n, epoch, 0, epoch);
    const bool complete = co_await checkCacheComplete(
        std::move(folder), std::move(files), epoch, epoch, sid, QStringLiteral("check-cache-complete-") + n);
    // The controller may be gone by now: only the shared build context and the log are touched.
    if (!ctx->self) {
        throw StaleBuild{};
    }
    writeReplaySyncLog(sid,
                       QStringLiteral("build-init-after-check-cache-") + n,
                       epoch,
                       0,
                       epoch,
                       {{QStringLiteral("isCacheComplete"), complete}});
    co_return complete;
}

QCoro::Task<bool> EcgReviewController::checkCacheComplete(QString folder,
                                                          std::vector<LocalSessionFileInfo> rawFiles,
                                                          std::int64_t buildEpoch,
                                                          std::int64_t epoch,
                                                          QString sid,
                                                          QString stage)
{
    const QPointer<EcgReviewController> self(this);
    QElapsedTimer total;
    total.start();
    const auto count = i64(static_cast<std::int64_t>(rawFiles.size()));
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
    auto closing = [&] {
        if (!self) {
            return;
        }
        writeReplaySyncLog(sid,
                           stage + QStringLiteral("-sync-exit"),
                           buildEpoch,
                           total.elapsed(),
                           epoch,
                           {{QStringLiteral("checkedAfeCount"), i64(checkedAfe)},
                            {QStringLiteral("checkedChannelCount"), i64(checkedChannels)},
                            {QStringLiteral("ok"), ok},
                            {QStringLiteral("missingTarget"), missing}});
        logReplayPerf(buildEpoch,
                      total.elapsed(),
                      epoch,
                      {{QStringLiteral("ecgFileCount"), count},
                       {QStringLiteral("checkedAfeCount"), i64(checkedAfe)},
                       {QStringLiteral("checkedChannelCount"), i64(checkedChannels)},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("missingTarget"), missing},
                       {QStringLiteral("dir"), folder}},
                      sid,
                      stage);
    };
    try {
        std::int64_t expected = 0;
        bool afeOk = true;
        for (const auto& f : rawFiles) {
            ++checkedAfe;
            const QString afeName = afeNameOf(f.fileIndex);
            const QString cachePath = fileIn(folder, afeName);
            QElapsedTimer fileTimer;
            fileTimer.start();
            writeReplaySyncLog(sid,
                               QStringLiteral("check-cache-before-afe-info"),
                               buildEpoch,
                               0,
                               epoch,
                               {{QStringLiteral("parentStage"), stage},
                                {QStringLiteral("fileIndex"), i64(f.fileIndex)},
                                {QStringLiteral("rawFile"), f.name},
                                {QStringLiteral("afeFile"), afeName}});
            logReplayPerf(buildEpoch,
                          0,
                          epoch,
                          {{QStringLiteral("parentStage"), stage},
                           {QStringLiteral("fileIndex"), i64(f.fileIndex)},
                           {QStringLiteral("rawFile"), f.name},
                           {QStringLiteral("rawBytes"), i64(f.rawBytes)},
                           {QStringLiteral("afeFile"), afeName}},
                          sid,
                          QStringLiteral("check-cache-afe-start"));
            const std::optional<AfeCacheInfo> info =
                co_await EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfo(f.fileIndex, f.path, cachePath);
            if (!self) {
                co_return false;
            }
            writeReplaySyncLog(
                sid,
                QStringLiteral("check-cache-after-afe-info"),
                buildEpoch,
                fileTimer.elapsed(),
                epoch,
                {{QStringLiteral("parentStage"), stage},
                 {QStringLiteral("fileIndex"), i64(f.fileIndex)},
                 {QStringLiteral("result"), info ? QStringLiteral("ok") : QStringLiteral("null")},
                 {QStringLiteral("packets"), info ? std::optional<QVariant>(i64(info->packets)) : std::nullopt}});
            if (!info) {
                missing = QStringLiteral("afe:") + afeName;
                logReplayPerf(buildEpoch,
                              fileTimer.elapsed(),
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("fileIndex"), i64(f.fileIndex)},
                               {QStringLiteral("result"), QStringLiteral("missing-or-stale")},
                               {QStringLiteral("missingTarget"), missing}},
                              sid,
                              QStringLiteral("check-cache-afe-result"));
                afeOk = false;
                break;
            }
            auto lengthOf = [cachePath] { return fileLength(cachePath); };
            const std::int64_t length = co_await runFileWork(std::move(lengthOf));
            if (!self) {
                co_return false;
            }
            if (length <= 0 || length % 32 != 0) {
                missing = QStringLiteral("afe-length:") + afeName;
                afeOk = false;
                break;
            }
            if (fileTimer.elapsed() > 200) {
                logReplayPerf(buildEpoch,
                              fileTimer.elapsed(),
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("fileIndex"), i64(f.fileIndex)},
                               {QStringLiteral("result"), QStringLiteral("ok")},
                               {QStringLiteral("packets"), i64(info->packets)}},
                              sid,
                              QStringLiteral("check-cache-afe-result"));
            }
            expected += length / 8;
        }
        if (afeOk) {
            auto channelLengths = [folder] {
                std::array<std::int64_t, 8> lengths{};
                for (int c = 0; c < 8; ++c) {
                    lengths[static_cast<std::size_t>(c)] = fileLength(fileIn(folder, channelNameOf(c)));
                }
                return lengths;
            };
            QElapsedTimer channelTimer;
            channelTimer.start();
            const std::array<std::int64_t, 8> lengths = co_await runFileWork(std::move(channelLengths));
            if (!self) {
                co_return false;
            }
            ok = true;
            for (int c = 0; c < 8; ++c) {
                ++checkedChannels;
                const QString name = channelNameOf(c);
                logReplayPerf(buildEpoch,
                              0,
                              epoch,
                              {{QStringLiteral("parentStage"), stage},
                               {QStringLiteral("channel"), c},
                               {QStringLiteral("file"), name}},
                              sid,
                              QStringLiteral("check-cache-channel-start"));
                const std::int64_t actual = lengths[static_cast<std::size_t>(c)];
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
                               {QStringLiteral("actualBytes"), i64(actual)},
                               {QStringLiteral("expectedBytes"), i64(expected)},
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

QCoro::Task<bool> EcgReviewController::hasCompleteCacheForSession(StorageSessionModel session)
{
    const QString id = session.sessionId.trimmed();
    if (id.isEmpty()) {
        co_return false;
    }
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
        if (co_await runFileWork(std::move(isFolder))) {
            const std::vector<LocalSessionFileInfo> files = co_await EcgReviewFileOps::scanEcgFiles(folder);
            if (!files.empty()) {
                const QString stage = QStringLiteral("check-cache-complete-ready-cache");
                result = co_await checkCacheComplete(folder, files, -1, -1, id, stage);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Without clean-up: the decrypted copy stays for the setSession that usually follows.
    co_await ignoreFailure(lease->release(false));
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<> EcgReviewController::loadAfeCacheIndexFromAfeFiles(std::vector<LocalSessionFileInfo> rawFiles,
                                                                 std::int64_t epoch,
                                                                 QString sid)
{
    if (!m_sessionDir) {
        co_return;
    }
    const QPointer<EcgReviewController> self(this);
    const QString folder = *m_sessionDir;
    QElapsedTimer timer;
    timer.start();
    m_afeCacheList.clear();
    m_liveFrameIssueStats.clear();
    const std::vector<LocalSessionFileInfo> files = sortedByIndex(std::move(rawFiles));
    const auto total = std::max<std::int64_t>(1, static_cast<std::int64_t>(files.size()));
    std::int64_t afeBytes = 0;
    std::int64_t indexed = 0;
    bool stale = false;
    auto closing = [&] {
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("fileCount"), i64(static_cast<std::int64_t>(files.size()))},
                       {QStringLiteral("indexedCount"), i64(indexed)},
                       {QStringLiteral("afeTotalBytes"), i64(afeBytes)},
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
            if (!isCurrent(epoch)) {
                stale = true;
                break;
            }
            const LocalSessionFileInfo& f = files[i];
            const QString afeName = afeNameOf(f.fileIndex);
            const QString cachePath = fileIn(folder, afeName);
            QElapsedTimer fileTimer;
            fileTimer.start();
            logReplayPerf(epoch,
                          0,
                          epoch,
                          {{QStringLiteral("fileIndex"), i64(f.fileIndex)},
                           {QStringLiteral("rawFile"), f.name},
                           {QStringLiteral("rawBytes"), i64(f.rawBytes)},
                           {QStringLiteral("afeFile"), afeName}},
                          sid,
                          QStringLiteral("read-existing-cache-file-start"));
            const double x = std::clamp(static_cast<double>(i + 1) / static_cast<double>(total), 0.0, 1.0);
            auto lengthOf = [cachePath] { return fileLength(cachePath); };
            const std::int64_t length = co_await runFileWork(std::move(lengthOf));
            if (!self) {
                co_return;
            }
            ++indexed;
            const auto resultLine = [&](const QString& result, ReplayLogExtras more) {
                ReplayLogExtras extras{{QStringLiteral("fileIndex"), i64(f.fileIndex)},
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
                                  {{QStringLiteral("fileIndex"), i64(f.fileIndex)},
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
                              {{QStringLiteral("fileIndex"), i64(f.fileIndex)},
                               {QStringLiteral("fileName"), afeName},
                               {QStringLiteral("exists"), true},
                               {QStringLiteral("fileBytes"), i64(length)}},
                              sid,
                              QStringLiteral("read-existing-cache-file-slow"));
            }
            if (length < 32) {
                m_progress = x;
                resultLine(QStringLiteral("empty-afe-file"), {{QStringLiteral("fileBytes"), i64(length)}});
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
            const std::optional<AfeCacheInfo> info =
                co_await EcgReviewFileOps::tryLoadOrRecoverAfeCacheInfo(f.fileIndex, f.path, cachePath);
            if (!self) {
                co_return;
            }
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
                resultLine(QStringLiteral("ok"), {{QStringLiteral("packets"), i64(info->packets)}});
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
        if (!stale && !m_afeCacheList.empty()) {
            m_cacheStartTs.reset();
            m_cacheEndTs.reset();
            for (const AfeCacheInfo& info : m_afeCacheList) {
                widenCacheSpan(info);
            }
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

// ---- channel files ----

void EcgReviewController::markPreviewChannelReady()
{
    m_channelCacheReady[0] = true;
    m_channelProgress = 0.125;
}

void EcgReviewController::markAllChannelCachesReady()
{
    m_channelCacheReady.fill(true);
    m_channelBuilding = false;
    m_channelProgress = 1;
}

void EcgReviewController::updateBackgroundChannelCacheProgress(double fraction)
{
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    m_channelProgress = std::clamp((1 + 7 * f) / 8, 0.125, 1.0);
    m_channelBuilding = f < 1;
}

std::function<bool()> EcgReviewController::cancelTestFor(std::int64_t epoch) const
{
    return [copy = m_epochCopy, epoch] { return copy->load() != epoch; };
}

QCoro::Task<bool> EcgReviewController::mergePreviewChannelCacheFragments(QString folder,
                                                                         std::int64_t epoch,
                                                                         std::vector<LocalSessionFileInfo> rawFiles,
                                                                         QString sid)
{
    co_return co_await buildPreviewChannel(std::move(folder), epoch, std::move(rawFiles), std::move(sid), true);
}

QCoro::Task<bool> EcgReviewController::buildPreviewChannelCacheFromAfeFiles(QString folder,
                                                                            std::int64_t epoch,
                                                                            std::vector<LocalSessionFileInfo> rawFiles,
                                                                            QString sid)
{
    co_return co_await buildPreviewChannel(std::move(folder), epoch, std::move(rawFiles), std::move(sid), false);
}

QCoro::Task<bool> EcgReviewController::buildPreviewChannel(
    QString folder, std::int64_t epoch, std::vector<LocalSessionFileInfo> rawFiles, QString sid, bool fromFragments)
{
    if (!isCurrent(epoch)) {
        co_return false;
    }
    const QPointer<EcgReviewController> self(this);
    const QString stage = fromFragments ? QStringLiteral("preview-channel-cache-total")
                                        : QStringLiteral("preview-channel-cache-rebuild-total");
    QElapsedTimer timer;
    timer.start();
    const std::vector<LocalSessionFileInfo> files = sortedByIndex(std::move(rawFiles));
    QStringList afePaths;
    QStringList fragmentPaths;
    for (const auto& f : files) {
        afePaths.push_back(fileIn(folder, afeNameOf(f.fileIndex)));
        fragmentPaths.push_back(fileIn(folder, QStringLiteral("AFE8_CH0_%1.bin").arg(f.fileIndex)));
    }
    if (files.empty()) {
        co_return false;
    }
    const QString temporary = fileIn(folder, QStringLiteral("AFE8_CH0.bin.tmp"));
    const QString final = fileIn(folder, channelNameOf(0));
    m_channelBuilding = true;
    updateBackgroundChannelCacheProgress(0);
    notify();
    bool ok = false;
    bool stale = false;
    std::optional<QString> failure;
    const auto progress = [self, epoch](std::int64_t done, std::int64_t total) {
        if (!self || !self->isCurrent(epoch)) {
            return;
        }
        self->updateBackgroundChannelCacheProgress(
            total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0);
        self->notify();
    };
    try {
        const std::int64_t expected = co_await expectedChannelBytesOf(afePaths);
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        co_await deleteFile(temporary);
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        if (fromFragments) {
            co_await EcgReviewFileOps::mergeChannelCacheFragments(
                afePaths, fragmentPaths, cancelTestFor(epoch), progress, temporary);
        } else {
            const std::vector<int> channelZero{0};
            const QStringList outputs{temporary};
            co_await EcgReviewFileOps::buildChannelCachesFromAfeFiles(
                afePaths, channelZero, cancelTestFor(epoch), progress, outputs);
        }
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        const std::int64_t length = co_await replaceWithTemporary(temporary, final);
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        // Only a file with every sample counts: an AFE cache that vanished during the split leaves a
        // short file that would otherwise pass as the whole channel.
        ok = expected > 0 && length == expected;
        if (ok) {
            markPreviewChannelReady();
            if (fromFragments) {
                for (const QString& fragment : fragmentPaths) {
                    co_await ignoreFailure(deleteFile(fragment));
                }
                if (!self || !isCurrent(epoch)) {
                    throw StaleBuild{};
                }
            }
        }
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("result"), ok ? QStringLiteral("success") : QStringLiteral("missing")}},
                      sid,
                      stage);
        notify();
    } catch (const StaleBuild&) {
        stale = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (stale || !self || !isCurrent(epoch)) {
        co_return false; // the temporary file is left to the next build, which deletes it first
    }
    if (failure) {
        ok = false;
        logReplayPerf(epoch, timer.elapsed(), epoch, {{QStringLiteral("error"), *failure}}, sid, stage);
    }
    co_await ignoreFailure(deleteFile(temporary));
    if (!self || !isCurrent(epoch)) {
        co_return false;
    }
    if (!m_channelCacheReady[0]) {
        m_channelBuilding = false;
    }
    notify();
    co_return ok;
}

QCoro::Task<> EcgReviewController::buildRemainingChannelCachesFromAfeFiles(QString folder,
                                                                           std::int64_t epoch,
                                                                           std::vector<LocalSessionFileInfo> rawFiles,
                                                                           QString sid)
{
    if (!isCurrent(epoch)) {
        co_return;
    }
    const QPointer<EcgReviewController> self(this);
    QElapsedTimer timer;
    timer.start();
    const std::vector<LocalSessionFileInfo> files = sortedByIndex(std::move(rawFiles));
    QStringList afePaths;
    for (const auto& f : files) {
        afePaths.push_back(fileIn(folder, afeNameOf(f.fileIndex)));
    }
    std::vector<int> channels;
    QStringList temporaries;
    QStringList finals;
    for (int c = 1; c < 8; ++c) {
        channels.push_back(c);
        temporaries.push_back(fileIn(folder, channelNameOf(c) + QStringLiteral(".tmp")));
        finals.push_back(fileIn(folder, channelNameOf(c)));
    }
    m_channelBuilding = true;
    updateBackgroundChannelCacheProgress(0);
    notify();
    const auto progress = [self, epoch](std::int64_t done, std::int64_t total) {
        if (!self || !self->isCurrent(epoch)) {
            return;
        }
        self->updateBackgroundChannelCacheProgress(
            total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0);
        self->notify();
    };
    std::optional<QString> failure;
    try {
        const std::int64_t expected = co_await expectedChannelBytesOf(afePaths);
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        for (const QString& t : temporaries) {
            co_await deleteFile(t);
        }
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        co_await EcgReviewFileOps::buildChannelCachesFromAfeFiles(
            afePaths, channels, cancelTestFor(epoch), progress, temporaries);
        if (!self || !isCurrent(epoch)) {
            throw StaleBuild{};
        }
        for (std::size_t k = 0; k < channels.size(); ++k) {
            const std::int64_t length = co_await replaceWithTemporary(temporaries[static_cast<qsizetype>(k)],
                                                                      finals[static_cast<qsizetype>(k)]);
            if (!self || !isCurrent(epoch)) {
                throw StaleBuild{};
            }
            if (expected <= 0 || length != expected) {
                // A short channel file would read as complete later: it goes, and the channel stays
                // unavailable until the session is opened again.
                co_await ignoreFailure(deleteFile(finals[static_cast<qsizetype>(k)]));
                throw StateError(QStringLiteral("channel cache incomplete: %1=%2 expected=%3")
                                     .arg(channelNameOf(channels[k]))
                                     .arg(length)
                                     .arg(expected));
            }
            m_channelCacheReady[static_cast<std::size_t>(channels[k])] = true;
        }
        markAllChannelCachesReady();
        notify();
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("channelCount"), 7}, {QStringLiteral("result"), QStringLiteral("success")}},
                      sid,
                      QStringLiteral("channel-cache-total"));
    } catch (const StaleBuild&) {
        // a newer session owns the controller now
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && self && isCurrent(epoch)) {
        m_channelBuilding = false;
        notify();
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("channelCount"), 7}, {QStringLiteral("error"), *failure}},
                      sid,
                      QStringLiteral("channel-cache-total"));
    }
    for (const QString& t : temporaries) {
        co_await ignoreFailure(deleteFile(t));
    }
    if (self && isCurrent(epoch)) {
        notify();
    }
}

QCoro::Task<> EcgReviewController::loadRPeaks(std::int64_t epoch)
{
    if (!isCurrent(epoch) || !m_sessionDir) {
        co_return;
    }
    const QPointer<EcgReviewController> self(this);
    const QString folder = *m_sessionDir;
    const QString sid = trimmedSid();
    QElapsedTimer timer;
    timer.start();
    std::optional<QString> failure;
    try {
        auto probe = [folder] {
            return std::array<std::int64_t, 2>{fileLength(fileIn(folder, QStringLiteral("poslist.bin"))),
                                               fileLength(RPeakCache::cachePathOfSessionDir(folder))};
        };
        const std::array<std::int64_t, 2> lengths = co_await runFileWork(std::move(probe));
        if (!self || !isCurrent(epoch)) {
            co_return;
        }
        const std::vector<double> peaks = co_await EcgReviewFileOps::loadOrBuildRPeakCache(folder);
        if (!self || !isCurrent(epoch)) {
            co_return;
        }
        const std::optional<double> effective = effectiveTimelineStart();
        const double startTime = m_session && m_session->startTime ? static_cast<double>(*m_session->startTime) : 0.0;
        const double base = effective ? *effective : (startTime > 0 ? startTime : 0.0);
        const double last = peaks.empty() ? 0.0 : peaks.back();
        double shift = 0;
        if (startTime > 0) {
            if (std::abs(base) < 1e8 && std::abs(last) > 1e8) {
                shift = startTime;
            } else if (std::abs(base) > 1e8 && std::abs(last) < 1e8) {
                shift = -startTime;
            }
        }
        std::vector<double> cleaned;
        cleaned.reserve(peaks.size());
        for (const double v : peaks) {
            if (!std::isfinite(v)) {
                continue;
            }
            const double moved = v - shift;
            if (!std::isfinite(moved) || std::abs(moved) < 1) {
                continue;
            }
            cleaned.push_back(moved);
        }
        std::sort(cleaned.begin(), cleaned.end());
        const auto cleanedCount = static_cast<std::int64_t>(cleaned.size());
        m_rPeaks = std::move(cleaned);
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("posExists"), lengths[0] >= 0},
                       {QStringLiteral("posLen"), i64(lengths[0])},
                       {QStringLiteral("cacheExists"), lengths[1] >= 0},
                       {QStringLiteral("cacheLen"), i64(lengths[1])},
                       {QStringLiteral("rawPeaks"), i64(static_cast<std::int64_t>(peaks.size()))},
                       {QStringLiteral("cleanedPeaks"), i64(cleanedCount)}},
                      sid,
                      QStringLiteral("load-rpeaks"));
        notify();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && self) {
        logReplayPerf(
            epoch, timer.elapsed(), epoch, {{QStringLiteral("error"), *failure}}, sid, QStringLiteral("load-rpeaks"));
    }
}

// ---- reads ----

QCoro::Task<std::vector<float>>
EcgReviewController::readChannelSamplesByUnixTs(int channel, double durationSec, double startTs)
{
    const int c = std::clamp(channel, 0, 7);
    const std::optional<double> firstExact = firstSampleAt(startTs);
    const double countExact = durationSec > 0 ? std::floor(durationSec * fs) : 0.0;
    // A time that is not a number (or an infinite one) names no window at all.
    if (!firstExact || std::isnan(durationSec) || !std::isfinite(countExact)) {
        co_return std::vector<float>{};
    }
    const std::int64_t first = clampToI64(*firstExact);
    const std::int64_t count = std::clamp<std::int64_t>(clampToI64(countExact), 0, std::int64_t{1} << 30);
    co_return co_await EcgReviewFileOps::readAfeChWindowSamples(fileIn(*m_sessionDir, channelNameOf(c)), first, count);
}

QCoro::Task<std::vector<float>>
EcgReviewController::readChannelPolylineByUnixTs(int channel, int widthPx, double startTs)
{
    const int c = std::clamp(channel, 0, 7);
    const std::optional<double> firstExact = firstSampleAt(startTs);
    if (!firstExact) {
        co_return std::vector<float>{};
    }
    co_return co_await EcgReviewFileOps::readAfeChWindowLttbPolyline(
        fileIn(*m_sessionDir, channelNameOf(c)), clampToI64(*firstExact), 45000, widthPx);
}

std::optional<double> EcgReviewController::firstSampleAt(double startTs) const
{
    const std::optional<double> base = effectiveTimelineStart();
    if (!m_sessionDir || !base) {
        return std::nullopt;
    }
    const double firstExact = std::floor((startTs - *base) * fs);
    if (!std::isfinite(firstExact)) {
        return std::nullopt;
    }
    return firstExact;
}

// ---- frame issues ----

AfeFrameIssueStats EcgReviewController::frameIssueStats() const
{
    AfeFrameIssueStats sum;
    for (const AfeCacheInfo& info : m_afeCacheList) {
        sum = sum + info.frameIssueStats;
    }
    for (const auto& [index, stats] : m_liveFrameIssueStats) {
        sum = sum + stats;
    }
    return sum;
}

bool EcgReviewController::hasFrameIssues() const
{
    return hasIssue(frameIssueStats());
}

int EcgReviewController::frameIssueFileCount() const
{
    std::vector<std::int64_t> indexes;
    for (const AfeCacheInfo& info : m_afeCacheList) {
        if (hasIssue(info.frameIssueStats)) {
            indexes.push_back(info.fileIndex);
        }
    }
    for (const auto& [index, stats] : m_liveFrameIssueStats) {
        if (hasIssue(stats)) {
            indexes.push_back(index);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    return static_cast<int>(std::unique(indexes.begin(), indexes.end()) - indexes.begin());
}

double EcgReviewController::frameIssuePaddedDurationSec() const
{
    return static_cast<double>(frameIssueStats().paddedPackets) * 0.2;
}

std::vector<AfeCacheInfo> EcgReviewController::frameIssueCaches() const
{
    std::vector<AfeCacheInfo> caches;
    for (const AfeCacheInfo& info : m_afeCacheList) {
        if (hasIssue(info.frameIssueStats)) {
            caches.push_back(info);
        }
    }
    return caches;
}

} // namespace qv
