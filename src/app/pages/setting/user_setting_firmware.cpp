/*
 * Loads the devices of the firmware section together with the latest release, and decides which of
 * them may be marked and updated. What the views show lives in the controller's UserSettingState,
 * reached through state(), while this object keeps the timers, subscriptions and batch tracker.
 * onReady connects the device messages to their handlers and starts the periodic heartbeat check;
 * onClose ends both. The loaders are coroutines that check a guard on the controller after a wait,
 * before they touch the state again.
 */
#include "user_setting_firmware.h"

#include "common/apis/device_api.h"
#include "common/apis/firmware_api.h"
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/org/org_records.h"
#include "common/store/user_store.h"
#include "common/utils/device_connection_status.h"
#include "common/widgets/toast_service.h"
#include "core/event_bus/app_event_bus.h"
#include "global/global.h"
#include "models/firmware_policies.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"
#include "user_setting_controller.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <set>

namespace qv {

namespace {

// The device list is fetched with one request of this size; no further page follows.
constexpr std::int64_t firmwareDevicePageSize = 500;
// Checked when a mark is added. The warning in toggleFirmwareDeviceSelection spells out the same
// number, so change both together.
constexpr int maxMarkedDevices = 10;

} // namespace

UserSettingFirmware::UserSettingFirmware(UserSettingController& controller)
    : m_controller(controller)
{
}

// Defined here rather than in the header, which only forward-declares the types held by
// unique_ptr; deleting them needs their full definitions.
UserSettingFirmware::~UserSettingFirmware() = default;

// Const methods get a mutable reference too: the state belongs to the controller, and the
// constness of this object does not reach through m_controller.
UserSettingState& UserSettingFirmware::state() const
{
    return m_controller.state;
}

void UserSettingFirmware::onReady()
{
    // Handles from an earlier call go first, so the vector holds one set of listeners.
    m_subscriptions.clear();
    m_subscriptions.push_back(
        AppEventBus::deviceInfoStream.listen([this](const DeviceInfoMqtt& info) { handleFirmwareDeviceInfo(info); }));
    m_subscriptions.push_back(AppEventBus::deviceHeartbeatStream.listen(
        [this](const DeviceHeartbeatMqtt& heartbeat) { handleFirmwareHeartbeat132(heartbeat); }));
    m_subscriptions.push_back(
        AppEventBus::ota74Stream.listen([this](const OtaCommandAckMqtt& ack) { handleOtaAck74(ack); }));
    m_subscriptions.push_back(
        AppEventBus::ota8Stream.listen([this](const OtaProgressMqtt& progress) { handleOtaProgress8(progress); }));
    m_firmwareHeartbeatTimer = std::make_unique<QTimer>();
    // Read once, here: a changed heartbeatCheck must be set before onReady. The two other waits
    // are read each time a timer is armed.
    m_firmwareHeartbeatTimer->setInterval(timings.heartbeatCheck);
    QObject::connect(
        m_firmwareHeartbeatTimer.get(), &QTimer::timeout, &m_controller, [this] { checkFirmwareHeartbeat(); });
    m_firmwareHeartbeatTimer->start();
}

// Destroying the timers ends the pending waits without running their timeout handlers, and an
// unfinished batch goes without its summary. A send loop that is still suspended finds out through
// the controller's isClosed().
void UserSettingFirmware::onClose()
{
    m_subscriptions.clear();
    m_firmwareHeartbeatTimer.reset();
    m_otaCommandTimers.clear();
    m_otaProcessTimers.clear();
    m_firmwareBatchAckTracker.reset();
}

// Collects the result in locals and publishes it after the wait. Having no published release sets
// its own flag and leaves the error text empty. After any failure the version is empty, which
// makes canSelectFirmwareDevice refuse every device.
QCoro::Task<> UserSettingFirmware::loadLatestFirmwareVersion()
{
    UserSettingState& s = state();
    // A second call returns at once; it does not wait for the one in progress.
    if (s.latestFirmwareLoading.get()) {
        co_return;
    }
    s.latestFirmwareLoading.set(true);
    s.latestFirmwareError.set(QString());
    s.noPublishedFirmware.set(false);
    // The pointer turns null if the controller is destroyed during the wait. The reference s
    // points into that controller, so it must not be used then.
    const QPointer<UserSettingController> guard(&m_controller);
    QString version;
    QString downloadUrl;
    QString error;
    bool noRelease = false;
    try {
        const FirmwareReleaseInfo release = co_await FirmwareAPI::getLatestReleaseInfo();
        version = release.version;
        downloadUrl = release.downloadUrl;
    } catch (const NoPublishedFirmwareReleaseException&) {
        noRelease = true;
    } catch (const Exception& failure) {
        error = failure.text();
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!guard) {
        co_return;
    }
    s.latestFirmwareVersion.set(version);
    s.latestFirmwareDownloadUrl.set(downloadUrl);
    s.noPublishedFirmware.set(noRelease);
    s.latestFirmwareError.set(error);
    s.latestFirmwareLoading.set(false);
}

// Waits for the release, then for the device list, lays the live data cached in Global over the
// records, drops marks and statuses that no longer apply, and publishes the list in one step. A
// failure publishes an empty list with the error text.
QCoro::Task<> UserSettingFirmware::loadFirmwareDevices()
{
    UserSettingState& s = state();
    if (!m_controller.canAccessSection(UserSettingSection::firmware) || s.firmwareDevicesLoading.get()) {
        co_return;
    }
    s.firmwareDevicesLoading.set(true);
    s.firmwareDevicesError.set(QString());
    if (!s.firmwareCommandSending.get()) {
        // Statuses of finished rounds go; while a wait is armed they are the round being watched.
        s.firmwareStatusTexts.set({});
        s.firmwareStatusTones.set({});
        s.firmwareDeviceLogs.set({});
        // The records are unchanged, but whether a device is updating or selectable depends on the
        // tones just cleared.
        s.firmwareDevices.refresh();
    }
    const QPointer<UserSettingController> guard(&m_controller);
    std::vector<DeviceModel> devices;
    QString error;
    try {
        // Comes first because the eligibility pass below compares with this version. Its request
        // errors end up in latestFirmwareError, so the device list still loads without a release.
        co_await loadLatestFirmwareVersion();
        if (!guard) {
            co_return;
        }
        const UserStore* store = registry().tryFind<UserStore>();
        const UserLoginResponseEntity profile = store ? store->profile.get() : UserLoginResponseEntity();
        const std::int64_t wardId = profile.roles.contains(QStringLiteral("SuperAdmin")) ? 0 : profile.wardId;
        PagerResponseModel<DeviceModel> page = co_await DeviceAPI::list(0, firmwareDevicePageSize, wardId);
        if (!guard) {
            co_return;
        }
        devices = std::move(page.list);
        const DateTime now = clock().now();
        // Cached device information and heartbeats replace what the server sent; a device with
        // neither keeps its server values.
        for (DeviceModel& device : devices) {
            const QString sn = device.deviceNumber.trimmed();
            if (sn.isEmpty()) {
                continue;
            }
            if (auto info = Global::getLatestDeviceInfo(sn)) {
                device.deviceInfoMqtt = std::move(info);
            }
            if (auto tick = Global::getLatestDeviceHeartbeatAt(sn)) {
                device.lastTickTime = tick;
                device.alive = resolveDeviceHeartbeatAgeStatus(tick, now) != DeviceHeartbeatStatus::offline;
            }
        }
        // Must follow the overlay: eligibility reads alive and the device information set there.
        for (DeviceModel& device : devices) {
            if (!canSelectFirmwareDevice(device)) {
                device.isChecked = false;
            }
        }
        std::set<QString> listed;
        for (const DeviceModel& device : devices) {
            listed.insert(device.deviceNumber);
        }
        const auto dropUnlisted = [&listed](auto& map) {
            for (auto it = map.begin(); it != map.end();) {
                // erase returns the next iterator, so the loop moves on without touching a removed
                // entry.
                it = listed.contains(it->first) ? std::next(it) : map.erase(it);
            }
        };
        s.firmwareStatusTexts.update(dropUnlisted);
        s.firmwareStatusTones.update(dropUnlisted);
        s.firmwareDeviceLogs.update(dropUnlisted);
    } catch (const Exception& failure) {
        error = failure.text();
        devices.clear();
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
        devices.clear();
    }
    if (!guard) {
        co_return;
    }
    s.firmwareDevicesError.set(error);
    s.firmwareDevices.update([&devices](std::vector<DeviceModel>& list) { list = std::move(devices); });
    s.firmwareDevicesLoading.set(false);
}

// The update version wins over the main firmware version when it is not blank. With updateVersion
// " " and mainFw "1.2.0" the result is "1.2.0"; without device information it is empty.
QString UserSettingFirmware::rawFirmwareVersionOf(const DeviceModel& device)
{
    if (!device.deviceInfoMqtt) {
        return {};
    }
    const QString update = device.deviceInfoMqtt->updateVersion.trimmed();
    return update.isEmpty() ? device.deviceInfoMqtt->mainFw.trimmed() : update;
}

// For display only. Comparisons need the raw version, because "-" stands for an unknown one.
QString UserSettingFirmware::firmwareVersionOf(const DeviceModel& device)
{
    const QString version = rawFirmwareVersionOf(device);
    return version.isEmpty() ? QStringLiteral("-") : version;
}

bool UserSettingFirmware::isFirmwareUpdating(const QString& sn) const
{
    const auto& tones = state().firmwareStatusTones.get();
    const auto found = tones.find(sn);
    return found != tones.end() && FirmwareOtaUiStatus::isUpdatingTone(found->second);
}

// An updating device still counts as online when its heartbeats have lapsed.
bool UserSettingFirmware::isFirmwareDeviceEffectivelyOnline(const DeviceModel& device) const
{
    return device.alive || isFirmwareUpdating(device.deviceNumber);
}

// The device must be alive, not updating, and run a known version strictly older than a known
// latest one. Equal versions compare as 0 and are refused, so neither a reinstall nor a downgrade
// is offered.
bool UserSettingFirmware::canSelectFirmwareDevice(const DeviceModel& device) const
{
    if (isFirmwareUpdating(device.deviceNumber) || !device.alive) {
        return false;
    }
    const QString version = rawFirmwareVersionOf(device);
    const QString latest = state().latestFirmwareVersion.get().trimmed();
    return !version.isEmpty() && !latest.isEmpty() && compareFirmwareVersion(version, latest) < 0;
}

// The batch flag blocks new runs while commands are being sent. batchFirmwareUpdate must ask this
// before it raises the flag, or it would refuse its own devices.
bool UserSettingFirmware::canTriggerFirmwareUpdate(const DeviceModel& device) const
{
    return !state().firmwareBatchUpdating.get() && canSelectFirmwareDevice(device);
}

// Either of the two lowest status bits blocks: 1, 2 and 6 do, 4 does not. An earlier refusal text
// blocks as well, until handleFirmwareDeviceInfo removes it.
bool UserSettingFirmware::isFirmwareUpdateBlockedByAcquisition(const DeviceModel& device) const
{
    if (device.deviceInfoMqtt && (device.deviceInfoMqtt->curAcqStatus & 3) != 0) {
        return true;
    }
    const auto& texts = state().firmwareStatusTexts.get();
    const auto found = texts.find(device.deviceNumber);
    return found != texts.end() && isFirmwareAcquisitionStatusText(found->second);
}

void UserSettingFirmware::toggleFirmwareDeviceSelection(const QString& sn, bool selected)
{
    UserSettingState& s = state();
    const auto& devices = s.firmwareDevices.get();
    const auto found = std::find_if(
        devices.begin(), devices.end(), [&sn](const DeviceModel& device) { return device.deviceNumber == sn; });
    if (found == devices.end()) {
        return;
    }
    const std::size_t index = static_cast<std::size_t>(found - devices.begin());
    // A device that cannot be selected ends up unmarked, even when the call asked to mark it.
    if (!canSelectFirmwareDevice(*found)) {
        s.firmwareDevices.update([index](std::vector<DeviceModel>& list) { list[index].isChecked = false; });
        return;
    }
    const auto marked =
        std::count_if(devices.begin(), devices.end(), [](const DeviceModel& device) { return device.isChecked; });
    // With ten marked, an eleventh is refused, while unmarking one or marking a marked one again
    // still passes.
    if (selected && !found->isChecked && marked >= maxMarkedDevices) {
        ToastService::warning(QStringLiteral("同时选中的设备不能超过 10 台"));
        // Nothing changed in the list; the refresh lets a view that already ticked its box return
        // to the record's value.
        s.firmwareDevices.refresh();
        return;
    }
    s.firmwareDevices.update([index, selected](std::vector<DeviceModel>& list) { list[index].isChecked = selected; });
}

bool UserSettingFirmware::hasCommandTimer(const QString& sn) const
{
    return m_otaCommandTimers.contains(sn);
}

bool UserSettingFirmware::hasProcessTimer(const QString& sn) const
{
    return m_otaProcessTimers.contains(sn);
}

// True from the start of a run with two or more devices until the summary is shown or onClose
// drops the tracker.
bool UserSettingFirmware::hasBatchTracker() const
{
    return m_firmwareBatchAckTracker != nullptr;
}

} // namespace qv
