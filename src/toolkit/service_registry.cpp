/*
 * Keeps entries in one map by type and tag, and drives controllers through onInit, onReady and
 * onClose. Ready-made instances start on insertion, lazy ones when resolve first runs their
 * factory. Removals go through removeKey, which takes the entry out of the map before onClose
 * runs.
 */
#include "service_registry.h"

#include <QPointer>
#include <QTimer>

#include <vector>

namespace qv {

ServiceRegistry& ServiceRegistry::instance()
{
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::insert(Key key, Entry entry, bool replace)
{
    const auto existing = m_entries.find(key);
    if (existing != m_entries.end()) {
        if (!replace) {
            return;
        }
        removeKey(key, true);
    }
    // Read before the entry is moved away; onInit then runs with the entry already findable.
    Controller* controller = entry.controller;
    m_entries.emplace(std::move(key), std::move(entry));
    start(controller);
}

void ServiceRegistry::start(Controller* controller)
{
    if (!controller) {
        return;
    }
    controller->onInit();
    QPointer<Controller> guard(controller);
    // onReady runs from the event loop, not inside this call; a controller closed or deleted
    // before then gets none.
    QTimer::singleShot(0, controller, [guard] {
        if (guard && !guard->isClosed()) {
            guard->onReady();
        }
    });
}

void* ServiceRegistry::resolve(const Key& key, const char* typeName)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (typeName == nullptr) {
            return nullptr;
        }
        const QString tagText = key.second.isEmpty() ? QString() : QStringLiteral(" with tag \"%1\"").arg(key.second);
        throw StateError(QStringLiteral("\"%1\"%2 not found. It must be registered first")
                             .arg(QString::fromUtf8(typeName), tagText));
    }
    Entry& entry = it->second;
    if (!entry.instance) {
        // Stored before start(), so an onInit that looks up its own key gets this instance instead
        // of running the factory again.
        entry.instance = entry.factory();
        entry.controller = entry.controllerOf ? entry.controllerOf(entry.instance.get()) : nullptr;
        start(entry.controller);
    }
    return entry.instance.get();
}

bool ServiceRegistry::removeKey(const Key& key, bool force, std::vector<std::shared_ptr<void>>* released)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || (it->second.permanent && !force)) {
        return false;
    }
    // Moved out and erased first, so an onClose that looks up or removes this key finds no entry.
    // The local keeps the instance alive through onClose.
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    if (released != nullptr && entry.instance) {
        released->push_back(entry.instance);
    }
    if (entry.controller && !entry.controller->m_closed) {
        entry.controller->m_closed = true;
        entry.controller->onClose();
    }
    return true;
}

std::vector<std::shared_ptr<void>> ServiceRegistry::removeRouteScope(const QString& routeScope)
{
    // Keys are gathered first because removals, including those made by an onClose, would
    // invalidate a running iteration. An empty scope matches nothing.
    std::vector<Key> keys;
    for (const auto& [key, entry] : m_entries) {
        if (!entry.permanent && !routeScope.isEmpty() && entry.routeScope == routeScope) {
            keys.push_back(key);
        }
    }
    std::vector<std::shared_ptr<void>> released;
    for (const auto& key : keys) {
        removeKey(key, false, &released);
    }
    return released;
}

void ServiceRegistry::reset()
{
    std::vector<Key> keys;
    for (const auto& [key, entry] : m_entries) {
        keys.push_back(key);
    }
    for (const auto& key : keys) {
        removeKey(key, true);
    }
}

} // namespace qv
