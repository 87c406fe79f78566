#pragma once

namespace qv::engine {
class PluginRegistry;
}

namespace qv::plugins {

// Registers every plug-in of this platform by its registrar name.
void registerPlugins(engine::PluginRegistry& registry);

} // namespace qv::plugins
