/*
 * Sends the upgrade command to one or more devices and follows each until it answers, finishes or
 * times out. Both triggers lead to batchFirmwareUpdate, which checks the run and sends one command
 * after another through sendOtaSubmitCommand. Each send arms a short wait for the answer and a
 * long one for the update, kept in two maps by SN; firmwareCommandSending follows from whether
 * either map holds a timer. In a run of several devices a tracker gathers the outcomes for one
 * summary. Status changes go through setFirmwareDeviceStatus, which keeps text, tone, log and
 * event stream in step.
 */
#include "common/apis/audit_api.h"
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/org/org_records.h"
#include "common/utils/text_encoding.h"
#include "common/widgets/toast_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/device_command_topic.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "global/global.h"
#include "models/firmware_policies.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"
#include "user_setting_controller.h"
#include "user_setting_firmware.h"

#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Also serves as a marker: appendFirmwareDeviceLog recognises the temporary log line by comparing
// with this text.
const QString sendingText = QStringLiteral("发送指令中");

// Prefers the text of the application's own Exception and falls back to what() for other errors.
QString campaignFailureText(const std::exception& failure)
{
    if (const auto* known = dynamic_cast<const Exception*>(&failure)) {
        return known->text();
    }
    return QString::fromUtf8(failure.what());
}

} // namespace

// Marks are checked again here, since a device may have become ineligible after it was marked. The
// copies keep the run independent of later changes to the list.
QCoro::Task<> UserSettingFirmware::triggerBatchFirmwareUpdate()
{
    std::vector<DeviceModel> marked;
    for (const DeviceModel& device : state().firmwareDevices.get()) {
        if (device.isChecked && canSelectFirmwareDevice(device)) {
            marked.push_back(device);
        }
    }
    co_await batchFirmwareUpdate(std::move(marked), QStringLiteral("批量更新"));
}

// Takes the device by value: the coroutine can outlive the caller's record while it is suspended.
QCoro::Task<> UserSettingFirmware::triggerFirmwareUpdate(DeviceModel device)
{
    std::vector<DeviceModel> one{std::move(device)};
    co_await batchFirmwareUpdate(std::move(one), QStringLiteral("单设备更新"));
}

// Checks everything before it changes any state, so each early return leaves nothing to undo.
// After that it sends in order and stops at the first failure.
QCoro::Task<> UserSettingFirmware::batchFirmwareUpdate(std::vector<DeviceModel> devices, QString label)
{
    UserSettingState& s = state();
    if (s.firmwareBatchUpdating.get()) {
        co_return;
    }
    if (devices.empty()) {
        ToastService::warning(QStringLiteral("请先选择可升级的在线设备"));
        co_return;
    }
    // Taken once, so every device of the run gets the same version even if the release is loaded
    // again meanwhile.
    const QString version = targetVersion();
    if (version.isEmpty()) {
        ToastService::warning(QStringLiteral("当前未获取到最新固件版本，无法升级"));
        co_return;
    }
    std::vector<DeviceModel> run;
    // Filters once more, because a device given to triggerFirmwareUpdate has not been checked yet.
    for (DeviceModel& device : devices) {
        if (canTriggerFirmwareUpdate(device)) {
            run.push_back(std::move(device));
        }
    }
    if (run.empty()) {
        ToastService::warning(QStringLiteral("当前选中的设备均不可升级"));
        co_return;
    }
    QStringList blocked;
    bool anyBlocked = false;
    // One device that is acquiring stops the whole run; the warning lists all such devices, and no
    // command is sent.
    for (const DeviceModel& device : run) {
        if (isFirmwareUpdateBlockedByAcquisition(device)) {
            anyBlocked = true;
            blocked << device.deviceNumber;
        }
    }
    if (anyBlocked) {
        ToastService::warning(firmwareAcquisitionBlockWarning(blocked));
        co_return;
    }

    s.firmwareBatchUpdating.set(true);
    s.firmwareCommandSending.set(true);
    // A single device needs no tracker: handleOtaAck74 then shows a toast for its answer.
    if (run.size() > 1) {
        QStringList sns;
        for (const DeviceModel& device : run) {
            sns << device.deviceNumber;
        }
        // Made before the first send, so an answer that arrives while later commands are still
        // going out is counted.
        m_firmwareBatchAckTracker = std::make_unique<FirmwareOtaBatchAckTracker>(sns);
    }
    const QPointer<UserSettingController> guard(&m_controller);
    std::size_t sent = 0;
    std::optional<QString> failure;
    for (; sent < run.size(); ++sent) {
        try {
            co_await sendOtaSubmitCommand(run[sent], version);
        } catch (const std::exception& error) {
            // Only the text is kept here, because the guard below must be checked before the
            // failure may touch any state.
            failure = campaignFailureText(error);
        }
        // After the wait the controller may be destroyed or closed. The guard is tested first,
        // since m_controller must not be used once it is null.
        if (!guard || m_controller.isClosed()) {
            co_return;
        }
        if (failure) {
            break;
        }
    }
    if (failure) {
        if (m_firmwareBatchAckTracker) {
            // sent still points at the device that failed. If the second of three fails, sent is
            // 1, so the second and third are recorded as failed while the first keeps waiting for
            // its answer.
            for (std::size_t i = sent; i < run.size(); ++i) {
                m_firmwareBatchAckTracker->recordSendFailed(run[i].deviceNumber);
            }
            showFirmwareBatchAckSummaryIfComplete();
        }
        ToastService::error(label + QStringLiteral("失败: ") + *failure);
    } else {
        // Reached only when every command went out. After a failure the devices not yet reached
        // keep their marks, ready for another try.
        s.firmwareDevices.update([&run](std::vector<DeviceModel>& list) {
            for (DeviceModel& device : list) {
                for (const DeviceModel& target : run) {
                    if (device.deviceNumber == target.deviceNumber) {
                        device.isChecked = false;
                    }
                }
            }
        });
    }
    // Only the sending is over. firmwareCommandSending stays true for as long as a wait is armed.
    s.firmwareBatchUpdating.set(false);
}

// Sets up status, log and waits, then publishes the frame. A failure is written to the audit log
// and thrown on, so that the batch loop can stop. Device and version are values because the
// coroutine uses them across its wait.
QCoro::Task<> UserSettingFirmware::sendOtaSubmitCommand(DeviceModel device, QString version)
{
    // Built before any status or timer is set, so that an exception here would leave nothing
    // behind.
    const auto payload = buildOtaUpgradePayload(version);
    const QString sn = device.deviceNumber;
    // The status maps and timers use the trimmed SN, as the answer handlers trim theirs too.
    const QString key = sn.trimmed();
    unmarkDevice(sn);
    state().firmwareCommandSending.set(true);
    // Must come before the status, whose text becomes the first line of the new log.
    resetFirmwareDeviceLogs(key);
    setFirmwareDeviceStatus(key, sendingText, QStringLiteral("sending"));
    // Both waits are armed before publishing, so a very quick answer finds them. The time the
    // publish takes therefore counts towards them.
    armOtaCommandTimeout(key);
    armOtaProcessTimeout(key);

    const std::vector<std::uint8_t> frame = PacketTool::buildFrame(74, sn, payload);
    Json details;
    details["mqttType"] = 74;
    details["topic"] = utf8(QStringLiteral("bio/") + sn);
    details["qos"] = "atLeastOnce";
    details["targetVersion"] = utf8(version);
    details["frameLength"] = frame.size();
    const QPointer<UserSettingController> guard(&m_controller);
    try {
        // A refused SN throws here and fails like a failed publish.
        const QString topic = deviceCommandTopic(sn);
        MqttService& mqtt = Global::mqtt();
        co_await mqtt.publishBytes(
            topic, QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())), 1);
    } catch (const std::exception& error) {
        // The audit record is left out once the controller is gone or closed, but the exception is
        // thrown on either way.
        if (guard && !m_controller.isClosed()) {
            recordFirmwareOtaAudit(QStringLiteral("FirmwareOta.CommandSent"),
                                   QStringLiteral("固件OTA指令下发"),
                                   details,
                                   key,
                                   campaignFailureText(error),
                                   false);
        }
        throw;
    }
    if (guard && !m_controller.isClosed()) {
        recordFirmwareOtaAudit(QStringLiteral("FirmwareOta.CommandSent"),
                               QStringLiteral("固件OTA指令下发"),
                               details,
                               key,
                               std::nullopt,
                               true);
    }
}

// Changes the mark without notifying the views; the refresh comes from the caller, as in
// setFirmwareDeviceStatus.
void UserSettingFirmware::unmarkDevice(const QString& sn)
{
    state().firmwareDevices.editQuietly([&sn](std::vector<DeviceModel>& list) {
        for (DeviceModel& device : list) {
            if (device.deviceNumber == sn) {
                device.isChecked = false;
            }
        }
    });
}

// Makes all changes quietly and refreshes at the end, so that no view sees a new text beside an
// old tone. Callers pass a trimmed SN, as it is used directly as the key.
void UserSettingFirmware::setFirmwareDeviceStatus(const QString& sn, const QString& text, const QString& tone)
{
    UserSettingState& s = state();
    s.firmwareStatusTexts.editQuietly([&](auto& map) { map[sn] = text; });
    s.firmwareStatusTones.editQuietly([&](auto& map) { map[sn] = tone; });
    appendFirmwareDeviceLog(sn, text);
    AppEventBus::firmwareOtaUiStatusStream.add(FirmwareOtaUiStatus{sn, text, tone, clock().now()});
    // An updating device cannot be selected, so its mark goes at the same moment.
    if (FirmwareOtaUiStatus::isUpdatingTone(tone)) {
        unmarkDevice(sn);
    }
    s.firmwareStatusTexts.refresh();
    s.firmwareStatusTones.refresh();
    s.firmwareDeviceLogs.refresh();
    // The records need a refresh even without a changed mark, because online state and eligibility
    // are worked out from the tone.
    s.firmwareDevices.refresh();
}

// Works on a copy of the lines and stores it quietly; the caller refreshes. Blank SNs and texts
// add nothing.
void UserSettingFirmware::appendFirmwareDeviceLog(const QString& sn, const QString& text)
{
    const QString key = sn.trimmed();
    const QString message = text.trimmed();
    if (key.isEmpty() || message.isEmpty()) {
        return;
    }
    const auto& logs = state().firmwareDeviceLogs.get();
    const auto found = logs.find(key);
    QStringList lines = found == logs.end() ? QStringList() : found->second;
    // The first real message replaces the temporary sending line, so the log does not keep it next
    // to the outcome.
    if (message != sendingText) {
        lines.removeIf(
            [](const QString& line) { return FirmwareOtaLogRoundPolicy::messageTextFromLogLine(line) == sendingText; });
    }
    // Only a direct repeat is dropped, whatever its time stamp: A, A gives one line, while A, B, A
    // gives three.
    if (!lines.isEmpty() && FirmwareOtaLogRoundPolicy::messageTextFromLogLine(lines.last()) == message) {
        return;
    }
    const QString stamp = clock().now().toLocal().toQDateTime().toString(QStringLiteral("HH:mm:ss"));
    lines << QLatin1Char('[') + stamp + QStringLiteral("] ") + message;
    state().firmwareDeviceLogs.editQuietly([&](auto& map) { map[key] = lines; });
}

// Leaves an empty list under the SN instead of removing the entry.
void UserSettingFirmware::resetFirmwareDeviceLogs(const QString& sn)
{
    state().firmwareDeviceLogs.update([&sn](auto& map) { map[sn] = QStringList(); });
}

// Starts a single-shot wait for one device and replaces a running one, so each map holds at most
// one timer per SN. On expiry the timer leaves the map first and then the handler runs.
void UserSettingFirmware::arm(TimerMap& timers,
                              const QString& sn,
                              std::chrono::milliseconds wait,
                              void (UserSettingFirmware::*onExpiry)(const QString&))
{
    disarm(timers, sn);
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(wait);
    // The map is captured by reference, which holds because both maps are members of this object;
    // the SN is copied because the caller's string may be gone by then.
    QObject::connect(timer.get(), &QTimer::timeout, &m_controller, [this, &timers, sn, onExpiry] {
        const auto found = timers.find(sn);
        if (found == timers.end()) {
            return;
        }
        // The timer is inside its own signal: it goes once control is back in the event loop.
        found->second.release()->deleteLater();
        // Removed before the handler runs, so the handler sees this wait as over when it looks at
        // the maps or refreshes the sending flag.
        timers.erase(found);
        (this->*onExpiry)(sn);
    });
    timer->start();
    timers[sn] = std::move(timer);
    refreshFirmwareCommandSending();
}

// Erasing the entry destroys the timer and thereby stops it. That must not happen inside the
// timer's own signal, which is why the expiry code in arm releases it instead. The result tells
// whether a wait was armed.
bool UserSettingFirmware::disarm(TimerMap& timers, const QString& sn)
{
    return timers.erase(sn) > 0;
}

void UserSettingFirmware::armOtaCommandTimeout(const QString& sn)
{
    arm(m_otaCommandTimers, sn, timings.commandAck, &UserSettingFirmware::handleOtaCommandTimeout);
}

void UserSettingFirmware::armOtaProcessTimeout(const QString& sn)
{
    arm(m_otaProcessTimers, sn, timings.process, &UserSettingFirmware::handleOtaProcessTimeout);
}

void UserSettingFirmware::clearOtaCommandTimeout(const QString& sn)
{
    disarm(m_otaCommandTimers, sn);
    refreshFirmwareCommandSending();
}

// A caller that passes false for refresh has to bring the sending flag up to date itself.
void UserSettingFirmware::clearOtaProcessTimeout(const QString& sn, bool refresh)
{
    disarm(m_otaProcessTimers, sn);
    if (refresh) {
        refreshFirmwareCommandSending();
    }
}

// Works the flag out afresh from both maps, so a value set directly lasts only until the next
// timer is armed or cleared.
void UserSettingFirmware::refreshFirmwareCommandSending()
{
    state().firmwareCommandSending.set(!m_otaCommandTimers.empty() || !m_otaProcessTimers.empty());
}

// Gives the version in the state at the time of the call, whereas a running batch sends the copy
// it took at its start.
QString UserSettingFirmware::targetVersion() const
{
    return state().latestFirmwareVersion.get().trimmed();
}

// With the default waits this comes after 2 seconds, while the 60 second process wait still runs:
// the status stays in progress and the audit record is not terminal. Only without a process wait
// is the timeout final. The batch tracker is not told, since a late answer can still count.
void UserSettingFirmware::handleOtaCommandTimeout(const QString& sn)
{
    const bool processWaits = hasProcessTimer(sn);
    const QString text = processWaits ? QStringLiteral("未收到即时应答，继续等待升级反馈") : QStringLiteral("指令超时");
    setFirmwareDeviceStatus(sn, text, processWaits ? QStringLiteral("progress") : QStringLiteral("timeout"));
    Json details;
    details["stage"] = "commandAckTimeout";
    details["timeoutType"] = "commandAck";
    details["terminal"] = !processWaits;
    details["message"] = utf8(text);
    if (const QString version = targetVersion(); !version.isEmpty()) {
        details["targetVersion"] = utf8(version);
    }
    recordFirmwareOtaAudit(
        QStringLiteral("FirmwareOta.Timeout"), QStringLiteral("固件OTA超时"), details, sn, text, false);
    refreshFirmwareCommandSending();
}

// Compares the encoded forms, so two spellings that encode alike count as the same version. An
// unknown device, version or target gives false, which leaves the timeout a failure.
bool UserSettingFirmware::runsTargetVersion(const QString& sn) const
{
    const QString target = targetVersion();
    if (target.isEmpty()) {
        return false;
    }
    const auto& devices = state().firmwareDevices.get();
    const auto found = std::find_if(devices.begin(), devices.end(), [&sn](const DeviceModel& device) {
        return device.deviceNumber.trimmed() == sn;
    });
    if (found == devices.end()) {
        return false;
    }
    const QString running = rawFirmwareVersionOf(*found);
    return !running.isEmpty() && encodeOtaVersion(running) == encodeOtaVersion(target);
}

void UserSettingFirmware::handleOtaProcessTimeout(const QString& sn)
{
    // The device's answers can be lost while the broker is away, but its device information after
    // the outage still tells the truth: a device that runs the target version has been updated.
    if (runsTargetVersion(sn)) {
        // Uses the text of progress code 8, so the user sees the same status as after a normal
        // completion report.
        const QString done = otaProgressStatusText(8, {});
        Json details;
        details["stage"] = "completed";
        details["source"] = "reportedVersion";
        details["reportedVersion"] = utf8(targetVersion());
        details["targetVersion"] = utf8(targetVersion());
        recordFirmwareOtaAudit(
            QStringLiteral("FirmwareOta.Completed"), QStringLiteral("固件OTA完成"), details, sn, std::nullopt, true);
        setFirmwareDeviceStatus(sn, done, QStringLiteral("success"));
        // If the device's answer was lost, this fills its place in the batch as accepted, so the
        // summary can still be completed.
        recordFirmwareBatchAck(sn, true);
        refreshFirmwareCommandSending();
        return;
    }
    const QString text = QStringLiteral("更新超时，判定失败");
    Json details;
    details["stage"] = "processTimeout";
    details["timeoutType"] = "process";
    details["terminal"] = true;
    details["message"] = utf8(text);
    if (const QString version = targetVersion(); !version.isEmpty()) {
        details["targetVersion"] = utf8(version);
    }
    recordFirmwareOtaAudit(
        QStringLiteral("FirmwareOta.Timeout"), QStringLiteral("固件OTA超时"), details, sn, text, false);
    setFirmwareDeviceStatus(sn, text, QStringLiteral("failure"));
    // Here the device's last chance to answer has passed, so the batch may count it as silent.
    recordFirmwareBatchNoResponse(sn);
    refreshFirmwareCommandSending();
}

// Puts the device SN in front of the given details and hands the record over. A blank SN records
// nothing, as the event is filed under its device.
void UserSettingFirmware::recordFirmwareOtaAudit(const QString& actionKey,
                                                 const QString& actionName,
                                                 const Json& details,
                                                 const QString& sn,
                                                 const std::optional<QString>& errorMessage,
                                                 bool success) const
{
    const QString key = sn.trimmed();
    if (key.isEmpty()) {
        return;
    }
    Json all;
    all["deviceSn"] = utf8(key);
    // Copied after the SN, so a detail named deviceSn would replace it. The ordered JSON type
    // keeps the order of insertion.
    for (const auto& [name, value] : details.items()) {
        all[name] = value;
    }
    AuditLogAPI::recordClientEventBestEffort(actionKey,
                                             actionName,
                                             std::move(all),
                                             errorMessage.value_or(QString()),
                                             key,
                                             QStringLiteral("Device"),
                                             success);
}

// True means that the batch has taken the answer and the caller should show no toast of its own.
// Without a tracker, or if the tracker does not take the SN, the result is false.
bool UserSettingFirmware::recordFirmwareBatchAck(const QString& sn, bool accepted)
{
    if (!m_firmwareBatchAckTracker || !m_firmwareBatchAckTracker->recordAck(sn, accepted)) {
        return false;
    }
    showFirmwareBatchAckSummaryIfComplete();
    return true;
}

void UserSettingFirmware::recordFirmwareBatchNoResponse(const QString& sn)
{
    if (m_firmwareBatchAckTracker && m_firmwareBatchAckTracker->recordNoResponse(sn)) {
        showFirmwareBatchAckSummaryIfComplete();
    }
}

// Called after outcomes are recorded; it does nothing until the tracker is complete.
void UserSettingFirmware::showFirmwareBatchAckSummaryIfComplete()
{
    if (!m_firmwareBatchAckTracker || !m_firmwareBatchAckTracker->isComplete()) {
        return;
    }
    const FirmwareOtaBatchAckSummary summary = m_firmwareBatchAckTracker->summary();
    // Dropped once the summary has been copied out, so it is shown only once and later answers are
    // no longer taken as part of this batch.
    m_firmwareBatchAckTracker.reset();
    if (summary.isClean()) {
        ToastService::success(summary.message());
    } else {
        ToastService::warning(summary.message());
    }
}

} // namespace qv
