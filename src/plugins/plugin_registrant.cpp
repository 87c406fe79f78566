#include "plugin_registrant.h"

#include "audio_player/audio_player_linux.h"
#include "engine/plugin_registry.h"
#include "live_stream_client/live_stream_client_linux.h"
#include "platform_device_id/platform_device_id_linux.h"
#include "screen_retriever/screen_retriever_linux.h"
#include "window_manager/window_manager_linux.h"

#include <array>

namespace qv::plugins {

namespace {

struct PluginEntry
{
    const char* registrarName;
    void (*registerWith)(engine::PluginRegistrar& registrar);
};

// The order in which the plug-ins are registered: audio player, network connectivity, file saver,
// WebRTC, live-stream client, platform device identifier, screen retriever, window manager (secure
// storage lives in the application). A plug-in that this platform lacks has no row.
const std::array pluginTable = {
    PluginEntry{AudioPlayerFactory::registrarName, &AudioPlayerFactoryLinux::registerWith},
    PluginEntry{LiveStreamClient::registrarName, &LiveStreamClientLinux::registerWith},
    PluginEntry{PlatformDeviceId::registrarName, &PlatformDeviceIdLinux::registerWith},
    PluginEntry{ScreenRetriever::registrarName, &ScreenRetrieverLinux::registerWith},
    PluginEntry{WindowManager::registrarName, &WindowManagerLinux::registerWith},
};

} // namespace

void registerPlugins(engine::PluginRegistry& registry)
{
    for (const PluginEntry& entry : pluginTable) {
        entry.registerWith(registry.registrarForPlugin(entry.registrarName));
    }
}

} // namespace qv::plugins
