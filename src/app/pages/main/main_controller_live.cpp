/*
 * Keeps the devices on the home current from what they send: heartbeats, device reports, heart
 * rates, breathing rates and firmware update states. The handlers that change a record find it by
 * SN through an index over the unassigned list and the rooms, edit it in place, then ask for a
 * repaint of what changed. Whether the lookup gives a room id decides between repainting sections
 * of a card and repainting the device as a whole. checkDeviceHeartbeat covers the opposite case,
 * devices that have gone silent, and shares the status map and the breathing filter with the
 * handlers.
 */
#include "common/entities/device/device_info_mqtt.h"
#include "common/services/active_device_alarm.h"
#include "common/utils/performance_log.h"
#include "common/utils/truncated_heart_rate.h"
#include "common/widgets/toast_service.h"
#include "main_controller.h"
#include "toolkit/clock.h"

#include <QPointer>

#include <cmath>

namespace qv {

namespace {

// A heart rate without an integer form counts as no reading.
std::int64_t wholeHeartRate(double hr)
{
    return truncatedHeartRate(hr).value_or(0);
}

} // namespace

// Const because lookups trigger it: the index, the room update ids and the stale flag are caches
// over the two lists. The flag is lowered last, once both lists have been walked.
void MainController::rebuildShownDeviceIndex() const
{
    m_shownDeviceIndex.clear();
    // These ids go with the index, so rooms that are no longer shown do not use up the limited
    // places in shownRoomUpdateId.
    m_shownRoomUpdateIds.clear();
    // The first place of an SN wins, the unassigned list before the rooms, as a walk would find it.
    const auto keepFirst = [this](const QString& sn, ShownSlot slot) {
        if (!m_shownDeviceIndex.contains(sn)) {
            m_shownDeviceIndex.insert(sn, slot);
        }
    };
    const auto& unassigned = m_state.emptyDevices.get();
    for (std::size_t i = 0; i < unassigned.size(); ++i) {
        keepFirst(unassigned[i].deviceNumber, ShownSlot{std::nullopt, i});
    }
    const auto& rooms = m_state.rooms.get();
    for (std::size_t r = 0; r < rooms.size(); ++r) {
        for (std::size_t i = 0; i < rooms[r].devices.size(); ++i) {
            keepFirst(rooms[r].devices[i].deviceNumber, ShownSlot{r, i});
        }
    }
    m_shownDeviceIndexStale = false;
}

// Both indexes are tested against the present lists, since a slot may be older than their last
// change. The pointer refers into a list, so it must not be kept across a resize, sort or reload.
const DeviceModel* MainController::deviceAt(const ShownSlot& slot) const
{
    if (!slot.roomIndex) {
        const auto& unassigned = m_state.emptyDevices.get();
        return slot.deviceIndex < unassigned.size() ? &unassigned[slot.deviceIndex] : nullptr;
    }
    const auto& rooms = m_state.rooms.get();
    if (*slot.roomIndex >= rooms.size() || slot.deviceIndex >= rooms[*slot.roomIndex].devices.size()) {
        return nullptr;
    }
    return &rooms[*slot.roomIndex].devices[slot.deviceIndex];
}

// The index is a hint, checked against the record it leads to. If A was indexed at place 2 and a
// sort has since put B there, the mismatch marks the index stale, and the second attempt rebuilds
// it and finds A. An SN missing from an index that is not stale gives nothing at once, so whoever
// adds a device has to see that the flag is set.
std::optional<MainController::ShownSlot> MainController::findShownSlot(const QString& sn) const
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_shownDeviceIndexStale) {
            rebuildShownDeviceIndex();
        }
        const auto found = m_shownDeviceIndex.constFind(sn);
        if (found == m_shownDeviceIndex.constEnd()) {
            return std::nullopt;
        }
        const DeviceModel* device = deviceAt(found.value());
        if (device && device->deviceNumber == sn) {
            return found.value();
        }
        // The lists changed shape without announcing it: look again over a fresh index.
        m_shownDeviceIndexStale = true;
    }
    return std::nullopt;
}

// An unknown SN gives the default result and an unassigned device gives a null room, so test the
// device before taking a null room to mean unassigned.
MainController::ShownDevice MainController::shownDevice(const QString& sn) const
{
    const auto slot = findShownSlot(sn);
    if (!slot) {
        return {};
    }
    return {deviceAt(*slot), slot->roomIndex ? &m_state.rooms.get()[*slot->roomIndex] : nullptr};
}

QString MainController::shownRoomUpdateId(std::int64_t roomId) const
{
    const auto found = m_shownRoomUpdateIds.constFind(roomId);
    if (found != m_shownRoomUpdateIds.constEnd()) {
        return found.value();
    }
    QString id = roomUpdateId(roomId);
    // At most one kept per shown room: a room id from a message is named, not kept.
    if (static_cast<std::size_t>(m_shownRoomUpdateIds.size()) < m_state.rooms.get().size()) {
        m_shownRoomUpdateIds.insert(roomId, id);
    }
    return id;
}

// The pointer is meant for immediate changes: copy what is needed later, such as the SN, before a
// list is sorted. A device with an empty roomId is unassigned, and the handlers choose their
// repaint by that. trimmedMatch trims the SN asked for, not the stored device numbers.
MainController::FoundDevice MainController::findShownDevice(const QString& sn, bool trimmedMatch)
{
    const auto slot = findShownSlot(trimmedMatch ? sn.trimmed() : sn);
    if (!slot) {
        return {};
    }
    FoundDevice found;
    // Pointers into the lists: the handlers change records in place and repaint by id.
    if (!slot->roomIndex) {
        m_state.emptyDevices.editQuietly(
            [&](std::vector<DeviceModel>& devices) { found.device = &devices[slot->deviceIndex]; });
        return found;
    }
    // findShownSlot has just checked this slot against the same lists, so the indexes need no
    // further range test.
    m_state.rooms.editQuietly([&](std::vector<RoomModel>& rooms) {
        RoomModel& room = rooms[*slot->roomIndex];
        found.device = &room.devices[slot->deviceIndex];
        found.roomId = room.id;
    });
    return found;
}

// An empty result means that no status is held for the SN, which is not the same as offline:
// checkDeviceHeartbeat takes such a device to have been online.
std::optional<DeviceHeartbeatStatus> MainController::heartbeatStatusFor(const QString& sn) const
{
    const auto found = m_heartbeatStatusBySn.find(sn);
    if (found == m_heartbeatStatusBySn.end()) {
        return std::nullopt;
    }
    return found->second;
}

// scheduleMqttType4RenderLog calls the scheduler without testing it, so it has to be callable.
void MainController::setPostFrameScheduler(PostFrameScheduler scheduler)
{
    m_postFrameScheduler = std::move(scheduler);
}

// Ages the devices in both lists by their last heartbeat. The walk changes records and collects
// SNs; sorting and repainting wait until it is over, because a sort during the walk would move the
// records being visited.
void MainController::checkDeviceHeartbeat()
{
    // One time serves the whole pass, so all devices are judged against the same moment.
    const DateTime now = clock().now();
    const QString previewSn = m_state.previewSn.get();
    QStringList changedUnassigned;
    std::vector<std::pair<QString, std::int64_t>> changedInRooms;
    std::vector<std::pair<QString, std::int64_t>> recordingInRooms;

    // Returns whether the shown status changed.
    const auto check = [&](DeviceModel& device) {
        const QString& sn = device.deviceNumber;
        // A device already marked dead is recorded as offline without reporting a change, as its
        // repaint was due when it went offline.
        if (!device.alive) {
            m_heartbeatStatusBySn.insert_or_assign(sn, DeviceHeartbeatStatus::offline);
            m_respDisplayFilter.reset(sn);
            return false;
        }
        const DeviceHeartbeatStatus status = resolveDeviceHeartbeatAgeStatus(device.lastTickTime, now);
        // Clearing alive sends the device into the branch above on the next pass, so going offline
        // is reported once. The filter reset drops the breathing state held from before the
        // silence.
        if (status == DeviceHeartbeatStatus::offline) {
            device.alive = false;
            m_respDisplayFilter.reset(sn);
        }
        const auto previous = m_heartbeatStatusBySn.find(sn);
        // With no earlier status the device counts as online: a first check that finds it online
        // repaints nothing, while one that finds it late reports a change.
        const DeviceHeartbeatStatus before =
            previous == m_heartbeatStatusBySn.end() ? DeviceHeartbeatStatus::online : previous->second;
        m_heartbeatStatusBySn.insert_or_assign(sn, status);
        if (status == before) {
            return false;
        }
        if (sn == previewSn) {
            // For the preview, a status short of offline still counts as alive.
            syncPreviewAlive(sn, status != DeviceHeartbeatStatus::offline, true);
        }
        return true;
    };

    m_state.emptyDevices.editQuietly([&](std::vector<DeviceModel>& devices) {
        for (DeviceModel& device : devices) {
            if (check(device)) {
                changedUnassigned << device.deviceNumber;
            }
        }
    });
    m_state.rooms.editQuietly([&](std::vector<RoomModel>& rooms) {
        for (RoomModel& room : rooms) {
            for (DeviceModel& device : room.devices) {
                if (check(device)) {
                    changedInRooms.emplace_back(device.deviceNumber, room.id);
                }
                // The elapsed time on a recording device's button moves every second.
                if (isDeviceRecording(device.deviceNumber, device.deviceInfoMqtt)) {
                    recordingInRooms.emplace_back(device.deviceNumber, room.id);
                }
            }
        }
    });

    if (!changedUnassigned.isEmpty()) {
        // Sorted once, before the repaints, however many devices changed. Devices may leave their
        // indexed slots here; findShownSlot notices when it meets another SN in a slot.
        m_state.emptyDevices.update([](std::vector<DeviceModel>& devices) { sortEmptyDevicesForDisplay(devices); });
        for (const QString& sn : changedUnassigned) {
            updateDeviceUI(sn);
        }
    }
    for (const auto& [sn, roomId] : changedInRooms) {
        updateDeviceSections(sn, roomId, false, true, true);
    }
    // A device that is recording and has also changed status is in both lists and gets two calls,
    // with different section flags.
    for (const auto& [sn, roomId] : recordingInRooms) {
        updateDeviceSections(sn, roomId, true);
    }
}

// Marks the device alive and online again. A repaint follows when it was dead or its status was
// not online; the heartbeats of a steady device just refresh the time and, where it applies, the
// preview.
void MainController::handleDeviceHeartbeat132(const DeviceHeartbeatMqtt& heartbeat)
{
    const QString sn = heartbeat.sn.trimmed();
    if (sn.isEmpty()) {
        return;
    }
    FoundDevice found = findShownDevice(sn, true);
    if (!found.device) {
        return;
    }
    // Only an alarming device shows its name, room and patient on a card of the alarm list; it
    // takes them before its alarm is taken in, and most devices' heartbeats carry none.
    if (found.roomId && alarmSoundLevelOf(heartbeat.alarmStatus)) {
        syncAlarmDeviceContext(*found.device);
    }
    DeviceModel& device = *found.device;
    // The old state has to be read before alive and lastTickTime are overwritten below. Otherwise
    // a device without a stored status would be judged by this very heartbeat and its return would
    // go unnoticed.
    const bool wasAlive = device.alive;
    const auto stored = m_heartbeatStatusBySn.find(device.deviceNumber);
    const DeviceHeartbeatStatus previous = stored != m_heartbeatStatusBySn.end()
                                               ? stored->second
                                               : resolveDeviceHeartbeatStatus(device.alive, device.lastTickTime);
    device.alive = true;
    device.lastTickTime = heartbeat.receivedAt;
    // Every device beats once a second: the entry found above is set without a second search.
    if (stored != m_heartbeatStatusBySn.end()) {
        stored->second = DeviceHeartbeatStatus::online;
    } else {
        m_heartbeatStatusBySn.emplace(device.deviceNumber, DeviceHeartbeatStatus::online);
    }

    // A copy, because the sort of the unassigned list below can leave the device reference on
    // another device's record.
    const QString deviceSn = device.deviceNumber;
    if (deviceSn == m_state.previewSn.get()) {
        syncPreviewAlive(deviceSn, true, previous != DeviceHeartbeatStatus::online);
    }
    // Both are tested because they can disagree: a reload replaces the records, and with them
    // alive, while the status map lives on.
    if (wasAlive && previous == DeviceHeartbeatStatus::online) {
        return; // a steady device repaints nothing
    }
    if (found.roomId) {
        updateDeviceSections(deviceSn, found.roomId, false, true, true, true);
        return;
    }
    m_state.emptyDevices.update([](std::vector<DeviceModel>& devices) { sortEmptyDevicesForDisplay(devices); });
    updateDeviceUI(deviceSn);
}

// Takes in a device report. The preview, waiter and record start steps come before the home
// lookup, so they also serve a device that is in neither list. The rest compares the report with
// the stored one, replaces it and repaints the parts that differ.
void MainController::handleDeviceUpdate128(const DeviceInfoMqtt& info)
{
    const QString trimmedSn = info.deviceSn.trimmed();
    if (info.protectionTriggeredByLowBattery() && !trimmedSn.isEmpty() && !m_previewClosed && !isClosed()) {
        bool closedSomething = false;
        if (trimmedSn == m_state.previewStartingSn.get()) {
            ++m_previewStartGeneration; // the start in progress gives up at its next step
            closedSomething = true;
        }
        if (trimmedSn == m_state.previewSn.get() && m_state.previewRoom.get() && m_state.previewDevice.get()) {
            // Copies, so that the arguments do not refer into the preview state while the call
            // changes it.
            const RoomModel room = *m_state.previewRoom.get();
            const DeviceModel device = *m_state.previewDevice.get();
            clearPreviewStateForDevice(room, device);
            closedSomething = true;
        }
        // One warning covers both cases, a start in progress and an open preview, even if they are
        // closed by the same report.
        if (closedSomething) {
            ToastService::warning(kLowBatteryPreviewClosedText);
        }
    }

    if (const auto waiter = m_previewDeviceInfoWaiters.find(trimmedSn); waiter != m_previewDeviceInfoWaiters.end()) {
        waiter->second.complete(info);
    }

    const QString& sn = info.deviceSn;
    // Only a device the home shows can wait for its recording to start: counting every SN heard
    // would let a burst of invented SNs grow the counts without end.
    if (findShownSlot(sn) || pendingRecordAckType(sn) == 70) {
        const std::int64_t count = ++m_deviceInfoCounts[sn];
        if (pendingRecordAckType(sn) == 70) {
            // The wait ends with the first report counted after the baseline was taken. With a
            // baseline of 5, the report that brings the count to 6 ends it, as 5 < 6. Without a
            // baseline nothing is cleared here.
            const auto baseline = m_recordStartInfoBaselines.find(sn);
            if (baseline != m_recordStartInfoBaselines.end() && baseline->second < count) {
                clearRecordActionWaiting(sn, 70);
            }
        }
    }

    // Looked up only now, so that no pointer into the lists is held across the preview and record
    // steps above.
    FoundDevice found = findShownDevice(sn);
    if (!found.device) {
        return;
    }
    // Devices in rooms are handled in handleDeviceHeartbeat132, when a heartbeat carries an alarm
    // level; unassigned ones are handled here.
    if (!found.roomId) {
        syncAlarmDeviceContext(*found.device);
    }
    DeviceModel& device = *found.device;
    // A reference to the stored report, not a copy. The comparisons must all be done before the
    // new report is assigned below, or it would be compared with itself.
    const std::optional<DeviceInfoMqtt>& before = device.deviceInfoMqtt;
    // A first report counts as a change. boxAttached is compared as attached or not, so two
    // different codes other than 1 are the same here.
    const bool titleChanged = !before || before->batteryPercent != info.batteryPercent
                              || before->currentMa != info.currentMa || before->sdCardStatus != info.sdCardStatus
                              || before->wifiSignal() != info.wifiSignal()
                              || (before->boxAttached == 1) != (info.boxAttached == 1);
    const bool wasRecording = before && (before->curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0;
    const std::int64_t previousStart = before ? before->recordStartTimestamp : 0;
    const bool isRecording = (info.curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0;
    // The start time counts as well as the bit: if a recording stops and another starts between
    // two reports, the bit is set in both and just the timestamp tells them apart.
    const bool actionsChanged = wasRecording != isRecording || previousStart != info.recordStartTimestamp;

    device.deviceInfoMqtt = info;
    const QString deviceSn = device.deviceNumber;
    const std::optional<std::int64_t> roomId = found.roomId;
    syncRecordStartedAtByStatus(deviceSn, isRecording, info.recordStartedAtUtc());
    syncSessionIdleLogoutSuppression(
        (info.curAcqStatus & (DeviceInfoMqtt::curAcqPreviewBit | DeviceInfoMqtt::curAcqRecordingBit)) != 0);

    if (roomId) {
        updateDeviceSections(deviceSn, roomId, actionsChanged, false, false, titleChanged);
    } else if (titleChanged || actionsChanged) {
        updateDeviceUI(deviceSn);
    }
}

// Stores the reading and compares the shown values before and after it. A device in a room is
// passed on with the result as a flag, while an unassigned one is repainted only on a change.
void MainController::handleReceiveHR(const HrReplyMqtt& hr)
{
    FoundDevice found = findShownDevice(hr.sn);
    if (!found.device) {
        return;
    }
    DeviceModel& device = *found.device;
    const auto beforeHr = device.hr;
    const auto beforeMotion = device.motion;
    const auto beforeOnbed = device.onbed;
    const bool beforeHasBedStatus = device.hasBedStatus;

    device.hr = wholeHeartRate(hr.hr);
    device.motion = hr.motion;
    // Other on-bed codes carry no bed state: the last known one stays.
    if (hr.onbed == 0 || hr.onbed == 1) {
        device.onbed = hr.onbed;
        device.hasBedStatus = true;
        device.bedStatusTimestamp = hr.bedStatusTimestamp;
    }
    // The bed state's time is kept but not shown on the home: a device stamps it anew in every
    // report, and counting it would repaint every card's vitals once a second for nothing.
    const bool changed = beforeHr != device.hr || beforeMotion != device.motion || beforeOnbed != device.onbed
                         || beforeHasBedStatus != device.hasBedStatus;
    const QString sn = device.deviceNumber;
    if (found.roomId) {
        updateDeviceSections(sn, found.roomId, false, false, changed);
    } else if (changed) {
        updateDeviceUI(sn);
    }
    // Without a change there is no new value to draw, so such a report gives no sample of the time
    // from receipt to display.
    if (changed) {
        scheduleMqttType4RenderLog(hr);
    }
}

// Measures the time from receiving a reading to the frame that follows it, for a limited number of
// samples. It does nothing when the message has no receive time, logging is off or the controller
// is closed.
void MainController::scheduleMqttType4RenderLog(const HrReplyMqtt& hr)
{
    if (!hr.clientReceivedAtMicroseconds
        || m_type4RenderLogRecorded + m_type4RenderLogScheduled >= kMaxReceiveToRenderSamples
        || !PerformanceLog::enabled() || isClosed()) {
        return;
    }
    // Waiting samples take up places too: with 3 recorded and 2 waiting, 5 count towards the
    // limit. The count goes up before the callback is handed over, so the callback's decrement
    // cannot come first.
    ++m_type4RenderLogScheduled;
    // The time is copied because the callback may run after the message is gone; the QPointer
    // covers the controller in the same way.
    const qint64 receivedAt = *hr.clientReceivedAtMicroseconds;
    const QPointer<MainController> self(this);
    m_postFrameScheduler([self, receivedAt] {
        if (!self) {
            return;
        }
        // Given back before the checks, so a callback that gives up does not hold its place for
        // good.
        --self->m_type4RenderLogScheduled;
        if (self->m_type4RenderLogRecorded >= kMaxReceiveToRenderSamples || !PerformanceLog::enabled()
            || self->isClosed()) {
            return;
        }
        const int sampleIndex = ++self->m_type4RenderLogRecorded;
        PerformanceLog::recordMqttType4ReceiveToRender(receivedAt, PerformanceLog::nowMicroseconds(), sampleIndex);
    });
}

void MainController::handleReceiveResp(const RespReplyMqtt& resp)
{
    FoundDevice found = findShownDevice(resp.sn);
    if (!found.device) {
        return;
    }
    DeviceModel& device = *found.device;
    const std::optional<std::int64_t> before = device.resp;
    const std::optional<int> shown = before ? std::optional<int>(static_cast<int>(*before)) : std::nullopt;
    // A value too large for an int becomes 0 instead of being converted out of range: with a
    // 32-bit int, 2147483648 gives 0.
    const int value = resp.resp > std::numeric_limits<int>::max() ? 0 : static_cast<int>(resp.resp);
    // The filter gets the value now on show as well as the new one, and its answer is what gets
    // stored. So the change below is judged on the filtered value, not on the raw reading.
    device.resp = m_respDisplayFilter.resolve(shown, resp.sn, value);
    const bool changed = device.resp != before;
    const QString sn = device.deviceNumber;
    if (found.roomId) {
        updateDeviceSections(sn, found.roomId, false, false, changed);
    } else if (changed) {
        updateDeviceUI(sn);
    }
}

// The map holds devices with an update in progress, so a missing entry means none is running. A
// device without a room has its status stored but is not repainted from here.
void MainController::handleFirmwareOtaUiStatus(const FirmwareOtaUiStatus& status)
{
    const QString sn = status.deviceSn.trimmed();
    if (sn.isEmpty()) {
        return;
    }
    if (status.isUpdating()) {
        // Copied so that the SN inside the status is trimmed like the key it is stored under.
        FirmwareOtaUiStatus copy = status;
        copy.deviceSn = sn;
        m_firmwareOtaStatusBySn.insert_or_assign(sn, copy);
    } else {
        m_firmwareOtaStatusBySn.erase(sn);
    }
    if (const auto roomId = roomIdForDevice(sn)) {
        updateDeviceSections(sn, roomId, false, false, true);
    }
}

} // namespace qv
