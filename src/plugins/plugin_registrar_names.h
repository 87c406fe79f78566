#pragma once

// Plain C++ without Qt: the Windows runner, compiled apart with mingw, reads the same table.

#include <array>
#include <cstddef>
#include <string_view>

namespace qv::plugins {

// The nine plug-ins by registrar name, in the order every runner registers them: audio player,
// network connectivity, file saver, secure storage, WebRTC, live-stream client, platform device
// identifier, screen retriever, window manager. A plug-in with no implementation on a platform is
// still registered under its name there, so its channel exists and answers "not implemented".
inline constexpr std::array<const char*, 9> pluginRegistrarNames = {
    "audioplayers",
    "network_connectivity",
    "file_saver",
    "secure_storage",
    "webrtc",
    "live_stream_client",
    "platform_device_id",
    "screen_retriever",
    "window_manager",
};

// Whether a list of registrar names is the table above, in its order (checked at compile time by
// each platform's registration).
template <std::size_t N>
constexpr bool matchesPluginRegistrarNames(const std::array<const char*, N>& names)
{
    if (N != pluginRegistrarNames.size()) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (std::string_view(names[i]) != std::string_view(pluginRegistrarNames[i])) {
            return false;
        }
    }
    return true;
}

} // namespace qv::plugins
