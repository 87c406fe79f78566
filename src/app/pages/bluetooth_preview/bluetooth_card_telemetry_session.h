#pragma once

#include "common/services/session_idle_timeout_service.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_protocol_service.h"
#include "core/bluetooth/ble_protocol_types.h"
#include "toolkit/completion.h"
#include "toolkit/serial_queue.h"
#include "toolkit/subscription.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

struct DeviceInfoMqtt;
struct HrReplyMqtt;
struct RespReplyMqtt;

// The live card of one nearby device: connects over the device's shared Bluetooth LE session, asks
// for device information at once and then 10 s after each answer, sets the device clock through
// the owner, forwards the device's own heart-rate and respiration packets and reconnects with a
// back-off. Connects and the stop run one after another on the session's operation chain; the
// generations drop work of an earlier start, read or connection. Always owned by a shared_ptr.
class BluetoothCardTelemetrySession : public std::enable_shared_from_this<BluetoothCardTelemetrySession>
{
public:
    using TimerFactory = SessionIdleTimeoutService::TimerFactory;

    struct Callbacks
    {
        std::function<void(const HrReplyMqtt&)> onHr;
        std::function<void(const RespReplyMqtt&)> onResp;
        std::function<void(const BleLinkHealthSnapshot&)> onLinkHealth;
        std::function<void(const DeviceInfoMqtt&)> onDeviceInfo;
        std::function<void()> onSyncFailed;
        std::function<QCoro::Task<>()> syncRtc;
    };

    struct Durations
    {
        std::chrono::milliseconds deviceInfoInterval{10000};
        std::chrono::milliseconds deviceInfoTimeout{35000};
        std::chrono::milliseconds connectTimeout{8000};
        std::chrono::milliseconds syncRtcTimeout{8000};
        // The last delay repeats for every later attempt.
        std::vector<std::chrono::milliseconds> reconnectDelays{std::chrono::seconds(1),
                                                               std::chrono::seconds(3),
                                                               std::chrono::seconds(5),
                                                               std::chrono::seconds(10),
                                                               std::chrono::seconds(30)};
    };

    // An empty timer factory gives Qt timers.
    static std::shared_ptr<BluetoothCardTelemetrySession> create(QString address,
                                                                 QString deviceSn,
                                                                 BleProtocolLease lease,
                                                                 Callbacks callbacks,
                                                                 TimerFactory timerFactory,
                                                                 Durations durations);
    ~BluetoothCardTelemetrySession();
    BluetoothCardTelemetrySession(const BluetoothCardTelemetrySession&) = delete;
    BluetoothCardTelemetrySession& operator=(const BluetoothCardTelemetrySession&) = delete;

    // The first connection attempt; fails with it. StateError "蓝牙卡片遥测会话已释放" after stop.
    QCoro::Task<> start();
    // Every call awaits the work of the first one.
    QCoro::Task<> stop();
    void setForeground(bool foreground);

    // Started, not stopped, connected by this session, and the protocol session is live.
    [[nodiscard]] bool listening() const;

    [[nodiscard]] bool isStarted() const
    {
        return m_started;
    }

    [[nodiscard]] bool isStopped() const
    {
        return m_stopped;
    }

    [[nodiscard]] const QString& address() const
    {
        return m_address;
    }

    [[nodiscard]] const QString& deviceSn() const
    {
        return m_deviceSn;
    }

    [[nodiscard]] const std::shared_ptr<BleProtocolService>& service() const
    {
        return m_service;
    }

private:
    BluetoothCardTelemetrySession(QString address,
                                  QString deviceSn,
                                  BleProtocolLease lease,
                                  Callbacks callbacks,
                                  TimerFactory timerFactory,
                                  Durations durations);

    QCoro::Task<> connectAndListen(quint64 generation);
    void scheduleReconnect(quint64 generation);
    void scheduleDeviceInfo(std::chrono::milliseconds delay);
    QCoro::Task<> readDeviceInfo();
    QCoro::Task<> syncRtcSafely();
    QCoro::Task<> stopWork();
    void handleStatus(const QString& text);
    void handleLinkHealth(const BleLinkHealthSnapshot& snapshot);
    void handlePacket(const BleProtocolPacket& packet);
    void ensureLinkMonitor();
    void releaseLinkMonitor();
    void cancelTimers();
    // Replaces what the slot holds by a one-shot timer; the slot is empty again when it fires.
    void arm(std::unique_ptr<IdleTimer>& slot, std::chrono::milliseconds delay, std::function<void()> callback);

    QString m_address;
    QString m_deviceSn;
    BleProtocolLease m_lease;
    std::shared_ptr<BleProtocolService> m_service;
    Callbacks m_callbacks;
    TimerFactory m_timerFactory;
    Durations m_durations;

    std::unique_ptr<IdleTimer> m_deviceInfoTimer;
    bool m_deviceInfoInFlight = false;
    quint64 m_readGeneration = 0;
    Subscription m_packetSubscription;
    Subscription m_statusSubscription;
    Subscription m_linkHealthSubscription;
    bool m_hasStreamSubscriptions = false;
    std::optional<BleLinkMonitorLease> m_linkMonitorLease;
    std::unique_ptr<IdleTimer> m_reconnectTimer;
    SerialQueue m_operationChain;
    std::optional<Completion<void>> m_stopDone;
    bool m_started = false;
    bool m_foreground = true;
    bool m_connected = false;
    bool m_stopped = false;
    quint64 m_generation = 0;
    std::size_t m_reconnectAttempt = 0;
};

} // namespace qv
