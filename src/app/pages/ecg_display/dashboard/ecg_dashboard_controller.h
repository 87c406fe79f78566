#pragma once

#include "engine/phase_clock.h"
#include "ring_buffer.h"
#include "toolkit/observable.h"

#include <QObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// The parsed sample blocks of one frame as the pipeline pushes them: one float block per ECG
// channel and one per sensor channel (14, 15, 11, 12, 13, 8, 9, 10). Chunks keep views into it.
struct EcgFrameBlocks
{
    std::vector<std::vector<float>> ecg;
    std::vector<std::vector<float>> sensor;
};

// The drawing buffer of one live preview: frames are cut into chunks, queued, and a timer sweeps
// the chunks into fixed ring buffers at the sample rate, so the trace advances smoothly instead of
// in frame-sized jumps; a backlog is worked off faster and one older than 2 s is thrown away.
class EcgDashboardController : public QObject
{
    Q_OBJECT

public:
    static constexpr int channelCount = 8;
    static constexpr double targetLagSeconds = 0.6;
    static constexpr double maxLagSeconds = 2.0;
    static constexpr int maxChunksPerTick = 24;
    static constexpr QRgb gapColor = 0xFFE53935;

    EcgDashboardController(int chunkSize, int sps, int totalPoints, QObject* parent = nullptr);
    ~EcgDashboardController() override;

    void startChunkStreaming();
    void stopChunkStreaming();

    [[nodiscard]] bool isStreaming() const
    {
        return m_chunkTimer.isActive();
    }

    // round(chunkSize * 1000 / sps) ms, at least 1 ms so a large rate never makes a busy loop.
    [[nodiscard]] std::chrono::milliseconds chunkPeriod() const;

    // Queues a frame; nothing when it has no ECG block. The render timing is kept only when both
    // the frame id and the first-chunk receive time are given.
    void pushFrame(std::shared_ptr<const EcgFrameBlocks> blocks,
                   std::optional<QRgb> color = std::nullopt,
                   std::optional<qint64> livekitFrameId = std::nullopt,
                   std::optional<qint64> livekitFirstChunkReceivedAtMicroseconds = std::nullopt);

    // One tick of the chunk timer.
    void flushAdaptiveChunks();

    void clearRealtimeData();
    void resizeTotalPoints(int points);
    void refreshScores(const std::vector<double>& values);
    void refreshImpeds(const std::vector<int>& values);

    [[nodiscard]] int sps() const
    {
        return m_sps;
    }

    [[nodiscard]] int totalPoints() const
    {
        return m_totalPoints;
    }

    [[nodiscard]] int pointsPerCell() const
    {
        return m_pointsPerCell;
    }

    [[nodiscard]] int chunkSize() const
    {
        return m_chunkSize;
    }

    [[nodiscard]] const Observable<quint64>& version() const
    {
        return m_version;
    }

    // The rings are replaced (never resized in place) when the point count changes; holders
    // compare the pointer after each version change.
    [[nodiscard]] const std::shared_ptr<RingBuffer>& ecg(int index) const
    {
        return m_ecg.at(static_cast<std::size_t>(index));
    }

    [[nodiscard]] const std::shared_ptr<RingBuffer>& sensor(int index) const
    {
        return m_sensor.at(static_cast<std::size_t>(index));
    }

    [[nodiscard]] const Observable<double>& score(int index) const
    {
        return m_scores.at(static_cast<std::size_t>(index));
    }

    [[nodiscard]] const Observable<int>& imped(int index) const
    {
        return m_impeds.at(static_cast<std::size_t>(index));
    }

    [[nodiscard]] std::size_t queuedChunks() const
    {
        return m_chunkQueue.size();
    }

    // How "after the next drawn frame" is reached; by default the application host's post-frame
    // callback, or the next event-loop turn when there is no host.
    void setPostFrameScheduler(std::function<void(std::function<void()>)> scheduler);

private:
    struct RenderTiming
    {
        qint64 frameId = 0;
        qint64 receivedAtMicros = 0;
        bool drawn = false;
    };

    struct FrameChunk
    {
        std::shared_ptr<const EcgFrameBlocks> frame;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::optional<QRgb> color;
        std::shared_ptr<RenderTiming> timing;
    };

    void rebuildBuffers(int totalPoints);
    void replaceRings();
    bool flushOneChunkNoTick();
    void scheduleRenderLog();
    void writeRenderLog();

    int m_sps;
    int m_totalPoints;
    int m_pointsPerCell;
    int m_chunkSize;
    Observable<quint64> m_version{0};
    std::array<std::shared_ptr<RingBuffer>, channelCount> m_ecg;
    std::array<std::shared_ptr<RingBuffer>, channelCount> m_sensor;
    std::array<Observable<double>, channelCount> m_scores;
    std::array<Observable<int>, channelCount> m_impeds;
    std::deque<FrameChunk> m_chunkQueue;
    std::vector<std::shared_ptr<RenderTiming>> m_pendingRenderTimings;
    bool m_renderLogScheduled = false;
    // On the thread's shared ticks, so that a window paced at the same period shows each chunk in
    // the frame of the tick that wrote it.
    engine::PhasedTimer m_chunkTimer{engine::PhasedTimer::kDataRank};
    std::function<void(std::function<void()>)> m_postFrame;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
