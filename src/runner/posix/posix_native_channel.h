#pragma once

#include "core/alarm_volume_guard.h"
#include "core/native_channel_handler.h"
#include "posix_native_platform.h"
#include "simulated_audio_system.h"

#include <memory>

namespace qv::engine {
class BinaryMessenger;
}

namespace qv::runner {

// The native channel as the Linux runner answers it: the portable handler over the Linux
// platform, with the alarm volume guard on the given mixer (the runner gives the sound server's;
// without one, the simulated mixer that tests use).
class PosixNativeChannel
{
public:
    explicit PosixNativeChannel(NativeWindow topLevelWindow = nullptr, std::unique_ptr<AudioSystem> audio = nullptr)
        : m_audio(audio ? std::move(audio) : std::make_unique<SimulatedAudioSystem>())
        , m_guard(*m_audio)
        , m_handler(m_platform, m_guard, topLevelWindow)
    {
    }

    PosixNativeChannel(const PosixNativeChannel&) = delete;
    PosixNativeChannel& operator=(const PosixNativeChannel&) = delete;

    // The handler stays installed as long as this object lives; remove it from the messenger
    // (or drop the messenger) first.
    void install(engine::BinaryMessenger& messenger)
    {
        registerNativeChannel(messenger, m_handler);
    }

    AlarmVolumeGuard& alarmVolume()
    {
        return m_guard;
    }

    AudioSystem& audio()
    {
        return *m_audio;
    }

    NativeChannelHandler& handler()
    {
        return m_handler;
    }

private:
    PosixNativePlatform m_platform;
    std::unique_ptr<AudioSystem> m_audio;
    AlarmVolumeGuard m_guard;
    NativeChannelHandler m_handler;
};

} // namespace qv::runner
