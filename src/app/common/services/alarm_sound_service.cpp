#include "alarm_sound_service.h"

#include "alarm_sound_coordinator.h"
#include "asset_alarm_sound_player.h"
#include "core/event_bus/app_event_bus.h"
#include "session_idle_timeout_service.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/serial_queue.h"
#include "toolkit/service_registry.h"

#include <QTimer>

namespace qv {

namespace {

AlarmSoundService::Environment& defaultEnvironment()
{
    static AlarmSoundService::Environment environment;
    return environment;
}

QCoro::Task<> finished()
{
    co_return;
}

std::unique_ptr<AlarmSoundCoordinator> coordinatorFor(const AlarmSoundService::Environment& environment)
{
    auto audioPlayer = environment.createAudioPlayer ? environment.createAudioPlayer() : nullptr;
    return std::make_unique<AlarmSoundCoordinator>(
        std::make_shared<AssetAlarmSoundPlayer>(std::move(audioPlayer), environment.assetsRoot),
        std::make_shared<PlatformAlarmSystemVolumeController>(environment.messenger));
}

} // namespace

void AlarmSoundService::setDefaultEnvironment(Environment environment)
{
    defaultEnvironment() = std::move(environment);
}

AlarmSoundService& AlarmSoundService::ensureRegistered()
{
    if (auto* existing = registry().tryFind<AlarmSoundService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<AlarmSoundService>(), {}, true);
}

AlarmSoundService& AlarmSoundService::to()
{
    auto* service = registry().tryFind<AlarmSoundService>();
    if (service == nullptr) {
        throw StateError(QStringLiteral("AlarmSoundService is not registered"));
    }
    return *service;
}

AlarmSoundService::AlarmSoundService()
    : AlarmSoundService(coordinatorFor(defaultEnvironment()), defaultEnvironment().hasAuthenticatedUser)
{
}

AlarmSoundService::AlarmSoundService(std::unique_ptr<AlarmSoundCoordinator> coordinator,
                                     std::function<bool()> hasAuthenticatedUser)
    : m_coordinator(std::move(coordinator))
    , m_hasAuthenticatedUser(std::move(hasAuthenticatedUser))
    , m_queue(std::make_shared<SerialQueue>())
{
}

AlarmSoundService::~AlarmSoundService() = default;

void AlarmSoundService::onInit()
{
    m_heartbeatSubscription = AppEventBus::deviceHeartbeatStream.listen(
        [this](const DeviceHeartbeatMqtt& heartbeat) { onHeartbeat(heartbeat); });
    m_alarmsSubscription = activeAlarms.listen(
        [this](const std::vector<ActiveDeviceAlarm>& alarms) { syncIdleLogoutSuppressor(!alarms.empty()); });
    m_checkTimer = new QTimer(this);
    connect(m_checkTimer, &QTimer::timeout, this, [this] { detach(checkNow()); });
    m_checkTimer->start(checkInterval);
}

void AlarmSoundService::onClose()
{
    ++m_heartbeatGeneration;
    m_heartbeatSubscription.cancel();
    if (m_checkTimer != nullptr) {
        m_checkTimer->stop();
    }
    ++m_sessionGeneration;
    m_allowedDeviceSns.clear();
    m_allowedDeviceSnsLoaded = false;
    activeAlarms.set({});
    m_alarmsSubscription.cancel();
    if (auto* idle = registry().tryFind<SessionIdleTimeoutService>()) {
        idle->unregisterLogoutSuppressor(this);
    }
    detach(ignoreFailure(m_coordinator->dispose()));
}

QCoro::Task<> AlarmSoundService::enqueue(Step step)
{
    auto queue = m_queue;
    std::function<QCoro::Task<>()> job = [self = QPointer<AlarmSoundService>(this), step = std::move(step)] {
        return self ? runPublishing(self, step) : finished();
    };
    co_await queue->run<void>(std::move(job));
}

QCoro::Task<> AlarmSoundService::runPublishing(QPointer<AlarmSoundService> self, Step step)
{
    try {
        co_await step(*self);
    } catch (const std::exception&) {
        // The step's failure (a burst that did not start) leaves the list as it was; the next
        // heartbeat or check publishes it again.
        co_return;
    }
    if (self) {
        self->activeAlarms.set(self->m_coordinator->activeAlarms());
    }
}

void AlarmSoundService::onHeartbeat(const DeviceHeartbeatMqtt& heartbeat)
{
    if (!m_hasAuthenticatedUser || !m_hasAuthenticatedUser()) {
        return;
    }
    if (m_coordinator->isMuted()) {
        return;
    }
    const std::uint64_t generation = m_heartbeatGeneration;
    const auto intakeAt = clock().monotonic();
    Step step = [heartbeat, generation, intakeAt](AlarmSoundService& self) {
        return self.intakeHeartbeat(heartbeat, generation, intakeAt);
    };
    detach(enqueue(std::move(step)));
}

QCoro::Task<> AlarmSoundService::intakeHeartbeat(DeviceHeartbeatMqtt heartbeat,
                                                 std::uint64_t heartbeatGeneration,
                                                 std::chrono::microseconds intakeAt)
{
    if (heartbeatGeneration != m_heartbeatGeneration || !m_allowedDeviceSnsLoaded
        || !m_allowedDeviceSns.contains(heartbeat.sn.trimmed())) {
        co_return;
    }
    co_await m_coordinator->handleHeartbeat(std::move(heartbeat), intakeAt);
}

QCoro::Task<> AlarmSoundService::checkNow()
{
    Step step = [](AlarmSoundService& self) { return self.m_coordinator->checkOfflineNow(); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundService::clearSessionAlarms()
{
    ++m_heartbeatGeneration;
    ++m_sessionGeneration;
    Step step = [](AlarmSoundService& self) { return self.clearStep(); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundService::clearStep()
{
    m_allowedDeviceSns.clear();
    m_allowedDeviceSnsLoaded = false;
    co_await m_coordinator->clear();
}

QCoro::Task<> AlarmSoundService::muteFor60Seconds()
{
    ++m_heartbeatGeneration;
    // Its first part (state emptied, sound stopped) runs before this call returns.
    QCoro::Task<> muting = m_coordinator->muteFor(muteDuration);
    activeAlarms.set({});
    co_await std::move(muting);
}

QCoro::Task<> AlarmSoundService::replaceAllowedDeviceSns(QStringList sns, std::uint64_t generation)
{
    QStringList trimmed;
    for (const QString& sn : sns) {
        if (!sn.trimmed().isEmpty()) {
            trimmed.append(sn.trimmed());
        }
    }
    Step step = [trimmed, generation](AlarmSoundService& self) { return self.replaceAllowedStep(trimmed, generation); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundService::replaceAllowedStep(QStringList sns, std::uint64_t generation)
{
    if (generation != m_sessionGeneration) {
        co_return; // a home load that began before a logout
    }
    m_allowedDeviceSns = QSet<QString>(sns.begin(), sns.end());
    m_allowedDeviceSnsLoaded = true;
    co_await m_coordinator->retainDevices(sns);
}

std::optional<ActiveDeviceAlarm> AlarmSoundService::activeAlarmFor(const QString& sn) const
{
    const QString trimmed = sn.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    for (const ActiveDeviceAlarm& alarm : activeAlarms.get()) {
        if (alarm.sn == trimmed) {
            return alarm;
        }
    }
    return std::nullopt;
}

void AlarmSoundService::republishActiveAlarms()
{
    activeAlarms.set(m_coordinator->activeAlarms());
}

void AlarmSoundService::syncIdleLogoutSuppressor(bool alarming)
{
    if (alarming == m_holdsIdleLogout) {
        return;
    }
    m_holdsIdleLogout = alarming;
    // A station left alone must not sign out in the middle of an alarm, which would silence it.
    // Registering again on either change restarts the countdown, so the idle logout follows a full
    // idle time after the last alarm ended.
    SessionIdleTimeoutService::ensureRegistered().registerLogoutSuppressor(
        this, [self = QPointer<AlarmSoundService>(this)] { return self && !self->activeAlarms.get().empty(); });
}

} // namespace qv
