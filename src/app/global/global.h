#pragma once

#include "core/mqtt/client_broadcast_codec.h"
#include "core/mqtt/latest_device_cache.h"
#include "core/mqtt/mqtt_connection_status.h"
#include "toolkit/observable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace qv::engine {
class AppHost;
}

namespace qv {

class MqttService;
class AppCertificateRuntimeService;
class IdleTimer;
struct StartEndMqtt;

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
    // Tests run both editions in one build; nullopt returns to the built one.
    static void overrideEditionForTesting(std::optional<AppEdition> edition);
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
    // The ping (UserAPI::ping by default), judged by apireply::isPingActive.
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

    // The message handler of the station's MQTT client: the station's DeviceMessageDispatch over
    // these latest-device caches, ignoring every message while no user is authenticated.
    static void onMessage(const QString& topic, const QByteArray& bytes);

    // Caches a copy as the SN's latest information (syncing its recording state), posts a copy on
    // deviceInfoStream and returns another, which the caller may change freely. Also the way in for
    // device information that arrives over Bluetooth LE.
    static DeviceInfoMqtt publishDeviceInfo(const DeviceInfoMqtt& info);
    // applyRecordAck, then posts the reply on startEndStream.
    static void publishStartEnd(const StartEndMqtt& startEnd);
    // A successful stop-recording reply (type 71, code 0) ends the SN's cached recording state and
    // clears the recording bit of its cached information; other replies change nothing.
    static void applyRecordAck(const StartEndMqtt& startEnd);

    // Latest-device lookups by trimmed SN; a blank SN or an unknown device gives nothing. Device
    // information comes back as a copy.
    [[nodiscard]] static std::optional<DeviceInfoMqtt> getLatestDeviceInfo(const QString& sn);
    [[nodiscard]] static std::optional<DeviceRecordingRuntimeState> getLatestDeviceRecording(const QString& sn);
    [[nodiscard]] static std::optional<DateTime> getLatestDeviceHeartbeatAt(const QString& sn);
    [[nodiscard]] static std::optional<int> getLatestDeviceHeartbeatCode(const QString& sn);
    // Devices whose last MQTT heartbeat lies at most 10 s before now, in ascending text order.
    [[nodiscard]] static QStringList getOnlineMqttDeviceSns(const DateTime& now);
    // The session teardown empties the heartbeat times and codes, then (after the threshold
    // service's session clear) the device information and recording states.
    static void clearLatestDeviceHeartbeats();
    static void clearLatestDeviceStates();
    // The caches themselves, for the teardown's bookkeeping and for tests that shorten durations.
    static LatestDeviceCache& latestDeviceCache();

    // The body of a station broadcast (type 1001) with this station's client key as source and the
    // current time; the sender frames it with PacketTool::buildFrame(1001, client key, body).
    [[nodiscard]] static QByteArray buildClientMainDeltaPayload(const ClientMainDelta& delta);

    // The engine that hosts the application (absent in tests).
    static engine::AppHost* host();
    static void setHost(engine::AppHost* host);

    // Runtime initialisation after sign-in: one background pass loads the MQTT and live-media
    // settings (once per process), the auto-logout and alarm-threshold settings (once per session),
    // starts the silent update check and the MQTT client (once per session), and retries after
    // 1, 2, 4, 8 and then every 30 s while anything is missing. Returns at once; does nothing while
    // nobody is signed in or a pass runs. A trace id marks the login trace.
    static void startRuntimeInitializationInBackground(std::optional<int> loginTraceId = std::nullopt,
                                                       bool restartAutoLogoutTimer = false);
    // One pass for that session generation.
    static QCoro::Task<> initAfterServerOnline(quint64 generation, bool restartAutoLogoutTimer);
    // Loads the broker address (and type-tests the live-media one); true when host and port are
    // usable. A value of the wrong type fails the load.
    static QCoro::Task<bool> getLivekitAndMQTTConfig(bool silentErrorToast = false);
    // Each completes without failing.
    static QCoro::Task<> refreshAutoLogoutSetting(bool restartFromNow);
    static QCoro::Task<> refreshVitalSignAlarmThresholdSetting();
    // Enrols the client certificate and connects and subscribes the station's MQTT client; fails
    // with the error of the enrolment or the connection.
    static QCoro::Task<> initMqttService(quint64 generation, bool forceNewCertificate);
    // The session teardown every logout runs (UserStore's session cleanup handler).
    static QCoro::Task<> closeAuthenticatedSession();
    [[nodiscard]] static bool isRuntimeConfigLoaded();
    [[nodiscard]] static bool isMqttInitialized();

    // Certificate failures of an MQTT start: the text it is shown with, and whether the server's
    // certificate service or this station's own certificate files are at fault.
    [[nodiscard]] static QString mqttCertificateErrorText(const std::exception& error);
    [[nodiscard]] static bool isServerMqttCertificateError(const std::exception& error, const QString& text);
    [[nodiscard]] static bool isLocalMqttCertificateError(const QString& text);
    [[nodiscard]] static bool isMqttCertificateUnavailableError(const std::exception& error);

    // Collaborators of the runtime initialisation (tests): the certificate enrolment, the retry
    // timers, and the silent update check a pass starts. Empty restores the default.
    using CertificateServiceFactory = std::function<AppCertificateRuntimeService()>;
    static void setCertificateServiceFactory(CertificateServiceFactory factory);
    using RetryTimerFactory =
        std::function<std::unique_ptr<IdleTimer>(std::chrono::milliseconds, std::function<void()>)>;
    static void setRetryTimerFactory(RetryTimerFactory factory);
    static void setLatestVersionCheck(std::function<void()> check);

    // Back to the start state (tests).
    static void resetRuntimeStateForTesting();

private:
    static QCoro::Task<bool> checkApiPingOnce();
    static void retryMqttCertificateWarningIfNeeded();
    static QCoro::Task<bool> tryInitMqttService(quint64 generation);
    static QCoro::Task<> runPass(quint64 generation, std::optional<int> loginTraceId, bool restartAutoLogoutTimer);
    static void armRetry(quint64 generation);
    static void resetRuntimeInitializationForTesting();

    static bool s_baseInitialized;
    static QString s_clientKey;
    static MqttService* s_mqttClient;
    static engine::AppHost* s_host;
};

} // namespace qv
