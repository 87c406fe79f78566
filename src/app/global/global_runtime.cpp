// The runtime initialisation after sign-in and the session teardown of Global.

#include "build_settings.h"
#include "common/apis/api_reply.h"
#include "common/apis/setting_api.h"
#include "common/entities/cert/certificate_records.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/app_certificate_runtime_service.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "common/utils/login_performance_trace.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/mqtt/device_command_topic.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/directory_parser.h"
#include "global.h"
#include "toolkit/detach.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"
#include "toolkit/subscription.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

namespace qv {

namespace {

// Brings up the services that need a signed-in user and takes them down again at sign-out.
// startRuntimeInitializationInBackground detaches runPass, which awaits initAfterServerOnline for
// the settings and then the MQTT client, and arms a retry timer while either the configuration or
// MQTT is still absent. The steps share the single state returned by init(). A pass carries the
// session generation it began with and checks it through isCurrent after waiting, so the results
// of a closed session are dropped. closeAuthenticatedSession bumps that generation before it waits
// for anything.
const QString configUnavailableText = QStringLiteral("LiveKit/MQTT 配置暂不可用，正在后台重试");
const QString mqttUnavailableText = QStringLiteral("MQTT 服务暂不可用，正在后台重试");
const QString passFailedText = QStringLiteral("运行时服务初始化失败，正在后台重试");

// The station's MQTT client with the listeners that feed Global from it. Deleted through the event
// loop: the client may still be inside one of its own callbacks when it is dropped.
struct StationClient
{
    std::shared_ptr<MqttService> service;
    Subscription status;
    Subscription messages;
};

// State that outlives a single pass. Sign-out resets most of it but leaves runtimeConfigLoaded
// alone, so the next session reuses the MQTT address already loaded.
struct RuntimeInitialization
{
    // The generation whose auto-logout and threshold settings have been requested; -1 means none
    // yet.
    qint64 runtimeSettingsGeneration = -1;
    bool runtimeConfigLoaded = false;
    bool mqttInitialized = false;
    // Generations with an MQTT start in flight, so that a second start for the same session is
    // turned away.
    std::set<quint64> mqttInitGenerations;
    // The running pass: its number while it counts, none when forgotten.
    std::optional<quint64> runningPass;
    quint64 passCounter = 0;
    // Non-null while a retry is waiting; armRetry then leaves the waiting one in place.
    std::unique_ptr<IdleTimer> retryTimer;
    // Index of the next entry in retryWaits. Zero also makes the next pass report itself as
    // initializing rather than retrying.
    int attempt = 0;
    std::optional<StationClient> client;

    std::array<std::chrono::milliseconds, 5> retryWaits{std::chrono::seconds(1),
                                                        std::chrono::seconds(2),
                                                        std::chrono::seconds(4),
                                                        std::chrono::seconds(8),
                                                        std::chrono::seconds(30)};
    Global::CertificateServiceFactory certificateServiceFactory;
    Global::RetryTimerFactory retryTimerFactory;
    std::function<void()> latestVersionCheck;
};

RuntimeInitialization& init()
{
    static RuntimeInitialization state;
    return state;
}

void debugLine(const QString& line)
{
    LoggerFile::startup(LogRedaction::sanitizeText(QStringLiteral("[RUNTIME] ") + line));
}

// The generation a pass captured stops matching once its session is closed, even if another user
// has signed in since.
bool isCurrent(quint64 generation)
{
    return generation == Global::sessionGeneration() && Global::hasAuthenticatedUser();
}

void setStatus(RuntimeInitializationStatus status, const QString& message)
{
    Global::runtimeInitializationStatus().set(status);
    Global::runtimeInitializationMessage().set(message);
}

// Flag and message are cleared together because tryInitMqttService reads both when it decides
// whether to force a new certificate.
void clearCertificateFailure()
{
    Global::mqttCertificateUnavailable().set(false);
    Global::mqttCertificateUnavailableMessage().set(QString());
}

QString errorTextOf(std::exception_ptr error)
{
    return errorText(std::move(error), QStringLiteral("unknown error"));
}

// Every server call of a pass is silent; a failure shows only through the runtime status.
QCoro::Task<> swallowed(QCoro::Task<> task, QString what)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugLine(what + QStringLiteral(" failed: ") + errorTextOf(failure));
    }
}

// Takes the station's client out of Global and detaches its listeners, so nothing it reports later
// reaches the next session.
std::shared_ptr<MqttService> takeClient()
{
    // The returned pointer keeps the service alive after the state lets go of it, so the caller
    // can still disconnect and dispose it. It is null when no client was stored.
    RuntimeInitialization& st = init();
    std::shared_ptr<MqttService> service;
    if (st.client) {
        service = st.client->service;
        st.client.reset();
    }
    Global::setMqttClient(nullptr);
    return service;
}

QCoro::Task<> disconnectQuietly(std::shared_ptr<MqttService> service)
{
    // A failed disconnect is only logged, so callers go on to dispose the service.
    try {
        co_await service->disconnect();
    } catch (const std::exception& error) {
        debugLine(QStringLiteral("MQTT disconnect failed: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

// Does nothing without a signed-in user or while a pass still counts as running, so callers may
// repeat the call freely.
void Global::startRuntimeInitializationInBackground(std::optional<int> loginTraceId, bool restartAutoLogoutTimer)
{
    RuntimeInitialization& st = init();
    if (!hasAuthenticatedUser() || st.runningPass) {
        return;
    }
    // A start from elsewhere replaces the waiting retry instead of running in addition to it.
    st.retryTimer.reset();
    const quint64 generation = sessionGeneration();
    setStatus(st.attempt == 0 ? RuntimeInitializationStatus::initializing : RuntimeInitializationStatus::retrying,
              QString());
    if (loginTraceId) {
        LoginPerformanceTrace::markRuntimeInitializationDispatched(*loginTraceId);
    }
    // The number must be set before runPass is called, because runPass reads passCounter as soon
    // as it begins.
    st.runningPass = ++st.passCounter;
    detach(runPass(generation, loginTraceId, restartAutoLogoutTimer));
}

QCoro::Task<> Global::runPass(quint64 generation, std::optional<int> loginTraceId, bool restartAutoLogoutTimer)
{
    // Read before the first wait; by the time the wait ends, a later session may have raised the
    // counter.
    const quint64 pass = init().passCounter;
    std::exception_ptr failure;
    try {
        co_await initAfterServerOnline(generation, restartAutoLogoutTimer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugLine(QStringLiteral("runtime initialisation failed: ") + errorTextOf(failure));
        if (isCurrent(generation)) {
            setStatus(RuntimeInitializationStatus::degraded, passFailedText);
        }
    }
    // Marked before a retry is armed, so the trace holds the outcome of this pass and not the
    // retrying status that armRetry sets.
    if (loginTraceId) {
        LoginPerformanceTrace::markRuntimeInitializationCompleted(*loginTraceId,
                                                                  toText(runtimeInitializationStatus().get()));
    }
    RuntimeInitialization& st = init();
    // Only the pass's own number is cleared. If pass 3 is still waiting when its session closes
    // and pass 4 starts, the end of pass 3 leaves 4 in place; clearing it would let another pass
    // start beside pass 4.
    if (st.runningPass == pass) {
        st.runningPass.reset();
    }
    // The retry depends on these two flags, not on the status, so failed auto-logout or threshold
    // settings alone do not cause one.
    if (isCurrent(generation) && (!st.runtimeConfigLoaded || !st.mqttInitialized)) {
        armRetry(generation);
    }
}

void Global::armRetry(quint64 generation)
{
    RuntimeInitialization& st = init();
    if (st.retryTimer || !isCurrent(generation)) {
        return;
    }
    const auto last = static_cast<int>(st.retryWaits.size()) - 1;
    // Attempts 0 to 4 wait 1, 2, 4, 8 and 30 seconds. The index then stays at 4, so later retries
    // keep the 30 seconds.
    const std::chrono::milliseconds wait = st.retryWaits[std::clamp(st.attempt, 0, last)];
    st.attempt = std::clamp(st.attempt + 1, 0, last);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    // Replaces the degraded text the pass has just set with the time until the next try.
    setStatus(RuntimeInitializationStatus::retrying,
              QStringLiteral("运行时服务暂不可用，%1 秒后重试").arg(QString::number(seconds)));
    const RetryTimerFactory factory =
        st.retryTimerFactory ? st.retryTimerFactory : RetryTimerFactory(SessionIdleTimeoutService::qtTimerFactory());
    st.retryTimer = factory(wait, [generation] {
        // The timer is destroyed here from inside its own callback; the factory's timers allow that.
        init().retryTimer.reset();
        if (isCurrent(generation)) {
            startRuntimeInitializationInBackground();
        }
    });
}

QCoro::Task<> Global::initAfterServerOnline(quint64 generation, bool restartAutoLogoutTimer)
{
    RuntimeInitialization& st = init();
    if (!isCurrent(generation)) {
        co_return;
    }
    // Shared with the coroutine below, which reports success through it. It starts as true when an
    // earlier pass already loaded the configuration.
    auto configLoaded = std::make_shared<bool>(st.runtimeConfigLoaded);

    // Started together, awaited together: a QCoro task runs up to its first wait when it is made.
    std::vector<QCoro::Task<>> work;
    if (!*configLoaded) {
        // Generation and flag are passed as parameters rather than captured: a coroutine copies
        // its parameters into its frame, whereas captures would die with the temporary lambda
        // while the task is still waiting.
        work.push_back([](quint64 g, std::shared_ptr<bool> loaded) -> QCoro::Task<> {
            bool ok = false;
            std::exception_ptr failure;
            try {
                ok = co_await getLivekitAndMQTTConfig(true);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                debugLine(QStringLiteral("LiveKit/MQTT settings failed: ") + errorTextOf(failure));
            } else if (ok && isCurrent(g)) {
                *loaded = true;
                // Set only for the session that asked, so a late reply after sign-out does not
                // mark the configuration as loaded.
                init().runtimeConfigLoaded = true;
            }
        }(generation, configLoaded));
    }
    // Skipped on retries within one session, so a retry does not request these settings again or
    // restart the idle countdown.
    if (static_cast<qint64>(generation) != st.runtimeSettingsGeneration) {
        work.push_back(refreshAutoLogoutSetting(restartAutoLogoutTimer));
        work.push_back(refreshVitalSignAlarmThresholdSetting());
    }
    // The tasks log their own failures instead of passing them on, so one failed setting does not
    // keep the others from being awaited.
    for (auto& task : work) {
        co_await std::move(task);
    }

    if (!isCurrent(generation)) {
        co_return;
    }
    // Loaded once per session even when loading failed.
    st.runtimeSettingsGeneration = static_cast<qint64>(generation);
    // Comes before the configuration result is judged, so a failed configuration does not hold the
    // check back. It runs again on each retry that gets this far.
    if (st.latestVersionCheck) {
        st.latestVersionCheck();
    }
    // MQTT needs the host and port from this configuration, so without them no connection is
    // tried.
    if (!*configLoaded) {
        setStatus(RuntimeInitializationStatus::degraded, configUnavailableText);
        co_return;
    }
    bool mqttReady = st.mqttInitialized;
    if (!mqttReady) {
        mqttReady = co_await tryInitMqttService(generation);
    }
    if (!isCurrent(generation)) {
        co_return;
    }
    if (mqttReady) {
        // After success a later failure starts again from the shortest wait.
        st.attempt = 0;
        setStatus(RuntimeInitializationStatus::ready, QString());
        co_return;
    }
    // A certificate failure has a more specific text than the general MQTT one, so it is preferred
    // when present.
    const QString certificateText = mqttCertificateUnavailableMessage().get().trimmed();
    setStatus(RuntimeInitializationStatus::degraded, certificateText.isEmpty() ? mqttUnavailableText : certificateText);
}

// An unsuccessful reply gives false, while a malformed one throws. initAfterServerOnline treats
// both as not loaded and logs only the exception.
QCoro::Task<bool> Global::getLivekitAndMQTTConfig(bool silentErrorToast)
{
    const json::Json reply = co_await SettingAPI::getLivekitMqtt(silentErrorToast);
    if (!apireply::isSuccess(reply)) {
        co_return false;
    }
    const json::Json& data = apireply::dataOf(reply);
    if (!data.is_object()) {
        throw json::JsonTypeError("data", "Map", data);
    }
    const json::Json& fields = data;
    // Absent counts as the wrong type: every one of the four is required.
    const auto required = [](auto value, std::string_view key, std::string_view expected) {
        if (!value) {
            throw json::JsonTypeError(key, expected, json::Json());
        }
        return *value;
    };
    // Type-tested only: the live-media client takes its address elsewhere.
    (void)required(json::strictString(fields, "livekiturl"), "livekiturl", "String");
    (void)required(json::strictInt(fields, "livekitport"), "livekitport", "int");
    const QString host = required(json::strictString(fields, "mqtturl"), "mqtturl", "String");
    // The host is stored before the port is read, so a missing mqttport leaves the new host
    // together with the previous port.
    setMqttAddress(host, mqttPort());
    const std::int64_t port = required(json::strictInt(fields, "mqttport"), "mqttport", "int");
    // The 64-bit value is clamped before narrowing so that it cannot wrap: -7 becomes -1, which
    // the check below rejects, and 5000000000 becomes 2147483647.
    setMqttAddress(host, static_cast<int>(std::clamp<std::int64_t>(port, -1, std::numeric_limits<int>::max())));
    // A blank host or a port of zero or less counts as not loaded, which leads to a retry.
    co_return !mqttHost().trimmed().isEmpty() && mqttPort() > 0;
}

// A setting that did not come from the server is turned into an exception, so updateIdleTimeout is
// not reached and swallowed logs the refusal. The caller sees a normal end either way.
QCoro::Task<> Global::refreshAutoLogoutSetting(bool restartFromNow)
{
    if (!hasAuthenticatedUser()) {
        co_return;
    }
    co_await swallowed(
        [](bool restart) -> QCoro::Task<> {
            const AutoLogoutSettingModel setting = co_await SettingAPI::getAutoLogoutSetting();
            if (!setting.loadedFromServer) {
                // The built-in 30 minutes may be longer than the site's own rule: keep the current one.
                throw Exception(setting.refusalMessage);
            }
            SessionIdleTimeoutService::ensureRegistered().updateIdleTimeout(
                std::chrono::minutes(setting.timeoutMinutes), restart);
        }(restartFromNow),
        QStringLiteral("auto-logout setting"));
}

// A failed refresh ends in the log, so the pass still goes on to the MQTT step.
QCoro::Task<> Global::refreshVitalSignAlarmThresholdSetting()
{
    if (!hasAuthenticatedUser()) {
        co_return;
    }
    co_await swallowed(
        []() -> QCoro::Task<> { co_await VitalSignAlarmThresholdService::ensureRegistered().refresh(); }(),
        QStringLiteral("alarm threshold setting"));
}

// Reduces the outcome of initMqttService to ready or not ready and records failures in Global's
// status. A call made while a start for the same generation is in flight returns the present state
// without waiting for it.
QCoro::Task<bool> Global::tryInitMqttService(quint64 generation)
{
    RuntimeInitialization& st = init();
    if (st.mqttInitGenerations.contains(generation) || st.mqttInitialized) {
        co_return st.mqttInitialized;
    }
    if (!isCurrent(generation)) {
        co_return st.mqttInitialized;
    }
    // Erased again on both the success and the failure path; an entry left behind would block
    // every later retry of this session.
    st.mqttInitGenerations.insert(generation);
    // A failure of this station's own files asks for a new key and certificate, not the stored ones.
    const bool forceNewCertificate =
        mqttCertificateUnavailable().get() && isLocalMqttCertificateError(mqttCertificateUnavailableMessage().get());
    std::exception_ptr failure;
    QString failureText;
    bool certificateFailure = false;
    try {
        co_await initMqttService(generation, forceNewCertificate);
    } catch (const std::exception& error) {
        failure = std::current_exception();
        failureText = QString::fromUtf8(error.what());
        // Only a certificate failure raises the certificate warning below; other failures leave an
        // earlier warning as it was.
        certificateFailure = isMqttCertificateUnavailableError(error);
        if (certificateFailure) {
            failureText = mqttCertificateErrorText(error);
        }
    } catch (...) {
        failure = std::current_exception();
        failureText = errorTextOf(failure);
    }
    if (!failure) {
        st.mqttInitGenerations.erase(generation);
        // initMqttService also returns normally when the session ended during one of its waits, so
        // the absence of an exception is not yet success.
        if (!isCurrent(generation)) {
            co_return false;
        }
        st.mqttInitialized = true;
        // Also needed when initMqttService returned early because a client already existed,
        // without reaching its own clearing.
        clearCertificateFailure();
        co_return true;
    }
    // A failure that belongs to a closed session is still logged but must not touch the status of
    // the next one.
    if (isCurrent(generation)) {
        mqttConnectionStatus().set(MqttConnectionStatus::reconnecting);
        if (certificateFailure) {
            mqttCertificateUnavailable().set(true);
            mqttCertificateUnavailableMessage().set(failureText);
        }
    }
    debugLine(QStringLiteral("MQTT start failed: host=%1 port=%2 error=%3")
                  .arg(mqttHost(), QString::number(mqttPort()), failureText));
    st.mqttInitGenerations.erase(generation);
    co_return false;
}

// Obtains the certificate, attaches the listeners, connects and subscribes, and only then stores
// the client in the shared state. Failures are rethrown to tryInitMqttService after clean-up; a
// session that ended meanwhile leads to a plain return.
QCoro::Task<> Global::initMqttService(quint64 generation, bool forceNewCertificate)
{
    RuntimeInitialization& st = init();
    // An existing client is kept, and the caller counts this early return as success.
    if (!hasAuthenticatedUser() || st.client) {
        co_return;
    }
    mqttConnectionStatus().set(MqttConnectionStatus::connecting);
    AppCertificateRuntimeService certificates =
        st.certificateServiceFactory ? st.certificateServiceFactory() : AppCertificateRuntimeService();
    const AppCertificateRuntimeFiles files = co_await certificates.ensureClientCertificate(forceNewCertificate);
    // The user may have signed out while the certificate was being obtained. No client exists yet,
    // so there is nothing to undo.
    if (!hasAuthenticatedUser() || !isCurrent(generation)) {
        co_return;
    }
    clearCertificateFailure();

    MqttServiceOptions options;
    options.host = mqttHost();
    options.port = mqttPort();
    // At most 16 characters of appSn are used: 20 characters are cut to the first 16, and a
    // shorter value is taken whole.
    options.clientId = QString::fromUtf8(build::mqttClientIdPrefix) + files.appSn.left(16);
    options.caPath = files.caChainPath;
    options.certificatePath = files.certPath;
    options.privateKeyPath = files.keyPath;
    const std::shared_ptr<MqttService> service(new MqttService(options),
                                               [](MqttService* client) { client->deleteLater(); });
    // The status listener uses this pointer only to compare identities and never dereferences it.
    MqttService* const raw = service.get();
    StationClient station;
    station.service = service;
    // Listening starts before the connection, so messages that arrive right after the subscription
    // are not missed.
    station.messages =
        service->messages().listen([](const MqttMessage& message) { onMessage(message.topic, message.bytes); });
    station.status = service->status().listen([raw](const MqttConnectionStatus& status) {
        const std::optional<StationClient>& current = init().client;
        // Once another client is stored, late reports from this one are ignored. While none is
        // stored, states other than connected still pass through.
        if (current && current->service.get() != raw) {
            return;
        }
        // Connected counts only once the broadcast topic is subscribed; the start reports it then.
        if (status == MqttConnectionStatus::connected && !current) {
            return;
        }
        mqttConnectionStatus().set(status);
    });

    const QStringList topics{clientBroadcastTopic};
    // C++ does not allow co_await inside a catch block, so the exception is carried out and the
    // disconnect is awaited below.
    std::exception_ptr failure;
    try {
        co_await service->connect();
        co_await service->subscribeMany(topics);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A half-started client is dropped whole, so the next pass starts from scratch.
        station.status.cancel();
        co_await disconnectQuietly(service);
        service->dispose();
        std::rethrow_exception(failure);
    }
    // closeAuthenticatedSession cannot find this client because it is not stored yet, so it has to
    // be disconnected and disposed here.
    if (!isCurrent(generation)) {
        // Cancelled before the disconnect, so that its reports do not overwrite the idle status
        // set at sign-out.
        station.status.cancel();
        co_await disconnectQuietly(service);
        service->dispose();
        co_return;
    }
    // From here on the status listener lets connected through, and sign-out can find the client.
    st.client = std::move(station);
    setMqttClient(raw);
    // Set by hand because the listener held back the connected report that came before the client
    // was stored.
    mqttConnectionStatus().set(MqttConnectionStatus::connected);
}

// Everything a running pass checks is reset before the first wait; the network clean-up and the
// clearing of session data follow.
QCoro::Task<> Global::closeAuthenticatedSession()
{
    RuntimeInitialization& st = init();
    // tryFind is used so that a service which was never registered is not created merely to be
    // cleared.
    if (auto* thresholds = registry().tryFind<VitalSignAlarmThresholdService>()) {
        thresholds->clearSession();
    }
    // Must come before any wait: passes still in flight recognise the closed session by this
    // change.
    bumpSessionGeneration();
    st.runtimeSettingsGeneration = -1;
    // A running pass goes on, but its results no longer count.
    st.retryTimer.reset();
    // Forgetting the pass lets the next sign-in start its own at once instead of being turned away
    // until the old one ends.
    st.runningPass.reset();
    st.attempt = 0;
    setStatus(RuntimeInitializationStatus::idle, QString());
    st.mqttInitialized = false;
    mqttConnectionStatus().set(MqttConnectionStatus::idle);

    // The listeners are already detached here, so states reported during the unsubscribe and
    // disconnect do not replace the idle status.
    if (const std::shared_ptr<MqttService> service = takeClient()) {
        // A failed unsubscribe is only logged, so the disconnect and the disposal still take
        // place.
        try {
            co_await service->removeTopic();
        } catch (const std::exception& error) {
            debugLine(QStringLiteral("MQTT unsubscribe failed: ") + QString::fromUtf8(error.what()));
        }
        co_await disconnectQuietly(service);
        service->dispose();
    }
    // Cleared after the client's listeners are gone, so no late message from it can fill the data
    // again.
    clearLatestDeviceHeartbeats();
    if (auto* commands = registry().tryFind<AlarmThreshold75CommandService>()) {
        commands->clearSession();
    }
    clearLatestDeviceStates();
    // Half-received directory listings belong to the closed session too.
    DirectoryHandler::shared().clear();
    if (auto* alarms = registry().tryFind<AlarmSoundService>()) {
        co_await alarms->clearSessionAlarms();
    }
}

// Starts a pass right away only while the certificate warning is shown and a usable address is
// loaded. The start replaces a waiting retry and is ignored while a pass is running.
void Global::retryMqttCertificateWarningIfNeeded()
{
    const RuntimeInitialization& st = init();
    if (st.runtimeConfigLoaded && hasAuthenticatedUser() && mqttCertificateUnavailable().get()
        && !mqttHost().trimmed().isEmpty() && mqttPort() > 0) {
        startRuntimeInitializationInBackground();
    }
}

bool Global::isRuntimeConfigLoaded()
{
    return init().runtimeConfigLoaded;
}

bool Global::isMqttInitialized()
{
    return init().mqttInitialized;
}

QString Global::mqttCertificateErrorText(const std::exception& error)
{
    return AppCertificateRuntimeService::errorText(error);
}

// The certificate service's failures are recognised by type, or by the type's name in what(). Such
// an error counts only with one of the three marks, for example "未配置"; errors from other sources
// must match the TLS wording below.
bool Global::isServerMqttCertificateError(const std::exception& error, const QString& text)
{
    const QString lower = text.toLower();
    const bool fromCertificateService =
        dynamic_cast<const AppCertificateApiException*>(&error) != nullptr
        || QString::fromUtf8(error.what()).toLower().contains(QStringLiteral("appcertificateapiexception"));
    if (fromCertificateService
        && (text.contains(QStringLiteral("Site Sub CA")) || text.contains(QStringLiteral("未配置"))
            || text.contains(QStringLiteral("签发失败")))) {
        return true;
    }
    // The broker's certificate was refused during the TLS handshake; libmosquitto reports such a
    // handshake failure as "A TLS error occurred".
    return lower.contains(QStringLiteral("server certificate"))
           || lower.contains(QStringLiteral("certificate verify failed"))
           || lower.contains(QStringLiteral("tls error"));
}

// The result also decides whether the next start asks for a new key and certificate. "Private key
// not usable", for example, matches after lowering.
bool Global::isLocalMqttCertificateError(const QString& text)
{
    // The files and the TLS context this station builds from them: "TLS context" is how the MQTT
    // client names its context, and the three loads of CA file, certificate and key report
    // "... not usable".
    static const std::array<QString, 10> lowerMarks = {
        QStringLiteral("client.key.pem"),
        QStringLiteral("client.crt.pem"),
        QStringLiteral("ca-chain.pem"),
        QStringLiteral("private key"),
        QStringLiteral("tls context"),
        QStringLiteral("windows user sid"),
        QStringLiteral("certificate acl"),
        QStringLiteral("ca file not usable"),
        QStringLiteral("client certificate not usable"),
        QStringLiteral("private key not usable"),
    };
    // Compared with the text in its original case, since "CA 链" could not match a lowered text. It
    // is listed with and without the space because the search is literal.
    static const std::array<QString, 6> marks = {
        QStringLiteral("本机"),
        QStringLiteral("本地"),
        QStringLiteral("私钥"),
        QStringLiteral("证书文件"),
        QStringLiteral("CA 链"),
        QStringLiteral("CA链"),
    };
    const QString lower = text.toLower();
    return std::ranges::any_of(lowerMarks, [&](const QString& mark) { return lower.contains(mark); })
           || std::ranges::any_of(marks, [&](const QString& mark) { return text.contains(mark); });
}

// Both kinds raise the certificate warning, but only the local kind makes the next start force a
// new certificate.
bool Global::isMqttCertificateUnavailableError(const std::exception& error)
{
    const QString text = mqttCertificateErrorText(error);
    return isServerMqttCertificateError(error, text) || isLocalMqttCertificateError(text);
}

// An empty factory brings back the default AppCertificateRuntimeService.
void Global::setCertificateServiceFactory(CertificateServiceFactory factory)
{
    init().certificateServiceFactory = std::move(factory);
}

// Takes effect when the next retry is armed; a timer already waiting is kept. An empty factory
// selects the Qt timers.
void Global::setRetryTimerFactory(RetryTimerFactory factory)
{
    init().retryTimerFactory = std::move(factory);
}

// An empty function switches the check off.
void Global::setLatestVersionCheck(std::function<void()> check)
{
    init().latestVersionCheck = std::move(check);
}

// Disposes the client without disconnecting it first, since nothing can be awaited here.
void Global::resetRuntimeInitializationForTesting()
{
    RuntimeInitialization& st = init();
    if (const std::shared_ptr<MqttService> service = takeClient()) {
        service->dispose();
    }
    // The three injected functions are moved out and put back, because assigning a fresh state
    // would drop them.
    auto certificateServiceFactory = std::move(st.certificateServiceFactory);
    auto retryTimerFactory = std::move(st.retryTimerFactory);
    auto latestVersionCheck = std::move(st.latestVersionCheck);
    st = RuntimeInitialization{};
    st.certificateServiceFactory = std::move(certificateServiceFactory);
    st.retryTimerFactory = std::move(retryTimerFactory);
    st.latestVersionCheck = std::move(latestVersionCheck);
}

} // namespace qv
