#pragma once

#include "core/native_platform.h"

#include <functional>
#include <memory>
#include <string>

namespace qv::runner {

// The playback endpoint and this process's audio session of a machine without a mixer the runner
// drives: levels and mute kept in memory, with the platform's failures on cue. The alarm path
// runs as on the ward's machines while the real mixer stays untouched.
class SimulatedAudioSystem : public AudioSystem
{
public:
    struct Levels
    {
        float level = 1.0f;
        bool muted = false;
    };

    struct State
    {
        bool hasDevice = true;           // false: no playback device at all
        bool hasOwnSession = true;       // false until the station has played a sound
        HResult failNextSet = hresultOk; // the next set call on either control fails with it
        Levels endpoint;
        Levels session;
        // Told every change, as "endpoint 100% unmuted" or "session 50% muted".
        std::function<void(const std::string&)> trace;
    };

    SimulatedAudioSystem();

    HResult defaultRenderEndpoint(std::unique_ptr<AudioEndpoint>& endpoint) override;

    [[nodiscard]] State& state()
    {
        return *m_state;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace qv::runner
