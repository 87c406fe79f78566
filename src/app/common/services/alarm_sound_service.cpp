#include "alarm_sound_service.h"

#include "toolkit/service_registry.h"

namespace qv {

AlarmSoundService& AlarmSoundService::ensureRegistered()
{
    if (auto* existing = registry().tryFind<AlarmSoundService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<AlarmSoundService>(), {}, true);
}

QCoro::Task<> AlarmSoundService::clearSessionAlarms()
{
    m_remainingMuteSeconds = 0;
    m_extendedMute = false;
    ++m_generation;
    co_return;
}

} // namespace qv
