#pragma once

#include "native_platform.h"

#include <memory>

namespace qv::runner {

// Holds the playback endpoint and this process's own audio session at full volume while an alarm
// sounds, and puts back the levels found before. One per process; used on the UI thread only.
class AlarmVolumeGuard
{
public:
    explicit AlarmVolumeGuard(AudioSystem& audio)
        : m_audio(audio)
    {
    }

    // Saves the endpoint's levels (the first time only) and raises everything.
    HResult acquire();
    // Raises everything again; 1 (nothing to do) when not acquired.
    HResult enforce();
    // Restores the saved levels; 0 when nothing is held.
    HResult release();

    [[nodiscard]] bool isAcquired() const
    {
        return m_acquired;
    }

private:
    AudioSystem& m_audio;
    bool m_acquired = false;
    std::unique_ptr<AudioEndpoint> m_endpointDevice;
    std::unique_ptr<AudioVolume> m_endpointVolume;
    float m_savedEndpointLevel = 0.0f;
    bool m_savedEndpointMute = false;
    std::unique_ptr<AudioVolume> m_sessionVolume;
    float m_savedSessionLevel = 1.0f;
    bool m_savedSessionMute = false;
};

} // namespace qv::runner
