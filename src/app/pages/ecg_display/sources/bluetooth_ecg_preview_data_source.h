#pragma once

#include "core/bluetooth/ble_protocol_service.h"
#include "core/bluetooth/ble_protocol_types.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

// The Bluetooth preview page's source over one device's protocol session (held, not owned):
// preview packets become raw frames; heart rate, respiration, impedance and command replies go to
// the station-wide bus as the MQTT dispatch does, but only when the payload names this device,
// so a nearby peripheral cannot change another device's vitals or recording; on request the
// link heartbeat's health becomes status keys.
class BluetoothEcgPreviewDataSource : public QObject, public EcgPreviewDataSource, public EcgPreviewLinkMonitorControl
{
    Q_OBJECT

public:
    BluetoothEcgPreviewDataSource(std::shared_ptr<BleProtocolService> service,
                                  const QString& deviceSn,
                                  bool publishVitals,
                                  std::function<void(const BleLinkHealthSnapshot&)> onLinkHealth = {},
                                  QObject* parent = nullptr);
    ~BluetoothEcgPreviewDataSource() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;
    QCoro::Task<> startLinkMonitoring() override;
    QCoro::Task<> stopLinkMonitoring() override;

    BroadcastStream<EcgPreviewRawFrame>& frames() override
    {
        return m_frames;
    }

    BroadcastStream<QString>& statuses() override
    {
        return m_statuses;
    }

    BroadcastStream<EcgPreviewSourceError>& errors() override
    {
        return m_errors;
    }

    [[nodiscard]] bool isConnected() const override;

    [[nodiscard]] const QString& deviceSn() const
    {
        return m_deviceSn;
    }

    // The session's packet, status and link-health handlers (also driven directly by tests).
    void handlePacket(const BleProtocolPacket& packet);
    void handleServiceStatus(const QString& status);
    void handleLinkHealth(const BleLinkHealthSnapshot& snapshot);

    // A 32-byte impedance payload (values only) gets this device's SN in front; others unchanged.
    [[nodiscard]] std::vector<std::uint8_t> normalizedImpedancePayload(std::span<const std::uint8_t> payload) const;

private:
    void requireOwnSn(const QString& sn, int type) const;
    void emitStatus(const QString& status);
    void cancelSessionSubscriptions();

    std::shared_ptr<BleProtocolService> m_service;
    QString m_deviceSn;
    bool m_publishVitals;
    std::function<void(const BleLinkHealthSnapshot&)> m_onLinkHealth;
    BroadcastStream<EcgPreviewRawFrame> m_frames;
    BroadcastStream<QString> m_statuses;
    BroadcastStream<EcgPreviewSourceError> m_errors;
    std::optional<Subscription> m_packetSub;
    std::optional<Subscription> m_statusSub;
    std::optional<Subscription> m_errorSub;
    std::optional<Subscription> m_linkHealthSub;
    std::optional<BleLinkMonitorLease> m_linkMonitorLease;
    std::optional<BleLinkHealthStatus> m_lastLinkStatus;
    std::optional<DateTime> m_lastLinkSuccessAt;
    quint64 m_linkMonitorGeneration = 0;
    bool m_started = false;
    bool m_disposed = false;
    int m_connectCount = 0;
};

} // namespace qv
