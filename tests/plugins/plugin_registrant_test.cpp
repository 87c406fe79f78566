#include "engine/messenger.h"
#include "engine/plugin_registry.h"
#include "plugins/audio_player/audio_player.h"
#include "plugins/file_saver/file_saver.h"
#include "plugins/live_stream_client/live_stream_client.h"
#include "plugins/platform_device_id/platform_device_id.h"
#include "plugins/plugin_registrant.h"
#include "plugins/screen_retriever/screen_retriever.h"
#include "plugins/window_manager/window_manager.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::plugins {
namespace {

TEST(PluginRegistrant, RegistersEveryPlugInAndTheUncalledOnesAnswerNotImplemented)
{
    engine::BinaryMessenger messenger;
    engine::PluginRegistry registry(messenger);
    registerPlugins(registry);

    for (const char* name : {AudioPlayerFactory::registrarName,
                             networkConnectivityRegistrarName,
                             FileSaver::registrarName,
                             secureStorageRegistrarName,
                             webRtcRegistrarName,
                             LiveStreamClient::registrarName,
                             PlatformDeviceId::registrarName,
                             ScreenRetriever::registrarName,
                             WindowManager::registrarName}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(registry.hasPlugin(name));
    }
    EXPECT_EQ(registry.pluginNames().size(), 9u);
    EXPECT_NE(registry.lookup<FileSaver>(), nullptr);
    EXPECT_NE(registry.lookup<AudioPlayerFactory>(), nullptr);
    EXPECT_NE(registry.lookup<WindowManager>(), nullptr);

    for (const char* name : {networkConnectivityRegistrarName, secureStorageRegistrarName, webRtcRegistrarName}) {
        SCOPED_TRACE(name);
        std::optional<engine::MethodReply> answer;
        engine::MethodChannel channel(messenger, name);
        channel.invokeMethod("anything", {}, [&](const engine::MethodReply& reply) { answer = reply; });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->kind, engine::MethodReply::Kind::NotImplemented);
    }
}

} // namespace
} // namespace qv::plugins
