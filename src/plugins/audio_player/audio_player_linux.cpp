#include "audio_player_linux.h"

#include "engine/plugin_registry.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace qv::plugins {

namespace {

class SoundEffectPlayer : public AudioPlayer
{
public:
    void setPlayerMode(AudioPlayerMode /*mode*/, AudioCompletion done) override
    {
        // A sound effect is the low-latency path already.
        done(std::nullopt);
    }

    void setVolume(double volume, AudioCompletion done) override
    {
        m_volume = volume;
        if (m_effect) {
            m_effect->setVolume(static_cast<float>(volume));
        }
        done(std::nullopt);
    }

    void setReleaseMode(AudioReleaseMode mode, AudioCompletion done) override
    {
        m_loops = mode == AudioReleaseMode::loop ? QSoundEffect::Infinite : 1;
        if (m_effect) {
            m_effect->setLoopCount(m_loops);
        }
        done(std::nullopt);
    }

    void stop(AudioCompletion done) override
    {
        finishPendingPlay(std::string("stopped"));
        if (m_effect) {
            m_effect->stop();
        }
        done(std::nullopt);
    }

    void play(const std::string& filePath, AudioCompletion done) override
    {
        finishPendingPlay(std::string("replaced by a newer play"));
        // Without an output device the effect would wait for one; say so at once instead.
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull()) {
            done(std::string("no audio output device"));
            return;
        }
        ensureEffect(output);
        m_pendingPlay = std::move(done);
        const QUrl source = QUrl::fromLocalFile(QString::fromStdString(filePath));
        if (m_effect->source() != source) {
            m_effect->setSource(source);
        }
        m_effect->setLoopCount(m_loops);
        m_effect->setVolume(static_cast<float>(m_volume));
        if (m_effect->status() == QSoundEffect::Error) {
            finishPendingPlay(std::string("the sound file cannot be played"));
            return;
        }
        m_effect->play();
    }

    void dispose(AudioCompletion done) override
    {
        finishPendingPlay(std::string("disposed"));
        delete m_effect;
        m_effect = nullptr;
        done(std::nullopt);
    }

    ~SoundEffectPlayer() override
    {
        finishPendingPlay(std::string("disposed"));
        delete m_effect;
    }

private:
    void ensureEffect(const QAudioDevice& output)
    {
        if (m_effect && m_effect->audioDevice() == output) {
            return;
        }
        delete m_effect;
        m_effect = new QSoundEffect(output);
        QObject::connect(m_effect, &QSoundEffect::playingChanged, m_effect, [this] {
            if (m_effect->isPlaying()) {
                finishPendingPlay(std::nullopt);
            }
        });
        QObject::connect(m_effect, &QSoundEffect::statusChanged, m_effect, [this] {
            if (m_effect->status() == QSoundEffect::Error) {
                finishPendingPlay(std::string("the sound file cannot be played"));
            }
        });
    }

    void finishPendingPlay(const std::optional<std::string>& error)
    {
        if (auto done = std::exchange(m_pendingPlay, {})) {
            done(error);
        }
    }

    QSoundEffect* m_effect = nullptr;
    AudioCompletion m_pendingPlay;
    double m_volume = 1.0;
    int m_loops = 1;
};

} // namespace

void AudioPlayerFactoryLinux::registerWith(engine::PluginRegistrar& registrar)
{
    registrar.publish<AudioPlayerFactory>(std::make_shared<AudioPlayerFactoryLinux>());
}

std::shared_ptr<AudioPlayer> AudioPlayerFactoryLinux::createPlayer()
{
    return std::make_shared<SoundEffectPlayer>();
}

} // namespace qv::plugins
