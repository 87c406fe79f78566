#pragma once

#include "core/mqtt/mqtt_connection_status.h"
#include "toolkit/observable.h"

#include <QCoroTask>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>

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

enum class RuntimeInitializationStatus
{
    idle,
    initializing,
    retrying,
    ready,
    degraded,
};

[[nodiscard]] QString toText(RuntimeInitializationStatus status);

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

    // Emergency mode: the HTTP client refuses every request while it is on. Entering it also marks
    // the server unreachable.
    [[nodiscard]] static bool isEmergencyMode();
    static void enterEmergencyMode();
    static void exitEmergencyMode();

    // Server reachability. There is no timer: the only automatic check is the one at start-up.
    [[nodiscard]] static bool isApiOnline();
    static void startApiConnectivityMonitor(bool immediateCheck = true);
    // Single-flight: a caller arriving while a check runs gets the previous result at once. Never
    // fails; a check that neither answers nor fails within the cap gives false.
    static QCoro::Task<bool> refreshApiConnectivity();
    // Code 0 and "data" or the message ("message", else "msg") being "ok" or "pong" in any case.
    [[nodiscard]] static bool isApiPingResponseActive(const nlohmann::ordered_json& reply);
    // The GET of "/ping" (silent, 3 s send and receive time-outs) through the HTTP client.
    using ApiPingRequest = std::function<QCoro::Task<nlohmann::ordered_json>()>;
    static void setApiPingRequest(ApiPingRequest request);
    static void setApiCheckLimit(std::chrono::milliseconds limit);

    // Runtime status observed by the home, the sidebar and the login trace.
    static Observable<RuntimeInitializationStatus>& runtimeInitializationStatus();
    static Observable<QString>& runtimeInitializationMessage();
    static Observable<MqttConnectionStatus>& mqttConnectionStatus();
    [[nodiscard]] static bool isMqttConnecting();
    [[nodiscard]] static bool isMqttReconnecting();
    static Observable<bool>& mqttCertificateUnavailable();
    static Observable<QString>& mqttCertificateUnavailableMessage();

    // Broker address from the server settings.
    [[nodiscard]] static const QString& mqttHost();
    [[nodiscard]] static int mqttPort();
    static void setMqttAddress(QString host, int port);

    // Bumped at every session teardown; asynchronous work of a closed session compares it and drops
    // its result.
    [[nodiscard]] static quint64 sessionGeneration();
    static quint64 bumpSessionGeneration();

    // A user store is registered, signed in and not in the middle of a logout.
    [[nodiscard]] static bool hasAuthenticatedUser();

    // The connected MQTT client; throws StateError "MQTT 服务正在连接或暂不可用" when there is none.
    static MqttService& mqtt();
    // Set by the runtime start once the client connected, cleared at teardown.
    static void setMqttClient(MqttService* client);

    // The engine that hosts the application (absent in tests).
    static engine::AppHost* host();
    static void setHost(engine::AppHost* host);

    // Back to the start state (tests).
    static void resetRuntimeStateForTesting();

private:
    static QCoro::Task<bool> checkApiPingOnce();

    static bool s_baseInitialized;
    static QString s_clientKey;
    static MqttService* s_mqttClient;
    static engine::AppHost* s_host;
};

} // namespace qv
