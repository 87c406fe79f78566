#pragma once

#include "common/entities/session/storage_session_records.h"
#include "pages/report/report_main/widgets/util/models/afe_cache_info.h"
#include "pages/report/report_main/widgets/util/models/local_session_file_info.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// What the report page asks of the replay cache of the session under review: hand it a session,
// wait for its build, drop it, and read how the build is going. EcgReviewController is the real
// one; timing tests of the page script their own.
class ReplayCacheController : public QObject
{
    Q_OBJECT

public:
    explicit ReplayCacheController(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    // Starts the cache build of the session without waiting for it; returns its build epoch.
    virtual std::int64_t setSession(StorageSessionModel session) = 0;
    // Forgets the session; running builds become stale and every build waiter completes.
    virtual void clearSession() = 0;
    virtual void dispose() = 0;
    // True when the build of that epoch has ended, false when it has not within the wait limit.
    virtual QCoro::Task<bool> waitBuildDone(std::int64_t epoch) = 0;
    virtual QCoro::Task<bool> hasCompleteCacheForSession(StorageSessionModel session) = 0;

    [[nodiscard]] virtual const std::optional<StorageSessionModel>& session() const = 0;
    [[nodiscard]] virtual bool building() const = 0;
    [[nodiscard]] virtual double progress() const = 0;
    [[nodiscard]] virtual const std::optional<QString>& error() const = 0;
    [[nodiscard]] virtual const std::vector<LocalSessionFileInfo>& ecgFiles() const = 0;
    [[nodiscard]] virtual std::vector<AfeCacheInfo> afeCaches() const = 0;
    [[nodiscard]] virtual bool channelBuilding() const = 0;
    [[nodiscard]] virtual double channelCacheProgress() const = 0;
    [[nodiscard]] virtual int readyChannelCacheCount() const = 0;

    [[nodiscard]] bool allChannelCachesReady() const
    {
        return readyChannelCacheCount() > 7;
    }

    // Frame issues of the session's raw files: summed over the built caches and the files still
    // being built; the file count counts each raw file once; the caches list only built ones.
    [[nodiscard]] virtual AfeFrameIssueStats frameIssueStats() const = 0;
    [[nodiscard]] virtual int frameIssueFileCount() const = 0;
    [[nodiscard]] virtual std::vector<AfeCacheInfo> frameIssueCaches() const = 0;

    [[nodiscard]] bool hasFrameIssues() const
    {
        return frameIssueStats().hasIssue();
    }

    // Each padded packet stands for 0.2 s of samples.
    [[nodiscard]] double frameIssuePaddedDurationSec() const
    {
        return static_cast<double>(frameIssueStats().paddedPackets) * 0.2;
    }

    // The review views' timeline: the span of the raw files, else the span of the caches built so
    // far; unix seconds.
    [[nodiscard]] virtual std::optional<double> timelineStart() const = 0;
    [[nodiscard]] virtual std::optional<double> timelineEnd() const = 0;
    [[nodiscard]] virtual std::optional<double> cacheStartTs() const = 0;
    [[nodiscard]] virtual std::optional<double> cacheEndTs() const = 0;
    // Whether the cache file of a channel (clamped to 0..7) is complete.
    [[nodiscard]] virtual bool isChannelCacheReady(int channel) const = 0;
    // The 90 s row of a channel from rowStartTs, reduced to at most twice widthPx points, as
    // (sample index from the row start, value) pairs.
    virtual QCoro::Task<std::vector<float>>
    readChannelPolylineByUnixTs(int channel, int widthPx, double rowStartTs) = 0;
    // The plain work folder of the session under review, when the cache holds one.
    [[nodiscard]] virtual const std::optional<QString>& sessionDirPath() const = 0;
    // The session's R-peak times, ascending unix seconds; nothing until they are loaded.
    [[nodiscard]] virtual const std::optional<std::vector<double>>& rPeaks() const = 0;
    // Samples per second of the channel cache files.
    [[nodiscard]] virtual int sampleRate() const = 0;
    // The samples of a channel (clamped to 0..7) from startTs for durationSec; fewer where the file
    // ends, none without a session folder or timeline. A read error fails the task.
    virtual QCoro::Task<std::vector<float>> readChannelSamplesAt(int channel, double startTs, double durationSec) = 0;

    [[nodiscard]] std::optional<double> effectiveTimelineStart() const
    {
        const std::optional<double> start = timelineStart();
        return start ? start : cacheStartTs();
    }

    [[nodiscard]] std::optional<double> effectiveTimelineEnd() const
    {
        const std::optional<double> end = timelineEnd();
        return end ? end : cacheEndTs();
    }

signals:
    // A session was set or cleared, the build moved on, R-peaks or channel caches arrived.
    void changed();
};

} // namespace qv
