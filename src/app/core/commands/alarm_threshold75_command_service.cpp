/*
 * Brings each device's own alarm limits onto it over MQTT, one send at a time per device.
 * syncDevice queues a request in m_devices and starts runDrain unless one is under way;
 * drainDevice takes the requests in order and hands them to sendOnce, which asks the server for
 * the limits, publishes the frame and waits for the acknowledgement that handleAck delivers
 * through m_waiters. Lookups across devices share a small pool of turns. Sends carry the
 * generation they started in and clearSession raises it, so a send resumed after its session has
 * ended finds itself outdated and stops.
 */
#include "alarm_threshold75_command_service.h"

#include "common/utils/log.h"
#include "common/utils/log_redaction.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/device_command_topic.h"
#include "core/mqtt/mqtt_log.h"
#include "core/protocol/packet_tool.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/first_within.h"
#include "toolkit/service_registry.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace qv {

namespace {

constexpr int qosAtLeastOnce = 1;

// A limit beyond int stays beyond the payload's range instead of wrapping into it.
int narrow(std::int64_t value)
{
    // With a 32-bit int, 3000000000 becomes 2147483647; a plain cast would give -1294967296.
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString exceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

bool AlarmThresholdRequest::isSameRequest(const AlarmThresholdRequest& other) const
{
    const auto& a = thresholds;
    const auto& b = other.thresholds;
    return sharesSlot(other) && a.heartRateLower == b.heartRateLower && a.heartRateUpper == b.heartRateUpper
           && a.respirationRateLower == b.respirationRateLower && a.respirationRateUpper == b.respirationRateUpper;
}

bool AlarmThresholdRequest::sharesSlot(const AlarmThresholdRequest& other) const
{
    return inheritedOnly == other.inheritedOnly && thresholds.wardId == other.thresholds.wardId;
}

AlarmThreshold75CommandService::AlarmThreshold75CommandService(OnlineDevices onlineDevices,
                                                               Publish publish,
                                                               DeviceThresholds deviceThresholds)
    : m_onlineDevices(std::move(onlineDevices))
    , m_publish(std::move(publish))
    , m_deviceThresholds(std::move(deviceThresholds))
    , m_ackSub(AppEventBus::alarmThreshold75Stream.listen(
          [this](const AlarmThresholdCommandAckMqtt& ack) { handleAck(ack); }))
{
}

AlarmThreshold75CommandService& AlarmThreshold75CommandService::ensureRegistered(OnlineDevices onlineDevices,
                                                                                 Publish publish,
                                                                                 DeviceThresholds deviceThresholds)
{
    if (auto* existing = registry().tryFind<AlarmThreshold75CommandService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<AlarmThreshold75CommandService>(
                              std::move(onlineDevices), std::move(publish), std::move(deviceThresholds)),
                          {},
                          true);
}

AlarmThreshold75CommandService& AlarmThreshold75CommandService::to()
{
    return registry().find<AlarmThreshold75CommandService>();
}

QCoro::Task<> AlarmThreshold75CommandService::syncDevice(QString sn,
                                                         VitalSignAlarmThresholdSettingModel thresholds,
                                                         bool inheritedOnly)
{
    sn = sn.trimmed();
    if (sn.isEmpty() || thresholds.korlithChild) {
        co_return;
    }
    const AlarmThresholdRequest request{inheritedOnly, std::move(thresholds)};
    DeviceQueue& device = m_devices[sn];
    if (device.drain) {
        const auto same = [&](const AlarmThresholdRequest& queued) { return queued.isSameRequest(request); };
        const auto slot = [&](const AlarmThresholdRequest& queued) { return queued.sharesSlot(request); };
        const bool alreadyQueued = std::any_of(device.waiting.begin(), device.waiting.end(), same);
        // A matching request in flight is enough only while nothing else waits in its slot. With A
        // in flight and B waiting, another A must replace B, or B would be sent last although A is
        // the latest wish.
        const bool beingSentAlone = device.sending && device.sending->isSameRequest(request)
                                    && std::none_of(device.waiting.begin(), device.waiting.end(), slot);
        if (alreadyQueued || beingSentAlone) {
            // Copied out of the queue entry, because runDrain may erase that entry while this
            // coroutine is suspended; the copies share one result.
            const Completion<void> running = *device.drain;
            co_await running.wait();
            co_return;
        }
    }
    std::erase_if(device.waiting, [&](const AlarmThresholdRequest& queued) { return queued.sharesSlot(request); });
    device.waiting.push_back(request);
    if (device.drain) {
        const Completion<void> running = *device.drain;
        co_await running.wait();
        co_return;
    }
    const Completion<void> drain;
    // Stored before the drain starts, since a QCoro task runs at once up to its first suspension
    // and may even finish and erase the entry. After detach only the local copy is used, not the
    // device reference.
    device.drain = drain;
    detach(runDrain(sn, m_generation, drain));
    co_await drain.wait();
}

void AlarmThreshold75CommandService::syncOnHeartbeat(const QString& sn)
{
    const QString device = sn.trimmed();
    if (device.isEmpty() || m_unknownSns.contains(device)) {
        return;
    }
    // Only SNs without an entry are turned away: at 256 entries a 257th device is refused, while
    // one already queued still gets through.
    if (!m_devices.contains(device) && m_devices.size() >= kDevicesWaitingMax) {
        MqttLog::refusal(QStringLiteral("threshold sync"),
                         device,
                         QStringLiteral("%1 devices already wait for their limits").arg(m_devices.size()));
        return;
    }
    // The coroutine takes its values as parameters, which live in its frame; captures would die
    // with the local lambda object at the end of this function, while the coroutine may still be
    // suspended.
    auto sync = [](QPointer<AlarmThreshold75CommandService> service, QString target) -> QCoro::Task<> {
        if (!service) {
            co_return;
        }
        try {
            // The default model names no ward and inheritedOnly stays false, so neither of the two
            // request filters in sendOnce holds this send back.
            co_await service->syncDevice(target, VitalSignAlarmThresholdSettingModel{});
        } catch (const std::exception& e) {
            MqttLog::write(QStringLiteral("alarm thresholds not sent to ") + LogRedaction::maskDeviceSn(target)
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    };
    detach(sync(QPointer<AlarmThreshold75CommandService>(this), device));
}

QCoro::Task<bool> AlarmThreshold75CommandService::takeLookup(quint64 generation)
{
    const QPointer<AlarmThreshold75CommandService> self(this);
    if (m_lookupsRunning < kLookupsInFlight) {
        ++m_lookupsRunning;
        co_return true;
    }
    const Completion<void> turn;
    m_lookupTurns.push_back(turn);
    co_await turn.wait();
    // The turn is handed over with its count; a session clear releases every waiter without one.
    co_return self&& generation == m_generation;
}

void AlarmThreshold75CommandService::releaseLookup(quint64 generation)
{
    if (generation != m_generation) {
        return; // the session clear has counted this session's turns off already
    }
    // A waiting coroutine inherits the turn, so the count stays as it is: with 4 running and 2
    // waiting, one release leaves 4 and 1. The entry leaves the queue before it is woken, so no
    // turn can be handed to it twice.
    if (!m_lookupTurns.empty()) {
        const Completion<void> next = m_lookupTurns.front();
        m_lookupTurns.pop_front();
        next.complete();
        return;
    }
    m_lookupsRunning = std::max(0, m_lookupsRunning - 1);
}

// The set answers whether an SN is known and the deque keeps the order of arrival. Both must hold
// the same SNs, so a repeated one leaves early; a 4097th drops the oldest from both.
void AlarmThreshold75CommandService::noteUnknownSn(const QString& sn)
{
    if (!m_unknownSns.insert(sn).second) {
        return;
    }
    m_unknownOrder.push_back(sn);
    if (m_unknownOrder.size() > kUnknownSnsKept) {
        m_unknownSns.erase(m_unknownOrder.front());
        m_unknownOrder.pop_front();
    }
}

QCoro::Task<> AlarmThreshold75CommandService::runDrain(QString sn, quint64 generation, Completion<void> drain)
{
    const QPointer<AlarmThreshold75CommandService> self(this);
    std::exception_ptr failure;
    try {
        co_await drainDevice(sn, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // The result is delivered even when the service is gone or the session has ended, as callers
    // of syncDevice may still be waiting on it.
    if (failure) {
        drain.fail(failure);
    } else {
        drain.complete();
    }
    if (!self) {
        co_return;
    }
    const auto it = m_devices.find(sn);
    if (it == m_devices.end()) {
        co_return;
    }
    // After a session change another drain may be running under this SN; only the one that has
    // just ended is taken off.
    if (it->second.drain == drain) {
        it->second.drain.reset();
    }
    if (it->second.waiting.empty()) {
        if (!it->second.drain && !it->second.sending) {
            m_devices.erase(it);
        }
        co_return;
    }
    // A failed send ended the drain early: the requests behind it still deserve their turn. Nobody
    // awaits this new drain, so its own failure is only logged.
    const AlarmThresholdRequest last = it->second.waiting.back();
    auto restart = [](QPointer<AlarmThreshold75CommandService> service,
                      QString device,
                      AlarmThresholdRequest request) -> QCoro::Task<> {
        if (!service) {
            co_return;
        }
        try {
            // Passing the last request again only replaces it in its own slot at the back, so the
            // order holds: with B and C waiting, C is queued anew and the new drain sends B, then
            // C.
            co_await service->syncDevice(device, request.thresholds, request.inheritedOnly);
        } catch (...) {
            MqttLog::write(QStringLiteral("alarm thresholds not sent to ") + LogRedaction::maskDeviceSn(device)
                           + QStringLiteral(": ") + exceptionText(std::current_exception()));
        }
    };
    detach(restart(self, sn, last));
}

QCoro::Task<> AlarmThreshold75CommandService::drainDevice(QString sn, quint64 generation)
{
    const QPointer<AlarmThreshold75CommandService> self(this);
    // self is tested first, because m_generation is a member of the service it guards.
    while (self && generation == m_generation) {
        const auto it = m_devices.find(sn);
        if (it == m_devices.end() || it->second.waiting.empty()) {
            co_return;
        }
        const AlarmThresholdRequest request = it->second.waiting.front();
        it->second.waiting.pop_front();
        it->second.sending = request;
        try {
            co_await sendOnce(sn, request, generation);
        } catch (...) {
            if (self && generation == m_generation) {
                // Left set, sending would keep runDrain from erasing the entry, which would then
                // go on counting towards kDevicesWaitingMax.
                if (const auto again = m_devices.find(sn); again != m_devices.end()) {
                    again->second.sending.reset();
                }
            }
            throw;
        }
        if (!self || generation != m_generation) {
            co_return;
        }
        if (const auto again = m_devices.find(sn); again != m_devices.end()) {
            again->second.sending.reset();
        }
    }
}

QCoro::Task<> AlarmThreshold75CommandService::sendOnce(QString sn, AlarmThresholdRequest request, quint64 generation)
{
    const QPointer<AlarmThreshold75CommandService> self(this);
    if (!co_await takeLookup(generation)) {
        co_return;
    }
    VitalSignAlarmThresholdSettingModel device;
    bool found = true;
    try {
        device = co_await m_deviceThresholds(sn);
    } catch (...) {
        found = false; // the device's ward has no usable limits: nothing to send
    }
    if (!self) {
        co_return;
    }
    // Given back before the checks below can return and before the publish, so the pool limits
    // only server lookups and is not held during the wait for an acknowledgement.
    releaseLookup(generation);
    if (generation != m_generation) {
        co_return;
    }
    if (!found) {
        noteUnknownSn(sn);
        co_return;
    }
    const auto& requested = request.thresholds;
    if (device.wardId < 1 || !device.loadedFromServer || device.korlithChild) {
        co_return;
    }
    // A requested ward of 0 matches any ward: with 7 requested and the device in ward 3 nothing is
    // sent, with 0 this check passes.
    if (requested.wardId > 0 && requested.wardId != device.wardId) {
        co_return; // another ward's limits changed
    }
    if (request.inheritedOnly && !device.useGlobalThresholds) {
        co_return; // the global limits changed, but this ward keeps its own
    }

    const Completion<AlarmThresholdCommandAckMqtt> waiter;
    // Registered before the publish, or an acknowledgement arriving while the publish is still
    // suspended would find no waiter and be dropped.
    m_waiters.insert_or_assign(sn, waiter);

    // The destructor runs on every way out of the coroutine, exceptions included, so a finished
    // send leaves no waiter behind; the QPointer covers a service deleted in the meantime.
    struct WaiterRelease
    {
        QPointer<AlarmThreshold75CommandService> service;
        QString sn;
        Completion<AlarmThresholdCommandAckMqtt> waiter;

        ~WaiterRelease()
        {
            if (service) {
                service->removeWaiter(sn, waiter);
            }
        }
    } release{self, sn, waiter};

    // The device's own limits, never the requested ones.
    const std::vector<std::uint8_t> frame = PacketTool::buildAlarmThreshold75Frame(sn,
                                                                                   narrow(device.heartRateLower),
                                                                                   narrow(device.heartRateUpper),
                                                                                   narrow(device.respirationRateLower),
                                                                                   narrow(device.respirationRateUpper));
    Log::hex(frame, QStringLiteral("MQTT75"));
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    try {
        co_await m_publish(deviceCommandTopic(sn), bytes, qosAtLeastOnce);
    } catch (const std::exception& e) {
        MqttLog::write(QStringLiteral("alarm thresholds not published to ") + LogRedaction::maskDeviceSn(sn)
                       + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return; // not retried: the next heartbeat after a silence or the next save sends again
    }
    if (!self || generation != m_generation) {
        co_return;
    }
    // Empty after a timeout. clearSession completes the waiter with status 255, which must not be
    // logged as a refusal, so the generation is compared before the answer is read.
    const std::optional<AlarmThresholdCommandAckMqtt> ack = co_await firstWithin(waiter.wait(), m_ackTimeout);
    if (!self || generation != m_generation) {
        co_return; // released by the end of the session: no device answer to report
    }
    // Not retried either way; the log keeps the devices that did not take their limits.
    if (!ack) {
        MqttLog::write(QStringLiteral("alarm thresholds unacknowledged by ") + LogRedaction::maskDeviceSn(sn)
                       + QStringLiteral(" within %1 ms").arg(m_ackTimeout.count()));
    } else if (ack->status != 0) {
        MqttLog::write(QStringLiteral("alarm thresholds refused by ") + LogRedaction::maskDeviceSn(sn)
                       + QStringLiteral(": status %1 %2").arg(ack->status).arg(ack->statusText()));
    }
}

QCoro::Task<> AlarmThreshold75CommandService::syncAllOnline(VitalSignAlarmThresholdSettingModel thresholds,
                                                            bool inheritedOnly)
{
    QStringList sns;
    for (const QString& sn : m_onlineDevices(clock().now())) {
        const QString trimmed = sn.trimmed();
        if (!trimmed.isEmpty()) {
            sns << trimmed;
        }
    }
    sns.removeDuplicates();
    sns.sort();
    std::vector<QCoro::Task<>> drains;
    drains.reserve(static_cast<std::size_t>(sns.size()));
    for (const QString& sn : sns) {
        // Each call starts at once and runs until it suspends, so the devices proceed side by side
        // while takeLookup still bounds the server lookups.
        drains.push_back(syncDevice(sn, thresholds, inheritedOnly));
    }
    std::exception_ptr firstFailure;
    // Every task is awaited even after a failure, so the others still run to their end; the
    // failure kept is the first in SN order, not in time.
    for (auto& drain : drains) {
        try {
            co_await std::move(drain);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void AlarmThreshold75CommandService::clearSession()
{
    // Raised before anything is released: coroutines woken below must find their generation
    // outdated, or they would carry on sending.
    ++m_generation;
    m_devices.clear();
    m_unknownSns.clear();
    m_unknownOrder.clear();
    // Turns of the old session that are still out do not lower this count later, because
    // releaseLookup ignores their generation.
    m_lookupsRunning = 0;
    // Moved out of the member first, so code resumed by complete cannot change the container being
    // walked.
    for (const Completion<void>& turn : std::exchange(m_lookupTurns, {})) {
        turn.complete();
    }
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto& [sn, waiter] : waiters) {
        waiter.complete(AlarmThresholdCommandAckMqtt{QString(), 255});
    }
}

void AlarmThreshold75CommandService::onClose()
{
    clearSession();
    m_ackSub.cancel();
}

void AlarmThreshold75CommandService::handleAck(const AlarmThresholdCommandAckMqtt& ack)
{
    const auto it = m_waiters.find(ack.sn.trimmed());
    // A completed waiter stays in the map until its send leaves sendOnce, so a second
    // acknowledgement arriving before that is dropped here.
    if (it != m_waiters.end() && !it->second.isDone()) {
        it->second.complete(ack);
    }
}

void AlarmThreshold75CommandService::removeWaiter(const QString& sn,
                                                  const Completion<AlarmThresholdCommandAckMqtt>& waiter)
{
    // After a session change another send may have registered its own waiter under the same SN;
    // that one must stay.
    const auto it = m_waiters.find(sn);
    if (it != m_waiters.end() && it->second == waiter) {
        m_waiters.erase(it);
    }
}

} // namespace qv
