#pragma once

#include "audio_player.h"

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

// Players that decode 16-bit PCM WAV files themselves and feed each play to a fresh audio output
// stream, which is closed once the sound has been played out: nothing is reused from one play to
// the next, so a player that sounds every few seconds for hours sounds the same the whole time.
class AudioPlayerFactoryLinux : public AudioPlayerFactory
{
public:
    static void registerWith(engine::PluginRegistrar& registrar);

    [[nodiscard]] std::shared_ptr<AudioPlayer> createPlayer() override;
};

} // namespace qv::plugins
