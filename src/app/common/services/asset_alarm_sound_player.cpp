/*
 * Plays an alarm burst as a chain of audio player calls, each awaited before the next: mode and
 * volume until they have succeeded once, then stop, release mode and play. A shared operation
 * counter lets a newer burst, a stop or a dispose overtake a burst that is still being prepared.
 * Failures are thrown to the caller but logged only once until a burst plays again.
 */
#include "asset_alarm_sound_player.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "plugins/audio_player/audio_player.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"

#include <QDir>

#include <functional>
#include <optional>
#include <string>

namespace qv {

namespace {

// Turns one completion-style call of the audio player into a task that fails with its reason.
QCoro::Task<> awaitAudio(std::function<void(plugins::AudioCompletion)> start)
{
    struct Pending
    {
        Gate gate;
        std::optional<std::string> error;
    };

    // Shared with the callback, so it stays valid even if the player calls back after this
    // coroutine is gone.
    auto pending = std::make_shared<Pending>();
    start([pending](const std::optional<std::string>& error) {
        // Only the first completion counts; a repeated one must not change the error that the
        // waiting side is about to read.
        if (pending->gate.isOpen()) {
            return;
        }
        pending->error = error;
        pending->gate.open();
    });
    co_await pending->gate.wait();
    if (pending->error) {
        throw Exception(QString::fromStdString(*pending->error));
    }
}

void writeSoundLog(const QString& line)
{
    LoggerFile::writeFile(LogRedaction::sanitizeText(QStringLiteral("[AlarmSound] ") + line),
                          QStringLiteral("alarm_sound_"),
                          QStringLiteral("alarm_sound"));
}

} // namespace

AssetAlarmSoundPlayer::AssetAlarmSoundPlayer(std::shared_ptr<plugins::AudioPlayer> audioPlayer, QString assetsRoot)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->audioPlayer = std::move(audioPlayer);
    m_shared->assetsRoot = std::move(assetsRoot);
}

QCoro::Task<> AssetAlarmSoundPlayer::playBurst(AlarmSoundLevel level)
{
    // Hands the shared state to a static coroutine by value, so the running burst does not depend
    // on this object.
    return playBurstOn(m_shared, level);
}

QCoro::Task<> AssetAlarmSoundPlayer::playBurstOn(std::shared_ptr<Shared> shared, AlarmSoundLevel level)
{
    // The ticket of this burst. If it draws 5 and a stop then raises the counter to 6, the next
    // comparison differs and the burst ends without an error.
    const std::uint64_t operation = ++shared->operationCounter;
    auto player = shared->audioPlayer;
    if (!player) {
        const QString reason = QStringLiteral("no audio player; alarms show without sound");
        // Only the log line is limited to once; the exception below is thrown for every burst.
        if (!shared->failureLogged) {
            shared->failureLogged = true;
            writeSoundLog(reason);
        }
        throw Exception(reason);
    }
    // Each call is named before it is awaited: a capturing lambda inside a co_await expression is
    // not safe with this compiler.
    using Call = std::function<void(plugins::AudioCompletion)>;
    const Call setMode = [player](plugins::AudioCompletion done) {
        player->setPlayerMode(plugins::AudioPlayerMode::lowLatency, std::move(done));
    };
    const Call setVolume = [player](plugins::AudioCompletion done) { player->setVolume(1.0, std::move(done)); };
    const Call stopPlayer = [player](plugins::AudioCompletion done) { player->stop(std::move(done)); };
    const Call playOnce = [player](plugins::AudioCompletion done) {
        player->setReleaseMode(plugins::AudioReleaseMode::stop, std::move(done));
    };
    const std::string path = QDir(shared->assetsRoot).filePath(alarmSoundLevelAsset(level)).toStdString();
    const Call play = [player, path](plugins::AudioCompletion done) { player->play(path, std::move(done)); };
    try {
        if (!shared->configured) {
            co_await awaitAudio(setMode);
            co_await awaitAudio(setVolume);
            // Set only after both calls succeeded, so a failure in either one makes the next burst
            // repeat both.
            shared->configured = true;
        }
        if (shared->operationCounter != operation) {
            co_return; // a newer stop or burst took over while this one was prepared
        }
        // Ends whatever an earlier burst still plays before this one starts.
        co_await awaitAudio(stopPlayer);
        if (shared->operationCounter != operation) {
            co_return;
        }
        // The counter is compared again after this await too, because a stop can arrive during any
        // suspension. Without that the sound could start after the stop.
        co_await awaitAudio(playOnce);
        if (shared->operationCounter != operation) {
            co_return;
        }
        co_await awaitAudio(play);
        // Clears the flag and tells whether it was set, so the recovery is logged once and the
        // next failure is logged again.
        if (std::exchange(shared->failureLogged, false)) {
            writeSoundLog(QStringLiteral("bursts play again"));
        }
    } catch (const Exception& error) {
        // One line per spell of failures: a station without speakers would otherwise log every burst.
        if (!shared->failureLogged) {
            shared->failureLogged = true;
            writeSoundLog(QStringLiteral("burst not played: ") + error.message());
        }
        throw;
    }
}

QCoro::Task<> AssetAlarmSoundPlayer::stop()
{
    // A local copy keeps the state alive across the await, even if the player object is destroyed
    // meanwhile.
    auto shared = m_shared;
    // Raised before the player is asked to stop, so a burst waiting between two steps gives up
    // instead of playing afterwards.
    ++shared->operationCounter;
    if (auto player = shared->audioPlayer) {
        const std::function<void(plugins::AudioCompletion)> call = [player](plugins::AudioCompletion done) {
            player->stop(std::move(done));
        };
        co_await awaitAudio(call);
    }
}

QCoro::Task<> AssetAlarmSoundPlayer::dispose()
{
    auto shared = m_shared;
    // Overtakes a burst in preparation in the same way as stop, so it does not go on to use the
    // player being disposed.
    ++shared->operationCounter;
    if (auto player = shared->audioPlayer) {
        const std::function<void(plugins::AudioCompletion)> call = [player](plugins::AudioCompletion done) {
            player->dispose(std::move(done));
        };
        co_await awaitAudio(call);
    }
}

} // namespace qv
