/*
 * Gives every plug-in name its own registrar and lets registrars reach the messenger and view
 * through the registry they refer to.
 */
#include "plugin_registry.h"

#include "messenger.h"

namespace qv::engine {

BinaryMessenger& PluginRegistrar::messenger()
{
    return m_registry.messenger();
}

void* PluginRegistrar::view() const
{
    return m_registry.view();
}

PluginRegistrar& PluginRegistry::registrarForPlugin(const std::string& name)
{
    // Indexing inserts an empty slot for a new name, filled below.
    auto& slot = m_registrars[name];
    if (!slot) {
        slot = std::make_unique<PluginRegistrar>(*this, name);
    }
    return *slot;
}

std::vector<std::string> PluginRegistry::pluginNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, registrar] : m_registrars) {
        names.push_back(name);
    }
    return names;
}

} // namespace qv::engine
