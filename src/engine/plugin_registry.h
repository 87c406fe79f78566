#pragma once

// Plug-ins register under their registrar name and publish the interfaces they implement; the
// application looks them up by interface. Plain C++.

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace qv::engine {

class BinaryMessenger;
class PluginRegistry;

class PluginRegistrar
{
public:
    PluginRegistrar(PluginRegistry& registry, std::string name)
        : m_registry(registry)
        , m_name(std::move(name))
    {
    }

    [[nodiscard]] const std::string& name() const
    {
        return m_name;
    }

    BinaryMessenger& messenger();

    // The engine's native view (a QWidget* on Linux); its window is the application's window.
    void* view() const;

    // Publishes an implementation of interface T; a later publish of T replaces it.
    template <typename T>
    void publish(std::shared_ptr<T> implementation);

private:
    PluginRegistry& m_registry;
    std::string m_name;
};

class PluginRegistry
{
public:
    explicit PluginRegistry(BinaryMessenger& messenger)
        : m_messenger(messenger)
    {
    }

    // The registrar of the named plug-in, made on first use.
    PluginRegistrar& registrarForPlugin(const std::string& name);

    [[nodiscard]] bool hasPlugin(const std::string& name) const
    {
        return m_registrars.contains(name);
    }

    [[nodiscard]] std::vector<std::string> pluginNames() const;

    template <typename T>
    void publish(std::shared_ptr<T> implementation)
    {
        m_interfaces[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(implementation));
    }

    // The published implementation of T, or nullptr.
    template <typename T>
    [[nodiscard]] T* lookup() const
    {
        const auto it = m_interfaces.find(std::type_index(typeid(T)));
        return it == m_interfaces.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    void clear()
    {
        m_interfaces.clear();
        m_registrars.clear();
    }

    BinaryMessenger& messenger()
    {
        return m_messenger;
    }

    void setView(void* view)
    {
        m_view = view;
    }

    [[nodiscard]] void* view() const
    {
        return m_view;
    }

private:
    BinaryMessenger& m_messenger;
    void* m_view = nullptr;
    std::map<std::string, std::unique_ptr<PluginRegistrar>> m_registrars;
    std::map<std::type_index, std::shared_ptr<void>> m_interfaces;
};

template <typename T>
void PluginRegistrar::publish(std::shared_ptr<T> implementation)
{
    m_registry.publish<T>(std::move(implementation));
}

} // namespace qv::engine
