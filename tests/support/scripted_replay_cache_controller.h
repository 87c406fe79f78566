#pragma once

#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "toolkit/completion.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace qv::test {

// A replay cache that a test drives by hand: it records every call, answers the cache check from a
// script, and ends a build only when the test says so (or never). Nothing touches files.
// Header-only, so no meta-object of its own: its signal is the base's changed().
class ScriptedReplayCacheController : public ReplayCacheController
{
public:
    using ReplayCacheController::ReplayCacheController;

    // ---- the script ----
    // Sessions (by id) whose cache the check finds complete.
    std::set<QString> completeCaches;
    // waitBuildDone answers at once with this when set, instead of waiting for finishBuild.
    std::optional<bool> buildAnswer;
    // When set, calls are also appended here, so a test can see them among other events.
    QStringList* journal = nullptr;

    // Moves the build on and tells the listeners.
    void setBuildProgress(double progress)
    {
        m_progress = progress;
        emit changed();
    }

    void setBuildError(std::optional<QString> error)
    {
        m_error = std::move(error);
        emit changed();
    }

    // Ends the build of the epoch: its waiters get the answer.
    void finishBuild(std::int64_t epoch, bool done = true)
    {
        m_building = false;
        waiterFor(epoch).complete(done);
        emit changed();
    }

    // Timeline, cache span and folder as the review views read them; no notification of their own.
    void setTimeline(std::optional<double> start, std::optional<double> end)
    {
        m_timelineStart = start;
        m_timelineEnd = end;
    }

    void setCacheSpan(std::optional<double> start, std::optional<double> end)
    {
        m_cacheStartTs = start;
        m_cacheEndTs = end;
    }

    void setSessionDir(std::optional<QString> folder)
    {
        m_sessionDir = std::move(folder);
    }

    // A session without the build that setSession starts.
    void setSessionQuietly(const QString& sessionId)
    {
        StorageSessionModel session;
        session.sessionId = sessionId;
        m_session = std::move(session);
    }

    void setChannelReady(int channel, bool ready)
    {
        m_channelReady[static_cast<std::size_t>(std::clamp(channel, 0, 7))] = ready;
    }

    // Answers the row reads; without it every row is empty.
    std::function<QCoro::Task<std::vector<float>>(int channel, int widthPx, double rowStartTs)> polylineReader;
    // Answers the window reads (start first, then duration); without it every window is empty.
    std::function<QCoro::Task<std::vector<float>>(int channel, double startTs, double durationSec)> samplesReader;

    // R-peaks and the ready channel count as the review views read them; no notification of their own.
    void setRPeaks(std::optional<std::vector<double>> peaks)
    {
        m_rPeaks = std::move(peaks);
    }

    void setReadyChannelCacheCount(int count)
    {
        m_readyChannelCount = count;
    }

    void notifyChanged()
    {
        emit changed();
    }

    // The build and channel-build flags as the review panel reads them; no notification of their own.
    void setBuilding(bool building)
    {
        m_building = building;
    }

    void setChannelBuild(bool building, double progress)
    {
        m_channelBuilding = building;
        m_channelProgress = progress;
    }

    // Frame-issue figures as the review panel reads them; no notification of their own.
    void setFrameIssues(AfeFrameIssueStats stats, int fileCount, std::vector<AfeCacheInfo> caches = {})
    {
        m_frameIssueStats = stats;
        m_frameIssueFileCount = fileCount;
        m_frameIssueCaches = std::move(caches);
    }

    [[nodiscard]] const QStringList& calls() const
    {
        return m_calls;
    }

    void clearCalls()
    {
        m_calls.clear();
    }

    [[nodiscard]] std::int64_t buildEpoch() const
    {
        return m_buildEpoch;
    }

    // ---- ReplayCacheController ----
    std::int64_t setSession(StorageSessionModel session) override
    {
        record(QStringLiteral("setSession(%1)").arg(session.sessionId));
        ++m_buildEpoch;
        m_session = std::move(session);
        m_building = true;
        m_progress = 0;
        m_error.reset();
        emit changed();
        return m_buildEpoch;
    }

    void clearSession() override
    {
        record(QStringLiteral("clearSession"));
        ++m_buildEpoch;
        for (auto& [epoch, waiter] : m_waiters) {
            waiter.complete(true);
        }
        m_session.reset();
        m_building = false;
        m_progress = 0;
        m_error.reset();
        emit changed();
    }

    void dispose() override
    {
        record(QStringLiteral("dispose"));
        ++m_buildEpoch;
    }

    QCoro::Task<bool> waitBuildDone(std::int64_t epoch) override
    {
        record(QStringLiteral("waitBuildDone(%1)").arg(epoch));
        if (buildAnswer) {
            co_return *buildAnswer;
        }
        const Completion<bool> waiter = waiterFor(epoch);
        const bool answer = co_await waiter.wait();
        co_return answer;
    }

    QCoro::Task<bool> hasCompleteCacheForSession(StorageSessionModel session) override
    {
        record(QStringLiteral("hasCompleteCacheForSession(%1)").arg(session.sessionId));
        const bool complete = !session.sessionId.trimmed().isEmpty() && completeCaches.contains(session.sessionId);
        co_return complete;
    }

    [[nodiscard]] const std::optional<StorageSessionModel>& session() const override
    {
        return m_session;
    }

    [[nodiscard]] bool building() const override
    {
        return m_building;
    }

    [[nodiscard]] double progress() const override
    {
        return m_progress;
    }

    [[nodiscard]] const std::optional<QString>& error() const override
    {
        return m_error;
    }

    [[nodiscard]] const std::vector<LocalSessionFileInfo>& ecgFiles() const override
    {
        return m_ecgFiles;
    }

    [[nodiscard]] std::vector<AfeCacheInfo> afeCaches() const override
    {
        return {};
    }

    [[nodiscard]] bool channelBuilding() const override
    {
        return m_channelBuilding;
    }

    [[nodiscard]] double channelCacheProgress() const override
    {
        return std::clamp(m_channelProgress, 0.0, 1.0);
    }

    [[nodiscard]] AfeFrameIssueStats frameIssueStats() const override
    {
        return m_frameIssueStats;
    }

    [[nodiscard]] int frameIssueFileCount() const override
    {
        return m_frameIssueFileCount;
    }

    [[nodiscard]] std::vector<AfeCacheInfo> frameIssueCaches() const override
    {
        return m_frameIssueCaches;
    }

    [[nodiscard]] int readyChannelCacheCount() const override
    {
        return m_readyChannelCount;
    }

    [[nodiscard]] std::optional<double> timelineStart() const override
    {
        return m_timelineStart;
    }

    [[nodiscard]] std::optional<double> timelineEnd() const override
    {
        return m_timelineEnd;
    }

    [[nodiscard]] std::optional<double> cacheStartTs() const override
    {
        return m_cacheStartTs;
    }

    [[nodiscard]] std::optional<double> cacheEndTs() const override
    {
        return m_cacheEndTs;
    }

    [[nodiscard]] const std::optional<QString>& sessionDirPath() const override
    {
        return m_sessionDir;
    }

    [[nodiscard]] bool isChannelCacheReady(int channel) const override
    {
        return m_channelReady[static_cast<std::size_t>(std::clamp(channel, 0, 7))];
    }

    QCoro::Task<std::vector<float>> readChannelPolylineByUnixTs(int channel, int widthPx, double rowStartTs) override
    {
        if (!polylineReader) {
            co_return std::vector<float>{};
        }
        QCoro::Task<std::vector<float>> read = polylineReader(channel, widthPx, rowStartTs);
        std::vector<float> points = co_await std::move(read);
        co_return points;
    }

    [[nodiscard]] const std::optional<std::vector<double>>& rPeaks() const override
    {
        return m_rPeaks;
    }

    [[nodiscard]] int sampleRate() const override
    {
        return 500;
    }

    QCoro::Task<std::vector<float>> readChannelSamplesAt(int channel, double startTs, double durationSec) override
    {
        if (!samplesReader) {
            co_return std::vector<float>{};
        }
        QCoro::Task<std::vector<float>> read = samplesReader(channel, startTs, durationSec);
        std::vector<float> samples = co_await std::move(read);
        co_return samples;
    }

private:
    void record(const QString& call)
    {
        m_calls << call;
        if (journal != nullptr) {
            *journal << call;
        }
    }

    Completion<bool> waiterFor(std::int64_t epoch)
    {
        return m_waiters.try_emplace(epoch).first->second;
    }

    QStringList m_calls;
    std::optional<StorageSessionModel> m_session;
    std::int64_t m_buildEpoch = 0;
    bool m_building = false;
    double m_progress = 0;
    std::optional<QString> m_error;
    std::vector<LocalSessionFileInfo> m_ecgFiles;
    std::map<std::int64_t, Completion<bool>> m_waiters;
    std::optional<double> m_timelineStart;
    std::optional<double> m_timelineEnd;
    std::optional<double> m_cacheStartTs;
    std::optional<double> m_cacheEndTs;
    std::optional<QString> m_sessionDir;
    std::array<bool, 8> m_channelReady{};
    std::optional<std::vector<double>> m_rPeaks;
    int m_readyChannelCount = 0;
    bool m_channelBuilding = false;
    double m_channelProgress = 0;
    AfeFrameIssueStats m_frameIssueStats;
    int m_frameIssueFileCount = 0;
    std::vector<AfeCacheInfo> m_frameIssueCaches;
};

} // namespace qv::test
