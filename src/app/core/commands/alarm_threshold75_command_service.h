#pragma once

#include "common/entities/device/alarm_threshold_command_ack_mqtt.h"
#include "common/entities/settings/setting_records.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/subscription.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace qv {

// One wish to bring limits onto a device. Two requests are the same when they agree in
// inheritedOnly, ward and the four limits; they share a slot when they agree in inheritedOnly and
// ward, and then the newer replaces the older while it waits.
struct AlarmThresholdRequest
{
    bool inheritedOnly = false;
    VitalSignAlarmThresholdSettingModel thresholds;

    [[nodiscard]] bool isSameRequest(const AlarmThresholdRequest& other) const;
    [[nodiscard]] bool sharesSlot(const AlarmThresholdRequest& other) const;
};

// Sends alarm-threshold commands (type 75) to devices and waits for their acknowledgements. The
// limits sent are always the device's own as the server resolves them for its ward; the service
// decides only whether and when to send. Per device one send is in flight and later requests wait
// in a queue; everything is forgotten when the session ends.
class AlarmThreshold75CommandService : public Controller
{
    Q_OBJECT

public:
    using OnlineDevices = std::function<QStringList(const DateTime& now)>;
    using Publish = std::function<QCoro::Task<>(const QString& topic, const QByteArray& bytes, int qos)>;
    // The limits the server holds for the ward of a device; fails when it has none usable.
    using DeviceThresholds = std::function<QCoro::Task<VitalSignAlarmThresholdSettingModel>(QString sn)>;

    static constexpr std::chrono::milliseconds kAckTimeout{8000};
    // Server lookups of a device's limits running at a time; the others wait their turn.
    static constexpr int kLookupsInFlight = 4;
    static constexpr std::size_t kDevicesWaitingMax = 256;
    // SNs without limits on the server that are remembered, the oldest forgotten first.
    static constexpr std::size_t kUnknownSnsKept = 4096;

    AlarmThreshold75CommandService(OnlineDevices onlineDevices, Publish publish, DeviceThresholds deviceThresholds);

    // The first call creates and registers the service; later calls ignore their arguments.
    static AlarmThreshold75CommandService&
    ensureRegistered(OnlineDevices onlineDevices, Publish publish, DeviceThresholds deviceThresholds);
    // The registered service; throws when there is none.
    static AlarmThreshold75CommandService& to();

    // Completes when the device's drain has ended. Server, MQTT and device problems never fail it;
    // it fails only when the device's limits lie outside what the type-75 payload can carry.
    QCoro::Task<> syncDevice(QString sn, VitalSignAlarmThresholdSettingModel thresholds, bool inheritedOnly = false);

    // A device heard again after a silence gets its own limits (syncDevice with ward 0), without
    // waiting. Any SN may speak up on the broker, so this costs little per SN: an SN the server
    // had no limits for in this session is not asked again, and while kDevicesWaitingMax devices
    // wait for theirs a further one is passed over (its next coming-online asks again).
    void syncOnHeartbeat(const QString& sn);

    // Every online device (trimmed, de-duplicated, sorted), all at once; completes when every
    // drain has ended, with the first failure among them.
    QCoro::Task<> syncAllOnline(VitalSignAlarmThresholdSettingModel thresholds, bool inheritedOnly);

    // Starts a new command generation: queues and drains are forgotten, and every device still
    // awaited is released with the empty acknowledgement (status 255).
    void clearSession();

    void onClose() override;

    [[nodiscard]] quint64 generation() const
    {
        return m_generation;
    }

    // Devices with a request waiting or being sent, and server lookups running now.
    [[nodiscard]] std::size_t devicesWaiting() const
    {
        return m_devices.size();
    }

    [[nodiscard]] int lookupsRunning() const
    {
        return m_lookupsRunning;
    }

    void setAckTimeout(std::chrono::milliseconds timeout)
    {
        m_ackTimeout = timeout;
    }

private:
    struct DeviceQueue
    {
        std::deque<AlarmThresholdRequest> waiting; // in arrival order
        std::optional<AlarmThresholdRequest> sending;
        std::optional<Completion<void>> drain;
    };

    QCoro::Task<> runDrain(QString sn, quint64 generation, Completion<void> drain);
    QCoro::Task<> drainDevice(QString sn, quint64 generation);
    QCoro::Task<> sendOnce(QString sn, AlarmThresholdRequest request, quint64 generation);
    void handleAck(const AlarmThresholdCommandAckMqtt& ack);
    // Waits for one of the kLookupsInFlight lookup turns of the generation; false when the session
    // ended meanwhile. A turn taken is given back by releaseLookup.
    QCoro::Task<bool> takeLookup(quint64 generation);
    void releaseLookup(quint64 generation);
    void noteUnknownSn(const QString& sn);
    void removeWaiter(const QString& sn, const Completion<AlarmThresholdCommandAckMqtt>& waiter);

    OnlineDevices m_onlineDevices;
    Publish m_publish;
    DeviceThresholds m_deviceThresholds;
    std::chrono::milliseconds m_ackTimeout = kAckTimeout;
    quint64 m_generation = 0;
    std::map<QString, DeviceQueue> m_devices;
    std::map<QString, Completion<AlarmThresholdCommandAckMqtt>> m_waiters;
    int m_lookupsRunning = 0;
    std::deque<Completion<void>> m_lookupTurns; // waiting for a lookup turn, in arrival order
    std::set<QString> m_unknownSns;
    std::deque<QString> m_unknownOrder;
    Subscription m_ackSub;
};

} // namespace qv
