#include "global.h"

#include "build_settings.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/secure_storage_backend.h"
#include "common/services/storage_service.h"
#include "common/utils/common_util.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/widgets/busy_overlay.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QRandomGenerator>

namespace qv {

bool Global::s_baseInitialized = false;
QString Global::s_clientKey;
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

QString Global::buildClientKey(const QString& deviceName, qint64 nowMs, const QByteArray& random16)
{
    QString part;
    const QString trimmed = deviceName.trimmed();
    if (!trimmed.isEmpty()) {
        part.reserve(trimmed.size());
        for (const QChar c : trimmed) {
            const bool allowed = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-');
            part += allowed ? c : QLatin1Char('-');
        }
        part.truncate(96);
    } else {
        part = QString::number(nowMs) + QLatin1Char('-') + QString::fromLatin1(random16.toHex());
    }
    return getPlatformName() + QLatin1Char('-') + part;
}

const QString& Global::clientKey()
{
    return s_clientKey;
}

QCoro::Task<> Global::initClientKey()
{
    StorageService& storage = StorageService::to();
    QString key = storage.getString(QStringLiteral("client_key")).trimmed();
    if (key.isEmpty()) {
        QString deviceName;
        try {
            deviceName = co_await getDeviceName();
        } catch (const std::exception&) {
            deviceName.clear(); // no identifier: the key falls back to time and random bytes
        }
        QByteArray random(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
        key = buildClientKey(deviceName, clock().now().msecsSinceEpoch(), random);
        co_await storage.setString(QStringLiteral("client_key"), key);
    }
    s_clientKey = key;
}

QCoro::Task<QString> Global::ensureClientKey()
{
    if (s_clientKey.trimmed().isEmpty()) {
        co_await initClientKey();
    }
    co_return s_clientKey.trimmed();
}

QCoro::Task<> Global::initBase()
{
    if (!s_baseInitialized) {
        // The UI framework and the window manager are ready once the engine runs us; only landscape
        // orientations exist on a desktop.
        BusyOverlay::instance();
        if (!registry().isRegistered<StorageService>()) {
            auto storage = std::make_shared<StorageService>();
            co_await storage->init();
            registry().put(storage, {}, true);
        }
        AlarmSoundService::ensureRegistered();
        AlarmThreshold75CommandService::ensureRegistered(
            [](const DateTime&) { return QStringList(); },
            [](const QString&, const QByteArray&, int) -> QCoro::Task<> {
                // Until the MQTT client exists no client can be set, so this always fails with the
                // user text; publishing itself arrives with the client.
                mqtt();
                co_return;
            });
        VitalSignAlarmThresholdService::ensureRegistered();
        co_await initClientKey();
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
