#include "plugin_registrant.h"

#include "audio_player/audio_player_linux.h"
#include "engine/plugin_registry.h"
#include "live_stream_client/live_stream_client_linux.h"
#include "platform_device_id/platform_device_id_linux.h"
#include "screen_retriever/screen_retriever_linux.h"
#include "window_manager/window_manager_linux.h"

namespace qv::plugins {

void registerPlugins(engine::PluginRegistry& registry)
{
    AudioPlayerFactoryLinux::registerWith(registry.registrarForPlugin(AudioPlayerFactory::registrarName));
    PlatformDeviceIdLinux::registerWith(registry.registrarForPlugin(PlatformDeviceId::registrarName));
    ScreenRetrieverLinux::registerWith(registry.registrarForPlugin(ScreenRetriever::registrarName));
    WindowManagerLinux::registerWith(registry.registrarForPlugin(WindowManager::registrarName));
    LiveStreamClientLinux::registerWith(registry.registrarForPlugin(LiveStreamClient::registrarName));
}

} // namespace qv::plugins
