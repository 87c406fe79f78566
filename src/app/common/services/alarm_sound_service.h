#pragma once

#include "active_device_alarm.h"
#include "platform_alarm_system_volume_controller.h"
#include "toolkit/controller.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace qv::plugins {
class AudioPlayer;
}

namespace qv {

class AlarmSoundCoordinator;
class SerialQueue;
struct DeviceHeartbeatMqtt;

// The app-wide device alarm engine: takes the heartbeats of the devices the home has loaded while
// a user is signed in, sounds the highest alarm level, publishes the active alarms for the overlay
// and the lamps, and offers the station-wide mute. Registered once at start.
class AlarmSoundService : public Controller
{
    Q_OBJECT

public:
    // What the start-up code gives the service: who is signed in, the native channel and the
    // audio player. Without them nobody counts as signed in and nothing sounds.
    struct Environment
    {
        std::function<bool()> hasAuthenticatedUser;
        PlatformAlarmSystemVolumeController::MessengerSource messenger;
        std::function<std::shared_ptr<plugins::AudioPlayer>()> createAudioPlayer;
        QString assetsRoot;
    };

    static void setDefaultEnvironment(Environment environment);

    // The registered service, made and registered (permanent) on the first call.
    static AlarmSoundService& ensureRegistered();
    // The registered service; throws StateError when none is registered.
    static AlarmSoundService& to();

    // Built over the default environment.
    AlarmSoundService();
    AlarmSoundService(std::unique_ptr<AlarmSoundCoordinator> coordinator, std::function<bool()> hasAuthenticatedUser);
    ~AlarmSoundService() override;

    void onInit() override;
    void onClose() override;

    // The logout clear: ends a mute, forgets the allowed devices and every alarm of the session.
    QCoro::Task<> clearSessionAlarms();
    // Silences the station for 60 s; the active alarms disappear at once.
    QCoro::Task<> muteFor60Seconds();
    // The home's device SNs for this session; dropped when the session changed since it read
    // sessionGeneration().
    QCoro::Task<> replaceAllowedDeviceSns(QStringList sns, std::uint64_t generation);
    [[nodiscard]] std::optional<ActiveDeviceAlarm> activeAlarmFor(const QString& sn) const;
    // Publishes the coordinator's alarms again, after the home changed a name or a context.
    void republishActiveAlarms();
    // The periodic check: forgets silent devices and brings the sound in line.
    QCoro::Task<> checkNow();

    [[nodiscard]] std::uint64_t sessionGeneration() const
    {
        return m_sessionGeneration;
    }

    [[nodiscard]] AlarmSoundCoordinator& coordinator() const
    {
        return *m_coordinator;
    }

    Observable<std::vector<ActiveDeviceAlarm>> activeAlarms;
    Observable<bool> muteDialogOpen{false};

    std::chrono::milliseconds checkInterval{1000};
    std::chrono::microseconds muteDuration = std::chrono::seconds(60);

private:
    using Step = std::function<QCoro::Task<>(AlarmSoundService&)>;

    // Heartbeats taken in one after the other with no other step queued between them: one queue
    // job, one publication.
    struct HeartbeatBatch;

    QCoro::Task<> enqueue(Step step);
    static QCoro::Task<> runPublishing(QPointer<AlarmSoundService> self, Step step);
    void onHeartbeat(const DeviceHeartbeatMqtt& heartbeat);
    void queueBatch(const std::shared_ptr<HeartbeatBatch>& batch);
    // Every other step calls this before it is queued or takes effect.
    void closeOpenBatch();
    QCoro::Task<> intakeHeartbeats(std::shared_ptr<HeartbeatBatch> batch);
    [[nodiscard]] bool admitsHeartbeat(const DeviceHeartbeatMqtt& heartbeat, std::uint64_t heartbeatGeneration) const;
    QCoro::Task<> clearStep();
    QCoro::Task<> replaceAllowedStep(QStringList sns, std::uint64_t generation);
    void syncIdleLogoutSuppressor(bool alarming);
    // Publishes the coordinator's list unless it is the one published last.
    void publishChangedAlarms();

    std::unique_ptr<AlarmSoundCoordinator> m_coordinator;
    // The coordinator's list revision last published; none after the list was set otherwise.
    std::optional<std::uint64_t> m_publishedRevision;
    std::function<bool()> m_hasAuthenticatedUser;
    std::shared_ptr<SerialQueue> m_queue;
    // Still taking heartbeats: not yet begun, and no other step queued since it was opened.
    std::shared_ptr<HeartbeatBatch> m_openBatch;
    Subscription m_heartbeatSubscription;
    Subscription m_alarmsSubscription;
    QTimer* m_batchTimer = nullptr;
    QTimer* m_checkTimer = nullptr;
    std::uint64_t m_sessionGeneration = 0;
    std::uint64_t m_heartbeatGeneration = 0;
    QSet<QString> m_allowedDeviceSns;
    bool m_allowedDeviceSnsLoaded = false;
    bool m_holdsIdleLogout = false;
};

} // namespace qv
