#pragma once

#include "ble_protocol_service.h"
#include "ble_protocol_types.h"

#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>

namespace qv {

// A share of one device's session. release() acts once; every call awaits that one release.
class BleProtocolLease
{
public:
    BleProtocolLease() = default;
    BleProtocolLease(std::shared_ptr<BleProtocolService> service, std::function<QCoro::Task<>()> release);

    [[nodiscard]] const std::shared_ptr<BleProtocolService>& service() const
    {
        return m_service;
    }

    QCoro::Task<> release();

private:
    struct State;

    std::shared_ptr<BleProtocolService> m_service;
    std::shared_ptr<State> m_state;
};

// At most one session per device address for the whole process, shared through leases; the last
// lease released disposes the session.
class BleDeviceSessionManager
{
public:
    static BleDeviceSessionManager& instance();

    // Does not connect. Throws ArgumentError ("deviceId") for a blank address and StateError when the
    // address is in use with another UUID set.
    BleProtocolLease
    acquire(const QString& deviceId, BleSessionOwner owner, const BleUuidSet& uuids = BleUuidSet::defaultSet());

    // True when the address's session holds a lease of owner preview.
    [[nodiscard]] bool hasOwner(const QString& address) const;

private:
    struct Entry
    {
        std::shared_ptr<BleProtocolService> service;
        BleUuidSet uuids;
        std::map<qint64, BleSessionOwner> owners;
    };

    QCoro::Task<> release(QString address, std::shared_ptr<Entry> entry, qint64 leaseId);
    BleProtocolLease makeLease(const QString& address, const std::shared_ptr<Entry>& entry, BleSessionOwner owner);

    qint64 m_leaseCounter = 0;
    std::map<QString, std::shared_ptr<Entry>> m_sessions;
};

} // namespace qv
