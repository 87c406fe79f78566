// The card telemetry part: one session per listed previewable device, and the card vitals.

#include "bluetooth_preview_controller.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/utils/truncated_heart_rate.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "pages/ecg_display/commands/bluetooth_ecg_preview_command_port.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <algorithm>
#include <limits>

namespace qv {

template <typename T>
void BluetoothPreviewController::replaceWith(Observable<std::set<T>>& observable, const T& value, bool present)
{
    // The set is changed as a copy and stored whole, so observers get one complete new value and
    // never a half-changed one.
    auto copy = observable.get();
    if (present) {
        copy.insert(value);
    } else {
        copy.erase(value);
    }
    observable.set(std::move(copy));
}

// The template's body is in this source file, so other sources can link only against the
// instantiation made here.
template void BluetoothPreviewController::replaceWith<QString>(Observable<std::set<QString>>&, const QString&, bool);

BleProtocolLease BluetoothPreviewController::acquireProtocolLease(const QString& address, BleSessionOwner owner)
{
    return m_sessionManager.acquire(address, owner, BleUuidSet::previewStationSet());
}

bool BluetoothPreviewController::cardTelemetryForeground(const QString& address) const
{
    // While the preview page is visible every card qualifies; with the page hidden, only the
    // address of an active preview does. A closed controller or an app in the background rules out
    // both.
    return !isClosed() && m_isAppForeground
           && (m_isPreviewPageVisible || (m_previewSessionActive && address == m_previewAddress));
}

bool BluetoothPreviewController::isCurrentCardSession(
    const QString& address, const std::shared_ptr<BluetoothCardTelemetrySession>& session) const
{
    // A callback may come late, from a session already replaced or removed; comparing with the map
    // entry keeps it from changing the state of its successor.
    if (!session || isClosed() || !cardTelemetryForeground(address)) {
        return false;
    }
    const auto found = m_cardTelemetrySessions.find(address);
    return found != m_cardTelemetrySessions.end() && found->second == session;
}

void BluetoothPreviewController::markCardSyncFailed(const QString& address)
{
    // A failed sync leaves the device's state unknown too, so both sets get the address;
    // onDeviceInfo takes it out of both.
    replaceWith(m_state.stateUnknownAddresses, address, true);
    replaceWith(m_state.stateSyncFailedAddresses, address, true);
    setDeviceStatus(address, syncFailedStatus);
}

QCoro::Task<> BluetoothPreviewController::ensureCardTelemetry(BluetoothProvisioningDevice device)
{
    const QString address = device.address;
    if (isClosed() || !cardTelemetryForeground(address) || !canPreviewDevice(device)) {
        co_return;
    }
    // A session whose first connect failed still counts as started, so it is kept and no second
    // one is made for the address.
    if (const auto found = m_cardTelemetrySessions.find(address);
        found != m_cardTelemetrySessions.end() && found->second->isStarted() && !found->second->isStopped()) {
        co_return;
    }
    const QString sn = deviceSnFor(device).trimmed();
    if (sn.isEmpty()) {
        co_return;
    }
    // Taken only after all the early returns, so none of them leaves a lease behind; it is then
    // moved into the session.
    BleProtocolLease lease = acquireProtocolLease(address, BleSessionOwner::cardTelemetry);
    // The state counts as unknown until the first device information arrives, and an earlier
    // failure mark no longer applies.
    replaceWith(m_state.stateUnknownAddresses, address, true);
    replaceWith(m_state.stateSyncFailedAddresses, address, false);

    const QPointer<BluetoothPreviewController> self(this);
    // The callbacks are made before the session; they learn which session they belong to here.
    const auto holder = std::make_shared<std::weak_ptr<BluetoothCardTelemetrySession>>();
    // The holder is weak because the session owns its callbacks: a strong pointer would make the
    // session keep itself alive. Until the holder is filled in below, this gives null.
    const auto currentSession = [self, address, holder]() -> std::shared_ptr<BluetoothCardTelemetrySession> {
        const auto session = holder->lock();
        return self && self->isCurrentCardSession(address, session) ? session : nullptr;
    };
    BluetoothCardTelemetrySession::Callbacks callbacks;
    callbacks.onHr = [self, address](const HrReplyMqtt& reply) {
        if (self) {
            self->handleCardHr(address, reply);
        }
    };
    callbacks.onResp = [self, address](const RespReplyMqtt& reply) {
        if (self) {
            self->handleCardResp(address, reply);
        }
    };
    callbacks.onLinkHealth = [self, address](const BleLinkHealthSnapshot& snapshot) {
        if (self) {
            self->handleCardLinkHealth(address, snapshot);
        }
    };
    callbacks.onDeviceInfo = [self, address, currentSession](const DeviceInfoMqtt& info) {
        // A non-null session also proves that the controller still exists, so self is used below
        // without another check.
        if (!currentSession()) {
            return;
        }
        replaceWith(self->m_state.stateUnknownAddresses, address, false);
        replaceWith(self->m_state.stateSyncFailedAddresses, address, false);
        self->applyDeviceInfo(address, info, {.clearStatus = true, .hideDeviceList = true, .publishGlobal = false});
    };
    callbacks.onSyncFailed = [self, address, currentSession] {
        if (currentSession()) {
            self->markCardSyncFailed(address);
        }
    };
    callbacks.syncRtc = [self, address, holder]() -> QCoro::Task<> {
        if (!self) {
            // The caller awaits the result, so a task that is already finished is returned in
            // place of nothing.
            return []() -> QCoro::Task<> { co_return; }();
        }
        // The weak pointer is copied out of the holder when the sync starts, and syncCardRtc takes
        // its arguments by value, so its coroutine does not depend on this lambda.
        return self->syncCardRtc(address, *holder);
    };

    const auto session = BluetoothCardTelemetrySession::create(
        address, sn, std::move(lease), std::move(callbacks), m_timerFactory, cardTelemetryDurations);
    *holder = session;
    // Stored before the start is awaited, so callbacks that arrive while connecting already find
    // their session current.
    m_cardTelemetrySessions[address] = session;
    session->setForeground(m_isAppForeground);

    bool failed = false;
    try {
        co_await session->start();
        // The controller may be destroyed during the wait; its members must not be touched before
        // this check.
        if (!self) {
            co_return;
        }
        if (!cardTelemetryForeground(address)) {
            // The page went away while this card was connecting: it runs no session.
            if (const auto found = m_cardTelemetrySessions.find(address);
                found != m_cardTelemetrySessions.end() && found->second == session) {
                m_cardTelemetrySessions.erase(found);
            }
            // Comes after the erase, so callbacks during the stop no longer count as current.
            co_await session->stop();
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // A failure is shown only if this session is still the address's current one in the
    // foreground. The session stays in the map either way.
    if (failed && self && isCurrentCardSession(address, session)) {
        markCardSyncFailed(address);
    }
}

QCoro::Task<> BluetoothPreviewController::syncCardRtc(QString address,
                                                      std::weak_ptr<BluetoothCardTelemetrySession> weakSession)
{
    const auto session = weakSession.lock();
    // The set belongs to the controller, not to the session, so an address synced once is skipped
    // on a reconnect and also in a later session.
    if (!isCurrentCardSession(address, session) || m_rtcSyncedAddresses.contains(address)) {
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    const auto& devices = m_state.devices.get();
    const auto device = std::ranges::find(devices, address, &BluetoothProvisioningDevice::address);
    // Name and signal strength are copied before the wait, because the lists they come from can
    // change during it. A device no longer listed goes by its address.
    const QString name = device != devices.end() ? device->name : address;
    std::optional<int> rssi;
    if (const auto smoothed = m_state.smoothedRssi.get().find(address); smoothed != m_state.smoothedRssi.get().end()) {
        rssi = smoothed->second;
    }
    BluetoothEcgPreviewCommandPort port(session->service());
    co_await port.syncRtc(EcgPreviewContext::bluetooth(address, session->deviceSn(), name, rssi));
    // Reached only if the sync did not throw, so after a failure the address stays out of the set
    // and the next connect tries again.
    if (self && isCurrentCardSession(address, session)) {
        m_rtcSyncedAddresses.insert(address);
    }
}

QCoro::Task<> BluetoothPreviewController::disposeCardTelemetrySessions(std::optional<QString> keepAddress)
{
    // Keeps the sessions alive once they have left the map. Removing them all before the first
    // stop means that none of their late callbacks passes isCurrentCardSession.
    std::vector<std::shared_ptr<BluetoothCardTelemetrySession>> removed;
    for (auto it = m_cardTelemetrySessions.begin(); it != m_cardTelemetrySessions.end();) {
        if (keepAddress && it->first == *keepAddress) {
            ++it;
            continue;
        }
        removed.push_back(it->second);
        it = m_cardTelemetrySessions.erase(it);
    }
    // Stopped together: each releases its own lease, so one slow device holds up no other.
    std::vector<Completion<void>> stops;
    // Every stop is started in this loop before the next one waits for any of them.
    for (const auto& session : removed) {
        Completion<void> done;
        detach(settleWith(done, session->stop()));
        stops.push_back(done);
    }
    for (const auto& done : stops) {
        // A failed stop is ignored so that the remaining ones are still waited for.
        co_await ignoreFailure(done.wait());
    }
}

// --- card vitals ---

void BluetoothPreviewController::handleCardHr(const QString& address, const HrReplyMqtt& reply)
{
    const auto& all = m_state.cardVitals.get();
    const auto found = all.find(address);
    // Starts from the stored vitals, so fields this packet does not set, such as the respiration
    // rate, keep their values.
    BluetoothCardVitals vitals = found != all.end() ? found->second : BluetoothCardVitals{};
    // Bed states other than 0 and 1 say nothing about the bed: the last known one stays.
    if (reply.onbed == 0 || reply.onbed == 1) {
        vitals.onbed = reply.onbed;
        vitals.hasBedStatus = true;
        vitals.bedStatusTimestamp = reply.bedStatusTimestamp;
    }
    const auto heartRate = truncatedHeartRate(reply.hr);
    // Without a usable heart rate the shown value is cleared, not kept from the packet before.
    vitals.hr = heartRate ? std::optional<std::int64_t>(*heartRate) : std::nullopt;
    vitals.motion = reply.motion;
    vitals.latestHr = reply;
    setCardVitals(address, vitals);
}

void BluetoothPreviewController::handleCardResp(const QString& address, const RespReplyMqtt& reply)
{
    const auto& all = m_state.cardVitals.get();
    const auto found = all.find(address);
    BluetoothCardVitals vitals = found != all.end() ? found->second : BluetoothCardVitals{};
    // The filter works on int while the values are 64 bits wide; a plain cast could change the
    // value, whereas 3000000000 becomes 2147483647 here.
    const auto clampToInt = [](std::int64_t value) {
        return static_cast<int>(
            std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    const std::optional<int> shown = vitals.resp ? std::optional<int>(clampToInt(*vitals.resp)) : std::nullopt;
    // The filter gets the value now shown together with the new one and decides what is displayed,
    // so the stored rate can differ from the packet's.
    vitals.resp = m_respDisplayFilter.resolve(shown, address, clampToInt(reply.resp));
    setCardVitals(address, vitals);
}

void BluetoothPreviewController::setCardVitals(const QString& address, const BluetoothCardVitals& vitals)
{
    auto all = m_state.cardVitals.get();
    all[address] = vitals;
    m_state.cardVitals.set(std::move(all));
    const auto& preview = m_state.previewDevice.get();
    const QString tag = m_state.previewControllerTag.get();
    // The vitals are passed on only when this very device is being previewed and a preview
    // controller is tagged; other cards end with the map update.
    if (!preview || preview->address != address || tag.isEmpty()) {
        return;
    }
    // The tag may name a controller that is not registered, in which case there is nothing to
    // sync.
    if (auto* display = registry().tryFind<EcgDisplayController>(tag)) {
        display->syncBluetoothVitals(deviceSnFor(*preview), vitals);
    }
}

} // namespace qv
