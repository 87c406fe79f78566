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

    AlarmThreshold75CommandService(OnlineDevices onlineDevices, Publish publish, DeviceThresholds deviceThresholds);

    // The first call creates and registers the service; later calls ignore their arguments.
    static AlarmThreshold75CommandService&
    ensureRegistered(OnlineDevices onlineDevices, Publish publish, DeviceThresholds deviceThresholds);
    // The registered service; throws when there is none.
    static AlarmThreshold75CommandService& to();

    // Completes when the device's drain has ended. Server, MQTT and device problems never fail it;
    // it fails only when the device's limits lie outside what the type-75 payload can carry.
    QCoro::Task<> syncDevice(QString sn, VitalSignAlarmThresholdSettingModel thresholds, bool inheritedOnly = false);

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
    void removeWaiter(const QString& sn, const Completion<AlarmThresholdCommandAckMqtt>& waiter);

    OnlineDevices m_onlineDevices;
    Publish m_publish;
    DeviceThresholds m_deviceThresholds;
    std::chrono::milliseconds m_ackTimeout = kAckTimeout;
    quint64 m_generation = 0;
    std::map<QString, DeviceQueue> m_devices;
    std::map<QString, Completion<AlarmThresholdCommandAckMqtt>> m_waiters;
    Subscription m_ackSub;
};

} // namespace qv
