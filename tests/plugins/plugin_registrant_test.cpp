/*
 * Checks the fixed table of plug-in names against what registerPlugins really puts into a
 * registry. Each test builds a messenger, a registry on top of it and then registers the plug-ins;
 * the registry is asked by name and by type, and three plug-ins are called through a method
 * channel. A plug-in added, removed or renamed has to be changed in the lists here as well.
 */
#include "engine/messenger.h"
#include "engine/plugin_registry.h"
#include "plugins/audio_player/audio_player.h"
#include "plugins/file_saver/file_saver.h"
#include "plugins/live_stream_client/live_stream_client.h"
#include "plugins/platform_device_id/platform_device_id.h"
#include "plugins/plugin_registrant.h"
#include "plugins/plugin_registrar_names.h"
#include "plugins/screen_retriever/screen_retriever.h"
#include "plugins/window_manager/window_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qv::plugins {
namespace {

TEST(PluginRegistrant, EveryRunnerRegistersTheNinePlugInsInOneOrder)
{
    const std::vector<std::string> expected = {"audioplayers",
                                               "network_connectivity",
                                               "file_saver",
                                               "secure_storage",
                                               "webrtc",
                                               "live_stream_client",
                                               "platform_device_id",
                                               "screen_retriever",
                                               "window_manager"};
    const std::vector<std::string> table(pluginRegistrarNames.begin(), pluginRegistrarNames.end());
    // Compared unsorted, so the order of the table is fixed as well as its names.
    EXPECT_EQ(table, expected);

    // Declared before the registry that is built on it, so it is also destroyed after it.
    engine::BinaryMessenger messenger;
    engine::PluginRegistry registry(messenger);
    registerPlugins(registry);
    std::vector<std::string> registered = registry.pluginNames();
    std::vector<std::string> sortedExpected = expected;
    // Both lists are sorted because only the set of registered names is checked here, not the
    // order in which the registry returns them.
    std::sort(registered.begin(), registered.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(registered, sortedExpected);
}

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
    // With all nine names found above, a count of nine also rules out an extra plug-in.
    EXPECT_EQ(registry.pluginNames().size(), 9u);
    EXPECT_NE(registry.lookup<FileSaver>(), nullptr);
    EXPECT_NE(registry.lookup<AudioPlayerFactory>(), nullptr);
    EXPECT_NE(registry.lookup<WindowManager>(), nullptr);

    for (const char* name : {networkConnectivityRegistrarName, secureStorageRegistrarName, webRtcRegistrarName}) {
        SCOPED_TRACE(name);
        std::optional<engine::MethodReply> answer;
        engine::MethodChannel channel(messenger, name);
        // Nothing runs an event loop before the check below, so the reply has to arrive before
        // invokeMethod returns.
        channel.invokeMethod("anything", {}, [&](const engine::MethodReply& reply) { answer = reply; });
        // Stops the test if no reply came, since the next line reads through the optional.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->kind, engine::MethodReply::Kind::NotImplemented);
    }
}

} // namespace
} // namespace qv::plugins
