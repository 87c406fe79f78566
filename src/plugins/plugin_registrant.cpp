#include "plugin_registrant.h"

#include "audio_player/audio_player_linux.h"
#include "engine/plugin_registry.h"
#include "file_saver/file_saver_linux.h"
#include "live_stream_client/live_stream_client_linux.h"
#include "platform_device_id/platform_device_id_linux.h"
#include "plugin_registrar_names.h"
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

// A plug-in that the application never calls here is still registered under its name, so its
// channel exists and answers every call with "not implemented": network connectivity (the
// application checks the back-end itself), secure storage (kept in the application) and WebRTC
// (the live-stream client carries the data channel).
void registerByNameOnly(engine::PluginRegistrar&) {}

// Each plug-in with what registers it on this platform, in the shared order.
constexpr std::array pluginTable = {
    PluginEntry{AudioPlayerFactory::registrarName, &AudioPlayerFactoryLinux::registerWith},
    PluginEntry{networkConnectivityRegistrarName, &registerByNameOnly},
    PluginEntry{FileSaver::registrarName, &FileSaverLinux::registerWith},
    PluginEntry{secureStorageRegistrarName, &registerByNameOnly},
    PluginEntry{webRtcRegistrarName, &registerByNameOnly},
    PluginEntry{LiveStreamClient::registrarName, &LiveStreamClientLinux::registerWith},
    PluginEntry{PlatformDeviceId::registrarName, &PlatformDeviceIdLinux::registerWith},
    PluginEntry{ScreenRetriever::registrarName, &ScreenRetrieverLinux::registerWith},
    PluginEntry{WindowManager::registrarName, &WindowManagerLinux::registerWith},
};

constexpr std::array<const char*, pluginTable.size()> tableNames()
{
    std::array<const char*, pluginTable.size()> names{};
    for (std::size_t i = 0; i < pluginTable.size(); ++i) {
        names[i] = pluginTable[i].registrarName;
    }
    return names;
}

static_assert(matchesPluginRegistrarNames(tableNames()), "the plug-ins are registered in the shared order");

} // namespace

void registerPlugins(engine::PluginRegistry& registry)
{
    for (const PluginEntry& entry : pluginTable) {
        entry.registerWith(registry.registrarForPlugin(entry.registrarName));
    }
}

} // namespace qv::plugins
