/*
 * Sends preview and recording commands to devices over MQTT and follows each one until a reply, a
 * device report or a timer settles it. Preview starts are coroutines that wait on completions
 * stored per SN, which the reply handler fulfils. Recording commands return after sending; their
 * progress lives in per-SN maps of pending type, room and timers. Coroutines check a QPointer
 * after suspending, before they use the controller again. The remaining methods read this state
 * for the device cards and pass it on to the open preview.
 */
#include "common/entities/device/device_info_mqtt.h"
#include "common/utils/date_util.h"
#include "common/utils/hex_data.h"
#include "common/utils/input_validators.h"
#include "common/utils/preview_refusal.h"
#include "common/utils/record_command_status.h"
#include "common/widgets/toast_service.h"
#include "core/mqtt/device_command_topic.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "global/global.h"
#include "main_controller.h"
#include "pages/ecg_display/commands/mqtt_ecg_preview_command_port.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/first_within.h"

#include <QPointer>
#include <QTimer>

namespace qv {

namespace {

// Only this bit is tested: a status of 0x03 blocks the preview, 0x02 does not.
constexpr std::int64_t kProtectionActiveBit = 0x01;

const QString kNoMqttText = QStringLiteral("MQTT 服务正在连接或暂不可用");

// A wait that ran out, told apart from a failed send.
class WaitExpired : public Exception
{
public:
    WaitExpired()
        : Exception(QStringLiteral("等待设备回复超时"))
    {
    }
};

QString commandFailureText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// The timer has no parent, so the returned pointer alone owns it, and dropping that pointer
// cancels the call. Using owner as the connection context means fn is not run after owner has been
// destroyed.
std::unique_ptr<QTimer> singleShotTimer(QObject* owner, std::chrono::milliseconds delay, std::function<void()> fn)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, owner, std::move(fn));
    timer->start(delay);
    return timer;
}

} // namespace

// ---- preview ----

bool MainController::canCompleteStart(quint64 generation, const QString& sn) const
{
    // The generation shuts out older starts: one that took number 5 fails here as soon as the
    // counter reaches 6.
    if (m_previewClosed || isClosed() || generation != m_previewStartGeneration) {
        return false;
    }
    // A device that is not shown, or has not reported yet, does not block the start; only a
    // reported low-battery protection does.
    const DeviceModel* device = findShownDeviceConst(sn);
    return !(device && device->deviceInfoMqtt && device->deviceInfoMqtt->protectionTriggeredByLowBattery());
}

const DeviceModel* MainController::findShownDeviceConst(const QString& sn) const
{
    return shownDevice(sn).device;
}

// Opens the preview after the device confirmed it, or after its reported state shows that it is
// streaming. Room and device are taken by value because the coroutine outlives the caller's
// objects across its waits.
QCoro::Task<> MainController::startPreviewEcg(RoomModel room, DeviceModel device)
{
    if (!Global::enablePreview()) {
        ToastService::warning(QStringLiteral("当前版本不支持信号预览"));
        co_return;
    }
    if (device.deviceInfoMqtt && (device.deviceInfoMqtt->protectionModeStatus & kProtectionActiveBit) != 0) {
        ToastService::warning(QStringLiteral("设备处于保护模式，无法开始预览"));
        co_return;
    }
    const QString sn = device.deviceNumber;
    // previewStartingSn doubles as a lock: while it holds any SN, another start returns without a
    // message. It is released at the end of this method, on success and failure alike.
    if (m_previewClosed || sn.trimmed().isEmpty() || !m_state.previewStartingSn.get().isEmpty()) {
        co_return;
    }
    const QPointer<MainController> self(this);
    m_state.previewStartingSn.set(sn);
    const quint64 generation = ++m_previewStartGeneration;
    const QString previousSn = m_state.previewSn.get();
    const std::optional<std::int64_t> previousRoomId =
        m_state.previewRoom.get() ? std::optional<std::int64_t>(m_state.previewRoom.get()->id) : std::nullopt;

    try {
        bool open = false;
        // An SN whose last start was left unanswered skips the command and goes straight to the
        // state query.
        bool recheck = m_state.previewUnconfirmedSns.get().contains(sn);
        if (!recheck) {
            const PreviewAckOutcome outcome = co_await startPreviewAndWaitForAck(room, device, generation);
            if (!self) {
                co_return;
            }
            recheck = outcome == PreviewAckOutcome::recheck;
            open = outcome == PreviewAckOutcome::confirmed;
        }
        if (recheck) {
            // The device may have started without its reply reaching us: its state decides, and
            // until it answered, the next start of this SN asks again instead of commanding.
            m_state.previewUnconfirmedSns.update([&](QSet<QString>& sns) { sns.insert(sn); });
            m_state.previewCheckingSn.set(sn);
            const DeviceInfoMqtt info = co_await queryPreviewState(sn);
            if (!self) {
                co_return;
            }
            // Reached only if the device answered. When the query throws, the SN stays in the
            // unconfirmed set, so the next attempt queries again.
            if (canCompleteStart(generation, sn)) {
                m_state.previewUnconfirmedSns.update([&](QSet<QString>& sns) { sns.remove(sn); });
                // Looked up after the wait, since the lists may have changed meanwhile and an
                // earlier pointer could be stale.
                if (DeviceModel* shown = findShownDevice(sn).device) {
                    shown->deviceInfoMqtt = info;
                }
                device.deviceInfoMqtt = info;
                // A device that answers without the preview bit leaves open false. Its SN is no
                // longer unconfirmed by then, so the next attempt sends a command again.
                open = (info.curAcqStatus & DeviceInfoMqtt::curAcqPreviewBit) != 0
                       && !info.protectionTriggeredByLowBattery();
            }
        }
        if (open) {
            if (!previousSn.isEmpty()) {
                // No stop command: the device keeps streaming for whoever else watches it.
                co_await disposePreviewControllerForDevice(previousSn);
                if (!self) {
                    co_return;
                }
            }
            // Disposing the old preview may have suspended, so the start has to prove once more
            // that it is still current.
            if (canCompleteStart(generation, sn)) {
                // Room and device before the SN: the window opens once the SN names its device,
                // so its first frame already names the right room and bed.
                m_state.previewRoomNumber.set(room.roomNumber);
                m_state.previewRoom.update([&](std::optional<RoomModel>& value) { value = room; });
                m_state.previewDevice.update([&](std::optional<DeviceModel>& value) { value = device; });
                m_state.previewSn.set(sn);
                syncSessionIdleLogoutSuppression(true);
                if (!previousSn.isEmpty()) {
                    updateDeviceSections(previousSn, previousRoomId, true);
                }
                updateDeviceSections(sn, room.id, true);
            }
        }
    } catch (const WaitExpired&) {
        if (self && canCompleteStart(generation, sn)) {
            ToastService::error(kPreviewUnconfirmedText);
        }
    } catch (const std::exception&) {
        if (self && canCompleteStart(generation, sn)) {
            // Membership tells the two failures apart: the SN enters the set before the query, so
            // a failed query reads as unconfirmed and a failed start command as not sent.
            ToastService::error(m_state.previewUnconfirmedSns.get().contains(sn) ? kPreviewUnconfirmedText
                                                                                 : kPreviewSendFailedText);
        }
    }
    if (!self) {
        co_return;
    }
    // Both markers are cleared only while they still name this SN, so a marker set for another
    // device is left alone.
    if (m_state.previewCheckingSn.get() == sn) {
        m_state.previewCheckingSn.set(QString());
    }
    if (m_state.previewStartingSn.get() == sn) {
        m_state.previewStartingSn.set(QString());
    }
}

// Sends the start command and sorts the result into three cases: confirmed on code 0, recheck when
// no reply came in time, ended when the start was refused or is no longer wanted.
QCoro::Task<MainController::PreviewAckOutcome>
MainController::startPreviewAndWaitForAck(RoomModel room, DeviceModel device, quint64 generation)
{
    const QPointer<MainController> self(this);
    const QString sn = device.deviceNumber;
    const QString key = sn.trimmed();
    const Completion<StartEndMqtt> waiter;
    // Registered before the command goes out, so that a reply arriving during the publish already
    // finds its waiter.
    m_previewStartAckWaiters.insert_or_assign(key, waiter);
    // Erases the entry only if it is still this call's waiter; a later call for the same SN may
    // have replaced it. Used on the failure path as well, so no dead waiter stays behind.
    const auto forget = [&] {
        if (!self) {
            return;
        }
        const auto current = m_previewStartAckWaiters.find(key);
        if (current != m_previewStartAckWaiters.end() && current->second == waiter) {
            m_previewStartAckWaiters.erase(current);
        }
    };

    std::optional<StartEndMqtt> reply;
    try {
        MqttEcgPreviewCommandPort port;
        co_await port.startPreview(EcgPreviewContext::roomDevice(device, room));
        if (!self) {
            co_return PreviewAckOutcome::ended;
        }
        reply = co_await firstWithin(waiter.wait(), previewReplyWait);
    } catch (...) {
        forget();
        throw;
    }
    forget();
    if (!self) {
        co_return PreviewAckOutcome::ended;
    }
    if (!reply) {
        // A start that has been overtaken or closed ends here without marking the SN, as there is
        // nothing left to recheck for it.
        if (!canCompleteStart(generation, sn)) {
            co_return PreviewAckOutcome::ended;
        }
        m_ignoredPreviewAckSns.insert(key); // a late reply must not decide a later start
        co_return PreviewAckOutcome::recheck;
    }
    if (!canCompleteStart(generation, sn)) {
        co_return PreviewAckOutcome::ended;
    }
    if (reply->code != 0) {
        // Shown here because handleStartEnd stays silent about a refusal that a waiting start has
        // taken.
        ToastService::error(previewRefusalText(reply->code));
        co_return PreviewAckOutcome::ended;
    }
    co_return PreviewAckOutcome::confirmed;
}

// Asks the device for a report with frame type 128 and returns it, or throws: WaitExpired when the
// limit passes, otherwise the error that ended the publish or the wait.
QCoro::Task<DeviceInfoMqtt> MainController::queryPreviewState(QString sn)
{
    const QPointer<MainController> self(this);
    const QString key = sn.trimmed();
    const Completion<DeviceInfoMqtt> waiter;
    m_previewDeviceInfoWaiters.insert_or_assign(key, waiter);
    // The limit runs from here, also across the publish.
    QCoro::Task<std::optional<DeviceInfoMqtt>> limited = firstWithin(waiter.wait(), deviceInfoWait);
    try {
        MqttService& mqtt = Global::mqtt();
        co_await mqtt.publishBytes(deviceCommandTopic(sn), byteArrayOf(PacketTool::buildFrame(128, sn)), 1);
    } catch (...) {
        // A failed publish is handed to the waiter, so the limited wait is awaited in either case
        // and one clean-up below serves both.
        waiter.fail(std::current_exception());
    }
    std::optional<DeviceInfoMqtt> info;
    std::exception_ptr failure;
    try {
        info = co_await std::move(limited);
    } catch (...) {
        // Kept instead of thrown at once, because the map entry has to be removed first.
        failure = std::current_exception();
    }
    // Between the publish and this check only locals are used, so the controller may already be
    // gone. As with the start reply, only this call's own waiter is removed.
    if (self) {
        const auto current = m_previewDeviceInfoWaiters.find(key);
        if (current != m_previewDeviceInfoWaiters.end() && current->second == waiter) {
            m_previewDeviceInfoWaiters.erase(current);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!info) {
        throw WaitExpired();
    }
    DeviceInfoMqtt result = *info;
    co_return result;
}

// Hands a reply to the start that waits for it. True means that start now deals with the outcome,
// including any refusal message; false leaves it to the caller.
bool MainController::completePreviewAck(const StartEndMqtt& reply)
{
    const QString key = reply.sn.trimmed();
    if (key.isEmpty()) {
        return false;
    }
    const auto waiter = m_previewStartAckWaiters.find(key);
    // A second reply for the same SN finds the waiter done and is not taken.
    if (waiter == m_previewStartAckWaiters.end() || waiter->second.isDone()) {
        return false;
    }
    waiter->second.complete(reply);
    return true;
}

// Sends the stop command before closing the local preview. If sending throws, the exception goes
// to the awaiting caller and the preview state stays as it was.
QCoro::Task<> MainController::stopPreviewEcg(RoomModel room, DeviceModel device)
{
    if (!Global::enablePreview()) {
        co_return;
    }
    const QPointer<MainController> self(this);
    const QString sn = device.deviceNumber;
    MqttEcgPreviewCommandPort port;
    co_await port.stopPreview(EcgPreviewContext::roomDevice(device, room));
    if (!self) {
        co_return;
    }
    co_await disposePreviewControllerForDevice(sn);
    if (!self) {
        co_return;
    }
    // Cleared in the reverse sense of opening: the SN goes first, so it never names a device whose
    // room and record have already been reset.
    m_state.previewSn.set(QString());
    m_state.previewRoomNumber.set(QString());
    m_state.previewDevice.update([](std::optional<DeviceModel>& value) { value.reset(); });
    m_state.previewRoom.update([](std::optional<RoomModel>& value) { value.reset(); });
    syncSessionIdleLogoutSuppression();
    updateDeviceSections(sn, room.id, true);
}

// ---- recording ----

QCoro::Task<> MainController::startRecordEcg(RoomModel room, DeviceModel device)
{
    // A second recording command for the same SN is dropped while one is pending, whether that one
    // is a start or a stop.
    const QString sn = device.deviceNumber;
    if (sn.isEmpty() || isRecordActionPending(sn)) {
        co_return;
    }
    // The patient record wins over the bare id on the device. The patient number below comes from
    // that record only, so an id alone leaves it empty.
    const std::int64_t patientId = device.patient ? device.patient->id : device.patientId.value_or(0);
    if (patientId < 1) {
        ToastService::error(QStringLiteral("请先绑定有效病人后再开始记录"));
        co_return;
    }
    const QString patientNumber = device.patient ? device.patient->patientNumber.trimmed() : QString();
    // The first failed check decides the message; the room number is not checked once the patient
    // number was rejected.
    std::optional<QString> invalid = duValidatePatientNumber(patientNumber);
    if (!invalid) {
        invalid = duValidateRoomNumber(room.roomNumber);
    }
    if (invalid) {
        ToastService::error(*invalid);
        co_return;
    }

    // Built before the waiting state is entered, so a frame that cannot be built needs no timers
    // or pending entries undone.
    std::vector<std::uint8_t> frame;
    try {
        StartRecordingFields fields;
        fields.bedNo = device.bedNumber.value_or(QString());
        fields.birthDate = dateutil::formatBirthYmd8(device.patient ? device.patient->birthDay : QString());
        fields.patientId = static_cast<std::int32_t>(patientId);
        fields.patientNo = patientNumber;
        fields.genderCode = static_cast<std::uint16_t>(device.patient ? device.patient->gender : 0);
        fields.patientName = device.patient ? device.patient->name : QString();
        fields.roomId = static_cast<std::int32_t>(room.id);
        fields.roomNo = room.roomNumber;
        fields.wardId = static_cast<std::int32_t>(room.wardId);
        const auto payload = PacketTool::buildStartRecordingPayload(fields);
        frame = PacketTool::buildFrame(70, sn, payload);
    } catch (const std::exception& error) {
        ToastService::error(QStringLiteral("设备") + sn + QStringLiteral("开始记录下发失败: ")
                            + commandFailureText(error));
        co_return;
    }

    const QPointer<MainController> self(this);
    // Entered before publishing, so that a quick reply finds its pending type and a second click
    // is refused. A successful publish does not end the wait; only a reply, a report or a timer
    // can.
    enterRecordActionWaiting(70, sn, room.id);
    try {
        MqttService& mqtt = Global::mqtt();
        co_await mqtt.publishBytes(deviceCommandTopic(sn), byteArrayOf(frame), 1);
    } catch (const std::exception& error) {
        if (self) {
            clearRecordActionWaiting(sn, 70);
            ToastService::error(QStringLiteral("设备") + sn + QStringLiteral("开始记录下发失败: ")
                                + commandFailureText(error));
        }
    }
}

// Needs no patient or room checks, as the frame carries only the SN. It is built inside the try
// block, after the waiting state was entered, so a build error clears that state too.
QCoro::Task<> MainController::stopRecordEcg(RoomModel room, DeviceModel device)
{
    const QString sn = device.deviceNumber;
    if (sn.isEmpty() || isRecordActionPending(sn)) {
        co_return;
    }
    const QPointer<MainController> self(this);
    enterRecordActionWaiting(71, sn, room.id);
    try {
        const auto frame = PacketTool::buildFrame(71, sn);
        MqttService& mqtt = Global::mqtt();
        co_await mqtt.publishBytes(deviceCommandTopic(sn), byteArrayOf(frame), 1);
    } catch (const std::exception& error) {
        if (self) {
            clearRecordActionWaiting(sn, 71);
            ToastService::error(QStringLiteral("设备") + sn + QStringLiteral("结束记录下发失败: ")
                                + commandFailureText(error));
        }
    }
}

// Type 70 is a recording start and 71 a stop. Both get a reply timer; a start gets a second timer
// that limits the whole confirmation, because an accepted command alone does not finish it.
void MainController::enterRecordActionWaiting(int type, const QString& sn, std::int64_t roomId)
{
    m_pendingRecordAckTypes.insert_or_assign(sn, type);
    m_pendingRecordRoomIds.insert_or_assign(sn, roomId);
    m_recordCommandTimers.insert_or_assign(
        sn, singleShotTimer(this, recordReplyWait, [this, sn, type] { handleRecordCommandTimeout(sn, type); }));
    if (type == 70) {
        // Dropping the old baseline allows this start its own device info request;
        // confirmStartRecordingWithDeviceInfo skips an SN that still has one.
        m_recordStartInfoBaselines.erase(sn);
        m_recordStartConfirmTimers.insert_or_assign(sn, singleShotTimer(this, recordStartConfirmation, [this, sn] {
                                                        handleStartRecordingConfirmationTimeout(sn);
                                                    }));
    }
    syncPreviewRecordActionWaiting(sn, type);
    updateDeviceSections(sn, roomId, true);
}

// Ends the wait for exactly this type and releases what enterRecordActionWaiting set up. A late
// clear for 70 does nothing when the SN is already waiting for 71, or for nothing.
void MainController::clearRecordActionWaiting(const QString& sn, int type)
{
    const auto pending = m_pendingRecordAckTypes.find(sn);
    if (pending == m_pendingRecordAckTypes.end() || pending->second != type) {
        return;
    }
    m_pendingRecordAckTypes.erase(pending);
    std::optional<std::int64_t> roomId;
    if (const auto room = m_pendingRecordRoomIds.find(sn); room != m_pendingRecordRoomIds.end()) {
        // Read before its entry is erased, since the redraw at the end still needs the room.
        roomId = room->second;
        m_pendingRecordRoomIds.erase(room);
    }
    // Destroyed from inside their own timeout: later, when control is back in the event loop.
    if (const auto timer = m_recordCommandTimers.find(sn); timer != m_recordCommandTimers.end()) {
        timer->second->stop();
        timer->second.release()->deleteLater();
        m_recordCommandTimers.erase(timer);
    }
    if (type == 70) {
        m_recordStartInfoBaselines.erase(sn);
        if (const auto timer = m_recordStartConfirmTimers.find(sn); timer != m_recordStartConfirmTimers.end()) {
            timer->second->stop();
            timer->second.release()->deleteLater();
            m_recordStartConfirmTimers.erase(timer);
        }
    }
    clearPreviewRecordActionWaiting(sn, type);
    updateDeviceSections(sn, roomId, true);
}

// A stop without a reply is given up with a message. A start without a reply may still have
// worked, so it stays pending and the device is asked for its state.
void MainController::handleRecordCommandTimeout(const QString& sn, int type)
{
    // The action may have ended, or been replaced by the other type, before this timeout was
    // handled.
    if (pendingRecordAckType(sn) != type) {
        return;
    }
    if (type == 70) {
        if (const auto timer = m_recordCommandTimers.find(sn); timer != m_recordCommandTimers.end()) {
            // This timer is the one now firing, hence the deferred deletion. The confirmation
            // timer stays in its own map and keeps running.
            timer->second.release()->deleteLater();
            m_recordCommandTimers.erase(timer);
        }
        confirmStartRecordingWithDeviceInfo(sn);
        return;
    }
    clearRecordActionWaiting(sn, type);
    ToastService::error(QStringLiteral("设备") + sn + QStringLiteral("结束记录")
                        + QStringLiteral("等待超时，请稍后重试"));
}

// Reached from an accepted start reply and from its timeout; the stored baseline makes sure that
// only the first of them sends the request.
void MainController::confirmStartRecordingWithDeviceInfo(const QString& sn)
{
    if (pendingRecordAckType(sn) != 70 || m_recordStartInfoBaselines.contains(sn)) {
        return;
    }
    // Remembers how many reports had been counted before the request, or 0 for a device without a
    // count. With 7 stored, a count of 8 can only come from a later report.
    const auto count = m_deviceInfoCounts.find(sn);
    m_recordStartInfoBaselines.insert_or_assign(sn, count == m_deviceInfoCounts.end() ? 0 : count->second);
    publishDeviceInfoRequest(sn);
}

void MainController::publishDeviceInfoRequest(const QString& sn)
{
    // The wait goes on whatever happens to the request: the 20 s limit ends it.
    try {
        MqttService& mqtt = Global::mqtt();
        // The outer try covers errors thrown before the task exists; failures of the running
        // publish are swallowed by ignoreFailure.
        detach(
            ignoreFailure(mqtt.publishBytes(deviceCommandTopic(sn), byteArrayOf(PacketTool::buildFrame(128, sn)), 1)));
    } catch (const std::exception&) {
    }
}

// Ends a start that was never confirmed. The button becomes usable again without a message, since
// the outcome is unknown.
void MainController::handleStartRecordingConfirmationTimeout(const QString& sn)
{
    clearRecordActionWaiting(sn, 70);
}

// Order matters here: late preview replies are dropped first, then a waiting start gets its reply,
// then pending recording state is cleared, and only code 0 goes on to change the shown device.
void MainController::handleStartEnd(const StartEndMqtt& reply)
{
    const QString sn = reply.sn;
    if (reply.type == 67 && m_ignoredPreviewAckSns.contains(sn.trimmed())) {
        return; // came after its wait ran out
    }
    bool taken = false;
    if (reply.type == 67) {
        taken = completePreviewAck(reply);
    }
    // Any reply settles a stop, but only a refusal settles a start. An accepted start stays
    // pending until the device's own state is checked.
    if (reply.type == 71 || (reply.type == 70 && reply.code != 0)) {
        clearRecordActionWaiting(sn, reply.type);
    }
    if (reply.code != 0) {
        if (reply.type == 70 || reply.type == 71) {
            ToastService::error(recordCommandErrorMessage(reply.code, reply.type, sn));
        } else if (reply.type == 67) {
            // A taken refusal is reported by the waiting start; showing it here too would give two
            // messages.
            if (!taken) {
                ToastService::error(previewRefusalText(reply.code));
            }
        } else {
            ToastService::error(QStringLiteral("设备") + sn + QStringLiteral("操作失败,type")
                                + QString::number(reply.type) + QStringLiteral("操作失败，错误码：")
                                + QString::number(reply.code));
        }
        return;
    }
    Global::applyRecordAck(reply);
    if (reply.type == 70) {
        // The reply has arrived, so its timer must not fire any more. The confirmation timer goes
        // on and still limits the start.
        if (const auto timer = m_recordCommandTimers.find(sn); timer != m_recordCommandTimers.end()) {
            timer->second->stop();
            timer->second.release()->deleteLater();
            m_recordCommandTimers.erase(timer);
        }
        // Returns without setting the recording flag: the acknowledgement alone does not mark the
        // shown device as recording.
        confirmStartRecordingWithDeviceInfo(sn);
        return;
    }
    FoundDevice found = findShownDevice(sn);
    if (!found.device) {
        return;
    }
    DeviceModel& device = *found.device;
    if (reply.type == 67 || reply.type == 68 || reply.type == 71) {
        // A device that has not reported yet keeps no record of its own: an all-zero one would
        // read as a missing signal board and hide its vitals until it reports.
        if (!device.deviceInfoMqtt) {
            device.deviceInfoMqtt = Global::getLatestDeviceInfo(sn);
        }
        // With a report at hand, 71 switches recording off, 67 switches preview on and 68 switches
        // it off. Without one there is nothing to mark, but the redraw below still runs.
        if (device.deviceInfoMqtt && reply.type == 71) {
            device.deviceInfoMqtt->setRecording(false);
        } else if (device.deviceInfoMqtt) {
            device.deviceInfoMqtt->setPreview(reply.type == 67);
        }
    }
    // Copies from here on, so the steps below do not depend on the device reference outliving the
    // updates they trigger.
    const QString deviceSn = device.deviceNumber;
    const std::optional<std::int64_t> roomId = found.roomId;
    if (reply.type == 71) {
        setRecordStartedAt(deviceSn, std::nullopt);
    }
    syncSessionIdleLogoutSuppression(reply.type == 67);
    // Unassigned devices have no room sections, so they are redrawn on their own.
    if (roomId) {
        updateDeviceSections(deviceSn, roomId, true);
    } else {
        updateDeviceUI(deviceSn);
    }
}

// ---- card queries ----

bool MainController::isRecordActionPending(const QString& sn) const
{
    return pendingRecordAckType(sn) != 0;
}

// Returns 0 when nothing is pending, which is why 0 must not be used as a command type.
int MainController::pendingRecordAckType(const QString& sn) const
{
    const auto found = m_pendingRecordAckTypes.find(sn);
    return found == m_pendingRecordAckTypes.end() ? 0 : found->second;
}

// A pending command takes precedence over the recording state, so a stop in progress shows its own
// text instead of the running time.
QString MainController::buildRecordButtonTitle(const QString& sn, bool isRecording, int pendingType) const
{
    if (pendingType == 70) {
        return QStringLiteral("开始记录中...");
    }
    if (pendingType == 71) {
        return QStringLiteral("结束记录中...");
    }
    // A known start time is enough, even if the device's flag does not say that it is recording.
    if (isRecording || m_recordStartedAtBySn.contains(sn)) {
        return QStringLiteral("记录中 ") + recordDurationTextForDevice(sn);
    }
    return QStringLiteral("开始记录");
}

QString MainController::recordDurationTextForDevice(const QString& sn) const
{
    const auto started = recordStartedAtForDevice(sn);
    if (!started) {
        return QStringLiteral("00:00:00");
    }
    // Rounds down to whole seconds, also before the epoch where plain division would round towards
    // zero: 1,900,000 gives 1 and -1,500,000 gives -2. Both ends use the same rule, so the shown
    // time moves in whole steps.
    const auto seconds = [](const DateTime& time) {
        const std::int64_t micros = time.microsSinceEpoch();
        return micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    };
    return dateutil::formatDuration2(seconds(*started), seconds(clock().now()));
}

std::optional<FirmwareOtaUiStatus> MainController::firmwareOtaUiStatusFor(const QString& sn) const
{
    const QString key = sn.trimmed();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    const auto found = m_firmwareOtaStatusBySn.find(key);
    // A finished or failed update that is not updating any more is treated like no update at all.
    if (found == m_firmwareOtaStatusBySn.end() || !found->second.isUpdating()) {
        return std::nullopt;
    }
    return found->second;
}

// ---- the open preview's controller ----

void MainController::syncPreviewAlive(const QString& sn, bool alive, bool refreshStatus)
{
    // Reports arrive for many devices, while only the one in the open preview may change that
    // preview.
    if (m_state.previewSn.get() != sn) {
        return;
    }
    if (EcgDisplayController* preview = ecgCtrl()) {
        // The alive flag is set before the refresh, so that the refresh already works with the new
        // value.
        preview->setAlive(alive);
        if (refreshStatus) {
            preview->refreshDeviceStatus();
        }
    }
}

void MainController::syncPreviewRecordActionWaiting(const QString& sn, int type)
{
    if (m_state.previewSn.get() != sn) {
        return;
    }
    // No controller may exist even though the SN matches; the pending maps keep the state
    // regardless.
    if (EcgDisplayController* preview = ecgCtrl()) {
        preview->syncExternalRecordCommandWaiting(type);
    }
}

void MainController::clearPreviewRecordActionWaiting(const QString& sn, int type)
{
    if (m_state.previewSn.get() != sn) {
        return;
    }
    if (EcgDisplayController* preview = ecgCtrl()) {
        // The type is passed along so that the preview can tell which waiting command has ended.
        preview->clearExternalRecordCommandWaiting(type);
    }
}

} // namespace qv
