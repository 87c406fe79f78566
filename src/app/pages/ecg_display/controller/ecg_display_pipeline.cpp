/*
 * Moves preview frames to the dashboard in two stages: arrival updates the link bookkeeping and
 * queues the raw frame, and a periodic tick parses, filters and pushes it. Two counters are
 * watched separately, the frame id on arrival and the package index after parsing; when either
 * runs backwards, the DC filters drop their baselines. Forward jumps of the package index become
 * blank frames, so lost time keeps its width in the trace. Both stages check the state's alive
 * flag.
 */
#include "ecg_display_controller.h"
#include "ecg_display_timers.h"
#include "toolkit/clock.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"

namespace qv {

namespace {

// Sensor channels in the order the dashboard's sensor rings hold them: PVDF, accelerometer, gyroscope.
constexpr std::array<int, 8> sensorChannelOrder{14, 15, 11, 12, 13, 8, 9, 10};

} // namespace

void EcgDisplayController::startProcessingTimers()
{
    m_timers->armPeriodic(m_timers->frameTick, m_durations.frameProcessingPeriod, [this] { handleDataResolve(); });
    m_timers->armPeriodic(
        m_timers->housekeeping, m_durations.housekeepingPeriod, [this] { refreshRecordDurationText(); });
}

// Frames still queued stay there; only clearing the preview or a tick while not alive empties the
// queue.
void EcgDisplayController::stopProcessingTimers()
{
    m_timers->cancel(m_timers->frameTick);
    m_timers->cancel(m_timers->housekeeping);
}

void EcgDisplayController::onRawFrameReceive(const EcgPreviewRawFrame& frame)
{
    if (!m_state->alive.get()) {
        return;
    }
    m_lastFrameAtMs = nowMs();
    // Any frame proves that the live-media link works, so the failure counts and the recovery
    // clock start over and the no-frame monitor is re-armed for the current connection run. Once
    // recovery has been stopped, a late frame must not show the preview as connected or start
    // monitoring again.
    if (isLiveMediaSource() && !m_recoveryStopped) {
        m_state->connectionStatus.set(EcgPreviewStatus::connected);
        m_noFrameMisses = 0;
        m_reconnectAttempt = 0;
        m_recoveryStartedAtMs.reset();
        scheduleNoFrameMonitor(m_connectionGeneration);
    }
    if (m_previewFrameListener) {
        m_previewFrameListener();
    }
    const std::int64_t index = frame.frameId;
    // A repeated id counts as a restart, just like a lower one: 7 after 7 resets the filters, 8
    // after 7 does not. The very first frame skips the reset because -1 means that no id has been
    // seen. The frame is queued in every case.
    if (m_lastSeq < 0 || m_lastSeq >= index || index > maxSeq) {
        const bool first = m_lastSeq < 0;
        resetSeq(index);
        if (!first) {
            resetPreviewDcFilterState();
        }
    } else {
        m_lastSeq = index;
    }
    m_state->rawFrameQueue.push_back(frame);
}

void EcgDisplayController::resetSeq(std::int64_t index)
{
    m_lastSeq = index;
}

void EcgDisplayController::resetPreviewDcFilterState()
{
    m_dcFilters.reset();
    ++m_dcFilterResets;
}

void EcgDisplayController::handleDataResolve()
{
    auto& queue = m_state->rawFrameQueue;
    if (!m_state->alive.get()) {
        queue.clear();
        return;
    }
    // With 100 points per frame at 500 samples/s, 5 frames arrive per second, while a 50 ms tick
    // can take up to 160, so a backlog drains over several ticks without one long block.
    for (int taken = 0; taken < maxFramesPerTick && !queue.empty(); ++taken) {
        const EcgPreviewRawFrame frame = std::move(queue.front());
        // Removed before parsing, so a frame that throws is not tried again on the next tick.
        queue.pop_front();
        try {
            const DisplayDataBio block = m_frameParser->parse(frame);
            parseAndDisplayData(block, frame.receivedAtMicros, frame.frameId);
        } catch (...) {
            // The bad frame is gone from the queue; the rest waits for the next tick.
            reportError(std::current_exception());
            return;
        }
    }
}

void EcgDisplayController::pushBlankFrames(std::int64_t count)
{
    if (count <= 0) {
        return;
    }
    const auto length = static_cast<std::size_t>(m_pointsPerFrame);
    auto blank = std::make_shared<EcgFrameBlocks>();
    blank->ecg.assign(8, std::vector<float>(length, 0.0F));
    blank->sensor.assign(8, std::vector<float>(length, 0.0F));
    // All blank frames share one read-only block, so a long gap costs a single allocation of
    // samples.
    const std::shared_ptr<const EcgFrameBlocks> shared = blank;
    for (std::int64_t i = 0; i < count; ++i) {
        m_state->dashboardController.pushFrame(shared, gapFrameColor);
    }
}

void EcgDisplayController::parseAndDisplayData(const DisplayDataBio& block,
                                               std::optional<qint64> receivedAtMicros,
                                               std::optional<qint64> frameId)
{
    const std::size_t rows = displayRows(block);
    if (rows < 1 || block.channelCount != 16) {
        throw StateError(QStringLiteral("预览矩阵必须至少包含一行且固定为 16 通道"));
    }
    const auto packageIndex = static_cast<std::int64_t>(block.frameCounter);
    const std::int64_t previous = m_lastFilteredPackageIndex;
    // Zero means no earlier package, so the first frame neither resets the filters nor draws a
    // gap. An equal index does neither as well.
    if (previous > 0 && packageIndex < previous) {
        resetPreviewDcFilterState();
    }
    m_lastFilteredPackageIndex = packageIndex;
    if (previous > 0 && previous < packageIndex) {
        // A gap is drawn as red blank frames, but never more than the rings can show: one sweep.
        // A larger jump (a restarted or corrupt counter) fills that sweep and restarts the
        // filters as a backward jump does.
        const std::int64_t missing = packageIndex - previous - 1;
        const int totalPoints = m_state->dashboardController.totalPoints();
        // Rounded up to whole frames: 7000 points at 100 per frame give 70. After package 10,
        // package 14 draws 3 blanks and keeps the baselines; package 82 would miss 71, so 70 are
        // drawn and the filters restart.
        const std::int64_t ringFrames = (totalPoints + m_pointsPerFrame - 1) / m_pointsPerFrame;
        if (missing > ringFrames) {
            pushBlankFrames(ringFrames);
            resetPreviewDcFilterState();
        } else {
            pushBlankFrames(missing);
        }
    }

    auto blocks = std::make_shared<EcgFrameBlocks>();
    blocks->ecg.reserve(8);
    std::vector<float> input(rows);
    // Matrix columns 0 to 7 are the ECG channels and pass through the DC filters; the sensor
    // columns 8 to 15 are copied unfiltered.
    for (int channel = 0; channel < 8; ++channel) {
        for (std::size_t row = 0; row < rows; ++row) {
            input[row] = static_cast<float>(block.at(row, static_cast<std::size_t>(channel)));
        }
        std::vector<float> output(rows);
        m_dcFilters.processChannelBlockF32(channel, input, output);
        blocks->ecg.push_back(std::move(output));
    }
    blocks->sensor.reserve(8);
    for (const int channel : sensorChannelOrder) {
        std::vector<float> column(rows);
        for (std::size_t row = 0; row < rows; ++row) {
            column[row] = static_cast<float>(block.at(row, static_cast<std::size_t>(channel)));
        }
        blocks->sensor.push_back(std::move(column));
    }
    m_state->dashboardController.pushFrame(std::move(blocks), std::nullopt, frameId, receivedAtMicros);
}

void EcgDisplayController::clearRealtimePreviewData()
{
    clearImpedanceWaiting();
    m_respFilter.clear();
    m_state->rawFrameQueue.clear();
    auto& s = *m_state;
    s.heartRate.set(0);
    s.respirationRate.set(0);
    s.bodyMovement.set(0);
    s.isInBed.set(false);
    s.hasBedStatus.set(false);
    s.bedStatusTimeText.set(QString());
    s.outOfBedCount.set(0);
    for (auto& score : s.channelScores) {
        score.set(0.0);
    }
    for (auto& impedance : s.impedances) {
        impedance.set(0);
    }
    s.device.update([](DeviceModel& device) {
        device.hr = 0;
        device.resp = 0;
        device.motion = 0;
        device.onbed = 0;
        device.hasBedStatus = false;
        device.bedStatusTimestamp = 0;
    });
    s.dashboardController.clearRealtimeData();
    // Makes the next frame count as the first, whatever its id.
    m_lastSeq = -1;
    m_lastFrameAtMs.reset();
    m_noFrameMisses = 0;
    resetPreviewDcFilterState();
    // The stored Bluetooth vitals do not come from the frames, so they are put back after the
    // zeroing above; applied earlier, they would be wiped.
    if (m_bluetoothVitals) {
        applyBluetoothVitals(*m_bluetoothVitals);
    }
}

} // namespace qv
