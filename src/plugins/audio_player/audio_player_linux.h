#pragma once

#include "audio_player.h"

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

// Players on Qt Multimedia's sound effect, which plays uncompressed WAV files with little delay.
class AudioPlayerFactoryLinux : public AudioPlayerFactory
{
public:
    static void registerWith(engine::PluginRegistrar& registrar);

    [[nodiscard]] std::shared_ptr<AudioPlayer> createPlayer() override;
};

} // namespace qv::plugins
