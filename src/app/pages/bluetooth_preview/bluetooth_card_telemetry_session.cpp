/*
 * Keeps one Bluetooth card fed with live data over a leased protocol service. start subscribes to
 * packets and statuses, takes a link monitor and queues connectAndListen on the operation chain; a
 * successful connect syncs the clock and begins the device information loop. Packets and link
 * reports go out through the callbacks, and a lost link asks scheduleReconnect for a delayed
 * attempt. stop invalidates everything at once, then releases the lease as the chain's last work.
 * Timers and stream callbacks hold only weak pointers, while running coroutines hold the session
 * itself.
 */
#include "bluetooth_card_telemetry_session.h"

#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "core/bluetooth/ble_errors.h"
#include "core/event_bus/app_event_bus.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"

#include <algorithm>

namespace qv {

namespace {

constexpr std::uint16_t heartRateType = 4;
constexpr std::uint16_t respirationType = 5;

// The task's value, or none when the limit (counted on the session's timers) passes first; the task
// then runs on and its late outcome is dropped. A failure in time reaches the caller.
template <typename T>
QCoro::Task<std::optional<T>>
valueWithin(QCoro::Task<T> task, std::chrono::milliseconds limit, BluetoothCardTelemetrySession::TimerFactory factory)
{
    // Shared by the waiter and the runner, so a task that ends after the limit still has somewhere
    // to write its outcome.
    struct Race
    {
        Gate settled;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::unique_ptr<IdleTimer> timer;
    };

    auto race = std::make_shared<Race>();
    // The lambda captures nothing and takes its data as parameters: a coroutine frame keeps copies
    // of its parameters, while captures would be gone once the lambda object is destroyed.
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Race> state) -> QCoro::Task<> {
        try {
            state->value.emplace(co_await std::move(inner));
        } catch (...) {
            state->error = std::current_exception();
        }
        // The timer opens the same gate, so only this flag tells a finished task from a passed
        // limit.
        state->done = true;
        state->settled.open();
    };
    detach(runner(std::move(task), race));
    // A task that finished without suspending needs neither timer nor wait.
    if (!race->done) {
        // The race owns the timer, so a strong pointer in the timer's callback would be a cycle
        // that keeps both alive.
        race->timer = factory(limit, [weak = std::weak_ptr<Race>(race)] {
            if (const auto state = weak.lock()) {
                state->settled.open();
            }
        });
        co_await race->settled.wait();
    }
    race->timer.reset();
    // A task that ended after the gate opened but before this line still counts as in time.
    if (!race->done) {
        co_return std::nullopt;
    }
    if (race->error) {
        std::rethrow_exception(race->error);
    }
    std::optional<T> result = std::move(race->value);
    co_return result;
}

// Gives a task without a result a value, so that valueWithin's empty optional can mean only that
// the limit passed.
QCoro::Task<bool> asTrue(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace

std::shared_ptr<BluetoothCardTelemetrySession> BluetoothCardTelemetrySession::create(QString address,
                                                                                     QString deviceSn,
                                                                                     BleProtocolLease lease,
                                                                                     Callbacks callbacks,
                                                                                     TimerFactory timerFactory,
                                                                                     Durations durations)
{
    return std::shared_ptr<BluetoothCardTelemetrySession>(new BluetoothCardTelemetrySession(std::move(address),
                                                                                            std::move(deviceSn),
                                                                                            std::move(lease),
                                                                                            std::move(callbacks),
                                                                                            std::move(timerFactory),
                                                                                            std::move(durations)));
}

BluetoothCardTelemetrySession::BluetoothCardTelemetrySession(QString address,
                                                             QString deviceSn,
                                                             BleProtocolLease lease,
                                                             Callbacks callbacks,
                                                             TimerFactory timerFactory,
                                                             Durations durations)
    : m_address(std::move(address))
    , m_deviceSn(deviceSn.trimmed())
    , m_lease(std::move(lease))
    , m_service(m_lease.service())
    , m_callbacks(std::move(callbacks))
    , m_timerFactory(timerFactory ? std::move(timerFactory) : SessionIdleTimeoutService::qtTimerFactory())
    , m_durations(std::move(durations))
{
    // scheduleReconnect indexes with size() - 1, which would wrap around on an empty list, so an
    // empty one is replaced by the defaults.
    if (m_durations.reconnectDelays.empty()) {
        m_durations.reconnectDelays = Durations{}.reconnectDelays;
    }
}

BluetoothCardTelemetrySession::~BluetoothCardTelemetrySession() = default;

bool BluetoothCardTelemetrySession::listening() const
{
    // The lease is shared, so the service may be connected while this session has not connected
    // yet, or the reverse; both sides must agree.
    return m_started && !m_stopped && m_connected && m_service->isConnected() && !m_service->isDisposed();
}

QCoro::Task<> BluetoothCardTelemetrySession::start()
{
    if (m_stopped) {
        throw StateError(QStringLiteral("蓝牙卡片遥测会话已释放"));
    }
    const auto self = shared_from_this();
    m_started = true;
    // A new number makes queued attempts and armed reconnects of an earlier start return without
    // doing anything.
    const quint64 generation = ++m_generation;
    // A second start keeps the existing subscriptions; listening again would deliver each packet
    // twice.
    if (!m_hasStreamSubscriptions) {
        m_hasStreamSubscriptions = true;
        const std::weak_ptr<BluetoothCardTelemetrySession> weak = self;
        m_packetSubscription = m_service->packets().listen([weak](const BleProtocolPacket& packet) {
            if (const auto session = weak.lock()) {
                session->handlePacket(packet);
            }
        });
        m_statusSubscription = m_service->statuses().listen([weak](const QString& text) {
            if (const auto session = weak.lock()) {
                session->handleStatus(text);
            }
        });
    }
    ensureLinkMonitor();
    std::function<QCoro::Task<>()> attempt = [self, generation] { return self->connectAndListen(generation); };
    // Waits for its turn on the chain and then for the attempt itself, whose failure reaches the
    // caller.
    co_await m_operationChain.run(std::move(attempt));
}

QCoro::Task<> BluetoothCardTelemetrySession::stop()
{
    if (m_stopDone) {
        // A later call only waits for the first one's completion, so the lease is not released
        // twice.
        const Completion<void> done = *m_stopDone;
        co_await done.wait();
        co_return;
    }
    const auto self = shared_from_this();
    // These changes come before the queued work: a connect still running ahead of it on the chain
    // finds its generation outdated when it resumes and leaves the state alone.
    m_stopped = true;
    m_started = false;
    m_connected = false;
    ++m_generation;
    ++m_readGeneration;
    cancelTimers();
    const Completion<void> done;
    // Stored before the work is started, so a stop called meanwhile finds it and joins.
    m_stopDone = done;
    std::function<QCoro::Task<>()> work = [self] { return self->stopWork(); };
    detach(settleWith(done, m_operationChain.run(std::move(work))));
    co_await done.wait();
}

QCoro::Task<> BluetoothCardTelemetrySession::stopWork()
{
    const auto self = shared_from_this();
    // The listeners and the monitor go first and the lease last, because all of them hang on the
    // leased service.
    m_packetSubscription.cancel();
    m_statusSubscription.cancel();
    m_linkHealthSubscription.cancel();
    releaseLinkMonitor();
    co_await m_lease.release();
}

// Going to the background keeps the connection, the lease and the packet subscription; it ends the
// reads, the pending reconnect and the link monitor, and handlePacket drops what still arrives.
void BluetoothCardTelemetrySession::setForeground(bool foreground)
{
    if (foreground == m_foreground || m_stopped) {
        return;
    }
    m_foreground = foreground;
    if (!foreground) {
        // Makes the answer of a read still in flight stale, so it is not reported after the
        // switch.
        ++m_readGeneration;
        cancelTimers();
        releaseLinkMonitor();
        return;
    }
    ensureLinkMonitor();
    // Back in the foreground, a live link is read at once, while a lost one goes through the usual
    // reconnect delay.
    if (listening()) {
        scheduleDeviceInfo(std::chrono::milliseconds(0));
    } else {
        scheduleReconnect(m_generation);
    }
}

QCoro::Task<> BluetoothCardTelemetrySession::connectAndListen(quint64 generation)
{
    // Checked again here because the attempt may have waited on the chain while a stop or another
    // start came in.
    if (m_stopped || !m_started || generation != m_generation) {
        co_return;
    }
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        const auto connected =
            co_await valueWithin(asTrue(m_service->ensureConnected()), m_durations.connectTimeout, m_timerFactory);
        // Passing the limit gives an empty value, not an exception; it is turned into an error
        // here so both kinds of failure take the same path below.
        if (!connected) {
            failure = std::make_exception_ptr(
                BleTimeoutError(QStringLiteral("连接蓝牙设备超时"), m_durations.connectTimeout));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // A connect that succeeds for an outdated start ends quietly and leaves the state to its
        // successor.
        if (m_started && !m_stopped && generation == m_generation) {
            m_connected = true;
            // The next loss starts again from the shortest delay.
            m_reconnectAttempt = 0;
            // Detached, so a slow clock sync holds up neither the chain nor the first device
            // information read.
            detach(syncRtcSafely());
            scheduleDeviceInfo(std::chrono::milliseconds(0));
        }
        co_return;
    }
    m_connected = false;
    // Asked for before the rethrow, so start can report its failure while the session still looks
    // after the next attempt.
    scheduleReconnect(generation);
    std::rethrow_exception(failure);
}

QCoro::Task<> BluetoothCardTelemetrySession::syncRtcSafely()
{
    const auto self = shared_from_this();
    if (!m_callbacks.syncRtc) {
        co_return;
    }
    // The clock is tried again on the next connect; a failure here has nobody to tell.
    try {
        // A passed limit only gives an empty result, which is ignored just like a failure.
        co_await valueWithin(asTrue(m_callbacks.syncRtc()), m_durations.syncRtcTimeout, m_timerFactory);
    } catch (const std::exception&) {
    }
}

void BluetoothCardTelemetrySession::scheduleReconnect(quint64 generation)
{
    // An armed timer is left alone, so a status and a health report about the same loss count as
    // one attempt and do not push the delay back.
    if (!m_foreground || m_stopped || !m_started || generation != m_generation || m_reconnectTimer
        || m_service->hasLinkMonitorOwner()) {
        return;
    }
    // With the default delays the first attempt waits 1 s and the fifth 30 s; for attempt index 7,
    // min(7, 4) picks 30 s again.
    const std::size_t index = std::min(m_reconnectAttempt, m_durations.reconnectDelays.size() - 1);
    const auto delay = m_durations.reconnectDelays[index];
    ++m_reconnectAttempt;
    const std::weak_ptr<BluetoothCardTelemetrySession> weak = weak_from_this();
    arm(m_reconnectTimer, delay, [weak, generation] {
        const auto self = weak.lock();
        if (!self || !self->m_started || self->m_stopped || generation != self->m_generation) {
            return;
        }
        std::function<QCoro::Task<>()> attempt = [self, generation] {
            // A failed attempt schedules the next one itself.
            return ignoreFailure(self->connectAndListen(generation));
        };
        detach(self->m_operationChain.run(std::move(attempt)));
    });
}

void BluetoothCardTelemetrySession::scheduleDeviceInfo(std::chrono::milliseconds delay)
{
    // While a read is in flight nothing is armed, because that read arms the next one when it
    // ends.
    if (!m_started || m_stopped || !m_foreground || m_deviceInfoInFlight) {
        return;
    }
    const std::weak_ptr<BluetoothCardTelemetrySession> weak = weak_from_this();
    arm(m_deviceInfoTimer, delay, [weak] {
        if (const auto self = weak.lock()) {
            detach(self->readDeviceInfo());
        }
    });
}

QCoro::Task<> BluetoothCardTelemetrySession::readDeviceInfo()
{
    if (!m_started || m_stopped || !m_foreground || m_deviceInfoInFlight) {
        co_return;
    }
    const auto self = shared_from_this();
    if (listening()) {
        m_deviceInfoInFlight = true;
        // Both numbers are taken before the wait: the first changes on a loss or a switch to the
        // background, the second belongs to the service's connection. If either differs
        // afterwards, the answer is dropped without a callback.
        const quint64 readGeneration = m_readGeneration;
        const quint64 connectionGeneration = m_service->connectionGeneration();
        std::optional<DeviceInfoMqtt> answer;
        try {
            answer = co_await valueWithin(m_service->requestDeviceInfo(m_deviceSn, m_durations.deviceInfoTimeout),
                                          m_durations.deviceInfoTimeout,
                                          m_timerFactory);
        } catch (const std::exception&) {
            answer.reset();
        }
        const bool isCurrent = m_started && !m_stopped && m_foreground && readGeneration == m_readGeneration
                               && connectionGeneration == m_service->connectionGeneration();
        // Cleared before the last line of the method, since scheduleDeviceInfo refuses to arm
        // while it is set.
        m_deviceInfoInFlight = false;
        if (isCurrent) {
            if (answer) {
                m_callbacks.onDeviceInfo(*answer);
            } else {
                m_callbacks.onSyncFailed();
            }
        }
    }
    // Reached after an answer, a failure, a stale result and a skipped read alike, so the loop
    // goes on; the guards in scheduleDeviceInfo end it in the background or after a stop.
    scheduleDeviceInfo(m_durations.deviceInfoInterval);
}

void BluetoothCardTelemetrySession::handleStatus(const QString& text)
{
    if (!m_started || m_stopped) {
        return;
    }
    // The link may also come up outside connectAndListen, since the service is shared, so the
    // state follows its status texts as well.
    if (text == QLatin1String("connected")) {
        m_connected = true;
        scheduleDeviceInfo(std::chrono::milliseconds(0));
        return;
    }
    if (text == QLatin1String("disconnected") || text == QLatin1String("idle")
        || text.startsWith(QLatin1String("error:"))) {
        // An answer still on its way belongs to the lost link and must not be reported.
        ++m_readGeneration;
        m_connected = false;
        scheduleReconnect(m_generation);
    }
}

void BluetoothCardTelemetrySession::handleLinkHealth(const BleLinkHealthSnapshot& snapshot)
{
    if (!m_started || m_stopped) {
        return;
    }
    if (m_callbacks.onLinkHealth) {
        m_callbacks.onLinkHealth(snapshot);
    }
    // A preview of the same device drives the link itself; reconnecting here would fight it.
    if (snapshot.owners.contains(BleLinkMonitorOwner::preview)) {
        // Also drops a reconnect armed before the preview took its monitor.
        m_reconnectTimer.reset();
        return;
    }
    if (snapshot.status == BleLinkHealthStatus::offline) {
        m_connected = false;
        scheduleReconnect(m_generation);
    }
}

void BluetoothCardTelemetrySession::handlePacket(const BleProtocolPacket& packet)
{
    if (!m_started || m_stopped || !m_foreground) {
        return;
    }
    const std::uint16_t type = packet.packet.baseType;
    if (type != heartRateType && type != respirationType) {
        return;
    }
    // Another device's packets may reach this link; only this card's own SN counts.
    try {
        if (type == heartRateType) {
            const HrReplyMqtt reply = HrReplyMqtt::fromPayload(packet.packet.payload);
            // m_deviceSn was trimmed in the constructor, so padding on either side does not
            // matter.
            if (reply.sn.trimmed() != m_deviceSn) {
                return;
            }
            m_callbacks.onHr(reply);
            AppEventBus::hrStream.add(reply);
            return;
        }
        const RespReplyMqtt reply = RespReplyMqtt::fromPayload(packet.packet.payload);
        if (reply.sn.trimmed() != m_deviceSn) {
            return;
        }
        m_callbacks.onResp(reply);
        AppEventBus::respStream.add(reply);
    } catch (const Exception&) {
        // a malformed packet is dropped
    }
}

void BluetoothCardTelemetrySession::ensureLinkMonitor()
{
    // Calling this again is harmless: a monitor already held is kept, and none is taken in the
    // background or outside a running session.
    if (m_linkMonitorLease || !m_foreground || !m_started || m_stopped) {
        return;
    }
    m_linkMonitorLease = m_service->acquireLinkMonitor(m_deviceSn, BleLinkMonitorOwner::cardTelemetry);
    const std::weak_ptr<BluetoothCardTelemetrySession> weak = weak_from_this();
    m_linkHealthSubscription = m_service->linkHealthStream([weak](const BleLinkHealthSnapshot& snapshot) {
        if (const auto self = weak.lock()) {
            self->handleLinkHealth(snapshot);
        }
    });
}

void BluetoothCardTelemetrySession::releaseLinkMonitor()
{
    m_linkHealthSubscription.cancel();
    if (m_linkMonitorLease) {
        // The member is emptied before the release, so a call that comes back in during it finds
        // nothing left to release.
        auto lease = std::exchange(m_linkMonitorLease, std::nullopt);
        lease->release();
    }
}

void BluetoothCardTelemetrySession::cancelTimers()
{
    m_deviceInfoTimer.reset();
    m_reconnectTimer.reset();
}

void BluetoothCardTelemetrySession::arm(std::unique_ptr<IdleTimer>& slot,
                                        std::chrono::milliseconds delay,
                                        std::function<void()> callback)
{
    slot.reset();
    // The callback refers to the slot itself, so the slot must outlive its timer; this holds
    // because the slots are members that own their timers. A negative delay counts as zero.
    slot = m_timerFactory(std::max(delay, std::chrono::milliseconds(0)), [&slot, callback = std::move(callback)] {
        const auto run = callback; // the handle owning this callback goes with the reset
        // Emptied before the callback runs, so the callback can arm the same slot again and
        // scheduleReconnect does not take the fired timer for a pending one.
        slot.reset();
        run();
    });
}

} // namespace qv
