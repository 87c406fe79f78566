/*
 * Feeds ECG and sensor samples into ring buffers at an even pace, although frames may arrive in
 * bursts. pushFrame cuts each frame into chunks and queues them; the chunk timer moves them into
 * the rings, faster when the queue grows, and drops the oldest when it lags too far. Each tick
 * that wrote something raises m_version once. Frames with timing data are logged after the next
 * drawn frame, or from the event loop when no frame scheduler is available.
 */
#include "ecg_dashboard_controller.h"

#include "common/utils/performance_log.h"
#include "engine/app_host.h"
#include "global/global.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace qv {

// Sizes below 1 are raised to 1, as the rate and chunk size serve as divisors later. A cell spans
// 0.04 s, so 250 samples per second give 10 points.
EcgDashboardController::EcgDashboardController(int chunkSize, int sps, int totalPoints, QObject* parent)
    : QObject(parent)
    , m_sps(std::max(sps, 1))
    , m_totalPoints(std::max(totalPoints, 1))
    , m_pointsPerCell(std::max(static_cast<int>(std::lround(m_sps * 0.04)), 1))
    , m_chunkSize(std::max(chunkSize, 1))
{
    connect(&m_chunkTimer, &engine::PhasedTimer::timeout, this, &EcgDashboardController::flushAdaptiveChunks);
    rebuildBuffers(m_totalPoints);
}

// Render-log callbacks still waiting elsewhere test this flag before they touch the object.
EcgDashboardController::~EcgDashboardController()
{
    *m_alive = false;
}

// Time that one chunk lasts: 10 samples at 250 per second give 40 ms. The minimum of 1 ms rules
// out a zero period.
std::chrono::milliseconds EcgDashboardController::chunkPeriod() const
{
    const auto period = std::lround(static_cast<double>(m_chunkSize) * 1000.0 / m_sps);
    return std::chrono::milliseconds(std::max<long>(period, 1));
}

void EcgDashboardController::startChunkStreaming()
{
    m_chunkTimer.stop();
    m_chunkTimer.start(chunkPeriod());
}

void EcgDashboardController::stopChunkStreaming()
{
    m_chunkTimer.stop();
}

// NaN and -1 stand for "no value yet": the refresh methods turn both into 0, so neither returns
// before the next rebuild.
void EcgDashboardController::rebuildBuffers(int totalPoints)
{
    m_totalPoints = totalPoints;
    replaceRings();
    for (auto& score : m_scores) {
        score.set(std::numeric_limits<double>::quiet_NaN());
    }
    for (auto& imped : m_impeds) {
        imped.set(-1);
    }
}

// Makes new rings instead of emptying the old ones, so whoever still shares an old ring keeps its
// samples unchanged.
void EcgDashboardController::replaceRings()
{
    for (auto& ring : m_ecg) {
        ring = std::make_shared<RingBuffer>(m_totalPoints);
    }
    for (auto& ring : m_sensor) {
        ring = std::make_shared<RingBuffer>(m_totalPoints);
    }
}

// The first ECG block sets the length for all channels. Chunks share the frame rather than copy
// it: 25 samples with a chunk size of 10 become 0-10, 10-20 and 20-25.
void EcgDashboardController::pushFrame(std::shared_ptr<const EcgFrameBlocks> blocks,
                                       std::optional<QRgb> color,
                                       std::optional<qint64> livekitFrameId,
                                       std::optional<qint64> livekitFirstChunkReceivedAtMicroseconds)
{
    if (!blocks || blocks->ecg.empty()) {
        return;
    }
    const std::size_t n = blocks->ecg.front().size();
    const auto chunk = static_cast<std::size_t>(m_chunkSize);
    std::shared_ptr<RenderTiming> timing;
    if (livekitFrameId && livekitFirstChunkReceivedAtMicroseconds) {
        timing = std::make_shared<RenderTiming>(
            RenderTiming{*livekitFrameId, *livekitFirstChunkReceivedAtMicroseconds, false});
    }
    for (std::size_t begin = 0; begin < n; begin += chunk) {
        m_chunkQueue.push_back(FrameChunk{blocks, begin, std::min(begin + chunk, n), color, timing});
    }
}

void EcgDashboardController::flushAdaptiveChunks()
{
    const std::size_t pending = m_chunkQueue.size();
    if (pending == 0) {
        return;
    }
    // Queued time in seconds: 50 chunks of 10 samples at 250 per second are 2 s.
    const double lag = static_cast<double>(pending) * m_chunkSize / m_sps;
    if (lag > maxLagSeconds) {
        // Keeps the newest chunks that fill the target lag, rounded up: a target of 0.5 s would
        // need 12.5 such chunks and keep 13.
        const auto keep =
            std::max<std::size_t>(static_cast<std::size_t>(std::ceil(m_sps * targetLagSeconds / m_chunkSize)), 1);
        while (m_chunkQueue.size() > keep) {
            m_chunkQueue.pop_front();
        }
    }
    const double ratio =
        static_cast<double>(m_chunkSize) * static_cast<double>(m_chunkQueue.size()) / m_sps / targetLagSeconds;
    // One chunk per tick matches the incoming rate. Above the target by more than 5 % the queue is
    // worked off faster: a ratio of 1.5 gives 3 + 1 = 4 chunks, within the cap.
    int toFlush = 1;
    if (ratio > 1.05) {
        toFlush = std::clamp(static_cast<int>(std::ceil(2 * ratio)) + 1, 1, maxChunksPerTick);
    }
    bool wrote = false;
    for (int i = 0; i < toFlush && !m_chunkQueue.empty(); ++i) {
        // The call stands first, because after "wrote ||" it would be skipped once a chunk had
        // been written.
        wrote = flushOneChunkNoTick() || wrote;
    }
    if (wrote) {
        m_version.set(m_version.get() + 1);
        scheduleRenderLog();
    }
}

// Needs a non-empty queue. Leaves raising the version to the caller, so several chunks cause one
// update.
bool EcgDashboardController::flushOneChunkNoTick()
{
    const FrameChunk chunk = std::move(m_chunkQueue.front());
    m_chunkQueue.pop_front();
    const auto& ecgBlocks = chunk.frame->ecg;
    if (ecgBlocks.empty()) {
        return false;
    }
    // A block shorter than the first ECG block gives only the samples it has: a view never reads
    // past its own block.
    const auto view = [&chunk](const std::vector<float>& block) {
        // With a block of 15 samples, chunk 10-20 yields 5 samples and chunk 20-30 an empty view.
        const std::size_t end = std::min(chunk.end, block.size());
        const std::size_t begin = std::min(chunk.begin, end);
        return std::span<const float>(block).subspan(begin, end - begin);
    };
    const std::size_t ecgCount = std::min<std::size_t>(ecgBlocks.size(), channelCount);
    for (std::size_t i = 0; i < ecgCount; ++i) {
        m_ecg[i]->addSamples(view(ecgBlocks[i]), chunk.color);
    }
    const std::size_t sensorCount = std::min<std::size_t>(chunk.frame->sensor.size(), channelCount);
    for (std::size_t i = 0; i < sensorCount; ++i) {
        m_sensor[i]->addSamples(view(chunk.frame->sensor[i]), chunk.color);
    }
    // All chunks of a frame share one timing, so the first one written claims it and the frame is
    // logged once.
    if (chunk.timing && !chunk.timing->drawn) {
        chunk.timing->drawn = true;
        m_pendingRenderTimings.push_back(chunk.timing);
    }
    return true;
}

void EcgDashboardController::setPostFrameScheduler(std::function<void(std::function<void()>)> scheduler)
{
    m_postFrame = std::move(scheduler);
}

void EcgDashboardController::scheduleRenderLog()
{
    // One callback is enough: timings added before it runs are logged with it.
    if (m_pendingRenderTimings.empty() || m_renderLogScheduled) {
        return;
    }
    m_renderLogScheduled = true;
    std::function<void()> callback = [this, alive = std::weak_ptr<bool>(m_alive)] {
        const auto stillAlive = alive.lock();
        if (stillAlive && *stillAlive) {
            writeRenderLog();
        }
    };
    if (m_postFrame) {
        m_postFrame(std::move(callback));
    } else if (auto* host = Global::host()) {
        host->addPostFrameCallback(std::move(callback));
    } else {
        QTimer::singleShot(0, this, std::move(callback));
    }
}

void EcgDashboardController::writeRenderLog()
{
    m_renderLogScheduled = false;
    const auto timings = std::exchange(m_pendingRenderTimings, {});
    const qint64 now = PerformanceLog::nowMicroseconds();
    for (const auto& timing : timings) {
        PerformanceLog::recordDuration(QStringLiteral("livekit_receive_to_render"),
                                       {{QStringLiteral("frameId"), QVariant(timing->frameId)}},
                                       timing->receivedAtMicros,
                                       now);
    }
}

void EcgDashboardController::clearRealtimeData()
{
    // Queued chunks go first, or old samples would flow into the new rings. A log callback already
    // scheduled then finds no timings and just clears its flag.
    m_chunkQueue.clear();
    m_pendingRenderTimings.clear();
    rebuildBuffers(m_totalPoints);
    m_version.set(m_version.get() + 1);
}

// Allows no less than five cells, which is 50 points at 10 per cell. Samples already in the rings
// are lost, while scores, impedances and queued chunks stay.
void EcgDashboardController::resizeTotalPoints(int points)
{
    const int total = std::max(points, 5 * m_pointsPerCell);
    if (total == m_totalPoints) {
        return;
    }
    m_totalPoints = total;
    replaceRings();
    m_version.set(m_version.get() + 1);
}

// Surplus values are ignored, and channels without a value keep their last one.
void EcgDashboardController::refreshScores(const std::vector<double>& values)
{
    const std::size_t count = std::min<std::size_t>(values.size(), channelCount);
    for (std::size_t i = 0; i < count; ++i) {
        m_scores[i].set(std::isnan(values[i]) ? 0.0 : values[i]);
    }
}

void EcgDashboardController::refreshImpeds(const std::vector<int>& values)
{
    const std::size_t count = std::min<std::size_t>(values.size(), channelCount);
    for (std::size_t i = 0; i < count; ++i) {
        m_impeds[i].set(values[i] < 0 ? 0 : values[i]);
    }
}

} // namespace qv
