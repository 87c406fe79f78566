#include "alarm_threshold75_command_service.h"

#include "toolkit/service_registry.h"

namespace qv {

AlarmThreshold75CommandService& AlarmThreshold75CommandService::ensureRegistered(OnlineDevices onlineDevices,
                                                                                 Publish publish)
{
    if (auto* existing = registry().tryFind<AlarmThreshold75CommandService>()) {
        return *existing;
    }
    return registry().put(
        std::make_shared<AlarmThreshold75CommandService>(std::move(onlineDevices), std::move(publish)), {}, true);
}

QCoro::Task<> AlarmThreshold75CommandService::syncDevice(QString sn,
                                                         VitalSignAlarmThresholdSettingModel thresholds,
                                                         bool inheritedOnly)
{
    Q_UNUSED(sn);
    Q_UNUSED(thresholds);
    Q_UNUSED(inheritedOnly);
    co_return;
}

void AlarmThreshold75CommandService::clearSession()
{
    ++m_generation;
}

} // namespace qv
