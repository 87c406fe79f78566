#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::plugins {

enum class AudioPlayerMode
{
    mediaPlayer,
    lowLatency,
};

enum class AudioReleaseMode
{
    release,
    loop,
    // Play once and keep the source for the next play.
    stop,
};

// Called once with nothing on success, or with the reason of the failure.
using AudioCompletion = std::function<void(const std::optional<std::string>& error)>;

// One player of short sounds. Every call answers through its completion, which may come later
// than the call returns, or never when the platform hangs; the caller bounds the waiting.
class AudioPlayer
{
public:
    virtual ~AudioPlayer() = default;

    virtual void setPlayerMode(AudioPlayerMode mode, AudioCompletion done) = 0;
    virtual void setVolume(double volume, AudioCompletion done) = 0;
    virtual void setReleaseMode(AudioReleaseMode mode, AudioCompletion done) = 0;
    virtual void stop(AudioCompletion done) = 0;
    // Plays a sound file; completes when playback has started, or at once when it cannot.
    virtual void play(const std::string& filePath, AudioCompletion done) = 0;
    virtual void dispose(AudioCompletion done) = 0;
};

// What the plug-in publishes: a maker of independent players.
class AudioPlayerFactory
{
public:
    static constexpr const char* registrarName = "audioplayers";

    virtual ~AudioPlayerFactory() = default;

    [[nodiscard]] virtual std::shared_ptr<AudioPlayer> createPlayer() = 0;
};

} // namespace qv::plugins
