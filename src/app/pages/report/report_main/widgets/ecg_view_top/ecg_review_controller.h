#pragma once

#include "common/entities/session/storage_session_records.h"
#include "common/services/encrypted_file_cache_service.h"
#include "pages/report/report_main/widgets/util/models/afe_build_progress.h"
#include "pages/report/report_main/widgets/util/models/afe_cache_info.h"
#include "pages/report/report_main/widgets/util/models/live_cache_state.h"
#include "pages/report/report_main/widgets/util/models/local_session_file_info.h"
#include "pages/report/report_main/widgets/util/replay_perf_log.h"
#include "replay_cache_controller.h"
#include "toolkit/completion.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

// The replay cache of one recorded session under review: builds the AFE caches, the eight channel
// files and the R-peaks from the session's plain work folder, and answers the review's reads.
//
// Everything runs on the UI thread; file work runs in workers. Builds and background tasks carry
// the build epoch they were started for and stop changing anything once it is no longer current:
// that counter, not a lock, keeps a late result of an old session out of the new one.
class EcgReviewController : public ReplayCacheController
{
    Q_OBJECT

public:
    explicit EcgReviewController(QObject* parent = nullptr);
    ~EcgReviewController() override;

    static constexpr int fs = 500;

    // ---- session lifecycle ----
    std::int64_t setSession(StorageSessionModel session) override;
    void clearSession() override;
    void dispose() override;
    QCoro::Task<bool> waitBuildDone(std::int64_t epoch) override;

    QCoro::Task<bool> hasCompleteCacheForSession(StorageSessionModel session) override;
    QCoro::Task<bool> checkCacheComplete(QString folder,
                                         std::vector<LocalSessionFileInfo> rawFiles,
                                         std::int64_t buildEpoch,
                                         std::int64_t epoch,
                                         QString sid,
                                         QString stage);

    // ---- fields ----
    [[nodiscard]] const std::optional<StorageSessionModel>& session() const override
    {
        return m_session;
    }

    [[nodiscard]] const std::optional<QString>& sessionDirPath() const override
    {
        return m_sessionDir;
    }

    [[nodiscard]] const std::vector<LocalSessionFileInfo>& ecgFiles() const override
    {
        return m_ecgFiles;
    }

    [[nodiscard]] std::vector<AfeCacheInfo> afeCaches() const override
    {
        return m_afeCacheList;
    }

    // Keys of the files being built, in the order their builds began.
    [[nodiscard]] std::vector<std::int64_t> liveFileIndexes() const;

    [[nodiscard]] bool building() const override
    {
        return m_building;
    }

    [[nodiscard]] double progress() const override
    {
        return m_progress;
    }

    [[nodiscard]] bool channelBuilding() const override
    {
        return m_channelBuilding;
    }

    [[nodiscard]] double channelCacheProgress() const override;
    [[nodiscard]] int readyChannelCacheCount() const override;
    [[nodiscard]] bool isChannelCacheReady(int channel) const override;

    [[nodiscard]] const std::optional<QString>& error() const override
    {
        return m_error;
    }

    [[nodiscard]] std::optional<double> cacheStartTs() const override
    {
        return m_cacheStartTs;
    }

    [[nodiscard]] std::optional<double> cacheEndTs() const override
    {
        return m_cacheEndTs;
    }

    [[nodiscard]] std::optional<double> timelineStart() const override
    {
        return m_timelineStart;
    }

    [[nodiscard]] std::optional<double> timelineEnd() const override
    {
        return m_timelineEnd;
    }

    [[nodiscard]] const std::optional<std::vector<double>>& rPeaks() const override
    {
        return m_rPeaks;
    }

    [[nodiscard]] std::int64_t buildEpoch() const
    {
        return m_buildEpoch;
    }

    // ---- reads ----
    QCoro::Task<std::vector<float>> readChannelSamplesByUnixTs(int channel, double durationSec, double startTs);
    QCoro::Task<std::vector<float>> readChannelPolylineByUnixTs(int channel, int widthPx, double startTs) override;

    [[nodiscard]] int sampleRate() const override
    {
        return fs;
    }

    // The review views name the window start first; the read above takes the duration first.
    QCoro::Task<std::vector<float>> readChannelSamplesAt(int channel, double startTs, double durationSec) override
    {
        return readChannelSamplesByUnixTs(channel, durationSec, startTs);
    }

    [[nodiscard]] AfeFrameIssueStats frameIssueStats() const override;
    [[nodiscard]] int frameIssueFileCount() const override;
    [[nodiscard]] std::vector<AfeCacheInfo> frameIssueCaches() const override;

    // ---- knobs for tests ----
    // How long waitBuildDone waits before it answers false (600 s).
    void setBuildWaitLimit(std::chrono::milliseconds limit)
    {
        m_buildWaitLimit = limit;
    }

    // Sees every "[ReplayPerf]" line of this controller with its stage, before it goes to the log.
    using PerfLineObserver = std::function<void(const QString& stage, const QString& line)>;

    void setPerfLineObserver(PerfLineObserver observer)
    {
        m_perfLineObserver = std::move(observer);
    }

    // Set the running state of a build directly, for tests of the progress lines.
    void debugBuildProgress(std::int64_t doneCount,
                            std::int64_t epoch,
                            const QString& sid,
                            const QString& buildStage,
                            std::int64_t totalCount,
                            double progress,
                            std::optional<std::int64_t> fileIndex = std::nullopt,
                            std::optional<std::int64_t> processedPackets = std::nullopt);

private:
    struct BuildContext;

    // A cache file the completeness test found usable: its length and meta, keyed by its path.
    struct CheckedAfeCache
    {
        std::int64_t length = 0;
        AfeCacheInfo info;
    };

    using CheckedAfeCaches = std::map<QString, CheckedAfeCache>;

    [[nodiscard]] bool isCurrent(std::int64_t epoch) const
    {
        return !m_disposed && epoch == m_buildEpoch;
    }

    // The sample (not yet rounded into range) a time falls on in the open session; nothing without
    // a session folder or timeline start, or for a time that names no sample.
    [[nodiscard]] std::optional<double> firstSampleAt(double startTs) const;
    void bumpEpoch();
    void resetSessionFields();
    void resetChannelCacheState();
    void notify();
    void completeBuildEpoch(std::int64_t epoch);
    void runBackgroundWithSessionDirLease(std::function<QCoro::Task<>()> task);
    // Starts the R-peak load in the background and logs how long handing it over took; mode says
    // whether the caches were read or built.
    void dispatchRPeaksLoad(std::int64_t epoch, const QString& sid, const QString& mode);
    static void releaseDetachedPlainWorkDir(std::optional<PlainWorkDirLease> lease);
    [[nodiscard]] ReplayLogExtras buildSnapshotExtras() const;
    void logReplayPerf(std::int64_t buildEpoch,
                       std::int64_t costMs,
                       std::int64_t epoch,
                       const ReplayLogExtras& extras,
                       const QString& sid,
                       const QString& stage) const;
    [[nodiscard]] QString trimmedSid() const;

    QCoro::Task<> initAndBuildCaches(std::int64_t epoch);
    QCoro::Task<> runBuild(std::shared_ptr<BuildContext> ctx);
    QCoro::Task<> buildAllCaches(std::shared_ptr<BuildContext> ctx);
    // One completeness check of the session's caches, logged before and after; pass numbers the
    // check within one build.
    QCoro::Task<bool> checkCachePass(std::shared_ptr<BuildContext> ctx,
                                     QString folder,
                                     std::vector<LocalSessionFileInfo> files,
                                     int pass,
                                     std::shared_ptr<CheckedAfeCaches> found,
                                     std::shared_ptr<const CheckedAfeCaches> known);
    // checkCacheComplete that notes the usable caches in found, and takes a cache's length and meta
    // from known instead of reading them again when known has it.
    QCoro::Task<bool> checkCacheFiles(QString folder,
                                      std::vector<LocalSessionFileInfo> rawFiles,
                                      std::int64_t buildEpoch,
                                      std::int64_t epoch,
                                      QString sid,
                                      QString stage,
                                      std::shared_ptr<CheckedAfeCaches> found,
                                      std::shared_ptr<const CheckedAfeCaches> known);
    QCoro::Task<> getSessionStartEndTime(std::vector<LocalSessionFileInfo> rawFiles);
    // known: caches the completeness test just found usable, taken as they are.
    QCoro::Task<> loadAfeCacheIndexFromAfeFiles(std::vector<LocalSessionFileInfo> rawFiles,
                                                std::int64_t epoch,
                                                QString sid,
                                                std::shared_ptr<const CheckedAfeCaches> known = nullptr);
    void widenCacheSpan(const AfeCacheInfo& info);

    QCoro::Task<bool> mergePreviewChannelCacheFragments(QString folder,
                                                        std::int64_t epoch,
                                                        std::vector<LocalSessionFileInfo> rawFiles,
                                                        QString sid);
    QCoro::Task<bool> buildPreviewChannelCacheFromAfeFiles(QString folder,
                                                           std::int64_t epoch,
                                                           std::vector<LocalSessionFileInfo> rawFiles,
                                                           QString sid);
    QCoro::Task<bool> buildPreviewChannel(QString folder,
                                          std::int64_t epoch,
                                          std::vector<LocalSessionFileInfo> rawFiles,
                                          QString sid,
                                          bool fromFragments);
    QCoro::Task<> buildRemainingChannelCachesFromAfeFiles(QString folder,
                                                          std::int64_t epoch,
                                                          std::vector<LocalSessionFileInfo> rawFiles,
                                                          QString sid);
    QCoro::Task<> loadRPeaks(std::int64_t epoch);
    void markPreviewChannelReady();
    void markAllChannelCachesReady();
    void updateBackgroundChannelCacheProgress(double fraction);
    [[nodiscard]] std::function<bool()> cancelTestFor(std::int64_t epoch) const;

    std::optional<StorageSessionModel> m_session;
    std::int64_t m_sessionSerial = 0;
    std::optional<QString> m_sessionDir;
    std::optional<PlainWorkDirLease> m_sessionDirLease;
    std::vector<LocalSessionFileInfo> m_ecgFiles;
    std::vector<AfeCacheInfo> m_afeCacheList;
    std::vector<std::pair<std::int64_t, LiveCacheState>> m_liveCacheStates;
    std::map<std::int64_t, AfeFrameIssueStats> m_liveFrameIssueStats;
    bool m_building = false;
    double m_progress = 0;
    bool m_channelBuilding = false;
    double m_channelProgress = 0;
    std::array<bool, 8> m_channelCacheReady{};
    std::optional<QString> m_error;
    std::optional<double> m_cacheStartTs;
    std::optional<double> m_cacheEndTs;
    std::optional<double> m_timelineStart;
    std::optional<double> m_timelineEnd;
    std::optional<std::vector<double>> m_rPeaks;
    std::int64_t m_buildEpoch = 0;
    // A copy of the epoch that cancel tests read; it outlives the controller.
    std::shared_ptr<std::atomic<std::int64_t>> m_epochCopy;
    std::map<std::int64_t, Completion<void>> m_buildWaiters;
    int m_lastLoggedProgressPercent = -1;
    bool m_disposed = false;
    std::chrono::milliseconds m_buildWaitLimit{std::chrono::seconds(600)};
    PerfLineObserver m_perfLineObserver;
};

} // namespace qv
