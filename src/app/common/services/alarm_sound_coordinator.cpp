#include "alarm_sound_coordinator.h"

#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/first_within.h"
#include "toolkit/serial_queue.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace qv {

namespace {

using Microseconds = AlarmSoundCoordinator::Microseconds;

// A one-shot timer that a cancel disarms; the pending shot dies with its context object.
class TimerAlarmRepeatHandle : public AlarmRepeatTimerHandle
{
public:
    TimerAlarmRepeatHandle(QObject* context, Microseconds delay, std::function<void()> callback)
        : m_cancelled(std::make_shared<bool>(false))
    {
        // Rounded up: a shot that came early would only be scheduled again. Precise: a coarse
        // timer may fire a twentieth of the delay late, most of a second on the high grid.
        const auto delayMs = std::chrono::ceil<std::chrono::milliseconds>(delay);
        QTimer::singleShot(
            delayMs, Qt::PreciseTimer, context, [cancelled = m_cancelled, callback = std::move(callback)] {
                if (!*cancelled) {
                    callback();
                }
            });
    }

    ~TimerAlarmRepeatHandle() override
    {
        cancel();
    }

    void cancel() override
    {
        *m_cancelled = true;
    }

private:
    std::shared_ptr<bool> m_cancelled;
};

} // namespace

AlarmSoundCoordinator::AlarmSoundCoordinator(std::shared_ptr<AlarmSoundPlayer> player,
                                             std::shared_ptr<AlarmSystemVolumeController> volume,
                                             QObject* parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_volume(std::move(volume))
    , m_queue(std::make_shared<SerialQueue>())
{
    m_repeatTimerFactory = [this](Microseconds delay, std::function<void()> callback) {
        return std::make_unique<TimerAlarmRepeatHandle>(this, delay, std::move(callback));
    };
}

AlarmSoundCoordinator::~AlarmSoundCoordinator() = default;

void AlarmSoundCoordinator::setRepeatTimerFactory(RepeatTimerFactory factory)
{
    m_repeatTimerFactory = std::move(factory);
}

QCoro::Task<> AlarmSoundCoordinator::enqueue(Step step)
{
    // The queue is shared with the job, so a job still waiting when this object goes finds it intact.
    auto queue = m_queue;
    std::function<QCoro::Task<>()> job = [self = QPointer<AlarmSoundCoordinator>(this), step = std::move(step)] {
        return self ? step(*self) : finishedTask();
    };
    co_await queue->run<void>(std::move(job));
}

QCoro::Task<> AlarmSoundCoordinator::handleHeartbeat(DeviceHeartbeatMqtt heartbeat,
                                                     std::optional<Microseconds> intakeAt)
{
    std::vector<HeartbeatIntake> heartbeats;
    heartbeats.push_back({std::move(heartbeat), intakeAt.value_or(monotonicNow())});
    co_await handleHeartbeats(std::move(heartbeats));
}

QCoro::Task<> AlarmSoundCoordinator::handleHeartbeats(std::vector<HeartbeatIntake> heartbeats, HeartbeatAdmission admit)
{
    if (heartbeats.empty() || isMuted()) {
        co_return;
    }
    const std::uint64_t generation = m_stateGeneration;
    Step step = [heartbeats = std::move(heartbeats), admit = std::move(admit), generation](
                    AlarmSoundCoordinator& self) mutable {
        return self.storeHeartbeats(std::move(heartbeats), std::move(admit), generation);
    };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundCoordinator::storeHeartbeats(std::vector<HeartbeatIntake> heartbeats,
                                                     HeartbeatAdmission admit,
                                                     std::uint64_t stateGeneration)
{
    const QPointer<AlarmSoundCoordinator> self(this);
    std::exception_ptr firstFailure;
    for (std::size_t i = 0; i < heartbeats.size(); ++i) {
        if ((admit && !admit(i, heartbeats[i].heartbeat)) || !storeHeartbeat(heartbeats[i], stateGeneration)) {
            continue;
        }
        // The sound follows every heartbeat, not only the last of the burst: a level that changes
        // and changes back within one burst still starts a fresh burst on a fresh grid. Most
        // heartbeats change nothing, and skip the call.
        if (playbackInLine()) {
            continue;
        }
        try {
            co_await syncPlayback();
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
        if (!self) {
            co_return;
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

bool AlarmSoundCoordinator::storeHeartbeat(const HeartbeatIntake& intake, std::uint64_t stateGeneration)
{
    const DeviceHeartbeatMqtt& heartbeat = intake.heartbeat;
    const QString sn = heartbeat.sn.trimmed();
    if (isMuted() || stateGeneration != m_stateGeneration || sn.isEmpty()) {
        return false;
    }
    DeviceState state{heartbeat.receivedAt,
                      intake.intakeAt,
                      alarmSoundLevelOf(heartbeat.alarmStatus),
                      heartbeat.alarmStatus,
                      heartbeat.alarmReasonLabels()};
    m_earliestIntakeAt = m_states.isEmpty() ? intake.intakeAt : std::min(m_earliestIntakeAt, intake.intakeAt);
    const auto existing = m_stateIndex.constFind(sn);
    // A quiet device that stays quiet leaves the published list as it was, and a device whose
    // level stays the same leaves the level that sounds.
    const auto rankOf = [](const std::optional<AlarmSoundLevel>& level) {
        return level ? alarmSoundLevelRank(*level) : 0;
    };
    const int before = existing != m_stateIndex.constEnd() ? rankOf(m_states[*existing].second.level) : 0;
    const int after = rankOf(state.level);
    // An alarming device repeats its alarm every second: only its time moves, in the list already
    // built, whose order does not follow the time.
    const bool onlyTimeMoved = before != 0 && existing != m_stateIndex.constEnd()
                               && m_states[*existing].second.alarmStatus == state.alarmStatus
                               && m_states[*existing].second.reasonLabels == state.reasonLabels;
    if (!(onlyTimeMoved && moveAlarmTime(sn, state.receivedAt)) && (before != 0 || after != 0)) {
        forgetAlarmList();
    }
    if (before != after) {
        m_highestLevel.reset();
    }
    if (existing != m_stateIndex.constEnd()) {
        m_states[*existing].second = std::move(state);
    } else {
        m_stateIndex.insert(sn, m_states.size());
        m_states.append({sn, std::move(state)});
    }
    pruneStale(monotonicNow());
    return true;
}

QCoro::Task<> AlarmSoundCoordinator::checkOfflineNow()
{
    Step step = [](AlarmSoundCoordinator& self) { return self.pruneAndSync(); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundCoordinator::pruneAndSync()
{
    pruneStale(monotonicNow());
    co_await syncPlayback();
}

void AlarmSoundCoordinator::pruneStale(Microseconds now)
{
    if (m_states.isEmpty() || now - m_earliestIntakeAt <= staleAfter) {
        return;
    }
    // Exactly the limit still counts; the age runs on the monotonic clock from the intake, so a
    // wall clock set back cannot keep a silent device alarming.
    removeStatesIf([&](const auto& entry) { return now - entry.second.intakeAt > staleAfter; });
}

template <typename Predicate>
qsizetype AlarmSoundCoordinator::removeStatesIf(Predicate predicate)
{
    const qsizetype removed = m_states.removeIf(predicate);
    if (removed > 0) {
        m_stateIndex.clear();
        forgetAlarmList();
        m_highestLevel.reset();
    }
    // The earliest intake is found again even when nothing went: the one it was may have been
    // refreshed since, and a bound left too early would send every later prune through the list.
    for (qsizetype i = 0; i < m_states.size(); ++i) {
        const auto& [sn, state] = m_states.at(i);
        m_earliestIntakeAt = i == 0 ? state.intakeAt : std::min(m_earliestIntakeAt, state.intakeAt);
        if (removed > 0) {
            m_stateIndex.insert(sn, i);
        }
    }
    return removed;
}

void AlarmSoundCoordinator::clearStates()
{
    m_states.clear();
    m_stateIndex.clear();
    forgetAlarmList();
    m_highestLevel.reset();
}

std::optional<AlarmSoundLevel> AlarmSoundCoordinator::highestActiveSoundLevel() const
{
    if (m_highestLevel) {
        return *m_highestLevel;
    }
    std::optional<AlarmSoundLevel> highest;
    for (const auto& [sn, state] : m_states) {
        if (state.level && (!highest || alarmSoundLevelRank(*state.level) > alarmSoundLevelRank(*highest))) {
            highest = state.level;
        }
    }
    m_highestLevel = highest;
    return highest;
}

bool AlarmSoundCoordinator::playbackInLine() const
{
    const std::optional<AlarmSoundLevel> level = highestActiveSoundLevel();
    if (level != m_currentLevel) {
        return false;
    }
    if (!level) {
        return true;
    }
    return m_lastVolumeEnforceAt && monotonicNow() - *m_lastVolumeEnforceAt < volumeEnforceSpacing;
}

QCoro::Task<> AlarmSoundCoordinator::syncPlayback()
{
    const QPointer<AlarmSoundCoordinator> self(this);
    const std::optional<AlarmSoundLevel> level = highestActiveSoundLevel();
    if (level == m_currentLevel) {
        if (!level) {
            co_return;
        }
        const Microseconds now = monotonicNow();
        if (!m_lastVolumeEnforceAt || now - *m_lastVolumeEnforceAt >= volumeEnforceSpacing) {
            m_lastVolumeEnforceAt = now;
            co_await systemVolumeOperationBestEffort(VolumeOperation::enforce);
        }
        co_return;
    }

    cancelRepeat();
    if (!level) {
        co_await returnToIdle();
        co_return;
    }

    if (m_playing) {
        co_await stopPlayerBestEffort();
        if (!self) {
            co_return;
        }
    }
    m_playing = true;
    m_currentLevel = level;
    const Microseconds now = monotonicNow();
    m_lastVolumeEnforceAt = now;
    const std::uint64_t generation = m_repeatGeneration;
    scheduleRepeat(generation, *level, now + repeatIntervals.of(*level));
    // The burst starts before the volume is raised: the first sound must not wait for the system.
    std::exception_ptr burstFailure;
    try {
        co_await boundedPlayerOperation(PlayerOperation::play, *level);
    } catch (...) {
        burstFailure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (m_repeatGeneration == generation) {
        co_await systemVolumeOperationBestEffort(VolumeOperation::acquire);
    }
    if (burstFailure) {
        std::rethrow_exception(burstFailure);
    }
}

void AlarmSoundCoordinator::cancelRepeat()
{
    ++m_repeatGeneration;
    if (auto handle = std::exchange(m_repeatHandle, nullptr)) {
        handle->cancel();
    }
}

void AlarmSoundCoordinator::scheduleRepeat(std::uint64_t generation, AlarmSoundLevel level, Microseconds due)
{
    const Microseconds delay = std::max(Microseconds{0}, due - monotonicNow());
    if (m_repeatHandle) {
        m_repeatHandle->cancel();
    }
    m_repeatHandle = m_repeatTimerFactory(delay, [this, generation, level, due] {
        Step step = [generation, level, due](AlarmSoundCoordinator& self) {
            return self.repeatWakeUp(generation, level, due);
        };
        // A failed repeat burst changes nothing: the next repeat is already scheduled.
        detach(ignoreFailure(enqueue(std::move(step))));
    });
}

QCoro::Task<> AlarmSoundCoordinator::repeatWakeUp(std::uint64_t generation, AlarmSoundLevel level, Microseconds due)
{
    if (generation != m_repeatGeneration || m_currentLevel != level) {
        co_return;
    }
    const Microseconds now = monotonicNow();
    if (now < due) {
        scheduleRepeat(generation, level, due);
        co_return;
    }
    // The next point of the grid that began with the first burst: after a stall exactly one burst
    // plays and the missed ones are dropped.
    const Microseconds interval = repeatIntervals.of(level);
    const Microseconds next = due + interval * ((now - due) / interval + 1);
    scheduleRepeat(generation, level, next);
    co_await boundedPlayerOperation(PlayerOperation::play, level);
}

QCoro::Task<> AlarmSoundCoordinator::retainDevices(QStringList sns)
{
    QSet<QString> keep;
    for (const QString& sn : sns) {
        const QString trimmed = sn.trimmed();
        if (!trimmed.isEmpty()) {
            keep.insert(trimmed);
        }
    }
    const auto removed = removeStatesIf([&keep](const auto& entry) { return !keep.contains(entry.first); });
    forgetAlarmList();
    for (auto it = m_deviceNames.begin(); it != m_deviceNames.end();) {
        it = keep.contains(it.key()) ? std::next(it) : m_deviceNames.erase(it);
    }
    for (auto it = m_deviceContexts.begin(); it != m_deviceContexts.end();) {
        it = keep.contains(it.key()) ? std::next(it) : m_deviceContexts.erase(it);
    }
    if (removed > 0) {
        co_await syncPlayback();
    }
}

bool AlarmSoundCoordinator::moveAlarmTime(const QString& sn, const DateTime& receivedAt)
{
    if (!m_activeAlarms) {
        return false;
    }
    for (ActiveDeviceAlarm& alarm : *m_activeAlarms) {
        if (alarm.sn == sn) {
            if (alarm.receivedAt != receivedAt) {
                alarm.receivedAt = receivedAt;
                ++m_alarmListRevision;
            }
            return true;
        }
    }
    return false;
}

void AlarmSoundCoordinator::forgetAlarmList()
{
    m_activeAlarms.reset();
    ++m_alarmListRevision;
}

std::vector<ActiveDeviceAlarm> AlarmSoundCoordinator::activeAlarms() const
{
    // Asked for after every burst of heartbeats, of which in a large ward most come from quiet
    // devices: the list is built again only after something it shows changed.
    if (m_activeAlarms) {
        return *m_activeAlarms;
    }
    std::vector<ActiveDeviceAlarm> alarms;
    for (const auto& [sn, state] : m_states) {
        if (!state.level) {
            continue;
        }
        const DeviceContext context = m_deviceContexts.value(sn);
        alarms.push_back(ActiveDeviceAlarm{sn,
                                           m_deviceNames.value(sn),
                                           state.alarmStatus,
                                           state.reasonLabels,
                                           state.receivedAt,
                                           context.roomName,
                                           context.patientName});
    }
    std::stable_sort(alarms.begin(), alarms.end(), alarmDisplayOrder);
    m_activeAlarms = alarms;
    return alarms;
}

bool AlarmSoundCoordinator::upsertDeviceName(const QString& sn, const QString& name)
{
    const QString key = sn.trimmed();
    if (key.isEmpty()) {
        return false;
    }
    const QString value = name.trimmed();
    if (value.isEmpty()) {
        if (m_deviceNames.remove(key) == 0) {
            return false;
        }
        forgetAlarmList();
        return true;
    }
    if (m_deviceNames.value(key) == value && m_deviceNames.contains(key)) {
        return false;
    }
    m_deviceNames.insert(key, value);
    forgetAlarmList();
    return true;
}

bool AlarmSoundCoordinator::upsertDeviceContext(const QString& sn, const QString& roomName, const QString& patientName)
{
    const QString key = sn.trimmed();
    if (key.isEmpty()) {
        return false;
    }
    const DeviceContext context{roomName.trimmed(), patientName.trimmed()};
    const auto existing = m_deviceContexts.constFind(key);
    if (existing != m_deviceContexts.constEnd() && *existing == context) {
        return false;
    }
    m_deviceContexts.insert(key, context);
    forgetAlarmList();
    return true;
}

bool AlarmSoundCoordinator::isMuted() const
{
    return m_muteUntil && monotonicNow() < *m_muteUntil;
}

QCoro::Task<> AlarmSoundCoordinator::muteFor(Microseconds duration)
{
    m_muteUntil = monotonicNow() + duration;
    ++m_stateGeneration;
    clearStates();
    cancelRepeat();
    m_playing = false;
    m_currentLevel.reset();
    m_lastVolumeEnforceAt.reset();
    // The sound ends at the press, not when the queue reaches the mute.
    auto stopping = std::make_shared<QCoro::Task<>>(stopPlayerBestEffort());
    Step step = [stopping](AlarmSoundCoordinator& self) { return self.finishMute(stopping); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundCoordinator::finishMute(std::shared_ptr<QCoro::Task<>> stopping)
{
    const QPointer<AlarmSoundCoordinator> self(this);
    co_await std::move(*stopping);
    if (!self) {
        co_return;
    }
    co_await systemVolumeOperationBestEffort(VolumeOperation::release);
}

QCoro::Task<> AlarmSoundCoordinator::clear()
{
    Step step = [](AlarmSoundCoordinator& self) { return self.clearNow(); };
    co_await enqueue(std::move(step));
}

QCoro::Task<> AlarmSoundCoordinator::clearNow()
{
    m_muteUntil.reset(); // a mute ends with the session
    ++m_stateGeneration;
    clearStates();
    m_deviceNames.clear();
    m_deviceContexts.clear();
    forgetAlarmList();
    cancelRepeat();
    co_await returnToIdle();
}

QCoro::Task<> AlarmSoundCoordinator::returnToIdle()
{
    const QPointer<AlarmSoundCoordinator> self(this);
    if (m_playing) {
        co_await stopPlayerBestEffort();
        if (!self) {
            co_return;
        }
    }
    co_await systemVolumeOperationBestEffort(VolumeOperation::release);
    if (!self) {
        co_return;
    }
    m_lastVolumeEnforceAt.reset();
    m_playing = false;
    m_currentLevel.reset();
}

QCoro::Task<> AlarmSoundCoordinator::dispose()
{
    // Copies: this object may be gone by the time the clear has run.
    auto player = m_player;
    const auto timeout = playerOperationTimeout;
    co_await ignoreFailure(clear());
    auto disposing = [](std::shared_ptr<AlarmSoundPlayer> target) -> QCoro::Task<bool> {
        co_await target->dispose();
        co_return true;
    }(player);
    if (!co_await firstWithin(std::move(disposing), timeout)) {
        throw Exception(QStringLiteral("alarm sound player dispose timed out"));
    }
}

QCoro::Task<> AlarmSoundCoordinator::boundedPlayerOperation(PlayerOperation operation, AlarmSoundLevel level)
{
    // The player is held by the running call itself: a call cut off here runs on, and its late end
    // must find its player, never this coordinator.
    auto running =
        [](std::shared_ptr<AlarmSoundPlayer> player, PlayerOperation kind, AlarmSoundLevel burst) -> QCoro::Task<bool> {
        switch (kind) {
        case PlayerOperation::play:
            co_await player->playBurst(burst);
            break;
        case PlayerOperation::stop:
            co_await player->stop();
            break;
        case PlayerOperation::dispose:
            co_await player->dispose();
            break;
        }
        co_return true;
    }(m_player, operation, level);
    if (!co_await firstWithin(std::move(running), playerOperationTimeout)) {
        throw Exception(QStringLiteral("alarm sound player did not answer in time"));
    }
}

QCoro::Task<> AlarmSoundCoordinator::stopPlayerBestEffort()
{
    try {
        co_await boundedPlayerOperation(PlayerOperation::stop);
    } catch (const std::exception&) {
        // a stop that fails or hangs leaves nothing to undo
    }
}

QCoro::Task<> AlarmSoundCoordinator::systemVolumeOperationBestEffort(VolumeOperation operation)
{
    auto running = [](std::shared_ptr<AlarmSystemVolumeController> volume, VolumeOperation kind) -> QCoro::Task<bool> {
        switch (kind) {
        case VolumeOperation::acquire:
            co_await volume->acquireMaximumVolume();
            break;
        case VolumeOperation::enforce:
            co_await volume->enforceMaximumVolume();
            break;
        case VolumeOperation::release:
            co_await volume->releaseMaximumVolume();
            break;
        }
        co_return true;
    }(m_volume, operation);
    try {
        // A cut-off call is not withdrawn; the alarm sounds at whatever volume the system has.
        (void)co_await firstWithin(std::move(running), volumeOperationTimeout);
    } catch (const std::exception&) {
        // no handler, or the platform refused: the sound still plays
    }
}

} // namespace qv
