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

std::unique_ptr<AlarmSoundCoordinator> coordinatorFor(const AlarmSoundService::Environment& environment)
{
    auto audioPlayer = environment.createAudioPlayer ? environment.createAudioPlayer() : nullptr;
    return std::make_unique<AlarmSoundCoordinator>(
        std::make_shared<AssetAlarmSoundPlayer>(std::move(audioPlayer), environment.assetsRoot),
        std::make_shared<PlatformAlarmSystemVolumeController>(environment.messenger));
}

} // namespace

struct AlarmSoundService::HeartbeatBatch
{
    std::vector<AlarmSoundCoordinator::HeartbeatIntake> heartbeats;
    std::vector<std::uint64_t> generations; // m_heartbeatGeneration at each one's intake
    bool queued = false;
};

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
    // The MQTT client hands over a whole socket read in one turn of the event loop: an open batch
    // is queued on the next turn, so the rest of that read joins it. A zero timer rather than a
    // posted call: posting wakes the event loop through a system call, once per batch.
    m_batchTimer = new QTimer(this);
    m_batchTimer->setSingleShot(true);
    m_batchTimer->setTimerType(Qt::PreciseTimer);
    m_batchTimer->setInterval(0);
    connect(m_batchTimer, &QTimer::timeout, this, [this] {
        if (m_openBatch) {
            queueBatch(m_openBatch);
        }
    });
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
    closeOpenBatch();
    m_heartbeatSubscription.cancel();
    if (m_checkTimer != nullptr) {
        m_checkTimer->stop();
    }
    ++m_sessionGeneration;
    m_allowedDeviceSns.clear();
    m_allowedDeviceSnsLoaded = false;
    m_publishedRevision.reset();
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
        return self ? runPublishing(self, step) : finishedTask();
    };
    co_await queue->run<void>(std::move(job));
}

QCoro::Task<> AlarmSoundService::runPublishing(QPointer<AlarmSoundService> self, Step step)
{
    try {
        co_await step(*self);
    } catch (const std::exception&) {
        // A check's or a hand-over's failure (a burst that did not start) leaves the list as it
        // was; the next heartbeat or check publishes it again. A heartbeat batch takes its own
        // failures, so the rest of its burst is shown at once.
        co_return;
    }
    if (self) {
        self->publishChangedAlarms();
    }
}

void AlarmSoundService::publishChangedAlarms()
{
    // Asked after every burst of heartbeats: a burst that changed nothing the list shows neither
    // copies it nor compares it with the one published.
    const std::uint64_t revision = m_coordinator->alarmListRevision();
    if (m_publishedRevision == revision) {
        return;
    }
    m_publishedRevision = revision;
    activeAlarms.set(m_coordinator->activeAlarms());
}

void AlarmSoundService::onHeartbeat(const DeviceHeartbeatMqtt& heartbeat)
{
    if (!m_hasAuthenticatedUser || !m_hasAuthenticatedUser()) {
        return;
    }
    if (m_coordinator->isMuted()) {
        return;
    }
    if (!m_openBatch) {
        // Another step asked for before the timer fires queues the batch ahead of itself.
        m_openBatch = std::make_shared<HeartbeatBatch>();
        if (!m_batchTimer->isActive()) {
            m_batchTimer->start();
        }
    }
    m_openBatch->heartbeats.push_back({heartbeat, clock().monotonic()});
    m_openBatch->generations.push_back(m_heartbeatGeneration);
}

void AlarmSoundService::queueBatch(const std::shared_ptr<HeartbeatBatch>& batch)
{
    if (batch->queued) {
        return;
    }
    batch->queued = true;
    Step step = [batch](AlarmSoundService& self) { return self.intakeHeartbeats(batch); };
    detach(enqueue(std::move(step)));
}

void AlarmSoundService::closeOpenBatch()
{
    if (auto batch = std::exchange(m_openBatch, nullptr)) {
        queueBatch(batch);
    }
}

QCoro::Task<> AlarmSoundService::intakeHeartbeats(std::shared_ptr<HeartbeatBatch> batch)
{
    if (m_openBatch == batch) {
        m_openBatch.reset(); // a heartbeat from now on waits for the next job
    }
    // Judged for each heartbeat when its turn comes: a logout or a mute during an earlier
    // heartbeat's burst still drops the later ones.
    AlarmSoundCoordinator::HeartbeatAdmission admit =
        [self = QPointer<AlarmSoundService>(this),
         generations = std::move(batch->generations)](std::size_t index, const DeviceHeartbeatMqtt& heartbeat) {
            return self && self->admitsHeartbeat(heartbeat, generations[index]);
        };
    try {
        co_await m_coordinator->handleHeartbeats(std::move(batch->heartbeats), std::move(admit));
    } catch (const std::exception&) {
        // A burst that did not start fails its own heartbeat only: the coordinator took the others
        // of the batch, and the list published after this step shows every one of them.
    }
}

bool AlarmSoundService::admitsHeartbeat(const DeviceHeartbeatMqtt& heartbeat, std::uint64_t heartbeatGeneration) const
{
    return heartbeatGeneration == m_heartbeatGeneration && m_allowedDeviceSnsLoaded
           && m_allowedDeviceSns.contains(heartbeat.sn.trimmed());
}

QCoro::Task<> AlarmSoundService::checkNow()
{
    closeOpenBatch();
    Step step = [](AlarmSoundService& self) { return self.m_coordinator->checkOfflineNow(); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundService::clearSessionAlarms()
{
    ++m_heartbeatGeneration;
    ++m_sessionGeneration;
    closeOpenBatch();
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
    closeOpenBatch();
    // Its first part (state emptied, sound stopped) runs before this call returns.
    QCoro::Task<> muting = m_coordinator->muteFor(muteDuration);
    m_publishedRevision.reset();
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
    closeOpenBatch();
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
    const ActiveDeviceAlarm* alarm = findActiveAlarm(activeAlarms.get(), trimmed);
    return alarm ? std::optional<ActiveDeviceAlarm>(*alarm) : std::nullopt;
}

void AlarmSoundService::republishActiveAlarms()
{
    publishChangedAlarms();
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
