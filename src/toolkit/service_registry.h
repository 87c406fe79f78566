#pragma once

#include "controller.h"
#include "exception.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace qv {

// The app-wide registry of services and controllers, keyed by type and an optional tag.
// Entries made while a route scope is open belong to that route and go with it, unless permanent.
class ServiceRegistry
{
public:
    static ServiceRegistry& instance();

    template <typename T>
    T& put(std::shared_ptr<T> service, const QString& tag = {}, bool permanent = false)
    {
        Entry entry;
        entry.instance = service;
        entry.controller = asController(service.get());
        entry.permanent = permanent;
        entry.routeScope = m_routeScope;
        insert(key<T>(tag), std::move(entry), true);
        return *service;
    }

    template <typename T>
    T& put(std::unique_ptr<T> service, const QString& tag = {}, bool permanent = false)
    {
        return put(std::shared_ptr<T>(std::move(service)), tag, permanent);
    }

    // Registers a factory; the instance is made at the first find(). A second lazyPut of a key
    // that is already registered is ignored.
    template <typename T>
    void lazyPut(std::function<std::shared_ptr<T>()> factory, const QString& tag = {}, bool permanent = false)
    {
        Entry entry;
        entry.factory = [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); };
        entry.controllerOf = [](void* p) { return asController(static_cast<T*>(p)); };
        entry.permanent = permanent;
        entry.routeScope = m_routeScope;
        insert(key<T>(tag), std::move(entry), false);
    }

    template <typename T>
    [[nodiscard]] bool isRegistered(const QString& tag = {}) const
    {
        return m_entries.contains(key<T>(tag));
    }

    // Throws StateError when nothing is registered under the type and tag.
    template <typename T>
    T& find(const QString& tag = {})
    {
        return *static_cast<T*>(resolve(key<T>(tag), typeid(T).name()));
    }

    template <typename T>
    std::shared_ptr<T> findShared(const QString& tag = {})
    {
        resolve(key<T>(tag), typeid(T).name());
        return std::static_pointer_cast<T>(m_entries.at(key<T>(tag)).instance);
    }

    template <typename T>
    T* tryFind(const QString& tag = {})
    {
        // Asked for every device message: one look-up, and no type name unless it is needed.
        return static_cast<T*>(resolve(key<T>(tag), nullptr));
    }

    // Removes the entry (calling onClose); a permanent entry only when forced. Returns whether removed.
    template <typename T>
    bool remove(const QString& tag = {}, bool force = false)
    {
        return removeKey(key<T>(tag), force);
    }

    // Removes every non-permanent entry registered while the route scope was open. The removed
    // instances are closed but handed back, so the caller decides when they are freed: a leaving page
    // that still refers to its controllers keeps them alive until it is deleted.
    std::vector<std::shared_ptr<void>> removeRouteScope(const QString& routeScope);

    // Removes everything (tests).
    void reset();

    // Registrations made while the returned guard lives belong to the route scope.
    class ScopeGuard
    {
    public:
        ScopeGuard(ServiceRegistry& registry, QString scope)
            : m_registry(registry)
            , m_previous(std::exchange(registry.m_routeScope, std::move(scope)))
        {
        }

        ~ScopeGuard()
        {
            m_registry.m_routeScope = m_previous;
        }

        ScopeGuard(const ScopeGuard&) = delete;
        ScopeGuard& operator=(const ScopeGuard&) = delete;

    private:
        ServiceRegistry& m_registry;
        QString m_previous;
    };

    [[nodiscard]] ScopeGuard openRouteScope(const QString& scope)
    {
        return ScopeGuard(*this, scope);
    }

private:
    using Key = std::pair<std::type_index, QString>;

    struct Entry
    {
        std::shared_ptr<void> instance;
        std::function<std::shared_ptr<void>()> factory;
        std::function<Controller*(void*)> controllerOf;
        Controller* controller = nullptr;
        bool permanent = false;
        QString routeScope;
    };

    template <typename T>
    static Key key(const QString& tag)
    {
        return {std::type_index(typeid(T)), tag};
    }

    template <typename T>
    static Controller* asController(T* p)
    {
        if constexpr (std::is_base_of_v<Controller, T>) {
            return p;
        } else {
            return nullptr;
        }
    }

    void insert(Key key, Entry entry, bool replace);
    // The entry's instance, made at its first use; nullptr for a missing entry when typeName is
    // nullptr, which otherwise names the type in the StateError thrown.
    void* resolve(const Key& key, const char* typeName);
    bool removeKey(const Key& key, bool force, std::vector<std::shared_ptr<void>>* released = nullptr);
    void start(Controller* controller);

    std::map<Key, Entry> m_entries;
    QString m_routeScope;
};

// Shorthand for the app-wide registry.
inline ServiceRegistry& registry()
{
    return ServiceRegistry::instance();
}

} // namespace qv
