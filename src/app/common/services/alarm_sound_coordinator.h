#pragma once

#include "active_device_alarm.h"
#include "alarm_sound_player.h"
#include "common/entities/device/device_heartbeat_mqtt.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

class SerialQueue;

// A pending repeat of the alarm burst.
class AlarmRepeatTimerHandle
{
public:
    virtual ~AlarmRepeatTimerHandle() = default;

    virtual void cancel() = 0;
};

// The core of the alarm engine: one state per device, the playback state machine, the repeat
// grid, the volume calls and the mute deadline. Its steps run one at a time on its own queue; a
// step's failure reaches whoever queued it. Every age, deadline and spacing is measured on the
// monotonic clock, so a change of the wall clock neither ends nor prolongs an alarm.
class AlarmSoundCoordinator : public QObject
{
    Q_OBJECT

public:
    using Microseconds = std::chrono::microseconds;
    using RepeatTimerFactory =
        std::function<std::unique_ptr<AlarmRepeatTimerHandle>(Microseconds delay, std::function<void()> callback)>;

    AlarmSoundCoordinator(std::shared_ptr<AlarmSoundPlayer> player,
                          std::shared_ptr<AlarmSystemVolumeController> volume,
                          QObject* parent = nullptr);
    ~AlarmSoundCoordinator() override;

    // A heartbeat with the monotonic time the station took it in.
    struct HeartbeatIntake
    {
        DeviceHeartbeatMqtt heartbeat;
        Microseconds intakeAt{0};
    };

    // Asked for each heartbeat of a batch when its turn comes, with its index in the batch: the
    // caller's own reasons to drop it, judged at that moment rather than when the batch was made.
    using HeartbeatAdmission = std::function<bool(std::size_t index, const DeviceHeartbeatMqtt& heartbeat)>;

    // Stores the heartbeat as its device's state and brings the sound in line. intakeAt is the
    // monotonic time the station took the heartbeat in (now when absent).
    QCoro::Task<> handleHeartbeat(DeviceHeartbeatMqtt heartbeat, std::optional<Microseconds> intakeAt = std::nullopt);
    // The heartbeats of one burst, in order, as one step: each is stored and the sound brought in
    // line after it, exactly as one handleHeartbeat after the other would. A heartbeat whose burst
    // fails does not stop the rest; the first failure is rethrown once all have been taken.
    QCoro::Task<> handleHeartbeats(std::vector<HeartbeatIntake> heartbeats, HeartbeatAdmission admit = {});
    // Forgets silent devices and brings the sound in line.
    QCoro::Task<> checkOfflineNow();
    // Keeps only these devices; runs in the caller's step, not on the queue.
    QCoro::Task<> retainDevices(QStringList sns);

    // The alarming devices, highest level first.
    [[nodiscard]] std::vector<ActiveDeviceAlarm> activeAlarms() const;

    // Moves on whenever anything activeAlarms() gives may have changed; equal counts, equal lists.
    [[nodiscard]] std::uint64_t alarmListRevision() const
    {
        return m_alarmListRevision;
    }

    [[nodiscard]] bool isMuted() const;

    // Silences the station at once and ignores heartbeats for the duration.
    QCoro::Task<> muteFor(Microseconds duration);
    QCoro::Task<> clear();
    // Clears, then lets the player go; safe to start just before this object is destroyed.
    QCoro::Task<> dispose();

    // The home's names and room/patient texts for the cards; each says whether it changed anything.
    bool upsertDeviceName(const QString& sn, const QString& name);
    bool upsertDeviceContext(const QString& sn, const QString& roomName, const QString& patientName);

    [[nodiscard]] bool isPlaying() const
    {
        return m_playing;
    }

    [[nodiscard]] std::optional<AlarmSoundLevel> currentLevel() const
    {
        return m_currentLevel;
    }

    void setRepeatTimerFactory(RepeatTimerFactory factory);

    // The repeat grid of each level.
    struct RepeatIntervals
    {
        Microseconds high = alarmSoundLevelRepeatInterval(AlarmSoundLevel::high);
        Microseconds medium = alarmSoundLevelRepeatInterval(AlarmSoundLevel::medium);
        Microseconds low = alarmSoundLevelRepeatInterval(AlarmSoundLevel::low);

        [[nodiscard]] Microseconds of(AlarmSoundLevel level) const
        {
            switch (level) {
            case AlarmSoundLevel::high:
                return high;
            case AlarmSoundLevel::medium:
                return medium;
            case AlarmSoundLevel::low:
                return low;
            }
            return high;
        }
    };

    RepeatIntervals repeatIntervals;
    Microseconds staleAfter = std::chrono::seconds(10);
    Microseconds volumeEnforceSpacing = std::chrono::seconds(1);
    std::chrono::milliseconds playerOperationTimeout{2000};
    std::chrono::milliseconds volumeOperationTimeout{500};

private:
    enum class PlayerOperation
    {
        play,
        stop,
        dispose,
    };

    enum class VolumeOperation
    {
        acquire,
        enforce,
        release,
    };

    struct DeviceState
    {
        DateTime receivedAt;
        Microseconds intakeAt{0};
        std::optional<AlarmSoundLevel> level;
        int alarmStatus = 0;
        QStringList reasonLabels;
    };

    struct DeviceContext
    {
        QString roomName;
        QString patientName;

        friend bool operator==(const DeviceContext&, const DeviceContext&) = default;
    };

    using Step = std::function<QCoro::Task<>(AlarmSoundCoordinator&)>;

    QCoro::Task<> enqueue(Step step);
    QCoro::Task<>
    storeHeartbeats(std::vector<HeartbeatIntake> heartbeats, HeartbeatAdmission admit, std::uint64_t stateGeneration);
    // False when the heartbeat is not taken (muted, an older state generation, no SN).
    bool storeHeartbeat(const HeartbeatIntake& intake, std::uint64_t stateGeneration);
    QCoro::Task<> pruneAndSync();
    void pruneStale(Microseconds now);
    template <typename Predicate>
    qsizetype removeStatesIf(Predicate predicate);
    void clearStates();
    [[nodiscard]] std::optional<AlarmSoundLevel> highestActiveSoundLevel() const;
    // True when syncPlayback() would change nothing: the sounding level is the highest active one
    // and no volume enforcement is due.
    [[nodiscard]] bool playbackInLine() const;
    QCoro::Task<> syncPlayback();
    void cancelRepeat();
    void scheduleRepeat(std::uint64_t generation, AlarmSoundLevel level, Microseconds due);
    QCoro::Task<> repeatWakeUp(std::uint64_t generation, AlarmSoundLevel level, Microseconds due);
    QCoro::Task<> clearNow();
    // Stops the sound, releases the volume and leaves the playback idle.
    QCoro::Task<> returnToIdle();
    QCoro::Task<> finishMute(std::shared_ptr<QCoro::Task<>> stopping);
    QCoro::Task<> boundedPlayerOperation(PlayerOperation operation, AlarmSoundLevel level = AlarmSoundLevel::high);
    QCoro::Task<> stopPlayerBestEffort();
    QCoro::Task<> systemVolumeOperationBestEffort(VolumeOperation operation);

    std::shared_ptr<AlarmSoundPlayer> m_player;
    std::shared_ptr<AlarmSystemVolumeController> m_volume;
    std::shared_ptr<SerialQueue> m_queue;
    RepeatTimerFactory m_repeatTimerFactory;

    QList<std::pair<QString, DeviceState>> m_states; // insertion order
    QHash<QString, qsizetype> m_stateIndex;          // each SN's position in m_states
    // No state was taken in earlier than this, so a prune finds nothing while it is recent enough.
    Microseconds m_earliestIntakeAt{0};
    QHash<QString, QString> m_deviceNames;
    QHash<QString, DeviceContext> m_deviceContexts;
    // The list activeAlarms() built last, until a state, name or context it shows changes.
    mutable std::optional<std::vector<ActiveDeviceAlarm>> m_activeAlarms;
    // Sets the time of the device's entry in the list built; false when there is no such entry.
    bool moveAlarmTime(const QString& sn, const DateTime& receivedAt);
    // Drops the list built, as something it shows changed.
    void forgetAlarmList();
    std::uint64_t m_alarmListRevision = 0;
    // The highest level of the states, until a device's level changes or a state goes.
    mutable std::optional<std::optional<AlarmSoundLevel>> m_highestLevel;
    bool m_playing = false;
    std::optional<AlarmSoundLevel> m_currentLevel;
    std::unique_ptr<AlarmRepeatTimerHandle> m_repeatHandle;
    std::uint64_t m_repeatGeneration = 0;
    std::optional<Microseconds> m_lastVolumeEnforceAt;
    std::optional<Microseconds> m_muteUntil;
    std::uint64_t m_stateGeneration = 0;
};

} // namespace qv
