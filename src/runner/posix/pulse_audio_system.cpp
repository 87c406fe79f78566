/*
 * Reads and sets the volume and mute of the default output, and of this process's own streams on
 * it, through libpulse. defaultRenderEndpoint() connects, finds the default sink and returns an
 * endpoint, which hands out one volume object for the sink and one for the streams. They share one
 * Connection, which closes when its last holder goes. Since libpulse answers asynchronously,
 * requests go through Connection::finish(), which drives the loop until the answer, a failure or
 * the deadline; callbacks run inside it, on the calling thread. No level is cached: each read or
 * change first asks the server.
 */
#include "pulse_audio_system.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <vector>

namespace qv::runner {

using Clock = std::chrono::steady_clock;

// One client connection with its own main loop, driven only while a call waits for its answer.
class PulseAudioSystem::Connection
{
public:
    explicit Connection(std::chrono::milliseconds timeout)
        : m_timeout(timeout)
        , m_loop(pa_mainloop_new())
    {
        // If the loop or the context cannot be made, m_context stays null, and connect() reports
        // that.
        if (m_loop) {
            m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Tavrin");
        }
    }

    ~Connection()
    {
        // The context works through the loop's API, so it has to go before the loop is freed.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop) {
            pa_mainloop_free(m_loop);
        }
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False with the reason when the server cannot be reached in time.
    bool connect(const std::string& server, std::string& reason)
    {
        if (!m_context) {
            reason = "libpulse could not start a client";
            return false;
        }
        // An empty server name becomes null, which leaves the choice of server to libpulse. The
        // flag keeps libpulse from starting a server when none is running.
        if (pa_context_connect(m_context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
            < 0) {
            reason = pa_strerror(pa_context_errno(m_context));
            return false;
        }
        // One deadline covers the whole handshake, so a server that advances in small steps cannot
        // stretch the wait.
        const Clock::time_point deadline = Clock::now() + m_timeout;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                return true;
            }
            // The states on the way to ready count as good; failed and terminated do not, and
            // waiting longer would not change them.
            if (!PA_CONTEXT_IS_GOOD(state)) {
                reason = pa_strerror(pa_context_errno(m_context));
                return false;
            }
            if (!iterate(deadline)) {
                reason = "the sound server did not answer in time";
                return false;
            }
        }
    }

    [[nodiscard]] bool isReady() const
    {
        return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    pa_context* context()
    {
        return m_context;
    }

    // Runs the operation to its end; false when it failed, the connection broke or time ran out.
    bool finish(pa_operation* operation)
    {
        // libpulse returns null when it could not issue the request, so callers can pass its
        // return value straight in.
        if (!operation) {
            return false;
        }
        // Each operation gets a deadline of its own: a change made of one read and one write can
        // wait up to twice the timeout.
        const Clock::time_point deadline = Clock::now() + m_timeout;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            // The callbacks write through a pointer to the caller's local variables. An operation
            // left running after a timeout could write there once the caller has returned, hence
            // the cancel.
            if (!iterate(deadline)) {
                pa_operation_cancel(operation); // no callback runs after this
                break;
            }
        }
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        // Done means only that the server has answered, perhaps with an error, so callers also
        // look at what their callback stored.
        return done && isReady();
    }

private:
    bool iterate(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // A negative timeout would make libpulse wait without limit, so time already used up must
        // not reach pa_mainloop_prepare(). The value passed is in microseconds and has to fit an
        // int, which holds about 2147 seconds.
        if (left.count() <= 0) {
            return false;
        }
        return pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) >= 0 && pa_mainloop_poll(m_loop) >= 0
               && pa_mainloop_dispatch(m_loop) >= 0;
    }

    std::chrono::milliseconds m_timeout;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

namespace {

using Connection = PulseAudioSystem::Connection;
using Trace = std::function<void(const std::string&)>;

struct Levels
{
    pa_cvolume volume{};
    bool muted = false;
};

float levelOf(const pa_cvolume& volume)
{
    // The loudest channel stands for all of them: with PA_VOLUME_NORM at 65536, channels at 16384
    // and 32768 give 0.5. An amplified volume gives more than 1.0.
    return static_cast<float>(pa_cvolume_max(&volume)) / static_cast<float>(PA_VOLUME_NORM);
}

pa_volume_t rawVolume(float level)
{
    // 0.5 gives 32768, and a negative level gives 0. The upper limit is applied while the value is
    // still a double, since converting one that is too large for the integer type is undefined.
    const double raw = std::round(static_cast<double>(std::max(level, 0.0f)) * PA_VOLUME_NORM);
    return static_cast<pa_volume_t>(std::min<double>(raw, PA_VOLUME_MAX));
}

void traceLevels(const Trace& trace, const char* name, const Levels& levels)
{
    if (trace) {
        trace(std::string(name) + ' ' + std::to_string(static_cast<int>(levelOf(levels.volume) * 100.0f + 0.5f)) + "% "
              + (levels.muted ? "muted" : "unmuted"));
    }
}

void onSuccess(pa_context*, int success, void* userdata)
{
    *static_cast<bool*>(userdata) = success != 0;
}

std::optional<Levels> readSink(Connection& connection, uint32_t index)
{
    std::optional<Levels> found;
    const auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        // The callback runs with eol 0 for an entry and with another eol at the end or on an
        // error, without an entry. For a sink that is gone only the latter happens, and the result
        // stays empty.
        if (eol == 0 && info) {
            *static_cast<std::optional<Levels>*>(userdata) = Levels{info->volume, info->mute != 0};
        }
    };
    if (!connection.finish(pa_context_get_sink_info_by_index(connection.context(), index, onSink, &found))) {
        return std::nullopt;
    }
    return found;
}

struct OwnStream
{
    uint32_t index = PA_INVALID_INDEX;
    Levels levels;
};

// This process's playback streams on the sink, in the server's order.
std::optional<std::vector<OwnStream>> ownStreams(Connection& connection, uint32_t sink)
{
    // libpulse takes a plain function pointer, so the lambda cannot capture; what it compares with
    // and what it fills travel together through userdata.
    struct Query
    {
        uint32_t sink;
        std::string pid;
        std::vector<OwnStream> streams;
    } query{sink, std::to_string(::getpid()), {}};

    const auto onInput = [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        auto& q = *static_cast<Query*>(userdata);
        if (eol != 0 || !info || info->sink != q.sink || !info->has_volume) {
            return;
        }
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // The property is text, so the process id was turned into a string for this comparison. A
        // stream without the property gives null and is not counted as ours.
        if (pid && q.pid == pid) {
            q.streams.push_back({info->index, {info->volume, info->mute != 0}});
        }
    };
    if (!connection.finish(pa_context_get_sink_input_info_list(connection.context(), onInput, &query))) {
        return std::nullopt;
    }
    return query.streams;
}

// The volume of the whole sink, so a change also affects other programs that play on it.
class SinkVolume : public AudioVolume
{
public:
    SinkVolume(std::shared_ptr<Connection> connection, uint32_t sink, Trace trace)
        : m_connection(std::move(connection))
        , m_sink(sink)
        , m_trace(std::move(trace))
    {
    }

    HResult level(float& value) override
    {
        const std::optional<Levels> levels = readSink(*m_connection, m_sink);
        if (!levels) {
            return hresultFail;
        }
        value = levelOf(levels->volume);
        return hresultOk;
    }

    HResult mute(bool& value) override
    {
        const std::optional<Levels> levels = readSink(*m_connection, m_sink);
        if (!levels) {
            return hresultFail;
        }
        value = levels->muted;
        return hresultOk;
    }

    HResult setLevel(float value) override
    {
        std::optional<Levels> levels = readSink(*m_connection, m_sink);
        if (!levels || !pa_cvolume_valid(&levels->volume)) {
            return hresultFail;
        }
        const pa_cvolume before = levels->volume;
        // Brings the loudest channel to the value and keeps the balance: channels at 32768 and
        // 16384 set to 1.0 become 65536 and 32768.
        pa_cvolume_scale(&levels->volume, rawVolume(value));
        if (pa_cvolume_equal(&before, &levels->volume)) {
            return hresultOk; // already there: nothing to ask of the server, nothing to tell
        }
        bool succeeded = false;
        // Two failures are told apart from success here: no answer in time, and an answer that
        // refuses. succeeded starts as false, so a callback that never ran cannot pass for
        // consent.
        if (!m_connection->finish(pa_context_set_sink_volume_by_index(
                m_connection->context(), m_sink, &levels->volume, onSuccess, &succeeded))
            || !succeeded) {
            return hresultFail;
        }
        traceLevels(m_trace, "endpoint", *levels);
        return hresultOk;
    }

    HResult setMute(bool value) override
    {
        std::optional<Levels> levels = readSink(*m_connection, m_sink);
        if (!levels) {
            return hresultFail;
        }
        if (levels->muted == value) {
            return hresultFalse; // as the system answers an unchanged mute
        }
        bool succeeded = false;
        if (!m_connection->finish(pa_context_set_sink_mute_by_index(
                m_connection->context(), m_sink, value ? 1 : 0, onSuccess, &succeeded))
            || !succeeded) {
            return hresultFail;
        }
        // Set by hand so that the trace shows the new state without another query.
        levels->muted = value;
        traceLevels(m_trace, "endpoint", *levels);
        return hresultOk;
    }

private:
    std::shared_ptr<Connection> m_connection;
    uint32_t m_sink;
    Trace m_trace;
};

// The process's own "session": its playback streams on the sink. A sound effect opens a new
// stream for a later burst, so the streams are looked up again at every call; levels are read
// from the first one and set on all of them.
class OwnSessionVolume : public AudioVolume
{
public:
    OwnSessionVolume(std::shared_ptr<Connection> connection, uint32_t sink, Trace trace)
        : m_connection(std::move(connection))
        , m_sink(sink)
        , m_trace(std::move(trace))
    {
    }

    HResult level(float& value) override
    {
        const auto streams = ownStreams(*m_connection, m_sink);
        // An empty optional means the query failed; an empty list means this process has no stream
        // on the sink at the moment.
        if (!streams || streams->empty()) {
            return streams ? hresultNotFound : hresultFail;
        }
        value = levelOf(streams->front().levels.volume);
        return hresultOk;
    }

    HResult mute(bool& value) override
    {
        const auto streams = ownStreams(*m_connection, m_sink);
        if (!streams || streams->empty()) {
            return streams ? hresultNotFound : hresultFail;
        }
        value = streams->front().levels.muted;
        return hresultOk;
    }

    HResult setLevel(float value) override
    {
        auto streams = ownStreams(*m_connection, m_sink);
        if (!streams) {
            return hresultFail;
        }
        // With no streams the loop does nothing and the call succeeds, unlike level(), which needs
        // a stream to read from.
        for (OwnStream& stream : *streams) {
            const pa_cvolume before = stream.levels.volume;
            pa_cvolume_scale(&stream.levels.volume, rawVolume(value));
            if (pa_cvolume_equal(&before, &stream.levels.volume)) {
                continue;
            }
            bool succeeded = false;
            if (!m_connection->finish(pa_context_set_sink_input_volume(
                    m_connection->context(), stream.index, &stream.levels.volume, onSuccess, &succeeded))
                || !succeeded) {
                return hresultFail;
            }
            traceLevels(m_trace, "session", stream.levels);
        }
        return hresultOk; // a stream that has ended since needs nothing
    }

    HResult setMute(bool value) override
    {
        auto streams = ownStreams(*m_connection, m_sink);
        if (!streams) {
            return hresultFail;
        }
        for (OwnStream& stream : *streams) {
            // Streams already in the wanted state are skipped, and the answer is still hresultOk,
            // where the sink's setMute() returns hresultFalse.
            if (stream.levels.muted == value) {
                continue;
            }
            bool succeeded = false;
            if (!m_connection->finish(pa_context_set_sink_input_mute(
                    m_connection->context(), stream.index, value ? 1 : 0, onSuccess, &succeeded))
                || !succeeded) {
                return hresultFail;
            }
            stream.levels.muted = value;
            traceLevels(m_trace, "session", stream.levels);
        }
        return hresultOk;
    }

private:
    std::shared_ptr<Connection> m_connection;
    uint32_t m_sink;
    Trace m_trace;
};

// Each volume object made here holds its own share of the connection, so it goes on working after
// the endpoint is destroyed.
class SinkEndpoint : public AudioEndpoint
{
public:
    SinkEndpoint(std::shared_ptr<Connection> connection, uint32_t sink, Trace trace)
        : m_connection(std::move(connection))
        , m_sink(sink)
        , m_trace(std::move(trace))
    {
    }

    HResult activateVolume(std::unique_ptr<AudioVolume>& volume) override
    {
        // No request is sent here, so a sink that has gone shows up only at the first read or
        // change.
        volume = std::make_unique<SinkVolume>(m_connection, m_sink, m_trace);
        return hresultOk;
    }

    HResult findOwnSession(std::unique_ptr<AudioVolume>& session) override
    {
        // Asked only to learn whether a stream exists; the list is dropped, as the session object
        // looks the streams up itself.
        const auto streams = ownStreams(*m_connection, m_sink);
        if (!streams) {
            return hresultFail;
        }
        if (streams->empty()) {
            return hresultNotFound; // nothing played yet: the next enforce looks again
        }
        session = std::make_unique<OwnSessionVolume>(m_connection, m_sink, m_trace);
        return hresultOk;
    }

private:
    std::shared_ptr<Connection> m_connection;
    uint32_t m_sink;
    Trace m_trace;
};

} // namespace

PulseAudioSystem::PulseAudioSystem(Options options)
    : m_options(std::move(options))
{
}

PulseAudioSystem::~PulseAudioSystem() = default;

HResult PulseAudioSystem::defaultRenderEndpoint(std::unique_ptr<AudioEndpoint>& endpoint)
{
    // One connection per acquire, held by the endpoint: released with the guard, so none is left
    // for the process's end, where the application's own sound client is torn down too.
    auto connection = std::make_shared<Connection>(m_options.timeout);
    std::string reason;
    if (!connection->connect(m_options.server, reason)) {
        // The reason is told at most once in the life of this object, even if a connection
        // succeeds in between.
        if (!m_toldUnavailable && m_options.unavailable) {
            m_toldUnavailable = true;
            m_options.unavailable(reason);
        }
        return hresultNotFound;
    }
    std::optional<uint32_t> sink;
    const auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        if (eol == 0 && info) {
            *static_cast<std::optional<uint32_t>*>(userdata) = info->index;
        }
    };
    if (!connection->finish(pa_context_get_sink_info_by_name(connection->context(), "@DEFAULT_SINK@", onSink, &sink))) {
        // A request that ran out of time on a connection still up counts as no endpoint; a broken
        // connection counts as a failure.
        return connection->isReady() ? hresultNotFound : hresultFail;
    }
    if (!sink) {
        return hresultNotFound; // a server without any output
    }
    // The sink's index is fixed here. If the default output changes later, this endpoint keeps to
    // the old sink, and only a new call finds the new one.
    endpoint = std::make_unique<SinkEndpoint>(std::move(connection), *sink, m_options.trace);
    return hresultOk;
}

} // namespace qv::runner
