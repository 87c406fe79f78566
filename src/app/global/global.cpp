/*
 * Keeps the process-wide state of the station and the functions that read and change it.
 * initBase() sets up storage, stores and services, then the client key, and finally starts a
 * reachability check. Incoming MQTT messages pass through onMessage() to a dispatcher built over
 * latestDeviceCache(), the same cache the device getters read. State sits in static members, the
 * runtime() struct and function-local statics; nothing here takes a lock, so callers have to
 * serialise their access.
 */
#include "global.h"

#include "alarm_sound_registration.h"
#include "build_settings.h"
#include "common/apis/api_reply.h"
#include "common/apis/audit_api.h"
#include "common/apis/http_util.h"
#include "common/apis/setting_api.h"
#include "common/apis/user_api.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/app_update_status_service.h"
#include "common/services/secure_storage_backend.h"
#include "common/services/storage_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/config_store.h"
#include "common/store/user_store.h"
#include "common/utils/common_util.h"
#include "common/utils/performance_log.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/commands/upload72_command_service.h"
#include "core/mqtt/device_message_dispatch.h"
#include "core/mqtt/mqtt_service.h"
#include "emergency_session.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/first_within.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"

#include <QRandomGenerator>

namespace qv {

bool Global::s_baseInitialized = false;
QString Global::s_clientKey;
// Neither this pointer nor s_host is owned here: the setters only store it, so whoever sets one
// must clear it before the object is destroyed.
MqttService* Global::s_mqttClient = nullptr;
engine::AppHost* Global::s_host = nullptr;

namespace {

// Grouped in one struct so that a reset can restore all defaults with a single assignment.
struct RuntimeState
{
    bool isEmergencyMode = false;
    bool isApiOnline = false;
    bool apiCheckInFlight = false;
    std::chrono::milliseconds apiCheckLimit{3500};
    Global::ApiPingRequest apiPingRequest;
    QString mqttHost;
    int mqttPort = 0;
    quint64 sessionGeneration = 0;
};

// Outlives a reset of the runtime state: an earlier session's id is never handed out again.
quint64 emergencySessions = 0;

RuntimeState& runtime()
{
    // Built on first use, so callers do not depend on the initialisation order of other statics.
    // The object is never replaced, only assigned to, which keeps references to it valid.
    static RuntimeState state;
    return state;
}

} // namespace

QString toText(RuntimeInitializationStatus status)
{
    // There is no default label, so a compiler can warn when an enumerator is added. The degraded
    // case leaves the switch and shares the final return with values outside the enum.
    switch (status) {
    case RuntimeInitializationStatus::idle:
        return QStringLiteral("idle");
    case RuntimeInitializationStatus::initializing:
        return QStringLiteral("initializing");
    case RuntimeInitializationStatus::retrying:
        return QStringLiteral("retrying");
    case RuntimeInitializationStatus::ready:
        return QStringLiteral("ready");
    case RuntimeInitializationStatus::degraded:
        break;
    }
    return QStringLiteral("degraded");
}

AppEdition Global::resolveEdition(const QString& setting)
{
    // The text is compared without trimming: "Simple" selects the simple edition, but "simple"
    // followed by a space selects the full one.
    return setting.toLower() == QStringLiteral("simple") ? AppEdition::simple : AppEdition::full;
}

namespace {

std::optional<AppEdition>& editionOverride()
{
    static std::optional<AppEdition> value;
    return value;
}

} // namespace

AppEdition Global::edition()
{
    // The built setting is resolved once, while the override is consulted on each call and so
    // takes effect at once.
    static const AppEdition resolved = resolveEdition(QString::fromUtf8(build::edition));
    return editionOverride().value_or(resolved);
}

void Global::overrideEditionForTesting(std::optional<AppEdition> edition)
{
    editionOverride() = edition;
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

// The trimmed name alone decides the branch. " Ward 3/PC " becomes "Ward-3-PC" behind the platform
// prefix. Replacement works per UTF-16 unit, so a character stored as a surrogate pair yields two
// dashes.
QString Global::buildClientKey(const QString& deviceName, qint64 nowMs, const QByteArray& random16)
{
    QString part;
    const QString trimmed = deviceName.trimmed();
    if (!trimmed.isEmpty()) {
        part.reserve(trimmed.size());
        for (const QChar c : trimmed) {
            const bool allowed = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                                 || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                                 || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                                 || c == QLatin1Char('_') || c == QLatin1Char('-');
            part += allowed ? c : QLatin1Char('-');
        }
        // Cuts only this part; the platform prefix comes on top, so the whole key can exceed 96
        // characters.
        part.truncate(96);
    } else {
        // Not cut, and short enough: 13 digits of milliseconds, a dash and 32 hex digits make 46
        // characters.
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
    QString key = StorageService::to().getString(QStringLiteral("client_key")).trimmed();
    if (key.isEmpty()) {
        QString deviceName;
        try {
            deviceName = co_await getDeviceName();
        } catch (const std::exception&) {
            deviceName.clear(); // no identifier: the key falls back to time and random bytes
        }
        QByteArray random(16, Qt::Uninitialized);
        // Four 32-bit values fill exactly the 16 bytes, which is why the array may start
        // uninitialised. Changing one size means changing the other.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
        key = buildClientKey(deviceName, clock().now().msecsSinceEpoch(), random);
        // The name lookup runs on a worker: the storage it started with may have been replaced since.
        auto* storage = registry().tryFind<StorageService>();
        // Leaves s_clientKey untouched, so a later ensureClientKey() tries again instead of using
        // a key that was never stored.
        if (storage == nullptr) {
            co_return;
        }
        co_await storage->setString(QStringLiteral("client_key"), key);
    }
    // Reached only after a new key has been written; if the write throws, the key in memory stays
    // as it was.
    s_clientKey = key;
}

// The result can still be blank when the storage disappeared during initClientKey(), so callers
// should be ready for an empty text.
QCoro::Task<QString> Global::ensureClientKey()
{
    if (s_clientKey.trimmed().isEmpty()) {
        co_await initClientKey();
    }
    co_return s_clientKey.trimmed();
}

// The flag is set only after every step has completed, so a call after a failed one runs the setup
// again. The isRegistered checks then keep the storage and stores that were already put in place.
QCoro::Task<> Global::initBase()
{
    if (!s_baseInitialized) {
        // The UI framework and the window manager are ready once the engine runs us; only landscape
        // orientations exist on a desktop.
        if (!registry().isRegistered<StorageService>()) {
            auto storage = std::make_shared<StorageService>();
            // Initialised before it enters the registry, so that nobody finds a half-ready storage
            // there while this coroutine is suspended.
            co_await storage->init();
            registry().put(storage, {}, true);
        }
        // The query looks the storage up on each call, so it follows a replaced storage and
        // answers false when there is none.
        PerformanceLog::setEnabledQuery([] {
            auto* storage = registry().tryFind<StorageService>();
            return storage && storage->getBool(QStringLiteral("performance_log_enabled"));
        });
        if (!registry().isRegistered<ConfigStore>()) {
            registry().put(std::make_shared<ConfigStore>(), {}, true);
        }
        if (!registry().isRegistered<UserStore>()) {
            registry().put(std::make_shared<UserStore>(), {}, true);
        }
        registerAlarmSoundService();
        // Must come after the UserStore registration above.
        UserStore::to().setSessionCleanupHandler([] { return closeAuthenticatedSession(); });
        // These callbacks call mqtt() when something is published, not now: the client is normally
        // set later, by the runtime start. Capturing a client here would also keep a stale pointer
        // after a teardown.
        AlarmThreshold75CommandService::ensureRegistered(
            [](const DateTime& now) { return getOnlineMqttDeviceSns(now); },
            [](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
                // Without a connected client this fails with the user text of mqtt().
                co_await mqtt().publishBytes(topic, bytes, qos);
            },
            [](QString sn) { return SettingAPI::getDeviceVitalSignAlarmThresholdSetting(std::move(sn)); });
        Upload72CommandService::setDefaultCollaborators({
            .publish = [](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
                co_await mqtt().publishBytes(topic, bytes, qos);
            },
            .recordAudit =
                [](const Upload72AuditEvent& e) {
                    AuditLogAPI::recordClientEventBestEffort(e.actionKey,
                                                             e.actionName,
                                                             e.details(),
                                                             e.errorMessage,
                                                             e.resourceId,
                                                             e.resourceType,
                                                             e.success);
                },
        });
        VitalSignAlarmThresholdService::ensureRegistered();
        AppUpdateStatusService::ensureRegistered();
        setLatestVersionCheck([] { detach(AppUpdateStatusService::ensureRegistered().checkLatestVersionOnce()); });
        // Needs the storage registered above, and is awaited so that the key is settled before the
        // base counts as initialised.
        co_await initClientKey();
        s_baseInitialized = true;
    }
    startApiConnectivityMonitor();
}

bool Global::isBaseInitialized()
{
    return s_baseInitialized;
}

bool Global::isEmergencyMode()
{
    return runtime().isEmergencyMode;
}

void Global::enterEmergencyMode()
{
    // Only the change from off to on makes a new session. The first entry gives id 1, another call
    // while the mode is on keeps 1, and leaving and entering again gives 2.
    if (!runtime().isEmergencyMode) {
        ++emergencySessions;
    }
    runtime().isEmergencyMode = true;
    runtime().isApiOnline = false;
}

quint64 emergencySessionId()
{
    return emergencySessions;
}

void Global::exitEmergencyMode()
{
    // Reachability is not restored here: isApiOnline keeps its value until a check next completes.
    runtime().isEmergencyMode = false;
}

bool Global::isApiOnline()
{
    return runtime().isApiOnline;
}

void Global::startApiConnectivityMonitor(bool immediateCheck)
{
    // The check is detached, so the caller does not wait for it. With false the call does nothing.
    if (immediateCheck) {
        detach(refreshApiConnectivity());
    }
}

QCoro::Task<bool> Global::refreshApiConnectivity()
{
    // Holding this reference across the co_await is sound because a reset assigns to the same
    // object rather than replacing it.
    RuntimeState& state = runtime();
    if (state.apiCheckInFlight) {
        co_return state.isApiOnline;
    }
    state.apiCheckInFlight = true;
    bool online = false;
    try {
        // firstWithin gives no value when the limit, 3500 ms by default, passes first; value_or
        // turns that into unreachable.
        online = (co_await firstWithin(checkApiPingOnce(), state.apiCheckLimit)).value_or(false);
    } catch (...) {
        online = false; // a reachability check never fails: any failure means unreachable
    }
    // Stored before the certificate retry and before the in-flight flag is cleared, so a refresh
    // requested from within the retry returns this new result instead of starting a second check.
    state.isApiOnline = online;
    if (online) {
        retryMqttCertificateWarningIfNeeded();
    }
    state.apiCheckInFlight = false;
    co_return online;
}

QCoro::Task<bool> Global::checkApiPingOnce()
{
    // A copy, because setApiPingRequest() may replace the stored callable while its coroutine is
    // suspended, and a lambda's captures live in the callable.
    const ApiPingRequest request = runtime().apiPingRequest;
    json::Json reply;
    if (request) {
        reply = co_await request();
    } else {
        reply = co_await UserAPI::ping();
    }
    co_return apireply::isPingActive(reply);
}

void Global::setApiPingRequest(ApiPingRequest request)
{
    runtime().apiPingRequest = std::move(request);
}

void Global::setApiCheckLimit(std::chrono::milliseconds limit)
{
    runtime().apiCheckLimit = limit;
}

Observable<RuntimeInitializationStatus>& Global::runtimeInitializationStatus()
{
    // As with the other observables below, one instance lives for the whole process, so observers
    // can hold on to the reference.
    static Observable<RuntimeInitializationStatus> status{RuntimeInitializationStatus::idle};
    return status;
}

Observable<QString>& Global::runtimeInitializationMessage()
{
    static Observable<QString> message;
    return message;
}

Observable<MqttConnectionStatus>& Global::mqttConnectionStatus()
{
    static Observable<MqttConnectionStatus> status{MqttConnectionStatus::idle};
    return status;
}

bool Global::isMqttConnecting()
{
    return mqttConnectionStatus().get() == MqttConnectionStatus::connecting;
}

bool Global::isMqttReconnecting()
{
    return mqttConnectionStatus().get() == MqttConnectionStatus::reconnecting;
}

void Global::setMqttClient(MqttService* client)
{
    s_mqttClient = client;
}

Observable<bool>& Global::mqttCertificateUnavailable()
{
    static Observable<bool> unavailable{false};
    return unavailable;
}

Observable<QString>& Global::mqttCertificateUnavailableMessage()
{
    static Observable<QString> message;
    return message;
}

const QString& Global::mqttHost()
{
    return runtime().mqttHost;
}

int Global::mqttPort()
{
    return runtime().mqttPort;
}

// Stores both values unchecked. An empty host and port 0 are the state before an address is known.
void Global::setMqttAddress(QString host, int port)
{
    runtime().mqttHost = std::move(host);
    runtime().mqttPort = port;
}

quint64 Global::sessionGeneration()
{
    return runtime().sessionGeneration;
}

quint64 Global::bumpSessionGeneration()
{
    // Returns the new value. Work started under generation 4 that finds 5 after a wait knows its
    // session has been closed.
    return ++runtime().sessionGeneration;
}

bool Global::hasAuthenticatedUser()
{
    const UserStore* store = registry().tryFind<UserStore>();
    // A logout in progress counts as signed out even while isLogin is still true. Without a
    // registered store the answer is false.
    return store && store->isLogin.get() && !store->isLoggingOut();
}

void Global::resetRuntimeStateForTesting()
{
    // The ping request is carried over the assignment so that a test's replacement survives. The
    // other fields return to their defaults, such as the 3500 ms check limit and session
    // generation 0.
    const ApiPingRequest keepRequest = runtime().apiPingRequest;
    runtime() = RuntimeState{};
    runtime().apiPingRequest = keepRequest;
    // The observables are set, not rebuilt, so existing observers remain attached and see the
    // values return to the start state.
    runtimeInitializationStatus().set(RuntimeInitializationStatus::idle);
    runtimeInitializationMessage().set(QString());
    mqttConnectionStatus().set(MqttConnectionStatus::idle);
    mqttCertificateUnavailable().set(false);
    mqttCertificateUnavailableMessage().set(QString());
    resetRuntimeInitializationForTesting();
}

// Use the reference straight away and fetch it again after a suspension, since a teardown can
// clear the client in between.
MqttService& Global::mqtt()
{
    if (!s_mqttClient) {
        throw StateError(QStringLiteral("MQTT 服务正在连接或暂不可用"));
    }
    return *s_mqttClient;
}

LatestDeviceCache& Global::latestDeviceCache()
{
    // The single cache behind the dispatcher, the publish functions and the getters. A second
    // instance would let writers and readers drift apart.
    static LatestDeviceCache cache;
    return cache;
}

void Global::onMessage(const QString& topic, const QByteArray& bytes)
{
    // Built at the first message and kept, so the edition passed here is fixed from then on and a
    // later override does not reach it. Sign-in is passed as a callback because it changes while
    // the dispatcher lives.
    static DeviceMessageDispatch dispatch(
        latestDeviceCache(), [] { return hasAuthenticatedUser(); }, isSimpleEdition());
    dispatch.onMessage(topic, bytes);
}

DeviceInfoMqtt Global::publishDeviceInfo(const DeviceInfoMqtt& info)
{
    return DeviceMessageDispatch::publishDeviceInfo(latestDeviceCache(), info);
}

void Global::publishStartEnd(const StartEndMqtt& startEnd)
{
    DeviceMessageDispatch::publishStartEnd(latestDeviceCache(), startEnd);
}

void Global::applyRecordAck(const StartEndMqtt& startEnd)
{
    latestDeviceCache().applyRecordAck(startEnd);
}

std::optional<DeviceInfoMqtt> Global::getLatestDeviceInfo(const QString& sn)
{
    return latestDeviceCache().deviceInfo(sn);
}

std::optional<DeviceRecordingRuntimeState> Global::getLatestDeviceRecording(const QString& sn)
{
    return latestDeviceCache().recording(sn);
}

std::optional<DateTime> Global::getLatestDeviceHeartbeatAt(const QString& sn)
{
    return latestDeviceCache().heartbeatAt(sn);
}

std::optional<int> Global::getLatestDeviceHeartbeatCode(const QString& sn)
{
    return latestDeviceCache().heartbeatCode(sn);
}

QStringList Global::getOnlineMqttDeviceSns(const DateTime& now)
{
    return latestDeviceCache().onlineSns(now);
}

void Global::clearLatestDeviceHeartbeats()
{
    latestDeviceCache().clearHeartbeats();
}

void Global::clearLatestDeviceStates()
{
    latestDeviceCache().clearDeviceStates();
}

QByteArray Global::buildClientMainDeltaPayload(const ClientMainDelta& delta)
{
    // Takes the key as it stands, so initClientKey() must have completed before; otherwise the
    // broadcast would carry an empty source.
    return ClientBroadcastCodec::encode(delta, clientKey(), clock().now().msecsSinceEpoch());
}

engine::AppHost* Global::host()
{
    return s_host;
}

// With an engine, call this before initBase(): registerAlarmSoundService() reads the host there
// once for the audio player and the assets path, and a host set later would not reach them.
void Global::setHost(engine::AppHost* host)
{
    s_host = host;
}

} // namespace qv
