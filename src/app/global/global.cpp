#include "global.h"

#include "build_settings.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/widgets/busy_overlay.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "toolkit/exception.h"

namespace qv {

bool Global::s_baseInitialized = false;
MqttService* Global::s_mqttClient = nullptr;
engine::AppHost* Global::s_host = nullptr;

AppEdition Global::resolveEdition(const QString& setting)
{
    return setting.toLower() == QStringLiteral("simple") ? AppEdition::simple : AppEdition::full;
}

AppEdition Global::edition()
{
    static const AppEdition resolved = resolveEdition(QString::fromUtf8(build::edition));
    return resolved;
}

bool Global::isSimpleEdition()
{
    return edition() == AppEdition::simple;
}

bool Global::enablePreview()
{
    return edition() == AppEdition::full;
}

QString Global::resolveDisplayName(const QString& setting, AppEdition edition)
{
    const QString trimmed = setting.trimmed();
    if (!trimmed.isEmpty()) {
        return trimmed;
    }
    return edition == AppEdition::simple ? QStringLiteral("Tavrin") : QStringLiteral("Korlith");
}

QString Global::appDisplayName()
{
    return resolveDisplayName(QString::fromUtf8(build::displayName), edition());
}

QCoro::Task<> Global::initBase()
{
    if (!s_baseInitialized) {
        // The UI framework and the window manager are ready once the engine runs us; only landscape
        // orientations exist on a desktop.
        BusyOverlay::instance();
        AlarmSoundService::ensureRegistered();
        AlarmThreshold75CommandService::ensureRegistered(
            [](const DateTime&) { return QStringList(); },
            [](const QString&, const QByteArray&, int) -> QCoro::Task<> {
                mqtt();
                co_return;
            });
        VitalSignAlarmThresholdService::ensureRegistered();
        s_baseInitialized = true;
    }
    co_return;
}

bool Global::isBaseInitialized()
{
    return s_baseInitialized;
}

MqttService& Global::mqtt()
{
    if (!s_mqttClient) {
        throw StateError(QStringLiteral("MQTT 服务正在连接或暂不可用"));
    }
    return *s_mqttClient;
}

engine::AppHost* Global::host()
{
    return s_host;
}

void Global::setHost(engine::AppHost* host)
{
    s_host = host;
}

} // namespace qv
