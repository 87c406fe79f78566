#pragma once

namespace qv::engine {
class PluginRegistry;
}

namespace qv::plugins {

// Plug-ins registered by name only: their channels answer "not implemented".
inline constexpr const char* networkConnectivityRegistrarName = "network_connectivity";
inline constexpr const char* secureStorageRegistrarName = "secure_storage";
inline constexpr const char* webRtcRegistrarName = "webrtc";

// Registers every plug-in of this platform by its registrar name.
void registerPlugins(engine::PluginRegistry& registry);

} // namespace qv::plugins
