#pragma once

#include "alarm_sound_player.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace qv::plugins {
class AudioPlayer;
}

namespace qv {

// Plays the packaged burst of a level through one audio player: low latency, full volume, once.
class AssetAlarmSoundPlayer : public AlarmSoundPlayer
{
public:
    // Without an audio player every burst fails at once. Asset names resolve below assetsRoot.
    AssetAlarmSoundPlayer(std::shared_ptr<plugins::AudioPlayer> audioPlayer, QString assetsRoot);

    QCoro::Task<> playBurst(AlarmSoundLevel level) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

private:
    QCoro::Task<> ensureConfigured();
    void noteFailure(const QString& reason);

    // Shared with the running steps, so a step that outlives the player object stays harmless.
    struct Shared
    {
        std::shared_ptr<plugins::AudioPlayer> audioPlayer;
        QString assetsRoot;
        bool configured = false;
        std::uint64_t operationCounter = 0;
        bool failureLogged = false;
    };

    static QCoro::Task<> playBurstOn(std::shared_ptr<Shared> shared, AlarmSoundLevel level);

    std::shared_ptr<Shared> m_shared;
};

} // namespace qv
