#include "audio_player_linux.h"

#include "engine/plugin_registry.h"
#include "plugins/audio_player/pcm_clip.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <variant>

namespace qv::plugins {

namespace {

// What the sound server is given ahead of the speaker: more than a whole burst, so each burst is
// handed over in one piece the moment it starts and a writer that then waits for the processor,
// however long, cannot break it up. A cut does not wait for this to be played: what lies past the
// cut is overwritten with silence, which the server puts in place even where it had already taken
// it for the speaker.
constexpr int aheadMs = 4000;
// What the server wants in hand before it starts, or starts again after running dry.
constexpr int startMs = 50;
// How far past what is heard a cut is made at the earliest: what the server has already handed
// to a speaker that cannot take it back is not overwritten in time.
constexpr int cutMarginMs = 60;
// How often the end of a cut sound is looked for while it plays out.
constexpr int cutPollMs = 10;

// The sound server's main loop, connection and stream of one play, owned by its writer thread.
struct PulseConnection
{
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    PulseConnection() = default;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    ~PulseConnection()
    {
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) {
            pa_mainloop_free(loop);
        }
    }
};

// One play: its own stream on the sound server, written by its own thread, which hands the server
// the sound well ahead of the speaker; the user interface's event loop never stands between the
// sound and the speaker. The stream is closed once the sound has been played out.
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
        wake();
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
        wake();
    }

    // Ends the sound now, wherever it is.
    void abort()
    {
        m_abort = true;
        wake();
    }

    [[nodiscard]] std::uint64_t id() const
    {
        return m_id;
    }

private:
    void run()
    {
        auto pulse = std::make_unique<PulseConnection>();
        pulse->loop = pa_mainloop_new();
        {
            const std::lock_guard lock(m_mainloopMutex);
            m_mainloop = pulse->loop;
        }
        if (std::optional<std::string> refusal = open(*pulse)) {
            post([events = m_events, id = m_id, reason = *refusal] {
                events.started(id, reason);
                events.finished(id);
            });
        } else {
            post([events = m_events, id = m_id] { events.started(id, std::nullopt); });
            play(*pulse);
        }
        {
            const std::lock_guard lock(m_mainloopMutex);
            m_mainloop = nullptr;
        }
        // Closing the connection ends the stream at once, with whatever the server still held for
        // it (nothing left to hear once played out, silence after a cut, the rest when stopped),
        // before the owner hears of the end.
        pulse.reset();
        post([events = m_events, id = m_id] { events.finished(id); });
    }

    void wake()
    {
        const std::lock_guard lock(m_mainloopMutex);
        if (m_mainloop) {
            pa_mainloop_wakeup(m_mainloop);
        }
    }

    // One turn of the loop: waits for the server, a wake-up, or at most timeoutMs when not negative.
    static bool turn(pa_mainloop* loop, int timeoutMs = -1)
    {
        const int timeoutUs = timeoutMs < 0 ? -1 : timeoutMs * 1000;
        return pa_mainloop_prepare(loop, timeoutUs) >= 0 && pa_mainloop_poll(loop) >= 0
               && pa_mainloop_dispatch(loop) >= 0;
    }

    // Nothing on success, else why the server could not be reached or refused the stream.
    std::optional<std::string> open(PulseConnection& pulse)
    {
        if (!pulse.loop) {
            return std::string("the sound server refused the stream: no main loop");
        }
        pulse.context = pa_context_new(pa_mainloop_get_api(pulse.loop), "Tavrin");
        if (!pulse.context || pa_context_connect(pulse.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            return refusedBy(pulse);
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(pulse.context);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || m_abort || !turn(pulse.loop)) {
                return refusedBy(pulse);
            }
        }
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = static_cast<std::uint32_t>(m_clip->sampleRate);
        spec.channels = static_cast<std::uint8_t>(m_clip->channels);
        pulse.stream = pa_stream_new(pulse.context, "alarm", &spec, nullptr);
        if (!pulse.stream) {
            return refusedBy(pulse);
        }
        pa_buffer_attr attributes{};
        const qsizetype ahead = std::max(m_clip->bytesPerFrame(), m_clip->bytesFor(aheadMs));
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(ahead);
        attributes.prebuf = static_cast<std::uint32_t>(std::min(ahead, m_clip->bytesFor(startMs)));
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(pulse.stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            return refusedBy(pulse);
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(pulse.stream);
            if (state == PA_STREAM_READY) {
                return std::nullopt;
            }
            if (!PA_STREAM_IS_GOOD(state) || m_abort || !turn(pulse.loop)) {
                return refusedBy(pulse);
            }
        }
    }

    std::string refusedBy(const PulseConnection& pulse) const
    {
        if (m_abort) {
            return std::string("stopped before the sound started");
        }
        const int error = pulse.context ? pa_context_errno(pulse.context) : PA_ERR_INTERNAL;
        return std::string("the sound server refused the stream: ") + pa_strerror(error);
    }

    // Hands the sound over as the server takes it, then waits for it to be played out; a cut is
    // made at the first pause far enough past what is being heard.
    void play(PulseConnection& pulse)
    {
        const qsizetype size = m_clip->samples.size();
        if (size <= 0) {
            return;
        }
        // Every byte counted from the stream's start; each pass of a looped sound is the whole clip
        // until a cut, so a position in the stream names its place in the clip.
        qsizetype written = 0;
        qsizetype end = m_loop ? std::numeric_limits<qsizetype>::max() : size;
        bool cutTaken = false;
        pa_operation* drain = nullptr;
        const auto dropDrain = [&drain] {
            if (drain) {
                pa_operation_cancel(drain);
                pa_operation_unref(std::exchange(drain, nullptr));
            }
        };
        for (;;) {
            if (m_abort || !PA_STREAM_IS_GOOD(pa_stream_get_state(pulse.stream))) {
                dropDrain();
                return;
            }
            if (m_cut && !cutTaken) {
                cutTaken = true;
                const std::optional<qsizetype> heard = heardPosition(pulse);
                if (!heard) {
                    dropDrain();
                    return;
                }
                const qsizetype earliest = std::min(written, *heard + m_clip->bytesFor(cutMarginMs));
                const qsizetype passStart = earliest - earliest % size;
                end = std::min(written, passStart + m_clip->nextCutPoint(earliest - passStart));
                if (end < written) {
                    // What the server holds past the cut becomes silence, which is never waited
                    // for: the stream closes once the sound before the cut has been heard.
                    dropDrain();
                    if (!overwriteWithSilence(pulse.stream, end, written - end)) {
                        return;
                    }
                    playOut(pulse, *heard, end);
                    return;
                }
            }
            if (written < end) {
                const qsizetype count =
                    std::min(static_cast<qsizetype>(pa_stream_writable_size(pulse.stream)), end - written);
                if (count > 0) {
                    if (!writeFrom(pulse.stream, written, count)) {
                        return;
                    }
                    written += count;
                }
            }
            if (written >= end && !drain) {
                drain = pa_stream_drain(pulse.stream, nullptr, nullptr);
                if (!drain) {
                    return;
                }
            }
            if (drain && pa_operation_get_state(drain) != PA_OPERATION_RUNNING) {
                pa_operation_unref(std::exchange(drain, nullptr));
                return;
            }
            if (!turn(pulse.loop)) {
                dropDrain();
                return;
            }
        }
    }

    // The stream's position at the speaker, in bytes from its start, asked of the server now.
    std::optional<qsizetype> heardPosition(PulseConnection& pulse)
    {
        if (pa_operation* update = pa_stream_update_timing_info(pulse.stream, nullptr, nullptr)) {
            while (pa_operation_get_state(update) == PA_OPERATION_RUNNING && !m_abort) {
                if (!turn(pulse.loop)) {
                    break;
                }
            }
            pa_operation_unref(update);
        }
        if (m_abort) {
            return std::nullopt;
        }
        pa_usec_t heard = 0;
        if (pa_stream_get_time(pulse.stream, &heard) < 0) {
            return std::nullopt;
        }
        const qsizetype bytes =
            static_cast<qsizetype>(pa_usec_to_bytes(heard, pa_stream_get_sample_spec(pulse.stream)));
        return bytes - bytes % m_clip->bytesPerFrame();
    }

    // Returns once everything before end has been heard, or when stopped or the stream failed. A
    // stream that stops moving (a server that never started it) is given up after the time the
    // rest should take and a little more.
    void playOut(PulseConnection& pulse, qsizetype heard, qsizetype end)
    {
        const pa_sample_spec* spec = pa_stream_get_sample_spec(pulse.stream);
        const pa_usec_t endUs = pa_bytes_to_usec(static_cast<std::uint64_t>(end), spec);
        const pa_usec_t restUs =
            pa_bytes_to_usec(static_cast<std::uint64_t>(std::max<qsizetype>(0, end - heard)), spec);
        const QDeadlineTimer deadline(std::chrono::microseconds(restUs) + std::chrono::seconds(2));
        for (;;) {
            if (m_abort || !PA_STREAM_IS_GOOD(pa_stream_get_state(pulse.stream))) {
                return;
            }
            pa_usec_t now = 0;
            if ((pa_stream_get_time(pulse.stream, &now) == 0 && now >= endUs) || deadline.hasExpired()) {
                return;
            }
            if (!turn(pulse.loop, cutPollMs)) {
                return;
            }
        }
    }

    // Writes count bytes of the sound, at the volume, from the stream position at.
    bool writeFrom(pa_stream* stream, qsizetype at, qsizetype count)
    {
        const qsizetype size = m_clip->samples.size();
        while (count > 0) {
            const qsizetype offset = at % size;
            const qsizetype piece = std::min(count, size - offset);
            const char* data = m_clip->samples.constData() + offset;
            QByteArray scaled;
            if (m_volume < 1.0) {
                scaled = scaledCopy(data, piece);
                data = scaled.constData();
            }
            if (pa_stream_write(stream, data, static_cast<std::size_t>(piece), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return false;
            }
            at += piece;
            count -= piece;
        }
        return true;
    }

    static bool overwriteWithSilence(pa_stream* stream, qsizetype at, qsizetype count)
    {
        const QByteArray silence(count, '\0');
        return pa_stream_write(
                   stream, silence.constData(), static_cast<std::size_t>(count), nullptr, at, PA_SEEK_ABSOLUTE)
               >= 0;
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
    // The writer's main loop while it runs, for waking it from the owner's thread.
    std::mutex m_mainloopMutex;
    pa_mainloop* m_mainloop = nullptr;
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
        // Every play opens its own stream, which starts with its first few milliseconds in hand: the
        // low-latency path already.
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
