/*
 * Gives the alarm sound service its sign-in query, messenger, audio player source and assets path,
 * then registers it.
 */
#include "alarm_sound_registration.h"

#include "common/services/alarm_sound_service.h"
#include "engine/app_host.h"
#include "global.h"
#include "plugins/audio_player/audio_player.h"

namespace qv {

void registerAlarmSoundService()
{
    // The player callback and the assets path use the host as it is now, so it must be set before
    // this call and outlive the callback. The messenger callback asks for the current host each
    // time and gives null without one.
    engine::AppHost* host = Global::host();
    AlarmSoundService::Environment environment;
    environment.hasAuthenticatedUser = [] { return Global::hasAuthenticatedUser(); };
    environment.messenger = []() -> engine::BinaryMessenger* {
        auto* current = Global::host();
        return current != nullptr ? &current->messenger() : nullptr;
    };
    environment.createAudioPlayer = [host]() -> std::shared_ptr<plugins::AudioPlayer> {
        auto* factory = host != nullptr ? host->plugins().lookup<plugins::AudioPlayerFactory>() : nullptr;
        return factory != nullptr ? factory->createPlayer() : nullptr;
    };
    environment.assetsRoot = host != nullptr ? QString::fromStdString(host->assetsPath()) : QString();
    AlarmSoundService::setDefaultEnvironment(std::move(environment));
    AlarmSoundService::ensureRegistered();
}

} // namespace qv
