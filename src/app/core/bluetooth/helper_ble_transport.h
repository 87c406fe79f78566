#pragma once

#include "ble_helper_client.h"
#include "ble_transport.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv {

// Every limit of the helper calls, and the two pauses; tests shorten them.
struct BleTransportLimits
{
    std::chrono::milliseconds pathLookup{8000};
    std::chrono::milliseconds initialize{8000};
    std::chrono::milliseconds radioState{8000};
    std::chrono::milliseconds radioOn{8000};
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds discover{10000};
    std::chrono::milliseconds mtu{3000};
    std::chrono::milliseconds write{6000};
    std::chrono::milliseconds subscribe{6000};
    std::chrono::milliseconds disconnect{3000};
    // The radio needs this long after a scan stop before a connect succeeds reliably.
    std::chrono::milliseconds scanStopToConnect{350};
    // Pause after each chunk of a chunked write, so the peripheral's buffer can drain.
    std::chrono::milliseconds afterChunk{25};
};

// The process-wide state of the helper-process transport: one helper, one initialisation, one
// scanning flag and one last stop time, shared by every transport instance.
class BleHelperRuntime
{
public:
    static BleHelperRuntime& instance();

    BleTransportLimits limits;
    // The helper program to start (BleHelperLocator::locate by default).
    std::function<QString()> locateProgram;

    [[nodiscard]] BleHelperClient& client();
    bool isInitialized = false;
    bool isScanning = false;
    std::optional<std::chrono::microseconds> lastScanStop; // monotonic

    // The value stream of one characteristic, made on first use and shared.
    std::shared_ptr<BleValueStream>
    valueStream(const QString& address, const QString& service, const QString& characteristic);

    // Failures that ended a running scan: the helper exited while it scanned.
    BroadcastStream<std::exception_ptr>& scanErrors()
    {
        return m_scanErrors;
    }

    // Stops the helper and forgets all state (tests start each case afresh).
    void reset();

private:
    BleHelperRuntime();
    void routeEvents();

    QPointer<BleHelperClient> m_client;
    std::map<QString, std::weak_ptr<BleValueStream>> m_streams;
    Subscription m_notifications;
    Subscription m_linkLosses;
    Subscription m_exits;
    BroadcastStream<std::exception_ptr> m_scanErrors;
};

// The transport over the helper process.
class HelperBleTransport : public BleTransport
{
public:
    QCoro::Task<> initialize() override;
    QCoro::Task<> ensureReady() override;
    QCoro::Task<> startScanning() override;
    QCoro::Task<> stopScanning() override;
    Subscription scanStream(std::function<void(const BlePeripheral&)> listener,
                            std::function<void(std::exception_ptr)> onError = {}) override;
    QCoro::Task<std::shared_ptr<BleConnection>> connect(QString address) override;

private:
    QCoro::Task<> stopScanningBeforeConnect();
};

} // namespace qv
