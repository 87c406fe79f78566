#pragma once

#include "ble_link_heartbeat.h"
#include "ble_protocol_types.h"
#include "ble_transport.h"
#include "core/protocol/stream_frame_decoder.h"
#include "toolkit/broadcast_stream.h"
#include "toolkit/gate.h"
#include "toolkit/serial_queue.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace qv {

struct DeviceHeartbeatMqtt;
struct DeviceInfoMqtt;
struct StartEndMqtt;

// What a session reaches above its own layer, set once at start-up.
struct BleProtocolHooks
{
    std::function<void(const DeviceInfoMqtt&)> publishDeviceInfo;
    std::function<void(const StartEndMqtt&)> publishStartEnd;
    std::function<bool()> isSimpleEdition;
};

class BleProtocolService;

// Waits for the first preview frame (type 2 or 10) of the current connection.
class BlePreviewFrameWaiter
{
public:
    // The first preview packet; none when cancelled; BleTimeoutError "等待蓝牙预览首帧超时" after
    // the limit. May be awaited once.
    QCoro::Task<std::optional<BleProtocolPacket>> result();
    void cancel();

    [[nodiscard]] bool isComplete() const
    {
        return m_isComplete;
    }

private:
    friend class BleProtocolService;
    void complete(std::optional<BleProtocolPacket> packet, std::exception_ptr error);

    Gate m_done;
    bool m_isComplete = false;
    std::optional<BleProtocolPacket> m_packet;
    std::exception_ptr m_error;
    QTimer m_timer;
    Subscription m_listening;
    std::function<void()> m_unregister;
};

// A link-monitor lease; release() acts once.
class BleLinkMonitorLease
{
public:
    BleLinkMonitorLease() = default;

    explicit BleLinkMonitorLease(std::function<void()> release)
        : m_state(std::make_shared<State>(State{std::move(release), false}))
    {
    }

    void release()
    {
        if (!m_state || m_state->isReleased) {
            return;
        }
        m_state->isReleased = true;
        auto action = std::exchange(m_state->release, {});
        action();
    }

private:
    struct State
    {
        std::function<void()> release;
        bool isReleased = false;
    };

    std::shared_ptr<State> m_state;
};

// The session with one device over Bluetooth LE: connects on demand, reassembles notifications into
// device frames, matches replies to requests, serialises every write in one queue and reports its
// state as status texts, errors and link health. A connection generation drops late notifications,
// replies and queued writes of an earlier connection. Always owned by a shared_ptr.
class BleProtocolService : public std::enable_shared_from_this<BleProtocolService>
{
public:
    struct Timings
    {
        std::chrono::milliseconds deviceInfo{5000};
        std::chrono::milliseconds startPreview{5000};
        std::chrono::milliseconds previewFrameWait{8000};
    };

    using Matcher = std::function<bool(const PacketModel&)>;

    BleProtocolService(QString address, BleUuidSet uuids, std::unique_ptr<BleTransport> transport = {});
    ~BleProtocolService();
    BleProtocolService(const BleProtocolService&) = delete;
    BleProtocolService& operator=(const BleProtocolService&) = delete;

    static void setHooks(BleProtocolHooks hooks);

    [[nodiscard]] const QString& address() const
    {
        return m_address;
    }

    [[nodiscard]] const BleUuidSet& uuids() const
    {
        return m_uuids;
    }

    Timings timings;

    QCoro::Task<> ensureConnected();

    BroadcastStream<BleProtocolPacket>& packets()
    {
        return m_packets;
    }

    BroadcastStream<QString>& statuses()
    {
        return m_statuses;
    }

    BroadcastStream<BleProtocolServiceError>& errors()
    {
        return m_errors;
    }

    // Writes the frame and waits for the first packet the matcher accepts; the limit runs from the
    // end of the write.
    QCoro::Task<BleProtocolPacket> requestPacket(QByteArray frame, Matcher matcher, std::chrono::milliseconds timeout);
    QCoro::Task<DeviceInfoMqtt> requestDeviceInfo(QString deviceSn,
                                                  std::optional<std::chrono::milliseconds> timeout = {});
    QCoro::Task<DeviceHeartbeatMqtt> requestHeartbeat(QString deviceSn, std::chrono::milliseconds timeout);
    QCoro::Task<StartEndMqtt> requestStartPreview(QString deviceSn);
    QCoro::Task<> sendDeviceCommand(std::uint16_t type, QString deviceSn, QByteArray extraPayload = {});
    // Queued with one recovery from a GATT connection error.
    QCoro::Task<> writeFrame(QByteArray bytes);
    std::shared_ptr<BlePreviewFrameWaiter> createPreviewFrameWaiter();
    // Waits its turn in the write queue; the transport gives no reading, so always none.
    QCoro::Task<std::optional<int>> readRemoteRssi();
    // Always ends with the status "idle".
    QCoro::Task<> disconnect();
    QCoro::Task<> dispose();

    [[nodiscard]] bool isConnected() const
    {
        return m_connected && m_connection;
    }

    [[nodiscard]] bool isDisposed() const
    {
        return m_disposed;
    }

    // Raised on each connect and disconnect: an answer asked for under an older value is stale.
    [[nodiscard]] quint64 connectionGeneration() const
    {
        return m_generation;
    }

    // Whether a device information is the last one this link received from its device. The same
    // device also reaches the station over the ward's broker, whose copy may say otherwise.
    [[nodiscard]] bool isLastDeviceInfo(const DeviceInfoMqtt& info) const;

    // Link monitors and health.
    BleLinkMonitorLease acquireLinkMonitor(QString deviceSn, BleLinkMonitorOwner owner);
    [[nodiscard]] bool hasLinkMonitorOwner() const;
    // Delivers the current snapshot at once, then every later one.
    Subscription linkHealthStream(std::function<void(const BleLinkHealthSnapshot&)> listener);
    [[nodiscard]] BleLinkHealthSnapshot linkHealthSnapshot() const;

    BleLinkHeartbeat& heartbeat()
    {
        return m_heartbeat;
    }

    // The process-wide sequence of device-information requests: the value the next one carries.
    static std::uint32_t& deviceInfoSequence();

private:
    struct PendingRequest;
    struct ConnectFlight;

    QCoro::Task<> connectNow();
    void handleNotifyValue(quint64 generation, const QByteArray& value);
    void handleStreamError(quint64 generation, std::exception_ptr error);
    void handleNativeDisconnect(quint64 generation);
    void publishUnsolicited(const PacketModel& packet);
    [[nodiscard]] bool isSessionDevice(const QString& sn) const;
    QCoro::Task<> queueFrame(QByteArray frame, bool withRecovery);
    QCoro::Task<> runQueuedWrite(QByteArray frame, bool withRecovery, std::optional<quint64> remembered);
    QCoro::Task<> plainWrite(QByteArray frame);
    QCoro::Task<> writeWithRecovery(QByteArray frame);
    QCoro::Task<std::optional<int>> runRssiStep();
    void cancelPendingWaiters(const QString& text);
    void reportError(std::exception_ptr error);
    void emitStatus(const QString& status);
    void setLinkHealth(BleLinkHealthStatus status);
    void emitLinkHealth();
    void releaseLinkMonitor(int id);
    QCoro::Task<> requestSharedHeartbeat(std::chrono::milliseconds limit);
    QCoro::Task<> handleSharedHeartbeatTimeout();
    void handleSharedHeartbeatStatus(const QString& text);

    QString m_address;
    BleUuidSet m_uuids;
    std::unique_ptr<BleTransport> m_transport;
    BroadcastStream<BleProtocolPacket> m_packets;
    BroadcastStream<QString> m_statuses;
    BroadcastStream<BleProtocolServiceError> m_errors;
    BroadcastStream<BleLinkHealthSnapshot> m_linkHealth;
    StreamFrameDecoder m_decoder;
    std::shared_ptr<BleConnection> m_connection;
    std::shared_ptr<BleValueStream> m_notifyStream;
    Subscription m_notifyListening;
    std::shared_ptr<ConnectFlight> m_connectInFlight;
    SerialQueue m_queue;
    std::set<std::shared_ptr<PendingRequest>> m_pendingRequests;
    std::set<std::shared_ptr<BlePreviewFrameWaiter>> m_previewWaiters;
    quint64 m_generation = 0;
    bool m_connected = false;
    bool m_disposed = false;
    // The SN of the latest request: with the monitored SN, the device this session speaks for.
    QString m_requestedSn;
    std::shared_ptr<const DeviceInfoMqtt> m_lastDeviceInfo;

    std::map<int, BleLinkMonitorOwner> m_linkMonitors;
    int m_nextLinkMonitorId = 0;
    QString m_monitoredSn;
    BleLinkHealthStatus m_linkStatus = BleLinkHealthStatus::idle;
    BleLinkHeartbeat m_heartbeat;
};

} // namespace qv
