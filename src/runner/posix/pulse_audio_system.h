#pragma once

#include "core/native_platform.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qv::runner {

// The default output of the session's sound server (PulseAudio, or PipeWire through its PulseAudio
// service) and this process's own playback streams on it, reached through libpulse. The output's
// level is its loudest channel, and a new level scales all channels alike, so the user's balance
// survives an alarm. Every call is bounded by `timeout`: a server that does not answer fails the
// call instead of holding up the alarm.
class PulseAudioSystem : public AudioSystem
{
public:
    struct Options
    {
        std::string server; // empty: the session's own server
        std::chrono::milliseconds timeout{500};
        // Told every change, as "endpoint 100% unmuted" or "session 50% muted".
        std::function<void(const std::string&)> trace;
        // Told once per run when no server answers (the reason as libpulse gives it).
        std::function<void(const std::string&)> unavailable;
    };

    class Connection;

    explicit PulseAudioSystem(Options options);
    ~PulseAudioSystem() override;

    PulseAudioSystem(const PulseAudioSystem&) = delete;
    PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

    // The server's default sink; the endpoint keeps acting on that sink until it goes.
    HResult defaultRenderEndpoint(std::unique_ptr<AudioEndpoint>& endpoint) override;

private:
    Options m_options;
    bool m_toldUnavailable = false;
};

} // namespace qv::runner
