/*
 * Sends the page's commands through m_commandPort and applies device messages and vitals to
 * m_state. A record command sets recordCommandWaiting before it is sent; a stop ends with its
 * reply, while a start is confirmed by a device information message that arrives after a fresh
 * request. Timers end a wait that gets no answer. Each message handler first asks
 * matchesActiveDevice, so messages for another SN or for a closing page change nothing. Commands
 * that report failures after an await compare m_listenerGeneration first, so an old session's
 * failure cannot touch a new one.
 */
#include "common/utils/date_util.h"
#include "common/utils/record_command_status.h"
#include "common/utils/text_encoding.h"
#include "common/utils/truncated_heart_rate.h"
#include "ecg_display_controller.h"
#include "ecg_display_timers.h"
#include "pages/main/main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/error_sink.h"
#include "toolkit/service_registry.h"

#include <QPointer>

#include <cmath>

namespace qv {

namespace {

// A heart rate without an integer form (NaN, infinite, beyond int) shows as 0.
int truncatedOrZero(double value)
{
    return truncatedHeartRate(value).value_or(0);
}

// An outside real as a whole number, rounded half away from zero; a value without an integer form
// (NaN, infinite, beyond int) counts as 0.
int roundedOrZero(double value)
{
    const double whole = std::round(value); // halves away from zero
    // The test runs on the rounded value: 2147483647.4 becomes 2147483647 and fits, while
    // 2147483647.5 becomes 2147483648 and gives 0. NaN needs the isfinite check, since its
    // comparisons are false.
    if (!std::isfinite(whole) || whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min()) {
        return 0;
    }
    return static_cast<int>(whole);
}

// Missing, zero and negative times give an empty text, which handleReceiveHR and
// hydrateVitalsFromDevice read as "no time known".
QString formatBedStatusTime(std::optional<std::int64_t> seconds)
{
    if (!seconds || *seconds <= 0) {
        return {};
    }
    return dateutil::formatTime(DateTime::fromMicrosSinceEpoch(*seconds * 1000000));
}

// Rounds down to the second, also before the epoch: 2500 ms gives 2 s and -1500 ms gives -(2499 /
// 1000) = -2 s, where plain division would give -1. The UTC flag is kept.
DateTime wholeSecond(const DateTime& time)
{
    const std::int64_t ms = time.msecsSinceEpoch();
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return DateTime::fromMicrosSinceEpoch(seconds * 1000000, time.isUtc());
}

} // namespace

// Starts from the stored m_previewContext, so fields such as the Bluetooth address survive, and
// overlays the page's current device and room. With a device SN, the display name is the device's
// own or, if blank, the SN; without one, the stored name and source id stay.
EcgPreviewContext EcgDisplayController::currentPreviewContext() const
{
    const DeviceModel& device = m_state->device.get();
    const QString sn = device.deviceNumber.trimmed();
    EcgPreviewContext context = m_previewContext;
    context.deviceSn = currentPreviewSn();
    if (!sn.isEmpty() && !device.displayName.trimmed().isEmpty()) {
        context.displayName = device.displayName;
    } else if (!sn.isEmpty()) {
        context.displayName = sn;
    }
    if (!sn.isEmpty()) {
        context.sourceId = sn;
    }
    context.room = m_state->room.get();
    context.device = device;
    return context;
}

// An empty SN matches nothing, so a page without an SN does not pick up messages that lack one.
// The current SN is trimmed again because currentPreviewSn returns its fallback untrimmed.
bool EcgDisplayController::matchesActiveDevice(const QString& sn) const
{
    if (m_state->closing.get() || isClosed()) {
        return false;
    }
    const QString trimmed = sn.trimmed();
    return !trimmed.isEmpty() && trimmed == currentPreviewSn().trimmed();
}

QString EcgDisplayController::currentPreviewSn() const
{
    // Asked for every device message: the whole context would copy the room and all its devices.
    const QString sn = m_state->device.get().deviceNumber.trimmed();
    return sn.isEmpty() ? m_previewContext.deviceSn : sn;
}

// Bit 0 marks the active protection mode. Without device information the mode counts as inactive,
// so startPreviewCommand is then not held back.
bool EcgDisplayController::isProtectionModeActive() const
{
    const auto& info = m_state->device.get().deviceInfoMqtt;
    return info && (info->protectionModeStatus & 0x01) != 0;
}

// A refusal from the port is already a user text and is shown alone, without the fallback in
// front. Other errors become "fallback: detail", or the bare fallback when nothing readable is
// left. The pointer must hold an exception, because std::rethrow_exception does not accept null.
QString EcgDisplayController::commandErrorMessage(const std::exception_ptr& error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const EcgPreviewCommandException& refusal) {
        return TextEncoding::repairUtf8Mojibake(refusal.message());
    } catch (...) {
    }
    const QString cleaned = TextEncoding::cleanErrorText(error);
    return cleaned.isEmpty() ? fallback : fallback + QStringLiteral(": ") + cleaned;
}

// --- plain commands ---

QCoro::Task<> EcgDisplayController::startPreviewCommand()
{
    // In protection mode the command is dropped without a message or an exception, so a normal
    // return does not prove that a preview was requested.
    if (m_state->closing.get() || isClosed() || isProtectionModeActive()) {
        co_return;
    }
    // Noted before the send, so the time is kept even if the port then refuses or fails.
    m_lastStartPreviewSentAtMs = nowMs();
    // The local copy keeps the port alive across the await even if attachBluetoothSession replaces
    // m_commandPort meanwhile. The other commands do the same.
    const auto port = m_commandPort;
    co_await port->startPreview(currentPreviewContext());
}

QCoro::Task<> EcgDisplayController::stopPreviewCommand()
{
    // Has no closing check, unlike its neighbours, so a stop can still go out while the page is
    // closing.
    const auto port = m_commandPort;
    co_await port->stopPreview(currentPreviewContext());
}

QCoro::Task<> EcgDisplayController::readDeviceInfo()
{
    if (m_state->closing.get() || isClosed()) {
        co_return;
    }
    const auto port = m_commandPort;
    co_await port->readDeviceInfo(currentPreviewContext());
}

QCoro::Task<> EcgDisplayController::syncRtc()
{
    if (m_state->closing.get() || isClosed()) {
        co_return;
    }
    const auto port = m_commandPort;
    co_await port->syncRtc(currentPreviewContext());
}

// --- recording ---

QCoro::Task<> EcgDisplayController::startRecording(std::optional<EcgPreviewRecordingMetadata> recordingMetadata)
{
    co_await runRecordCommand(startRecordingCommand, std::move(recordingMetadata));
}

QCoro::Task<> EcgDisplayController::stopRecording()
{
    co_await runRecordCommand(stopRecordingCommand, std::nullopt);
}

// Accepts one record command at a time; a second call returns silently while the first is waiting.
// Failures end in a toast rather than an exception. After a successful send the waiting state
// stays, for a reply, a device information message or a timer to end.
QCoro::Task<> EcgDisplayController::runRecordCommand(int type, std::optional<EcgPreviewRecordingMetadata> metadata)
{
    if (m_state->recordCommandWaiting.get() != 0 || m_state->closing.get() || isClosed()) {
        co_return;
    }
    const QPointer<EcgDisplayController> self(this);
    // Closing, detaching and attaching each raise m_listenerGeneration. A value that differs after
    // the await means the failure belongs to a session that has ended.
    const std::uint64_t generation = m_listenerGeneration;
    // Set before the send, so a reply that arrives while the send is still being awaited finds the
    // waiting state in place.
    enterRecordCommandWaiting(type);
    EcgPreviewContext context = currentPreviewContext();
    // Without metadata from the caller, the context keeps what m_previewContext already carried.
    if (metadata) {
        context.recordingMetadata = std::move(metadata);
    }
    const auto port = m_commandPort;
    std::exception_ptr failure;
    try {
        if (type == startRecordingCommand) {
            co_await port->startRecording(std::move(context));
        } else {
            co_await port->stopRecording(std::move(context));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // self must be tested before the members that follow it, because the controller may have been
    // destroyed during the await.
    if (!failure || !self || generation != m_listenerGeneration || isClosed()) {
        co_return;
    }
    clearRecordCommandWaiting(type);
    showErrorToast(commandErrorMessage(failure,
                                       type == startRecordingCommand ? QStringLiteral("开始记录下发失败")
                                                                     : QStringLiteral("结束记录下发失败")));
}

// A start arms two timers: recordReply, after which device information is requested, and
// startConfirmation, which limits the whole wait. A stop arms recordReply alone. Clearing
// m_externalRecordStart marks the start as this page's own.
void EcgDisplayController::enterRecordCommandWaiting(int type)
{
    m_state->recordCommandWaiting.set(type);
    if (type == startRecordingCommand) {
        m_externalRecordStart = false;
        m_confirmationDeviceInfoCount.reset();
        m_timers->arm(m_timers->startConfirmation, m_durations.startConfirmationWait, [this] {
            handleStartConfirmationTimeout();
        });
    }
    m_timers->arm(m_timers->recordReply, m_durations.recordReplyWait, [this, type] { handleRecordReplyTimeout(type); });
}

// With a type, ends the wait just for that command: a stop acknowledgement leaves a pending start
// alone. Without a type it ends whichever is pending. With nothing pending it returns before
// touching timers or flags.
void EcgDisplayController::clearRecordCommandWaiting(std::optional<int> ackType)
{
    const int pending = m_state->recordCommandWaiting.get();
    if (pending == 0 || (ackType && *ackType != pending)) {
        return;
    }
    m_state->recordCommandWaiting.set(0);
    if (pending == startRecordingCommand) {
        m_confirmationDeviceInfoCount.reset();
        m_externalRecordStart = false;
        m_timers->cancel(m_timers->startConfirmation);
    }
    m_timers->cancel(m_timers->recordReply);
}

void EcgDisplayController::handleRecordReplyTimeout(int type)
{
    if (m_state->recordCommandWaiting.get() != type) {
        return;
    }
    // A missing start reply is not treated as a failure: the device is asked for its state, and
    // the wait goes on until that answer or the confirmation timer. A stop has no such second step
    // and ends here with a toast.
    if (type == startRecordingCommand) {
        detach(confirmStartRecordingWithDeviceInfo());
        return;
    }
    clearRecordCommandWaiting(stopRecordingCommand);
    showErrorToast(QStringLiteral("结束记录") + QStringLiteral("等待超时，请稍后重试"));
}

// Ends an unconfirmed start without a toast. An external start is left to
// clearExternalRecordCommandWaiting.
void EcgDisplayController::handleStartConfirmationTimeout()
{
    if (m_state->recordCommandWaiting.get() == startRecordingCommand && !m_externalRecordStart) {
        clearRecordCommandWaiting(startRecordingCommand);
    }
}

QCoro::Task<> EcgDisplayController::confirmStartRecordingWithDeviceInfo()
{
    // Both the start reply and the reply timeout lead here. The stored count makes a second call
    // do nothing, so one start sends one request.
    if (m_state->recordCommandWaiting.get() != startRecordingCommand || m_externalRecordStart
        || m_confirmationDeviceInfoCount || isClosed()) {
        co_return;
    }
    // Snapshot taken before the request goes out. With 5 messages counted so far, the sixth
    // confirms the start; an earlier message cannot, and one that arrives during the send still
    // counts.
    m_confirmationDeviceInfoCount = m_deviceInfoCount;
    try {
        co_await readDeviceInfo();
    } catch (...) { // the 20 s confirmation wait still ends the start
    }
}

// Shows the waiting state for a command that this method does not send. For a start it also
// cancels this page's own timers and confirmation, so neither a timeout nor device information
// ends the wait; a failed start reply still does.
void EcgDisplayController::syncExternalRecordCommandWaiting(int type)
{
    if (type != startRecordingCommand && type != stopRecordingCommand) {
        return;
    }
    m_state->recordCommandWaiting.set(type);
    if (type == startRecordingCommand) {
        m_externalRecordStart = true;
        m_confirmationDeviceInfoCount.reset();
        m_timers->cancel(m_timers->recordReply);
        m_timers->cancel(m_timers->startConfirmation);
    }
}

void EcgDisplayController::clearExternalRecordCommandWaiting(std::optional<int> ackType)
{
    clearRecordCommandWaiting(ackType);
}

void EcgDisplayController::syncExternalRecordStartedAt(std::optional<DateTime> time)
{
    syncRecordStartedAt(time);
}

// The main page's controller may not be registered, in which case no time is known and callers use
// their next source.
std::optional<DateTime> EcgDisplayController::homeRecordStartedAt(const QString& sn) const
{
    if (auto* home = registry().tryFind<MainController>()) {
        return home->recordStartedAtForDevice(sn);
    }
    return std::nullopt;
}

// While recording, the start time is the first one found: the argument, the time already shown,
// the main page's, then the current time. Keeping the shown time before falling back to the clock
// stops repeated messages without a start time from resetting the duration. When not recording,
// the start is cleared.
void EcgDisplayController::applyRecordingState(bool recording, std::optional<DateTime> startedAt)
{
    m_state->isRecording.set(recording);
    std::optional<DateTime> start;
    if (recording) {
        start = startedAt;
        if (!start && m_state->recordStartedAtMs.get() >= 1) {
            start = DateTime::fromMicrosSinceEpoch(m_state->recordStartedAtMs.get() * 1000);
        }
        if (!start) {
            start = homeRecordStartedAt(m_state->device.get().deviceNumber.trimmed());
        }
        if (!start) {
            start = clock().now();
        }
    }
    syncRecordStartedAt(start);
}

void EcgDisplayController::syncRecordStartedAt(std::optional<DateTime> time)
{
    // 0 stands for "no start time"; refreshRecordDurationText and applyRecordingState both treat
    // values below 1 that way.
    m_state->recordStartedAtMs.set(time ? wholeSecond(*time).msecsSinceEpoch() : 0);
    refreshRecordDurationText();
}

void EcgDisplayController::refreshRecordDurationText()
{
    const std::int64_t startMs = m_state->recordStartedAtMs.get();
    if (!m_state->deviceRecording() || startMs < 1) {
        m_state->recordDurationText.set(QStringLiteral("00:00:00"));
        return;
    }
    const std::int64_t now = nowMs();
    // Rounded down like the stored start, so both ends lie on whole seconds. A start at 10400 ms
    // is stored as 10000; at 12300 ms the formatter receives 10 and 12.
    const std::int64_t nowSeconds = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
    m_state->recordDurationText.set(dateutil::formatDuration2(startMs / 1000, nowSeconds));
}

// --- device messages ---

void EcgDisplayController::handleStartEnd(const StartEndMqtt& reply)
{
    if (!matchesActiveDevice(reply.sn)) {
        return;
    }
    if (reply.code != 0) {
        // A failed reply ends the wait for its own type but shows its toast even if this page was
        // not waiting. Failures of other types are ignored.
        if (reply.type == startRecordingCommand || reply.type == stopRecordingCommand) {
            clearRecordCommandWaiting(reply.type);
            showErrorToast(recordCommandErrorMessage(reply.code, reply.type));
        }
        return;
    }
    switch (reply.type) {
    case stopRecordingCommand:
        clearRecordCommandWaiting(stopRecordingCommand);
        // The flag inside the device information is cleared too, so that copy agrees with
        // isRecording before the next device message replaces it.
        m_state->device.update([](DeviceModel& device) {
            if (device.deviceInfoMqtt) {
                device.deviceInfoMqtt->setRecording(false);
            }
        });
        applyRecordingState(false);
        m_state->device.refresh();
        break;
    case startRecordingCommand:
        // An accepted start does not end the wait: device information is requested to confirm it.
        // The reply timer is cancelled because its job was to trigger the same request.
        if (m_state->recordCommandWaiting.get() == startRecordingCommand && !m_externalRecordStart) {
            m_timers->cancel(m_timers->recordReply);
            detach(confirmStartRecordingWithDeviceInfo());
        }
        break;
    case 68:
    case 67:
        m_state->device.update([on = reply.type == 67](DeviceModel& device) {
            if (device.deviceInfoMqtt) {
                device.deviceInfoMqtt->setPreview(on);
            }
        });
        break;
    default:
        break;
    }
}

void EcgDisplayController::handleDeviceUpdate128(const DeviceInfoMqtt& info)
{
    if (!matchesActiveDevice(info.deviceSn)) {
        return;
    }
    // Counted before the comparison below, so this message itself can be the one that confirms a
    // start. It ends the wait whatever its recording bit says; that bit then sets the state.
    ++m_deviceInfoCount;
    if (m_state->recordCommandWaiting.get() == startRecordingCommand && m_confirmationDeviceInfoCount
        && m_deviceInfoCount > *m_confirmationDeviceInfoCount) {
        clearRecordCommandWaiting(startRecordingCommand);
    }
    m_state->device.update([&](DeviceModel& device) { device.deviceInfoMqtt = info; });
    // Bit 1 is the recording flag: status 3 means recording, status 1 does not.
    const bool recording = (info.curAcqStatus & 2) != 0;
    std::optional<DateTime> start = info.recordStartedAtUtc();
    if (!start) {
        start = homeRecordStartedAt(info.deviceSn.trimmed());
    }
    applyRecordingState(recording, start);
    m_state->device.refresh();
    // Needs bit 0 and bit 2 together, so status 5 calls the listener and status 1 does not. It is
    // called again for each such message, after the page state has been updated.
    if ((info.protectionModeStatus & 0x01) != 0 && (info.protectionModeStatus & 0x04) != 0
        && m_lowBatteryProtectionListener) {
        m_lowBatteryProtectionListener();
    }
}

void EcgDisplayController::handleDeviceHeartbeat132(const DeviceHeartbeatMqtt& heartbeat)
{
    if (!matchesActiveDevice(heartbeat.sn)) {
        return;
    }
    m_state->device.update([&](DeviceModel& device) { device.lastTickTime = heartbeat.receivedAt; });
    setAlive(true);
}

void EcgDisplayController::setAlive(bool alive)
{
    m_state->alive.set(alive);
    m_state->device.update([alive](DeviceModel& device) { device.alive = alive; });
    // The preview data is cleared once per offline period: repeated offline calls skip it until
    // the device has been alive again.
    if (alive) {
        m_offlineCleared = false;
    } else if (!m_offlineCleared) {
        clearRealtimePreviewData();
        m_offlineCleared = true;
    }
    m_state->device.refresh();
}

void EcgDisplayController::refreshDeviceStatus()
{
    m_state->device.refresh();
}

// --- impedance ---

QCoro::Task<> EcgDisplayController::impedanceTest()
{
    // Follows the pattern of runRecordCommand: waiting is set before the send, survives a
    // successful send, and ends with the reply or the timer. The timer ends it without a toast;
    // just a failed send shows one.
    if (m_state->impedanceTestWaiting.get() || m_state->closing.get() || isClosed()) {
        co_return;
    }
    const QPointer<EcgDisplayController> self(this);
    const std::uint64_t generation = m_listenerGeneration;
    m_state->impedanceTestWaiting.set(true);
    m_timers->arm(m_timers->impedance, m_durations.impedanceWait, [this] { clearImpedanceWaiting(); });
    const auto port = m_commandPort;
    std::exception_ptr failure;
    try {
        co_await port->startImpedanceTest(currentPreviewContext());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || generation != m_listenerGeneration || isClosed()) {
        co_return;
    }
    clearImpedanceWaiting();
    showErrorToast(commandErrorMessage(failure, QStringLiteral("阻抗测试下发失败")));
}

void EcgDisplayController::clearImpedanceWaiting()
{
    m_state->impedanceTestWaiting.set(false);
    m_timers->cancel(m_timers->impedance);
}

// Ignored while the device is offline, in which case the waiting state also stays. Otherwise the
// values are shown even if no test was started from this page.
void EcgDisplayController::handleImpedanceTest129(const ImpedanceReplyMqtt& reply)
{
    if (!matchesActiveDevice(reply.sn) || !m_state->alive.get()) {
        return;
    }
    clearImpedanceWaiting();
    std::vector<int> kiloOhms;
    kiloOhms.reserve(8);
    for (std::size_t i = 0; i < 8; ++i) {
        // Dividing by 1000 gives kiloohms: 5500 becomes 5.5 and is shown as 6. The state and the
        // dashboard get the same rounded value.
        const int value = roundedOrZero(reply.impedances[i] / 1000.0);
        m_state->impedances[i].set(value);
        kiloOhms.push_back(value);
    }
    m_state->dashboardController.refreshImpeds(kiloOhms);
}

// --- vitals ---

void EcgDisplayController::handleReceiveHR(const HrReplyMqtt& reply)
{
    // A Bluetooth page takes its vitals from syncBluetoothVitals, so stream values must not
    // overwrite them.
    if (isBluetoothPreview() || !matchesActiveDevice(reply.sn) || !m_state->alive.get()) {
        return;
    }
    auto& s = *m_state;
    const int heartRate = truncatedOrZero(reply.hr);
    s.heartRate.set(heartRate);
    s.bodyMovement.set(static_cast<int>(reply.motion));
    // Other codes leave the bed status, its time and the device's copy as they were; heart rate,
    // motion and exit count are still updated.
    const bool validCode = reply.onbed == 0 || reply.onbed == 1;
    const bool inBed = reply.onbed == 1;
    const QString timeText = formatBedStatusTime(reply.bedStatusTimestamp);
    // Must be computed before isInBed is set below. The first status seen does not count as a
    // change, as there is nothing to compare it with.
    const bool changed = validCode && m_hasSeenBedStatus && inBed != s.isInBed.get();
    s.outOfBedCount.set(static_cast<int>(reply.bedExitCount));
    if (validCode) {
        // The device's own time has priority. Without one, the clock is used just at a change, so
        // repeated messages with the same status keep the earlier text.
        if (!timeText.isEmpty()) {
            s.bedStatusTimeText.set(timeText);
        } else if (changed) {
            s.bedStatusTimeText.set(dateutil::formatTime(clock().now()));
        }
        s.isInBed.set(inBed);
        s.hasBedStatus.set(true);
        m_hasSeenBedStatus = true;
    }
    s.device.update([&](DeviceModel& device) {
        if (validCode) {
            device.onbed = reply.onbed;
            device.hasBedStatus = true;
            device.bedStatusTimestamp = reply.bedStatusTimestamp;
        }
        device.hr = heartRate;
        device.motion = reply.motion;
    });
    applyHrScores(reply);
    s.device.refresh();
}

void EcgDisplayController::applyHrScores(const HrReplyMqtt& reply)
{
    std::vector<double> scores;
    scores.reserve(8);
    for (std::size_t i = 0; i < 8; ++i) {
        double score = reply.scores[i];
        // Negative scores are shown as 0, so -1 and 0 look alike on the page.
        if (score < 0) {
            score = 0.0;
        }
        m_state->channelScores[i].set(score);
        scores.push_back(score);
    }
    m_state->dashboardController.refreshScores(scores);
}

void EcgDisplayController::handleReceiveResp(const RespReplyMqtt& reply)
{
    if (isBluetoothPreview() || !matchesActiveDevice(reply.sn) || !m_state->alive.get()) {
        return;
    }
    // Clamped first, because a plain cast of a larger value could wrap into an unrelated number.
    const int newValue = static_cast<int>(std::clamp<std::int64_t>(reply.resp, INT32_MIN, INT32_MAX));
    // The filter gets the rate now on display along with the new one; its result, not the raw
    // value, goes to both page and device.
    const int shown = m_respFilter.resolve(m_state->respirationRate.get(), reply.sn, newValue);
    m_state->respirationRate.set(shown);
    m_state->device.update([shown](DeviceModel& device) { device.resp = shown; });
    m_state->device.refresh();
}

void EcgDisplayController::syncBluetoothVitals(const QString& sn, const BluetoothCardVitals& vitals)
{
    if (!isBluetoothPreview() || !matchesActiveDevice(sn)) {
        return;
    }
    // Copied before m_bluetoothVitals is overwritten. Scores and exit count are applied just when
    // latestHr differs, so an update of other vitals does not push the same scores to the
    // dashboard again.
    const std::optional<HrReplyMqtt> previousHr = m_bluetoothVitals ? m_bluetoothVitals->latestHr : std::nullopt;
    m_bluetoothVitals = vitals;
    applyBluetoothVitals(vitals);
    if (vitals.latestHr && vitals.latestHr != previousHr) {
        m_state->outOfBedCount.set(static_cast<int>(vitals.latestHr->bedExitCount));
        applyHrScores(*vitals.latestHr);
    }
    m_state->device.refresh();
}

// Replaces the whole set, unlike the stream handlers: a missing value shows as 0 and a missing bed
// time clears the text. The device model keeps missing values empty, so the difference is not lost
// there.
void EcgDisplayController::applyBluetoothVitals(const BluetoothCardVitals& v)
{
    auto& s = *m_state;
    const auto small = [](std::optional<std::int64_t> value) {
        return static_cast<int>(std::clamp<std::int64_t>(value.value_or(0), INT32_MIN, INT32_MAX));
    };
    s.heartRate.set(small(v.hr));
    s.respirationRate.set(small(v.resp));
    s.bodyMovement.set(small(v.motion));
    s.hasBedStatus.set(v.hasBedStatus);
    s.isInBed.set(v.hasBedStatus && v.onbed == 1);
    s.bedStatusTimeText.set(formatBedStatusTime(v.bedStatusTimestamp));
    m_hasSeenBedStatus = v.hasBedStatus;
    s.device.update([&](DeviceModel& device) {
        device.hr = v.hr;
        device.resp = v.resp;
        device.motion = v.motion;
        device.onbed = v.onbed;
        device.hasBedStatus = v.hasBedStatus;
        device.bedStatusTimestamp = v.bedStatusTimestamp;
    });
}

void EcgDisplayController::hydrateVitalsFromDevice(const DeviceModel& device)
{
    auto& s = *m_state;
    // A heart or respiration rate of 0 or 1 does not replace what the page shows. Motion has no
    // such threshold and becomes 0 when missing.
    const auto valid = [](std::optional<std::int64_t> value) { return value && *value > 1; };
    if (valid(device.hr)) {
        s.heartRate.set(static_cast<int>(std::min<std::int64_t>(*device.hr, INT32_MAX)));
    }
    if (valid(device.resp)) {
        s.respirationRate.set(static_cast<int>(std::min<std::int64_t>(*device.resp, INT32_MAX)));
    }
    s.bodyMovement.set(static_cast<int>(std::clamp<std::int64_t>(device.motion.value_or(0), INT32_MIN, INT32_MAX)));
    if (device.hasBedStatus && device.onbed && (*device.onbed == 0 || *device.onbed == 1)) {
        s.isInBed.set(*device.onbed == 1);
        s.hasBedStatus.set(true);
        m_hasSeenBedStatus = true;
    }
    const QString timeText = formatBedStatusTime(device.bedStatusTimestamp);
    if (!timeText.isEmpty()) {
        s.bedStatusTimeText.set(timeText);
    }
}

} // namespace qv
