// Recording state of the cards: recording start times, the elapsed-time texts with their 1 s tick,
// the record button's text and the reading of a recording reply.

#include "bluetooth_preview_controller.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/utils/date_util.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/clock.h"

namespace qv {

namespace {

// Keeps a start time per recording device and turns it into the elapsed time and the button text
// of its card. Start times are written through setRecordStartedAt, which then rebuilds the texts,
// starts or stops the tick and hands the time to an open preview of that device. The tick runs
// only while a start time is stored. Whether a card counts as recording also depends on the
// preview's own state and the status the device reports. startEndFromPacket stands apart and turns
// a command's reply packet into the common reply type.
constexpr std::int64_t microsPerSecond = 1000000;

// Rounds toward minus infinity, where plain integer division cuts toward zero: 1999999 gives 1,
// and -1500000 becomes (1500000 + 999999) / 1000000 = 2, hence -2.
std::int64_t floorSeconds(const DateTime& time)
{
    const std::int64_t micros = time.microsSinceEpoch();
    return micros >= 0 ? micros / microsPerSecond : -((-micros + microsPerSecond - 1) / microsPerSecond);
}

} // namespace

// Accepts a full payload of StartEndMqtt::length bytes or a single byte that holds only the code.
// The short form names no device, so the caller's serial number fills the gap. Other sizes, zero
// included, throw.
StartEndMqtt BluetoothPreviewController::startEndFromPacket(const BleProtocolPacket& packet, const QString& deviceSn)
{
    const auto payload = packet.packet.payload;
    StartEndMqtt reply;
    if (payload.size() == StartEndMqtt::length) {
        reply = StartEndMqtt::fromPayload(payload);
    } else if (payload.size() == 1) {
        reply.sn = deviceSn;
        reply.code = payload[0];
    } else {
        throw StateError(QStringLiteral("蓝牙命令回复 payload 长度应为 1 或 %1 字节，实际 %2")
                             .arg(StartEndMqtt::length)
                             .arg(payload.size()));
    }
    // The packet's type is used for both forms, so the reply carries the type that
    // sendRecordCommand filtered on.
    reply.type = packet.packet.baseType;
    return reply;
}

// With recording false the start time is erased, even if one is given. Otherwise a given time
// wins, then the stored one, then the current time; keeping the stored one stops repeated status
// reports from restarting the elapsed time.
void BluetoothPreviewController::syncRecordStartedAtByStatus(const QString& address,
                                                             bool recording,
                                                             std::optional<DateTime> startedAt)
{
    if (!recording) {
        setRecordStartedAt(address, std::nullopt);
        return;
    }
    if (!startedAt) {
        const auto& known = m_state.recordStartedAt.get();
        const auto found = known.find(address);
        startedAt = found != known.end() ? found->second : clock().now();
    }
    setRecordStartedAt(address, startedAt);
}

void BluetoothPreviewController::setRecordStartedAt(const QString& address, std::optional<DateTime> time)
{
    auto started = m_state.recordStartedAt.get();
    std::optional<DateTime> cut;
    if (time) {
        // Cut to whole seconds, so 12.9 s is stored as 12 s and the preview gets the same value.
        // On removal cut stays empty, which tells the preview that there is no start time.
        cut = DateTime::fromMicrosSinceEpoch(floorSeconds(*time) * microsPerSecond);
        started[address] = *cut;
    } else {
        started.erase(address);
    }
    m_state.recordStartedAt.set(std::move(started));
    // This call and the next read the map that was just set, so they have to follow it.
    refreshRecordDurationTexts();
    syncRecordDurationTimer();
    syncPreviewRecordStartedAt(address, cut);
}

void BluetoothPreviewController::refreshRecordDurationTexts()
{
    const auto& started = m_state.recordStartedAt.get();
    if (started.empty()) {
        m_state.recordDurationTexts.set({});
        return;
    }
    // One current time serves all cards, so their texts change together. The map is built anew, so
    // the text of a device without a start time disappears.
    const std::int64_t now = floorSeconds(clock().now());
    std::map<QString, QString> texts;
    for (const auto& [address, start] : started) {
        texts[address] = dateutil::formatDuration2(floorSeconds(start), now);
    }
    m_state.recordDurationTexts.set(std::move(texts));
}

void BluetoothPreviewController::syncRecordDurationTimer()
{
    if (m_state.recordStartedAt.get().empty()) {
        // Dropping the tick function as well makes the weak lock in a late firing fail, so that
        // firing cannot arm another timer.
        m_recordDurationTimer.reset();
        m_recordDurationTick.reset();
        return;
    }
    // A running tick is left alone, so a second recording does not shift the rhythm of the first.
    if (m_recordDurationTimer) {
        return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    // A periodic timer made of one-shots: each firing arms the next before refreshing.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [self, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        // The function refers to itself only weakly, since a shared reference would form a cycle
        // and never be freed.
        const auto next = weakTick.lock();
        if (!self || !next) {
            return;
        }
        self->m_recordDurationTimer = self->m_timerFactory(self->durations.recordDurationTick, *next);
        self->refreshRecordDurationTexts();
    };
    // This member holds the lasting reference. Without it the weak one would expire when this call
    // returns, and the first firing would do nothing.
    m_recordDurationTick = tick;
    m_recordDurationTimer = m_timerFactory(durations.recordDurationTick, *tick);
}

void BluetoothPreviewController::syncPreviewRecordStartedAt(const QString& address, std::optional<DateTime> time)
{
    const auto& preview = m_state.previewDevice.get();
    if (!preview || preview->address != address) {
        return;
    }
    if (auto* display = previewControllerFor(m_state.previewControllerTag.get())) {
        display->syncExternalRecordStartedAt(time);
    }
}

int BluetoothPreviewController::pendingRecordAckType(const BluetoothProvisioningDevice& device) const
{
    const auto& pending = m_state.pendingRecordAckTypes.get();
    const auto found = pending.find(device.address);
    return found == pending.end() ? 0 : found->second;
}

bool BluetoothPreviewController::isDeviceStateUnknown(const QString& address) const
{
    return m_state.stateUnknownAddresses.get().contains(address);
}

// One of three sources is enough: the open preview, the status bit or a stored start time. Device
// information without the bit therefore does not make the device idle while a start time is still
// stored.
bool BluetoothPreviewController::isDeviceRecording(const BluetoothProvisioningDevice& device,
                                                   const std::optional<DeviceInfoMqtt>& deviceInfo) const
{
    if (auto* display = previewControllerForDevice(device); display && display->state().isRecording.get()) {
        return true;
    }
    if (deviceInfo && (deviceInfo->curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0) {
        return true;
    }
    return m_state.recordStartedAt.get().contains(device.address);
}

QString BluetoothPreviewController::recordDurationTextForDevice(const BluetoothProvisioningDevice& device) const
{
    if (auto* display = previewControllerForDevice(device); display && display->state().isRecording.get()) {
        return display->state().recordDurationText.get();
    }
    const auto& texts = m_state.recordDurationTexts.get();
    const auto found = texts.find(device.address);
    return found != texts.end() ? found->second : QStringLiteral("00:00:00");
}

// The order of the tests sets the priority: a waiting command comes before an unknown state, and
// both come before recording. With 70 waiting the title is 开始记录中... even if the state is unknown;
// with 0 and an unknown state it is the sync status.
QString BluetoothPreviewController::buildRecordButtonTitle(const BluetoothProvisioningDevice& device,
                                                           const std::optional<DeviceInfoMqtt>& deviceInfo,
                                                           int pendingRecordAckType,
                                                           const std::optional<QString>& durationText) const
{
    if (pendingRecordAckType == 0 && isDeviceStateUnknown(device.address)) {
        return m_state.stateSyncFailedAddresses.get().contains(device.address) ? syncFailedStatus : syncingStatus;
    }
    if (pendingRecordAckType == 70) {
        return QStringLiteral("开始记录中...");
    }
    if (pendingRecordAckType == 71) {
        return QStringLiteral("结束记录中...");
    }
    if (!isDeviceRecording(device, deviceInfo)) {
        return QStringLiteral("开始记录");
    }
    return QStringLiteral("记录中 ") + durationText.value_or(recordDurationTextForDevice(device));
}

} // namespace qv
