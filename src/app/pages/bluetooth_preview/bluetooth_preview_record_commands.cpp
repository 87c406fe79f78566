// Record commands from the cards: start and stop over Bluetooth LE, the commands that wait for
// their reply, the confirmation of a start by newer device information, and recording replies
// from every source with the audit of emergency recordings.

#include "bluetooth_preview_controller.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/services/emergency_audit_service.h"
#include "common/utils/record_command_status.h"
#include "common/utils/text_encoding.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_errors.h"
#include "core/event_bus/app_event_bus.h"
#include "global/global.h"
#include "pages/ecg_display/commands/bluetooth_ecg_preview_command_port.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/gate.h"

#include <algorithm>

namespace qv {

namespace {

// Sends start and stop commands to a device over Bluetooth LE and keeps, per address, which
// command still waits for its outcome. A stop is settled by its own reply, while a start stays
// waiting after a good or missing reply until newer device information arrives or its deadline
// passes. startRecording and stopRecording mark the wait first, then call sendRecordCommand, which
// holds a session lease and listens before it sends. Replies on the application's event stream go
// through handleStartEnd, which can settle the same waits. The record coroutines keep a QPointer,
// because the controller may be destroyed while they are suspended.
constexpr int startType = startRecordingCommand;
constexpr int stopType = stopRecordingCommand;
// Upper bound for one device information request; the time left to the start's deadline applies
// when it is shorter.
constexpr std::chrono::milliseconds maxConfirmationRequest{35000};

const QString startingStatus = QStringLiteral("开始记录中");
const QString stoppingStatus = QStringLiteral("结束记录中");

// The first reply of one record command on the device's session.
struct ReplyWait
{
    // Opened by a reply or by the reply timer, so an open gate alone does not mean that a reply
    // came; isDone tells the two apart.
    Gate settled;
    std::optional<StartEndMqtt> reply;
    std::exception_ptr error;
    bool isDone = false;

    // Sets isDone before opening the gate, so the resumed waiter already sees the result as
    // complete.
    void finish()
    {
        isDone = true;
        settled.open();
    }
};

} // namespace

void BluetoothPreviewController::onReady()
{
    Controller::onReady();
    const QPointer<BluetoothPreviewController> self(this);
    // The listener holds a QPointer instead of this, so a reply delivered after the controller is
    // destroyed is dropped.
    m_startEndSubscription = AppEventBus::startEndStream.listen([self](const StartEndMqtt& reply) {
        if (self) {
            self->handleStartEnd(reply);
        }
    });
}

// --- waiting commands ---

void BluetoothPreviewController::setRecordCommandWaiting(const QString& address, int type)
{
    // There is one entry per address, and a new command overwrites the type of an earlier one. A
    // stop sent during a waiting start therefore makes the start's timeout find another type and
    // do nothing.
    auto pending = m_state.pendingRecordAckTypes.get();
    pending[address] = type;
    m_state.pendingRecordAckTypes.set(std::move(pending));
    if (type != startType) {
        return;
    }
    // A repeated start must not inherit the mark of the last one, or
    // beginStartRecordingConfirmation would refuse to confirm it.
    m_startConfirmationAddresses.erase(address);
    m_startConfirmationBaselines.erase(address);
    // Repeats the timer's span on the monotonic clock, so the confirmation can work out how much
    // time is left without being affected by changes of the wall clock.
    m_startConfirmationDeadlines[address] = clock().monotonic() + durations.recordingStartConfirmation;
    const QPointer<BluetoothPreviewController> self(this);
    m_startConfirmationTimers[address] = m_timerFactory(durations.recordingStartConfirmation, [self, address] {
        if (self) {
            self->handleStartRecordingConfirmationTimeout(address);
        }
    });
}

// Clears the wait only if it is still of the given type, so the late end of a start cannot remove
// the mark of a stop that replaced it. For an address without a wait it does nothing.
void BluetoothPreviewController::clearRecordCommandWaiting(const QString& address, int type)
{
    const auto& current = m_state.pendingRecordAckTypes.get();
    const auto found = current.find(address);
    if (found == current.end() || found->second != type) {
        return;
    }
    auto pending = current;
    pending.erase(address);
    m_state.pendingRecordAckTypes.set(std::move(pending));
    if (type != startType) {
        return;
    }
    m_startConfirmationAddresses.erase(address);
    m_startConfirmationBaselines.erase(address);
    m_startConfirmationDeadlines.erase(address);
    if (const auto timer = m_startConfirmationTimers.find(address); timer != m_startConfirmationTimers.end()) {
        // Moved out first: this may run inside that timer's own callback.
        auto handle = std::move(timer->second);
        m_startConfirmationTimers.erase(timer);
        handle.reset();
    }
}

// Gives up on a start that no newer device information confirmed in time. The type is checked
// first because a stop may have taken the entry over, and its status text must then stay.
void BluetoothPreviewController::handleStartRecordingConfirmationTimeout(const QString& address)
{
    if (pendingRecordAckTypeFor(address) != startType) {
        return;
    }
    clearRecordCommandWaiting(address, startType);
    setDeviceStatus(address, {});
}

// Returns 0 when no command waits for the address, so callers can compare with a command type
// without a separate presence test.
int BluetoothPreviewController::pendingRecordAckTypeFor(const QString& address) const
{
    const auto& pending = m_state.pendingRecordAckTypes.get();
    const auto found = pending.find(address);
    return found == pending.end() ? 0 : found->second;
}

// Ends a waiting start once information newer than the baseline is there. With a baseline of 4,
// revision 4 was already known when the confirmation began and leaves the wait in place, while
// revision 5 clears it. Without a baseline no confirmation has begun, and nothing is settled.
void BluetoothPreviewController::settleStartConfirmation(const QString& address, int revision)
{
    if (pendingRecordAckTypeFor(address) != startType) {
        return;
    }
    const auto baseline = m_startConfirmationBaselines.find(address);
    if (baseline != m_startConfirmationBaselines.end() && baseline->second < revision) {
        clearRecordCommandWaiting(address, startType);
    }
}

// Allows one confirmation per start: the address set blocks a second call until the wait is
// cleared or a new start is marked. The baseline is taken before the request goes out, so only
// information stored after this point counts as newer.
bool BluetoothPreviewController::beginStartRecordingConfirmation(const QString& address)
{
    if (pendingRecordAckTypeFor(address) != startType || m_startConfirmationAddresses.contains(address)) {
        return false;
    }
    m_startConfirmationBaselines[address] = deviceInfoRevision(address);
    m_startConfirmationAddresses.insert(address);
    return true;
}

QCoro::Task<>
BluetoothPreviewController::confirmStartRecordingWithDeviceInfo(BluetoothProvisioningDevice device,
                                                                std::shared_ptr<BleProtocolService> service)
{
    const QString address = device.address;
    if (!beginStartRecordingConfirmation(address)) {
        co_return;
    }
    const auto deadline = m_startConfirmationDeadlines.find(address);
    if (deadline == m_startConfirmationDeadlines.end()) {
        co_return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline->second - clock().monotonic());
    // With no time left no request is sent; the timer armed together with the command ends the
    // wait.
    if (left < std::chrono::microseconds(1)) {
        co_return;
    }
    // Rounds up to milliseconds, so a short rest does not become a limit of zero: 1 microsecond
    // plus 999 gives 1 ms, and 12000500 microseconds give 12001 ms.
    const auto limit =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999)),
                 maxConfirmationRequest);
    const QPointer<BluetoothPreviewController> self(this);
    std::optional<DeviceInfoMqtt> info;
    try {
        info = co_await service->requestDeviceInfo(deviceSnFor(device), limit);
    } catch (...) { // the command keeps waiting for other information or its 20 s
    }
    // The request may outlast the page, so both the object and its closed state are checked before
    // the result is applied.
    if (self && info && !isClosed()) {
        applyDeviceInfo(address, *info, {});
    }
}

// --- commands from the cards ---

QCoro::Task<std::optional<StartEndMqtt>> BluetoothPreviewController::sendRecordCommand(
    BluetoothProvisioningDevice device, int type, std::optional<EcgPreviewRecordingMetadata> metadata)
{
    const QString address = device.address;
    const QString sn = deviceSnFor(device);
    BleProtocolLease lease = acquireProtocolLease(address, BleSessionOwner::recording);
    const std::shared_ptr<BleProtocolService> service = lease.service();
    const auto wait = std::make_shared<ReplyWait>();
    // Listening starts before the command is sent, so a reply that arrives during the send is
    // kept. Only the first packet whose type equals the command's counts; later ones are ignored.
    Subscription listening = service->packets().listen([wait, type, sn](const BleProtocolPacket& packet) {
        if (wait->isDone || packet.packet.baseType != type) {
            return;
        }
        try {
            wait->reply = startEndFromPacket(packet, sn);
        } catch (...) {
            // An unreadable payload ends the wait too. The error is stored here and thrown later
            // in the coroutine, not into the packet stream.
            wait->error = std::current_exception();
        }
        wait->finish();
    });
    const QPointer<BluetoothPreviewController> self(this);
    // C++ does not allow co_await inside a catch block, so the exception is stored, the lease is
    // released, and only then is the exception thrown on.
    std::exception_ptr failure;
    std::optional<StartEndMqtt> reply;
    bool timedOut = false;
    try {
        std::optional<int> rssi;
        if (const auto smoothed = m_state.smoothedRssi.get().find(address);
            smoothed != m_state.smoothedRssi.get().end()) {
            rssi = smoothed->second;
        }
        BluetoothEcgPreviewCommandPort port(service);
        const EcgPreviewContext context = EcgPreviewContext::bluetooth(address, sn, device.name, rssi, metadata);
        co_await service->ensureConnected();
        // A start sets the device's clock first unless the address is already in the set. The
        // address is added only after syncRtc has returned, so a failure ends this start and
        // leaves the sync to be tried again next time.
        if (type == startType && self && !m_rtcSyncedAddresses.contains(address)) {
            co_await port.syncRtc(context);
            if (self) {
                m_rtcSyncedAddresses.insert(address);
            }
        }
        if (type == startType) {
            co_await port.startRecording(context);
        } else {
            co_await port.stopRecording(context);
        }
        // The reply may already have come while the command was being sent, and then no timer is
        // armed. The timer opens the gate without setting isDone, which is how the time-out is
        // recognised below.
        if (!wait->isDone) {
            auto timer = m_timerFactory(durations.recordReplyWait, [wait] { wait->settled.open(); });
            co_await wait->settled.wait();
            timer.reset();
        }
        if (wait->error) {
            std::rethrow_exception(wait->error);
        }
        reply = wait->reply;
        timedOut = !wait->isDone;
    } catch (...) {
        failure = std::current_exception();
    }
    listening.cancel();
    co_await ignoreFailure(lease.release());
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A silent stop is a failure, but a silent start returns an empty result, because device
    // information can still confirm it.
    if (timedOut && type == stopType) {
        throw BleTimeoutError(QStringLiteral("等待结束记录回复超时"), durations.recordReplyWait);
    }
    // Published before the check of self, so the reply is passed on even when this controller was
    // destroyed during the wait.
    if (reply) {
        Global::publishStartEnd(*reply);
    }
    if (!self) {
        throw StateError(QStringLiteral("蓝牙预览页面已关闭"));
    }
    co_return reply;
}

QCoro::Task<> BluetoothPreviewController::startRecording(BluetoothProvisioningDevice device,
                                                         EcgPreviewRecordingMetadata metadata)
{
    const QString address = device.address;
    if (!canPreviewDevice(device)) {
        m_state.statusText.set(QStringLiteral("请选择 bio 开头的设备开始记录"));
        showWarningToast(QStringLiteral("此设备不是 bio 预览设备"));
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    // Marked before sending, because a reply or newer device information may arrive while the
    // command is still under way.
    setRecordCommandWaiting(address, startType);
    setDeviceStatus(address, startingStatus);
    std::exception_ptr failure;
    std::optional<StartEndMqtt> reply;
    try {
        reply = co_await sendRecordCommand(device, startType, metadata);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        clearRecordCommandWaiting(address, startType);
        setDeviceStatus(address, {});
        showErrorToast(TextEncoding::repairUtf8Mojibake(QStringLiteral("开始记录下发失败: ")
                                                        + TextEncoding::cleanErrorText(failure)));
    } else if (reply && reply->code != 0) {
        showErrorToast(recordCommandErrorMessage(static_cast<int>(reply->code), startType));
        clearRecordCommandWaiting(address, startType);
        setDeviceStatus(address, {});
    } else {
        // Its own lease: the confirmation outlives the command's.
        BleProtocolLease lease = acquireProtocolLease(address, BleSessionOwner::recording);
        // Reached with code 0 and also with no reply at all. The result is not returned here:
        // information that is newer than the baseline clears the waiting mark, which is tested
        // below.
        co_await confirmStartRecordingWithDeviceInfo(device, lease.service());
        co_await ignoreFailure(lease.release());
        if (!self) {
            co_return;
        }
    }
    // The direct request did not settle the start, so a queued sync gives it another chance before
    // the timer gives up.
    if (pendingRecordAckTypeFor(address) == startType) {
        queueDeviceInfoSync(device);
    }
}

QCoro::Task<> BluetoothPreviewController::stopRecording(BluetoothProvisioningDevice device)
{
    const QString address = device.address;
    if (!canPreviewDevice(device)) {
        m_state.statusText.set(QStringLiteral("请选择 bio 开头的设备结束记录"));
        showWarningToast(QStringLiteral("此设备不是 bio 预览设备"));
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    // No timer is armed for a stop, so each path that still finds the controller alive has to
    // reach the clearing at the end.
    setRecordCommandWaiting(address, stopType);
    setDeviceStatus(address, stoppingStatus);
    std::exception_ptr failure;
    std::optional<StartEndMqtt> reply;
    try {
        reply = co_await sendRecordCommand(device, stopType, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        showErrorToast(TextEncoding::repairUtf8Mojibake(QStringLiteral("结束记录下发失败: ")
                                                        + TextEncoding::cleanErrorText(failure)));
    } else if (reply && reply->code != 0) {
        showErrorToast(recordCommandErrorMessage(static_cast<int>(reply->code), stopType));
    } else if (reply) {
        // Only a reply with code 0 changes the recording state; after a failure or a refusal the
        // stored start time stays.
        applyDeviceRecordingState(address, false);
        if (m_successToast) {
            m_successToast(QStringLiteral("已结束记录"));
        }
    }
    clearRecordCommandWaiting(address, stopType);
    setDeviceStatus(address, {});
}

void BluetoothPreviewController::showErrorToast(const QString& text)
{
    if (m_errorToast) {
        m_errorToast(text);
    }
}

// --- replies from every source ---

QString BluetoothPreviewController::deviceAddressForSn(const QString& sn) const
{
    // An empty number is turned away, since it would match a device whose own number is empty. The
    // comparison is case-sensitive. The previewed device is tried last, because it may be absent
    // from the device list.
    const QString wanted = sn.trimmed();
    if (wanted.isEmpty()) {
        return {};
    }
    for (const auto& device : m_state.devices.get()) {
        if (deviceSnFor(device) == wanted) {
            return device.address;
        }
    }
    if (const auto& preview = m_state.previewDevice.get(); preview && deviceSnFor(*preview) == wanted) {
        return preview->address;
    }
    return {};
}

void BluetoothPreviewController::handleStartEnd(const StartEndMqtt& reply)
{
    if (isClosed() || (reply.type != startType && reply.type != stopType)) {
        return;
    }
    const QString address = deviceAddressForSn(reply.sn);
    if (address.isEmpty()) {
        return;
    }
    const bool success = reply.code == 0;
    if (Global::isEmergencyMode()) {
        QString name;
        for (const auto& device : m_state.devices.get()) {
            if (device.address == address) {
                name = device.name;
                break;
            }
        }
        // Refusals are recorded as well as successes. The name stays empty when only the previewed
        // device matched, since the lookup covers just the device list.
        EmergencyAuditService::recordRecordingEventBestEffort(reply.type == startType ? QStringLiteral("startRecording")
                                                                                      : QStringLiteral("stopRecording"),
                                                              address,
                                                              name,
                                                              static_cast<int>(reply.code),
                                                              reply.sn.trimmed(),
                                                              success);
    }
    // Only a stop is complete with its reply. A successful start passes through without a change,
    // as its wait ends with newer device information.
    if (success && reply.type == stopType) {
        clearRecordCommandWaiting(address, stopType);
        applyDeviceRecordingState(address, false);
        return;
    }
    if (!success) {
        clearRecordCommandWaiting(address, static_cast<int>(reply.type));
    }
}

// Brings the start time, the stored device information and an open preview to the same recording
// state. Passing no start time lets syncRecordStartedAtByStatus keep a known one or take the
// current time.
void BluetoothPreviewController::applyDeviceRecordingState(const QString& address, bool recording)
{
    syncRecordStartedAtByStatus(address, recording, std::nullopt);
    const auto& infos = m_state.deviceInfos.get();
    const auto found = infos.find(address);
    const auto& started = m_state.recordStartedAt.get();
    const auto start = started.find(address);
    // Read after the sync above, so it is the stored value, cut to whole seconds, or empty when
    // recording has ended.
    const std::optional<DateTime> startedAt = start != started.end() ? std::optional(start->second) : std::nullopt;
    if (found == infos.end()) {
        syncPreviewRecordStartedAt(address, startedAt);
        return;
    }
    // The change is made on a copy, and the preview below receives the same information that was
    // stored.
    DeviceInfoMqtt info = found->second;
    info.setRecording(recording);
    auto copy = infos;
    copy[address] = info;
    m_state.deviceInfos.set(std::move(copy));
    const auto& preview = m_state.previewDevice.get();
    if (!preview || preview->address != address) {
        return;
    }
    if (auto* display = previewControllerFor(m_state.previewControllerTag.get())) {
        display->syncExternalRecordStartedAt(startedAt);
        display->handleDeviceUpdate128(info);
    }
}

} // namespace qv
