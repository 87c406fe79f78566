#include "vital_sign_alarm_threshold_service.h"

#include "core/commands/alarm_threshold75_command_service.h"
#include "toolkit/service_registry.h"

namespace qv {

VitalSignAlarmThresholdService& VitalSignAlarmThresholdService::ensureRegistered()
{
    if (auto* existing = registry().tryFind<VitalSignAlarmThresholdService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<VitalSignAlarmThresholdService>(), {}, true);
}

void VitalSignAlarmThresholdService::clearSession()
{
    ++m_session;
    if (auto* commands = registry().tryFind<AlarmThreshold75CommandService>()) {
        commands->clearSession();
    }
}

} // namespace qv
