/*
 * Shares one protocol service per trimmed device address among several leases. acquire() finds or
 * creates the map entry, and makeLease() records an owner id in it. Releasing a lease runs its
 * stored callback, which leads back to the manager's release() to drop that id and, after the last
 * one, the service. Nothing here locks, so these calls belong on one thread.
 */
#include "ble_device_session_manager.h"

#include "toolkit/argument_error.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"

namespace qv {

struct BleProtocolLease::State
{
    std::function<QCoro::Task<>()> release;
    bool isStarted = false;
    Gate done;
};

BleProtocolLease::BleProtocolLease(std::shared_ptr<BleProtocolService> service, std::function<QCoro::Task<>()> release)
    : m_service(std::move(service))
    , m_state(std::make_shared<State>())
{
    m_state->release = std::move(release);
}

QCoro::Task<> BleProtocolLease::release()
{
    // Kept in the coroutine frame, so the state survives a lease destroyed during the wait. A
    // default-constructed lease has none and returns at once.
    const auto state = m_state;
    if (!state) {
        co_return;
    }
    if (state->isStarted) {
        co_await state->done.wait();
        co_return;
    }
    state->isStarted = true;
    const auto action = std::exchange(state->release, {});
    try {
        co_await action();
    } catch (...) {
        // The gate opens on failure too, or later callers would wait forever. Only the first
        // caller gets the exception.
        state->done.open();
        throw;
    }
    state->done.open();
}

BleDeviceSessionManager& BleDeviceSessionManager::instance()
{
    static BleDeviceSessionManager manager;
    return manager;
}

BleProtocolLease
BleDeviceSessionManager::acquire(const QString& deviceId, BleSessionOwner owner, const BleUuidSet& uuids)
{
    const QString address = deviceId.trimmed();
    if (address.isEmpty()) {
        throw ArgumentError(QStringLiteral("deviceId"), QStringLiteral("蓝牙设备地址为空"), deviceId);
    }
    const auto found = m_sessions.find(address);
    if (found == m_sessions.end()) {
        auto entry = std::make_shared<Entry>();
        entry->service = std::make_shared<BleProtocolService>(address, uuids);
        entry->uuids = uuids;
        m_sessions.emplace(address, entry);
        return makeLease(address, entry, owner);
    }
    // One UUID set per address at a time: two sets would fight over one link.
    if (!found->second->uuids.matches(uuids)) {
        throw StateError(QStringLiteral("同一蓝牙设备正在被其他协议会话使用"));
    }
    return makeLease(address, found->second, owner);
}

BleProtocolLease
BleDeviceSessionManager::makeLease(const QString& address, const std::shared_ptr<Entry>& entry, BleSessionOwner owner)
{
    const qint64 id = m_leaseCounter++;
    entry->owners.emplace(id, owner);
    return BleProtocolLease(entry->service, [this, address, entry, id] { return release(address, entry, id); });
}

QCoro::Task<> BleDeviceSessionManager::release(QString address, std::shared_ptr<Entry> entry, qint64 leaseId)
{
    // With two owners, the first release leaves one and stops here; the second empties the map and
    // goes on to dispose.
    if (entry->owners.erase(leaseId) == 0 || !entry->owners.empty()) {
        co_return;
    }
    const auto found = m_sessions.find(address);
    if (found == m_sessions.end() || found->second != entry) {
        co_return; // a newer session took the address meanwhile
    }
    // Erased before the await, so an acquire() during disposal builds a new service instead of
    // leasing the one going away.
    m_sessions.erase(found);
    co_await entry->service->dispose();
}

bool BleDeviceSessionManager::hasOwner(const QString& address) const
{
    const auto found = m_sessions.find(address.trimmed());
    if (found == m_sessions.end()) {
        return false;
    }
    for (const auto& [id, owner] : found->second->owners) {
        if (owner == BleSessionOwner::preview) {
            return true;
        }
    }
    return false;
}

} // namespace qv
