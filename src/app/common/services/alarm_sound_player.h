#pragma once

#include "active_device_alarm.h"

#include <QCoroTask>

namespace qv {

// Plays the burst of one alarm level.
class AlarmSoundPlayer
{
public:
    virtual ~AlarmSoundPlayer() = default;

    // Completes when the burst has started to sound.
    virtual QCoro::Task<> playBurst(AlarmSoundLevel level) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> dispose() = 0;
};

// Holds the station's output volume at maximum while an alarm sounds.
class AlarmSystemVolumeController
{
public:
    virtual ~AlarmSystemVolumeController() = default;

    virtual QCoro::Task<> acquireMaximumVolume() = 0;
    virtual QCoro::Task<> enforceMaximumVolume() = 0;
    virtual QCoro::Task<> releaseMaximumVolume() = 0;
};

} // namespace qv
