#include "audio_player_linux.h"

#include "engine/plugin_registry.h"
#include "plugins/audio_player/pcm_clip.h"

#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <variant>

namespace qv::plugins {

namespace {

// What the sound server holds ahead of the speaker. On a busy machine the writer may wait this
// long for the processor before the sound breaks up; a cut is heard at most this much (plus the
// rest of the tone) after it was asked for.
constexpr int serverBufferMs = 400;
// The writer hands the sound over in pieces this long and looks for a cut between them.
constexpr int pieceMs = 10;

using PulseStream = std::unique_ptr<pa_simple, decltype(&pa_simple_free)>;

// One play: its own stream on the sound server, written by its own thread, which blocks while the
// server's buffer is full and so keeps it full; the user interface's event loop never stands
// between the sound and the speaker. The stream is closed once the sound has been played out.
class Playback
{
public:
    // Each event reaches the owner on the owner's thread, named by the playback's id (the playback
    // itself may be gone by then), in this order: started or failed, then finished.
    struct Events
    {
        std::function<void(std::uint64_t id, const std::optional<std::string>& error)> started;
        std::function<void(std::uint64_t id)> finished;
    };

    Playback(
        std::uint64_t id, std::shared_ptr<const PcmClip> clip, bool loop, double volume, QObject* owner, Events events)
        : m_id(id)
        , m_clip(std::move(clip))
        , m_owner(owner)
        , m_events(std::move(events))
        , m_loop(loop)
        , m_volume(volume)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Playback()
    {
        m_abort = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Ends the sound at its next pause; what was said is heard whole.
    void cutAtNextPause()
    {
        m_cut = true;
    }

    // Ends the sound now, wherever it is.
    void abort()
    {
        m_abort = true;
    }

    [[nodiscard]] std::uint64_t id() const
    {
        return m_id;
    }

private:
    void run()
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = static_cast<std::uint32_t>(m_clip->sampleRate);
        spec.channels = static_cast<std::uint8_t>(m_clip->channels);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(m_clip->bytesFor(serverBufferMs));
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        PulseStream stream(
            pa_simple_new(nullptr, "Tavrin", PA_STREAM_PLAYBACK, nullptr, "alarm", &spec, nullptr, &attributes, &error),
            &pa_simple_free);
        if (!stream) {
            const std::string reason = std::string("the sound server refused the stream: ") + pa_strerror(error);
            post([events = m_events, id = m_id, reason] {
                events.started(id, reason);
                events.finished(id);
            });
            return;
        }
        post([events = m_events, id = m_id] { events.started(id, std::nullopt); });
        const bool played = writeSound(stream.get());
        if (played) {
            pa_simple_drain(stream.get(), &error);
        } else {
            pa_simple_flush(stream.get(), &error);
        }
        stream.reset();
        post([events = m_events, id = m_id] { events.finished(id); });
    }

    // False when the write failed or was aborted.
    bool writeSound(pa_simple* stream)
    {
        const QByteArray& samples = m_clip->samples;
        const qsizetype piece = std::max<qsizetype>(m_clip->bytesPerFrame(), m_clip->bytesFor(pieceMs));
        qsizetype position = 0;
        qsizetype end = samples.size();
        bool loop = m_loop;
        bool cutTaken = false;
        QByteArray scaled;
        while (position < end) {
            if (m_abort) {
                return false;
            }
            if (m_cut && !cutTaken) {
                cutTaken = true;
                loop = false;
                end = m_clip->nextCutPoint(position);
                if (position >= end) {
                    break;
                }
            }
            // The first write fills the server's buffer in one go, so the sound starts at once.
            const qsizetype count = std::min(position == 0 ? m_clip->bytesFor(serverBufferMs) : piece, end - position);
            const char* data = samples.constData() + position;
            if (m_volume < 1.0) {
                scaled = scaledCopy(data, count);
                data = scaled.constData();
            }
            int error = 0;
            if (pa_simple_write(stream, data, static_cast<std::size_t>(count), &error) < 0) {
                return false;
            }
            position += count;
            if (position == end && loop) {
                position = 0;
            }
        }
        return true;
    }

    QByteArray scaledCopy(const char* data, qsizetype count) const
    {
        QByteArray copy(data, count);
        auto* bytes = reinterpret_cast<std::uint8_t*>(copy.data());
        for (qsizetype i = 0; i + 1 < count; i += 2) {
            const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
            const auto value = static_cast<std::int16_t>(sample * m_volume);
            bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
            bytes[i + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        }
        return copy;
    }

    // Runs the step on the owner's thread. The owner outlives this thread (it joins it), so the
    // pointer stays valid for the call; a step still queued when the owner goes is dropped with it.
    // Steps carry copies, never this object, which may be gone when they run.
    void post(std::function<void()> step)
    {
        QMetaObject::invokeMethod(m_owner, std::move(step), Qt::QueuedConnection);
    }

    std::uint64_t m_id;
    std::shared_ptr<const PcmClip> m_clip;
    QObject* m_owner;
    Events m_events;
    bool m_loop;
    double m_volume;
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
};

class PulseAudioPlayer : public AudioPlayer
{
public:
    PulseAudioPlayer()
        : m_owner(std::make_unique<QObject>())
    {
    }

    ~PulseAudioPlayer() override
    {
        finishPendingPlay(std::string("disposed"));
        closeAll();
    }

    void setPlayerMode(AudioPlayerMode /*mode*/, AudioCompletion done) override
    {
        // Every play opens its own short stream with a small buffer: the low-latency path already.
        done(std::nullopt);
    }

    void setVolume(double volume, AudioCompletion done) override
    {
        m_volume = std::clamp(volume, 0.0, 1.0);
        done(std::nullopt);
    }

    void setReleaseMode(AudioReleaseMode mode, AudioCompletion done) override
    {
        m_loop = mode == AudioReleaseMode::loop;
        done(std::nullopt);
    }

    void stop(AudioCompletion done) override
    {
        finishPendingPlay(std::string("stopped"));
        m_waiting.reset();
        if (m_current) {
            m_current->cutAtNextPause();
        }
        done(std::nullopt);
    }

    void play(const std::string& filePath, AudioCompletion done) override
    {
        finishPendingPlay(std::string("replaced by a newer play"));
        m_waiting.reset();
        auto clip = load(filePath);
        if (auto* error = std::get_if<std::string>(&clip)) {
            done(*error);
            return;
        }
        m_pendingPlay = std::move(done);
        auto sound = std::get<std::shared_ptr<const PcmClip>>(std::move(clip));
        if (m_current) {
            // The sound still going ends at its next pause, and this one starts once that has been
            // played out, so the two never sound over each other and neither is clipped.
            m_waiting = std::move(sound);
            m_current->cutAtNextPause();
            return;
        }
        startNow(std::move(sound));
    }

    void dispose(AudioCompletion done) override
    {
        finishPendingPlay(std::string("disposed"));
        m_waiting.reset();
        closeAll();
        m_clips.clear();
        done(std::nullopt);
    }

private:
    std::variant<std::shared_ptr<const PcmClip>, std::string> load(const std::string& filePath)
    {
        const QString path = QString::fromStdString(filePath);
        if (auto cached = m_clips.value(path)) {
            return cached;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::string("the sound file cannot be read");
        }
        auto decoded = decodePcmWav(file.readAll());
        if (auto* error = std::get_if<std::string>(&decoded)) {
            return *error;
        }
        auto clip = std::make_shared<const PcmClip>(std::get<PcmClip>(std::move(decoded)));
        m_clips.insert(path, clip);
        return clip;
    }

    void startNow(std::shared_ptr<const PcmClip> clip)
    {
        Playback::Events events;
        events.started = [this](std::uint64_t id, const std::optional<std::string>& error) {
            if (m_current && m_current->id() == id) {
                finishPendingPlay(error);
            }
        };
        events.finished = [this](std::uint64_t id) { onFinished(id); };
        m_playbacks.push_back(std::make_unique<Playback>(
            ++m_lastId, std::move(clip), m_loop, m_volume, m_owner.get(), std::move(events)));
        m_current = m_playbacks.back().get();
    }

    void onFinished(std::uint64_t id)
    {
        // Its thread has posted its last event and is ending: joining it costs nothing.
        const bool wasCurrent = m_current && m_current->id() == id;
        m_playbacks.remove_if([id](const std::unique_ptr<Playback>& p) { return p->id() == id; });
        if (!wasCurrent) {
            return;
        }
        m_current = nullptr;
        if (m_waiting) {
            auto next = std::move(*m_waiting);
            m_waiting.reset();
            startNow(std::move(next));
        }
    }

    void closeAll()
    {
        m_current = nullptr;
        for (const auto& playback : m_playbacks) {
            playback->abort();
        }
        // Joined here; their events still queued find no playback of theirs and do nothing.
        m_playbacks.clear();
    }

    void finishPendingPlay(const std::optional<std::string>& error)
    {
        if (auto done = std::exchange(m_pendingPlay, {})) {
            done(error);
        }
    }

    // Receives the writers' events on this thread; declared first so it goes last.
    std::unique_ptr<QObject> m_owner;
    std::list<std::unique_ptr<Playback>> m_playbacks;
    Playback* m_current = nullptr;
    std::uint64_t m_lastId = 0;
    std::optional<std::shared_ptr<const PcmClip>> m_waiting;
    QHash<QString, std::shared_ptr<const PcmClip>> m_clips;
    AudioCompletion m_pendingPlay;
    double m_volume = 1.0;
    bool m_loop = false;
};

} // namespace

void AudioPlayerFactoryLinux::registerWith(engine::PluginRegistrar& registrar)
{
    registrar.publish<AudioPlayerFactory>(std::make_shared<AudioPlayerFactoryLinux>());
}

std::shared_ptr<AudioPlayer> AudioPlayerFactoryLinux::createPlayer()
{
    return std::make_shared<PulseAudioPlayer>();
}

} // namespace qv::plugins
