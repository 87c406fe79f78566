#pragma once

#include "core/alarm_volume_guard.h"
#include "core/native_channel_handler.h"
#include "posix_native_platform.h"
#include "simulated_audio_system.h"

namespace qv::engine {
class BinaryMessenger;
}

namespace qv::runner {

// The native channel as the Linux runner answers it: the portable handler over the Linux
// platform, with the alarm volume guard on the simulated mixer.
class PosixNativeChannel
{
public:
    explicit PosixNativeChannel(NativeWindow topLevelWindow = nullptr)
        : m_guard(m_audio)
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

    SimulatedAudioSystem& audio()
    {
        return m_audio;
    }

    NativeChannelHandler& handler()
    {
        return m_handler;
    }

private:
    PosixNativePlatform m_platform;
    SimulatedAudioSystem m_audio;
    AlarmVolumeGuard m_guard;
    NativeChannelHandler m_handler;
};

} // namespace qv::runner
