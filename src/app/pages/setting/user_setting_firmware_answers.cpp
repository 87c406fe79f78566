/*
 * Turns what devices report into the state of the firmware section. Command answers and progress
 * reports end or restart the waits armed by the campaign, write an audit record, and set the
 * status text, tone and log of the device. Heartbeats and device information update the listed
 * records, and a periodic check takes devices offline once their last heartbeat is too old.
 * Frequent changes are stored quietly and followed by one refresh where the views need it.
 */
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/org/org_records.h"
#include "common/utils/device_connection_status.h"
#include "common/utils/text_encoding.h"
#include "common/widgets/toast_service.h"
#include "models/firmware_policies.h"
#include "toolkit/clock.h"
#include "user_setting_controller.h"
#include "user_setting_firmware.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

// Handles the device's answer to command 74. The status and audit record are written for any
// answer with an SN. The toast is kept for a device that was being waited for and whose answer the
// batch tracker did not take; the tracker is asked first because that call also records the
// answer.
void UserSettingFirmware::handleOtaAck74(const OtaCommandAckMqtt& ack)
{
    const QString sn = ack.sn.trimmed();
    if (sn.isEmpty()) {
        return;
    }
    // Must be read before the next line, which removes the command timer it looks at.
    const bool waiting = hasCommandTimer(sn) || hasProcessTimer(sn);
    clearOtaCommandTimeout(sn);
    const FirmwareOtaAckPresentation presentation = FirmwareOtaAckPolicy::resolve(ack.ackCode);
    const bool failed = presentation.tone == QLatin1String("failure");
    Json details;
    details["stage"] = "deviceAck";
    details["mqttType"] = 74;
    details["ackCode"] = ack.ackCode;
    details["ackCodeHex"] = utf8(formatOtaCodeHex(ack.ackCode));
    details["ackText"] = utf8(presentation.ackText);
    details["tone"] = utf8(presentation.tone);
    if (const QString version = targetVersion(); !version.isEmpty()) {
        details["targetVersion"] = utf8(version);
    }
    recordFirmwareOtaAudit(QStringLiteral("FirmwareOta.AckReceived"),
                           QStringLiteral("固件OTA设备应答"),
                           details,
                           sn,
                           failed ? std::optional<QString>(presentation.ackText) : std::nullopt,
                           !failed);
    // Must run before the new status is set: it judges by the previous tone and log lines, and a
    // reset afterwards would wipe the line just added.
    prepareFirmwareBroadcastRound(sn, presentation.ackText);
    setFirmwareDeviceStatus(sn, presentation.ackText, presentation.tone);
    // Inside a batch the receipt summary speaks for every device at once.
    if (!recordFirmwareBatchAck(sn, presentation.accepted) && waiting) {
        if (presentation.accepted) {
            ToastService::success(QStringLiteral("设备") + sn + QStringLiteral("已接受升级指令，开始升级"));
        } else {
            ToastService::warning(QStringLiteral("设备") + sn + QStringLiteral("：") + presentation.ackText);
        }
    }
    if (failed) {
        // A refusal is final, so nothing is left to wait for.
        clearOtaProcessTimeout(sn);
    } else {
        // The full process wait starts again from the answer. With the default 60 seconds, a
        // command armed at 0 s and answered at 1.5 s runs out at 61.5 s.
        armOtaProcessTimeout(sn);
    }
    refreshFirmwareCommandSending();
}

// Code 8 means completed, code 9 failed, and any other code is a step on the way. Code 9, for
// example, gives the failure tone, the Failed audit action and the status text as its error, and
// ends the process wait; code 3 gives the progress tone and restarts that wait.
void UserSettingFirmware::handleOtaProgress8(const OtaProgressMqtt& progress)
{
    const QString sn = resolveOtaProgressDeviceSn(progress);
    if (sn.isEmpty()) {
        return;
    }
    // A progress report also proves that the command arrived, so the short wait for an answer ends
    // here even if no answer came.
    clearOtaCommandTimeout(sn);
    const int code = progress.progressCode;
    const QString text = otaProgressStatusText(code, progress.reportedText);
    const QString tone = code == 8   ? QStringLiteral("success")
                         : code == 9 ? QStringLiteral("failure")
                                     : QStringLiteral("progress");
    const QString actionKey = code == 8   ? QStringLiteral("FirmwareOta.Completed")
                              : code == 9 ? QStringLiteral("FirmwareOta.Failed")
                                          : QStringLiteral("FirmwareOta.Progress");
    const QString actionName = code == 8   ? QStringLiteral("固件OTA完成")
                               : code == 9 ? QStringLiteral("固件OTA失败")
                                           : QStringLiteral("固件OTA进度回包");
    Json details;
    details["stage"] = code == 8 ? "completed" : code == 9 ? "failed" : "progress";
    details["mqttType"] = 8;
    details["progressCode"] = code;
    details["progressCodeHex"] = utf8(formatOtaCodeHex(code));
    details["progressText"] = utf8(text);
    if (const QString reported = progress.reportedText.trimmed(); !reported.isEmpty()) {
        details["reportedText"] = utf8(reported);
    }
    details["tone"] = utf8(tone);
    if (const QString version = targetVersion(); !version.isEmpty()) {
        details["targetVersion"] = utf8(version);
    }
    // Steps on the way are recorded as successful too; only code 9 carries an error.
    recordFirmwareOtaAudit(
        actionKey, actionName, details, sn, code == 9 ? std::optional<QString>(text) : std::nullopt, code != 9);
    prepareFirmwareBroadcastRound(sn, text);
    setFirmwareDeviceStatus(sn, text, tone);
    if (code == 8 || code == 9) {
        clearOtaProcessTimeout(sn);
    } else {
        // Each step restarts the wait, so a long update does not time out as long as its reports
        // come closer together than the process wait.
        armOtaProcessTimeout(sn);
    }
    refreshFirmwareCommandSending();
}

// Uses the reported SN if there is one. Otherwise only a final report may be matched to a device,
// and only if exactly one qualifies; an empty result makes the caller drop the report.
QString UserSettingFirmware::resolveOtaProgressDeviceSn(const OtaProgressMqtt& progress) const
{
    const QString sn = progress.sn.trimmed();
    if (!sn.isEmpty()) {
        return sn;
    }
    // A step without an SN is not worth matching: a wrong guess would restart the wait of another
    // device.
    if (progress.progressCode != 8 && progress.progressCode != 9) {
        return {};
    }
    // A final report without its SN belongs to the one device that can still be updating.
    std::set<QString> candidates;
    for (const auto& [key, timer] : m_otaProcessTimers) {
        if (!key.trimmed().isEmpty()) {
            candidates.insert(key.trimmed());
        }
    }
    // The tones add devices that show as updating without a process timer. The set holds trimmed
    // SNs, so a device found in both places counts once.
    for (const auto& [key, tone] : state().firmwareStatusTones.get()) {
        if (!key.trimmed().isEmpty() && FirmwareOtaUiStatus::isUpdatingTone(tone)) {
            candidates.insert(key.trimmed());
        }
    }
    // With a timer and an updating tone for A alone, the result is A. If B also waits, the report
    // could belong to either, and the result is empty.
    return candidates.size() == 1 ? *candidates.begin() : QString();
}

// Empties the log when the policy sees the incoming text as the start of a new round, so lines of
// two rounds do not mix. A device without a tone or log is judged with empty values.
void UserSettingFirmware::prepareFirmwareBroadcastRound(const QString& sn, const QString& incomingText)
{
    const QString key = sn.trimmed();
    if (key.isEmpty()) {
        return;
    }
    const auto& tones = state().firmwareStatusTones.get();
    const auto& logs = state().firmwareDeviceLogs.get();
    const auto tone = tones.find(key);
    const auto lines = logs.find(key);
    if (FirmwareOtaLogRoundPolicy::shouldResetForBroadcast(tone == tones.end() ? QString() : tone->second,
                                                           lines == logs.end() ? QStringList() : lines->second,
                                                           incomingText)) {
        resetFirmwareDeviceLogs(key);
    }
}

// Marks a listed device as alive and stores the time of arrival, which checkFirmwareHeartbeat
// later measures. Devices outside the list are ignored, and a mark lost while offline does not
// come back.
void UserSettingFirmware::handleFirmwareHeartbeat132(const DeviceHeartbeatMqtt& heartbeat)
{
    const QString sn = heartbeat.sn.trimmed();
    if (sn.isEmpty()) {
        return;
    }
    bool cameAlive = false;
    bool found = false;
    state().firmwareDevices.editQuietly([&](std::vector<DeviceModel>& list) {
        const auto device = std::find_if(
            list.begin(), list.end(), [&sn](const DeviceModel& candidate) { return candidate.deviceNumber == sn; });
        if (device == list.end()) {
            return;
        }
        found = true;
        // Read before alive is overwritten, or a return could not be told from a routine
        // heartbeat.
        cameAlive = !device->alive;
        device->alive = true;
        device->lastTickTime = heartbeat.receivedAt;
    });
    // A steady stream of heartbeats rebuilds nothing; only a device coming back does.
    if (found && cameAlive) {
        state().firmwareDevices.refresh();
    }
}

// Stores the new information in the matching record, then settles what depends on it: an old
// acquisition refusal and the selection mark.
void UserSettingFirmware::handleFirmwareDeviceInfo(const DeviceInfoMqtt& info)
{
    UserSettingState& s = state();
    const auto& devices = s.firmwareDevices.get();
    const auto found = std::find_if(devices.begin(), devices.end(), [&info](const DeviceModel& device) {
        return device.deviceNumber == info.deviceSn;
    });
    if (found == devices.end()) {
        return;
    }
    // The edits below change fields but never the size of the list, so the index keeps pointing at
    // the same device.
    const std::size_t index = static_cast<std::size_t>(found - devices.begin());
    const QString sn = found->deviceNumber;
    s.firmwareDevices.editQuietly([&](std::vector<DeviceModel>& list) { list[index].deviceInfoMqtt = info; });
    const auto& texts = s.firmwareStatusTexts.get();
    const auto text = texts.find(sn);
    if ((info.curAcqStatus & 3) == 0 && text != texts.end() && isFirmwareAcquisitionStatusText(text->second)) {
        // The device is idle again: its earlier refusal no longer blocks an update.
        s.firmwareStatusTexts.update([&sn](auto& map) { map.erase(sn); });
        // Text, tone and log go together, so that no tone or log outlives the refusal it belonged
        // to.
        s.firmwareStatusTones.update([&sn](auto& map) { map.erase(sn); });
        s.firmwareDeviceLogs.update([&sn](auto& map) { map.erase(sn); });
    }
    // Asked after the new information is stored. A device that now reports the latest version is
    // no longer older than it and loses its mark.
    if (!canSelectFirmwareDevice(s.firmwareDevices.get()[index])) {
        s.firmwareDevices.editQuietly([index](std::vector<DeviceModel>& list) { list[index].isChecked = false; });
    }
    // One refresh covers both quiet edits above.
    s.firmwareDevices.refresh();
}

// Silence sends no message, so the timer from onReady has to look for it. The age rule is the one
// loadFirmwareDevices uses, which keeps both in agreement on who is offline.
void UserSettingFirmware::checkFirmwareHeartbeat()
{
    const DateTime now = clock().now();
    bool changed = false;
    state().firmwareDevices.editQuietly([&](std::vector<DeviceModel>& list) {
        for (DeviceModel& device : list) {
            if (device.alive
                && resolveDeviceHeartbeatAgeStatus(device.lastTickTime, now) == DeviceHeartbeatStatus::offline) {
                device.alive = false;
                // An offline device cannot be selected, so its mark must not stay behind and count
                // towards the limit.
                device.isChecked = false;
                changed = true;
            }
        }
    });
    if (changed) {
        state().firmwareDevices.refresh();
    }
}

} // namespace qv
