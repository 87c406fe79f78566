#pragma once

#include <QCoroTask>
#include <QString>

namespace qv::engine {
class AppHost;
}

namespace qv {

class MqttService;

enum class AppEdition
{
    simple,
    full,
};

// App-wide state read without a reference to a controller.
class Global
{
public:
    // "simple" (any case) is the simple edition; any other text the full one.
    [[nodiscard]] static AppEdition resolveEdition(const QString& setting);
    [[nodiscard]] static AppEdition edition();
    [[nodiscard]] static bool isSimpleEdition();
    [[nodiscard]] static bool enablePreview();

    // The display-name setting, trimmed; blank gives the edition's product name.
    [[nodiscard]] static QString resolveDisplayName(const QString& setting, AppEdition edition);
    [[nodiscard]] static QString appDisplayName();

    // The station's client key: "windows-" + the device name with every character outside
    // A-Z a-z 0-9 . _ - replaced by "-", cut to 96 characters; without a device name the
    // milliseconds since the epoch, "-" and 32 hex digits of secure random bytes.
    [[nodiscard]] static QString buildClientKey(const QString& deviceName, qint64 nowMs, const QByteArray& random16);
    [[nodiscard]] static const QString& clientKey();
    // Reads the stored key or makes, stores and keeps a new one; it never changes once stored.
    static QCoro::Task<> initClientKey();
    static QCoro::Task<QString> ensureClientKey();

    // One-time base initialisation; a second call only starts another reachability check.
    static QCoro::Task<> initBase();
    [[nodiscard]] static bool isBaseInitialized();

    // The connected MQTT client; throws StateError "MQTT 服务正在连接或暂不可用" when there is none.
    static MqttService& mqtt();

    // The engine that hosts the application (absent in tests).
    static engine::AppHost* host();
    static void setHost(engine::AppHost* host);

private:
    static bool s_baseInitialized;
    static QString s_clientKey;
    static MqttService* s_mqttClient;
    static engine::AppHost* s_host;
};

} // namespace qv
