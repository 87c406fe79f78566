/*
 * Feeds a preview page from one device's Bluetooth session. start() subscribes to the session's
 * packets, statuses and errors before it waits for the connection, and from then on handlePacket()
 * sorts packets by type number into raw frames or bus events. A packet that fails to decode
 * becomes an entry on the error stream. Link monitoring is a separate switch that needs a started
 * source and holds a lease on the session. stop() undoes both but leaves the session itself
 * connected, and dispose() is a stop followed by closing the three streams.
 */
#include "bluetooth_ecg_preview_data_source.h"

#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/byte_order.h"
#include "core/protocol/packet_tool.h"
#include "global/global.h"
#include "pages/ecg_display/preview/bluetooth_ecg_preview_frame_parser.h"

#include <QPointer>

namespace qv {

BluetoothEcgPreviewDataSource::BluetoothEcgPreviewDataSource(
    std::shared_ptr<BleProtocolService> service,
    const QString& deviceSn,
    bool publishVitals,
    std::function<void(const BleLinkHealthSnapshot&)> onLinkHealth,
    QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_deviceSn(deviceSn.trimmed())
    , m_publishVitals(publishVitals)
    , m_onLinkHealth(std::move(onLinkHealth))
{
}

BluetoothEcgPreviewDataSource::~BluetoothEcgPreviewDataSource()
{
    // Covers deletion without a prior stop. stopLinkMonitoring() empties the optional, so the
    // lease is not released twice.
    if (m_linkMonitorLease) {
        m_linkMonitorLease->release();
    }
}

bool BluetoothEcgPreviewDataSource::isConnected() const
{
    // Both sides count: a stopped source reports false even while the session it shares is still
    // connected.
    return m_started && !m_disposed && m_service && m_service->isConnected() && !m_service->isDisposed();
}

void BluetoothEcgPreviewDataSource::emitStatus(const QString& status)
{
    m_statuses.add(status); // a closed stream takes nothing
}

QCoro::Task<> BluetoothEcgPreviewDataSource::start()
{
    if (m_disposed) {
        throw StateError(QStringLiteral("蓝牙预览数据源已释放"));
    }
    if (m_started) {
        co_return;
    }
    // Set before the wait below, because handleServiceStatus() drops everything except "idle"
    // while this is false, and a "connected" reported during the connection attempt must get
    // through. A second start() meanwhile returns at once without waiting for the link.
    m_started = true;
    // The three checks keep one listener per stream, so a packet is not handled twice.
    if (!m_packetSub) {
        m_packetSub = m_service->packets().listen([this](const BleProtocolPacket& p) { handlePacket(p); });
    }
    if (!m_statusSub) {
        m_statusSub = m_service->statuses().listen([this](const QString& s) { handleServiceStatus(s); });
    }
    if (!m_errorSub) {
        m_errorSub = m_service->errors().listen([this](const BleProtocolServiceError& e) {
            m_errors.add(EcgPreviewSourceError{e.error, e.text});
        });
    }
    // This object may be deleted while the connection is awaited. The guard tells whether members
    // may still be touched, and the local copy of the pointer keeps the service alive until its
    // own call ends.
    const QPointer<BluetoothEcgPreviewDataSource> self(this);
    const auto service = m_service;
    try {
        co_await service->ensureConnected();
    } catch (...) {
        // Rolled back so that a later start() tries again; with the flag left set it would return
        // without connecting.
        if (self) {
            m_started = false;
            cancelSessionSubscriptions();
        }
        throw;
    }
    // A session another user had connected already reports no "connected" to this source: that
    // link is its first one, so the next "connected" is a reconnect.
    if (self && m_connectCount == 0) {
        m_connectCount = 1;
    }
}

void BluetoothEcgPreviewDataSource::cancelSessionSubscriptions()
{
    m_packetSub.reset();
    m_statusSub.reset();
    m_errorSub.reset();
}

QCoro::Task<> BluetoothEcgPreviewDataSource::stop()
{
    // From here on a session status other than "idle" is ignored.
    m_started = false;
    const QPointer<BluetoothEcgPreviewDataSource> self(this);
    co_await stopLinkMonitoring();
    // The owner may have deleted this object during the wait.
    if (!self) {
        co_return;
    }
    cancelSessionSubscriptions();
    // Sent by hand, since the session's own statuses no longer arrive once the subscriptions are
    // gone.
    emitStatus(QStringLiteral("idle"));
}

QCoro::Task<> BluetoothEcgPreviewDataSource::dispose()
{
    if (m_disposed) {
        co_return;
    }
    // Set before the wait, so start() throws from now on and another dispose() returns at once,
    // even if this one is still running.
    m_disposed = true;
    const QPointer<BluetoothEcgPreviewDataSource> self(this);
    co_await stop();
    if (!self) {
        co_return;
    }
    // Closed last: stop() still sends "idle" through the status stream, and a closed stream would
    // swallow it.
    m_frames.close();
    m_statuses.close();
    m_errors.close();
}

void BluetoothEcgPreviewDataSource::handleServiceStatus(const QString& status)
{
    if (!m_started && status != QStringLiteral("idle")) {
        return;
    }
    if (status == QStringLiteral("connected")) {
        // Counts links over the object's whole life: the first gives 1 and "initial_connected",
        // the next gives 2 and "reconnected". stop() does not reset it, so a source started again
        // reports "reconnected".
        ++m_connectCount;
        emitStatus(m_connectCount == 1 ? QStringLiteral("initial_connected") : QStringLiteral("reconnected"));
        return;
    }
    emitStatus(status);
}

void BluetoothEcgPreviewDataSource::requireOwnSn(const QString& sn, int type) const
{
    // The stored SN was trimmed in the constructor, so padding on either side does not matter.
    // handlePacket() calls this before it publishes, so a mismatch leaves the bus untouched.
    if (sn.trimmed() != m_deviceSn) {
        throw StateError(QStringLiteral("蓝牙数据包 %1 的设备 SN 与当前设备不一致").arg(type));
    }
}

std::vector<std::uint8_t>
BluetoothEcgPreviewDataSource::normalizedImpedancePayload(std::span<const std::uint8_t> payload) const
{
    if (payload.size() != 32) {
        return {payload.begin(), payload.end()};
    }
    // With the SN field in front, one parser can read both payload forms. The pass through Latin-1
    // limits the text to one-byte characters; others do not survive it.
    const auto sn = PacketTool::snField(QString::fromLatin1(m_deviceSn.toLatin1()));
    std::vector<std::uint8_t> result(sn.begin(), sn.end());
    result.insert(result.end(), payload.begin(), payload.end());
    return result;
}

void BluetoothEcgPreviewDataSource::handlePacket(const BleProtocolPacket& packet)
{
    const PacketModel& model = packet.packet;
    const int type = model.baseType;
    const auto payload = model.payload;
    try {
        switch (type) {
        case 2:
        case 10: {
            // Type 10 is checked before its number is read; type 2 passes with any length.
            if (type == 10) {
                BluetoothEcgPreviewFrameParser::validateType10Payload(payload);
            }
            // The frame number is a little-endian 32-bit value at a fixed offset, so the payload
            // needs at least 1613 + 4 = 1617 bytes for type 10 and 6405 + 4 = 6409 for type 2. A
            // shorter one falls back to the packet's own index.
            const std::size_t indexAt = type == 10 ? 1613 : 6405;
            const std::int64_t frameId = payload.size() >= indexAt + 4 ? loadLe32(payload, indexAt) : model.idx;
            m_frames.add(EcgPreviewRawFrame{frameId, packet.frameBytes(), std::nullopt});
            return;
        }
        case 4:
            // With vitals switched off the payload is not even parsed, so a malformed one raises
            // no error.
            if (m_publishVitals) {
                const auto hr = HrReplyMqtt::fromPayload(payload);
                requireOwnSn(hr.sn, type);
                AppEventBus::hrStream.add(hr);
            }
            return;
        case 5:
            if (m_publishVitals) {
                const auto resp = RespReplyMqtt::fromPayload(payload);
                requireOwnSn(resp.sn, type);
                AppEventBus::respStream.add(resp);
            }
            return;
        case 7:
        case 129: {
            // Impedance is published whatever m_publishVitals says.
            const auto normalized = normalizedImpedancePayload(payload);
            const auto impedance = ImpedanceReplyMqtt::fromPayload(normalized);
            requireOwnSn(impedance.sn, type);
            AppEventBus::impedanceStream.add(impedance);
            return;
        }
        case 68:
        case 69:
        case 70:
        case 71: {
            StartEndMqtt reply;
            // A full-length reply names its device and must match. A one-byte reply is just the
            // code and is taken as this device's. Other lengths are an error.
            if (payload.size() == StartEndMqtt::length) {
                reply = StartEndMqtt::fromPayload(payload);
                requireOwnSn(reply.sn, type);
            } else if (payload.size() == 1) {
                reply.sn = m_deviceSn;
                reply.code = payload[0];
            } else {
                throw StateError(QStringLiteral("蓝牙命令回复 payload 长度应为 1 或 %1 字节，实际 %2")
                                     .arg(StartEndMqtt::length)
                                     .arg(payload.size()));
            }
            // Set after both branches, so the packet's type also replaces whatever the payload
            // parser stored.
            reply.type = type;
            Global::publishStartEnd(reply);
            return;
        }
        default:
            return;
        }
    } catch (const std::exception& e) {
        // Caught here so that one bad packet does not throw into the session's stream. The
        // original exception travels along with its text.
        m_errors.add(EcgPreviewSourceError{std::current_exception(), QString::fromUtf8(e.what())});
    }
}

QCoro::Task<> BluetoothEcgPreviewDataSource::startLinkMonitoring()
{
    // Ignored before start(), after dispose() or while a lease is held, so there is at most one
    // lease at a time.
    if (!m_started || m_disposed || m_linkMonitorLease) {
        co_return;
    }
    // Ties the listener to this monitoring run. If it starts as run 1, stopLinkMonitoring() raises
    // the counter to 2, and a late snapshot that still carries 1 is dropped.
    const quint64 generation = ++m_linkMonitorGeneration;
    m_linkMonitorLease = m_service->acquireLinkMonitor(m_deviceSn, BleLinkMonitorOwner::preview);
    m_linkHealthSub = m_service->linkHealthStream([this, generation](const BleLinkHealthSnapshot& snapshot) {
        if (generation == m_linkMonitorGeneration && !m_disposed) {
            handleLinkHealth(snapshot);
        }
    });
}

QCoro::Task<> BluetoothEcgPreviewDataSource::stopLinkMonitoring()
{
    ++m_linkMonitorGeneration;
    m_linkHealthSub.reset();
    // Moved out of the member before the release, so a nested call finds no lease to release
    // again.
    auto lease = std::exchange(m_linkMonitorLease, std::nullopt);
    // Forgotten so that the next run does not compare its first snapshot with this one's last.
    m_lastLinkStatus.reset();
    m_lastLinkSuccessAt.reset();
    if (lease) {
        lease->release();
    }
    co_return;
}

void BluetoothEcgPreviewDataSource::handleLinkHealth(const BleLinkHealthSnapshot& snapshot)
{
    // The callback gets the snapshot whatever its status, including those that produce no status
    // key below.
    if (m_onLinkHealth) {
        m_onLinkHealth(snapshot);
    }
    // The new values are stored before the switch, so the early returns for offline and degraded
    // also leave a correct "previous" for the next snapshot.
    const auto previousStatus = std::exchange(m_lastLinkStatus, snapshot.status);
    const auto previousSuccess = std::exchange(m_lastLinkSuccessAt, snapshot.lastHeartbeatSuccessAt);
    switch (snapshot.status) {
    case BleLinkHealthStatus::offline:
        emitStatus(QStringLiteral("heartbeat_timeout"));
        return;
    case BleLinkHealthStatus::degraded:
        emitStatus(QStringLiteral("heartbeat_degraded"));
        return;
    case BleLinkHealthStatus::online: {
        const bool recovered =
            previousStatus == BleLinkHealthStatus::degraded || previousStatus == BleLinkHealthStatus::offline;
        // A repeated online snapshot with the same success time stays silent; a later time, or a
        // return from degraded or offline, sends "heartbeat_ok". In a fresh run there is no
        // previous time, so a first snapshot that has one counts as new.
        const bool newSuccess = snapshot.lastHeartbeatSuccessAt && snapshot.lastHeartbeatSuccessAt != previousSuccess;
        if (recovered || newSuccess) {
            emitStatus(QStringLiteral("heartbeat_ok"));
        }
        return;
    }
    default:
        return;
    }
}

} // namespace qv
