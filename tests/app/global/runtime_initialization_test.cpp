/*
 * Drives the runtime start-up of a signed-in station from end to end: session settings, broker
 * address, certificate enrolment and MQTT connection, with retries on failure and a teardown on
 * logout. Global keeps the status, the messages and the client in static state, so the main
 * fixture resets it before and after each test and swaps in its own timers, version check and
 * certificate service. A test signs in, starts a pass in the background and follows it through the
 * observable status and message values. The last two tests need no broker: one covers the reading
 * of the settings reply, the other the sorting of certificate errors.
 */
#include "build_settings.h"
#include "common/apis/user_api.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/services/windows_native_service.h"
#include "common/store/app_certificate_runtime_service.h"
#include "common/store/user_store.h"
#include "core/mqtt/mqtt_service.h"
#include "engine/messenger.h"
#include "fake_idle_timers.h"
#include "fixtures/device_simulator.h"
#include "fixtures/fake_certificate_authority.h"
#include "fixtures/fake_ward_data.h"
#include "fixtures/mosquitto_broker.h"
#include "global/global.h"
#include "http_fixture.h"
#include "posix_native_channel.h"
#include "registered_storage.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"
#include "toolkit/json.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Stands in for the platform and computer name, so the App SN doesn't depend on the machine that
// runs the test.
AppSnService::TextProvider runtimeFixed(QString text)
{
    return [text]() -> QCoro::Task<QString> { co_return text; };
}

// Counts over the back-end's whole request list, so a test compares running totals, not the
// requests since the last step.
int requestsTo(const test::FakeBackend& backend, const QString& path)
{
    int count = 0;
    for (const auto& request : backend.requests()) {
        count += request.path == path ? 1 : 0;
    }
    return count;
}

const QString configPath = QStringLiteral("/app/Setting/getLivekitMqtt");
const QString autoLogoutPath = QStringLiteral("/Setting/system/auto-logout");

// A signed-in station against the fake back-end over HTTPS, its ward's broker (mosquitto with TLS
// and client certificates) and the fake certificate authority signing with the broker's CA. The
// retry waits run on fake timers; the key protection of the runner's Linux stand-in acts on real
// files in a temporary "ProgramData".
class RuntimeInitializationTest : public test::HttpFixture
{
public:
    RuntimeInitializationTest()
    {
        // The broker comes first because the ward data takes its address from it and the
        // certificate authority its keys.
        m_broker.start();
        m_ward = test::installFakeWardData(m_backend);
        m_ward->setMqttServer(m_broker.host(), m_broker.port());
        m_ca = std::make_unique<test::FakeCertificateAuthority>(m_backend, m_broker.pki());
        m_backend.onJson(QStringLiteral("GET"), autoLogoutPath, [](const test::FakeRequest&) {
            return test::FakeReply::json(200, {{"code", 0}, {"data", {{"timeoutMinutes", 45}}}});
        });

        m_nativeChannel.install(m_messenger);
        WindowsNativeService::setMessenger(&m_messenger);
        // Sends the certificate and key files into the temporary directory, where
        // certificatePath() looks for them.
        qputenv("ProgramData", QFile::encodeName(m_programData.path()));

        // Clears what an earlier test may have left in the static state before this test's hooks
        // go in.
        Global::resetRuntimeStateForTesting();
        Global::setRetryTimerFactory(m_timers.factory());
        Global::setLatestVersionCheck([this] { ++m_versionChecks; });
        Global::setCertificateServiceFactory([this] {
            auto operations = AppCertificateRuntimeService::Operations::defaults();
            // The default operation is copied before it is replaced below. Reading it from
            // operations inside the new lambda would make the lambda call itself.
            const auto issue = operations.issue;
            operations.issue = [this,
                                issue](AppCertificateIssueRequest request) -> QCoro::Task<AppCertificateIssueResponse> {
                // Counted before the gate, so a test can see that an enrolment has begun while it
                // is still held back.
                ++m_issuesStarted;
                co_await m_issueGate.wait();
                co_return co_await issue(std::move(request));
            };
            return AppCertificateRuntimeService(AppSnService(runtimeFixed("windows"), runtimeFixed("PC-1")),
                                                operations);
        });
        // Enrolments pass straight through unless a test puts a closed gate in its place.
        m_issueGate.open();

        m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
        m_store->setServerLogout([]() -> QCoro::Task<> { co_return; });
        m_store->setSessionCleanupHandler([] { return Global::closeAuthenticatedSession(); });
        VitalSignAlarmThresholdService::ensureRegistered();
    }

    // Some hooks capture this or use members, so they are removed here, before the members are
    // destroyed. The runtime is reset first, so the work of the session is stopped while its hooks
    // still exist.
    ~RuntimeInitializationTest() override
    {
        Global::resetRuntimeStateForTesting();
        Global::setRetryTimerFactory({});
        Global::setLatestVersionCheck({});
        Global::setCertificateServiceFactory({});
        Global::setApiPingRequest({});
        MqttService::setPrivateKeyReader({});
        WindowsNativeService::setMessenger(nullptr);
        qunsetenv("ProgramData");
    }

    void signIn()
    {
        const UserLoginResponseEntity profile =
            test::await(UserAPI::login({QStringLiteral("nurse"), QStringLiteral("Pass@1234")}));
        // Leaves this helper but not the calling test, which goes on without a token and fails at
        // its next check.
        ASSERT_FALSE(profile.token.isEmpty());
        m_token = profile.token;
        test::await(m_store->setToken(profile.token));
        test::await(m_store->saveProfile(profile));
    }

    void logout()
    {
        test::await(m_store->onLogout(false));
    }

    // Waits (real time, bounded) until the runtime status is the given one and no pass runs.
    bool waitForStatus(RuntimeInitializationStatus status, std::chrono::milliseconds timeout = 60s)
    {
        return test::waitUntil([&] { return Global::runtimeInitializationStatus().get() == status; }, timeout);
    }

    // Uses the same fixed names as the certificate service factory, so it yields the SN that the
    // station enrols with.
    QString appSn()
    {
        return test::await(AppSnService(runtimeFixed("windows"), runtimeFixed("PC-1")).snapshot()).cn;
    }

    QString certificatePath() const
    {
        return QDir(m_programData.path()).filePath(QStringLiteral("Quorvin/certs/client.crt.pem"));
    }

    test::RegisteredStorage m_storage;
    test::MosquittoBroker m_broker;
    std::shared_ptr<test::FakeWardData> m_ward;
    std::unique_ptr<test::FakeCertificateAuthority> m_ca;
    // Declared before the native channel that is installed on it, so it is destroyed after that
    // channel.
    engine::BinaryMessenger m_messenger;
    runner::PosixNativeChannel m_nativeChannel;
    QTemporaryDir m_programData;
    test::FakeTimers m_timers;
    // Not owned here: the service registry holds the store.
    UserStore* m_store = nullptr;
    // Holds enrolments back while closed. A test closes it again by assigning a new Gate.
    Gate m_issueGate;
    std::atomic<int> m_issuesStarted{0};
    int m_versionChecks = 0;
};

TEST_F(RuntimeInitializationTest, SignInEndsReadyConnectedToTheWardBrokerAndLogoutTearsItAllDown)
{
    signIn();
    QStringList statuses;
    // The listener records changes from here on, so the idle state before the start is not in the
    // list.
    const auto statusSub = Global::runtimeInitializationStatus().listen(
        [&](RuntimeInitializationStatus status) { statuses << toText(status); });
    Global::startRuntimeInitializationInBackground(std::nullopt, true);
    // A second call while the pass runs starts nothing.
    Global::startRuntimeInitializationInBackground();
    ASSERT_TRUE(waitForStatus(RuntimeInitializationStatus::ready));
    // Exactly two changes: the second start during the pass must not add another "initializing".
    EXPECT_EQ(statuses, (QStringList{"initializing", "ready"}));
    EXPECT_EQ(Global::mqttConnectionStatus().get(), MqttConnectionStatus::connected);
    EXPECT_EQ(Global::mqttHost(), m_broker.host());
    EXPECT_EQ(SessionIdleTimeoutService::ensureRegistered().idleTimeout(), 45min);
    EXPECT_EQ(m_versionChecks, 1);
    EXPECT_EQ(m_timers.pending(), 0U);

    // The broker saw the station by its client id, with a certificate naming the App SN.
    const QString sn = appSn();
    // The client id has room for the first 16 characters of the App SN, while the certificate's
    // common name below carries it in full.
    const QString clientId = QString::fromUtf8(build::mqttClientIdPrefix) + sn.left(16);
    EXPECT_EQ(Global::mqtt().clientId(), clientId);
    EXPECT_TRUE(m_broker.waitForLog(clientId));
    QFile certificate(certificatePath());
    ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
    EXPECT_EQ(QSslCertificate(certificate.readAll()).subjectInfo(QSslCertificate::CommonName), QStringList{sn});

    // A bedside device's heartbeat reaches the latest-device caches through the station's client.
    test::DeviceSimulator device(m_broker.deviceConfig(QStringLiteral("QV-RT-001")));
    device.start();
    device.publishHeartbeat();
    ASSERT_TRUE(
        test::waitUntil([] { return Global::getLatestDeviceHeartbeatAt(QStringLiteral("QV-RT-001")).has_value(); }));

    // A second start after ready reloads nothing and starts no second client.
    statuses.clear();
    Global::startRuntimeInitializationInBackground();
    ASSERT_TRUE(waitForStatus(RuntimeInitializationStatus::ready));
    // A start after ready still runs through both statuses; the counts below show that it found
    // its work done and fetched nothing again.
    EXPECT_EQ(statuses, (QStringList{"initializing", "ready"}));
    EXPECT_EQ(requestsTo(m_backend, configPath), 1);
    EXPECT_EQ(requestsTo(m_backend, autoLogoutPath), 1);
    EXPECT_EQ(m_ca->issuedFingerprints().size(), 1);

    // The teardown, in its order: thresholds, status, MQTT status, client gone, caches empty.
    QStringList order;
    auto& thresholds = VitalSignAlarmThresholdService::ensureRegistered();
    // The session counter changes twice during the teardown, and both changes come before the
    // runtime status goes idle.
    const auto thresholdSub = thresholds.sessionCounter.listen([&](auto) { order << "thresholds"; });
    const auto statusOrderSub = Global::runtimeInitializationStatus().listen(
        [&](RuntimeInitializationStatus status) { order << QStringLiteral("status ") + toText(status); });
    const auto mqttSub = Global::mqttConnectionStatus().listen([&](MqttConnectionStatus status) {
        // A value other than idle would mean that the closing connection was reported as a lost
        // one, for example as reconnecting.
        order << (status == MqttConnectionStatus::idle ? QStringLiteral("mqtt idle") : QStringLiteral("mqtt other"));
    });
    logout();
    ASSERT_GE(order.size(), 4);
    EXPECT_EQ(order.mid(0, 4), (QStringList{"thresholds", "thresholds", "status idle", "mqtt idle"}));
    EXPECT_FALSE(order.contains("mqtt other"));
    EXPECT_THROW(Global::mqtt(), StateError);
    EXPECT_FALSE(Global::getLatestDeviceHeartbeatAt(QStringLiteral("QV-RT-001")).has_value());
    EXPECT_FALSE(Global::getLatestDeviceInfo(QStringLiteral("QV-RT-001")).has_value());
    EXPECT_TRUE(m_broker.waitForLog(QStringLiteral("Client ") + clientId + QStringLiteral(" disconnected")));
    EXPECT_EQ(Global::mqttHost(), m_broker.host()); // kept for the next session

    // The next login loads the session's settings and client again, but not the broker address.
    signIn();
    Global::startRuntimeInitializationInBackground();
    ASSERT_TRUE(waitForStatus(RuntimeInitializationStatus::ready));
    // The address count stays at 1 because the host outlived the logout, while the idle timeout
    // belongs to the session and is fetched a second time.
    EXPECT_EQ(requestsTo(m_backend, configPath), 1);
    EXPECT_EQ(requestsTo(m_backend, autoLogoutPath), 2);
    EXPECT_EQ(Global::mqttConnectionStatus().get(), MqttConnectionStatus::connected);
    logout();
}

TEST_F(RuntimeInitializationTest, MissingBrokerAddressDegradesAndRetriesAfterTheFixedWaits)
{
    // A port without a host is no usable address, so each pass ends before a client can be made.
    m_ward->setMqttServer(QString(), 1883);
    signIn();
    QStringList messages;
    const auto sub = Global::runtimeInitializationMessage().listen([&](const QString& text) {
        // Clearing the message also notifies the listener; dropping the empty text leaves the
        // messages a user would see.
        if (!text.isEmpty()) {
            messages << text;
        }
    });
    Global::startRuntimeInitializationInBackground();
    // The waits run 1, 2, 4, 8 and then 30 seconds; the second 30 shows that the last one repeats.
    for (const int seconds : {1, 2, 4, 8, 30, 30}) {
        const QString countdown = QStringLiteral("运行时服务暂不可用，%1 秒后重试").arg(seconds);
        ASSERT_TRUE(test::waitUntil([&] { return !messages.isEmpty() && messages.last() == countdown; }))
            << messages.join(" | ").toStdString();
        // One pass gives two messages, the reason and then the countdown. A third would mean that
        // two passes ran.
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages.first(), QStringLiteral("LiveKit/MQTT 配置暂不可用，正在后台重试"));
        EXPECT_EQ(Global::runtimeInitializationStatus().get(), RuntimeInitializationStatus::retrying);
        // Emptied before the clock moves, so the next round sees the messages of the next pass
        // alone.
        messages.clear();
        // Just short of the wait nothing runs; at the wait the next pass starts.
        const int before = requestsTo(m_backend, configPath);
        // One millisecond short, the timer must still be pending and the request count unchanged;
        // the last millisecond then fires it.
        m_timers.advance(std::chrono::seconds(seconds) - 1ms);
        EXPECT_EQ(m_timers.pending(), 1U);
        EXPECT_EQ(requestsTo(m_backend, configPath), before);
        m_timers.advance(1ms);
    }
    // The settings of the session were loaded once; the broker address every pass.
    EXPECT_EQ(requestsTo(m_backend, autoLogoutPath), 1);
    EXPECT_FALSE(Global::isRuntimeConfigLoaded());

    // A teardown during a wait cancels the retry; the next login starts again at the first wait.
    ASSERT_TRUE(test::waitUntil([] {
        return Global::runtimeInitializationMessage().get() == QStringLiteral("运行时服务暂不可用，30 秒后重试");
    }));
    logout();
    EXPECT_EQ(m_timers.pending(), 0U);
    EXPECT_EQ(Global::runtimeInitializationStatus().get(), RuntimeInitializationStatus::idle);
    signIn();
    messages.clear();
    Global::startRuntimeInitializationInBackground();
    // Checked without waiting: the status has to change within the start call itself.
    EXPECT_EQ(Global::runtimeInitializationStatus().get(), RuntimeInitializationStatus::initializing);
    ASSERT_TRUE(test::waitUntil([&] { return messages.contains(QStringLiteral("运行时服务暂不可用，1 秒后重试")); }));
    logout();
}

TEST_F(RuntimeInitializationTest, LogoutDuringEnrolmentCreatesNoClientAndChangesNoStatus)
{
    // The new gate is closed. It has to be in place before the start, or the enrolment would run
    // through.
    m_issueGate = Gate();
    signIn();
    Global::startRuntimeInitializationInBackground();
    ASSERT_TRUE(test::waitUntil([&] { return m_issuesStarted.load() == 1; }, 60s));
    EXPECT_EQ(Global::mqttConnectionStatus().get(), MqttConnectionStatus::connecting);
    logout();

    // The listeners come after the logout, so the teardown's own changes don't count and the list
    // must stay empty.
    QStringList changes;
    const auto statusSub =
        Global::runtimeInitializationStatus().listen([&](auto status) { changes << toText(status); });
    const auto mqttSub = Global::mqttConnectionStatus().listen([&](auto) { changes << "mqtt"; });
    m_issueGate.open();
    // The certificate request is not withdrawn by the logout; it still completes at the authority,
    // and only its result must have no effect on the session.
    ASSERT_TRUE(test::waitUntil([&] { return m_ca->issuedFingerprints().size() == 1; }));
    // Let the enrolment finish writing and the pass notice the closed session.
    bool settled = false;
    // A change that must not happen gives no event to wait for, so a short span of real time has
    // to pass.
    QTimer::singleShot(300ms, [&] { settled = true; });
    ASSERT_TRUE(test::waitUntil([&] { return settled; }));
    EXPECT_TRUE(changes.isEmpty()) << changes.join(", ").toStdString();
    EXPECT_THROW(Global::mqtt(), StateError);
    // The client id is missing from the broker's log, so no connection was even tried under it.
    EXPECT_FALSE(m_broker.log().contains(QString::fromUtf8(build::mqttClientIdPrefix) + appSn().left(16)));
    EXPECT_EQ(m_timers.pending(), 0U);
}

TEST_F(RuntimeInitializationTest, LocalCertificateFailureIsShownAndTheNextPassAsksForANewCertificate)
{
    // The first TLS context cannot read the key; later ones read it from the file.
    std::atomic<int> reads{0};
    MqttService::setPrivateKeyReader([&reads](QString path) -> QCoro::Task<QByteArray> {
        // The counter is raised with each read and compared by its old value, so the first call
        // throws and later ones read the file.
        if (reads++ == 0) {
            throw Exception(QStringLiteral("key file locked"));
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return QByteArray();
        }
        co_return file.readAll();
    });
    signIn();
    Global::startRuntimeInitializationInBackground();
    ASSERT_TRUE(test::waitUntil(
        [] { return Global::runtimeInitializationMessage().get() == QStringLiteral("运行时服务暂不可用，1 秒后重试"); },
        60s));
    EXPECT_TRUE(Global::mqttCertificateUnavailable().get());
    const QString warning = Global::mqttCertificateUnavailableMessage().get();
    EXPECT_TRUE(warning.contains(QStringLiteral("TLS context: private key unreadable"))) << warning.toStdString();
    EXPECT_EQ(Global::mqttConnectionStatus().get(), MqttConnectionStatus::reconnecting);
    // Enrolment itself worked: one certificate was issued, and the failure came later, when the
    // key was loaded for the connection.
    EXPECT_EQ(m_ca->issuedFingerprints().size(), 1);

    // A successful reachability check restarts the pass at once (the pending wait is dropped); it
    // replaces the certificate rather than reuse the stored one.
    Global::setApiPingRequest(
        []() -> QCoro::Task<json::Json> { co_return json::parse(R"({"code":0,"data":"pong"})"); });
    EXPECT_TRUE(test::await(Global::refreshApiConnectivity()));
    // The timer is gone as soon as the check returns, so the old retry cannot start a second pass
    // beside the new one.
    EXPECT_EQ(m_timers.pending(), 0U);
    ASSERT_TRUE(waitForStatus(RuntimeInitializationStatus::ready));
    // Two certificates in all: the local failure made the stored one unfit for reuse, and success
    // clears the warning as well.
    EXPECT_EQ(m_ca->issuedFingerprints().size(), 2);
    EXPECT_FALSE(Global::mqttCertificateUnavailable().get());
    EXPECT_TRUE(Global::mqttCertificateUnavailableMessage().get().isEmpty());
    EXPECT_EQ(Global::mqttConnectionStatus().get(), MqttConnectionStatus::connected);
    logout();
}

// Needs the fake back-end alone, without broker, certificates or a signed-in user.
class RuntimeConfigLoadTest : public test::HttpFixture
{
};

TEST_F(RuntimeConfigLoadTest, SettingsReplyIsTypeTestedAndTheBrokerAddressKept)
{
    // host and port are what Global holds after the load, which can differ from the reply when the
    // load fails halfway.
    struct Case
    {
        const char* reply;
        std::optional<bool> result; // nullopt: the load fails
        QString host;
        int port;
    };

    // Values are stored as the reply is read: with a port of the wrong type the host "mq" is
    // already kept, but a missing or mistyped LiveKit field stops the load before it. Numbers must
    // be integers, so "1883" and 1883.0 both fail. A code other than the number 0 gives false and
    // stores nothing, and a blank host or port 0 is stored but also gives false.
    const std::vector<Case> cases = {
        {R"({"code":0,"data":{"livekiturl":"wss://lk","livekitport":7880,"mqtturl":"mq.ward","mqttport":8883}})",
         true,
         "mq.ward",
         8883},
        {R"({"code":0,"data":{"livekiturl":"","livekitport":0,"mqtturl":"","mqttport":1883}})", false, "", 1883},
        {R"({"code":0,"data":{"livekiturl":"","livekitport":0,"mqtturl":"  ","mqttport":1883}})", false, "  ", 1883},
        {R"({"code":0,"data":{"livekiturl":"","livekitport":0,"mqtturl":"mq","mqttport":0}})", false, "mq", 0},
        {R"({"code":0,"data":{"livekiturl":"","livekitport":0,"mqtturl":"mq","mqttport":"1883"}})",
         std::nullopt,
         "mq",
         0},
        {R"({"code":0,"data":{"livekiturl":"","livekitport":0,"mqtturl":"mq","mqttport":1883.0}})",
         std::nullopt,
         "mq",
         0},
        {R"({"code":0,"data":{"livekiturl":"","mqtturl":"mq","mqttport":1883}})", std::nullopt, "", 0},
        {R"({"code":0,"data":{"livekiturl":1,"livekitport":0,"mqtturl":"mq","mqttport":1883}})", std::nullopt, "", 0},
        {R"({"code":1,"data":{"livekiturl":"","livekitport":0,"mqtturl":"mq","mqttport":1883}})", false, "", 0},
        {R"({"code":"0","data":{"livekiturl":"","livekitport":0,"mqtturl":"mq","mqttport":1883}})", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Clears the address, so a value kept by the case before cannot pass for this one's.
        Global::setMqttAddress(QString(), 0);
        const json::Json reply = json::parse(c.reply);
        m_backend.onJson(QStringLiteral("GET"), configPath, [reply](const test::FakeRequest&) {
            return test::FakeReply::json(200, reply);
        });
        std::optional<bool> result;
        try {
            result = test::await(Global::getLivekitAndMQTTConfig(true));
        } catch (const std::exception&) {
            // A failed load is recorded as nullopt, the value the table uses for it, so false and
            // an exception stay distinct.
            result.reset();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Global::mqttHost(), c.host);
        EXPECT_EQ(Global::mqttPort(), c.port);
    }
    EXPECT_TRUE(toasts().isEmpty());
    Global::resetRuntimeStateForTesting();
}

TEST(MqttCertificateFailure, ServerAndLocalFailuresAreToldApart)
{
    // The same code 500 with different messages shows that the text decides, not the code.
    const AppCertificateApiException siteCa(500, QStringLiteral("Site Sub CA 未配置"));
    const AppCertificateApiException other(500, QStringLiteral("内部错误"));
    const AppCertificateApiException blank(500, QStringLiteral("  "));
    const Exception verify(QStringLiteral("Connect failed: OpenSSL: certificate verify failed"));
    const Exception tls(QStringLiteral("Connect failed: A TLS error occurred."));
    const Exception keyFile(QStringLiteral("TLS context: private key unreadable: /x/client.key.pem (locked)"));
    const Exception chinese(QStringLiteral("本机证书文件不可用"));
    const Exception refused(QStringLiteral("Connect failed: Connection refused"));
    const StateError textOnly(QStringLiteral("AppCertificateApiException(500, 签发失败)"));

    EXPECT_EQ(Global::mqttCertificateErrorText(siteCa), QStringLiteral("Site Sub CA 未配置"));
    // A blank server message gives nothing to show, so the exception's own what() text takes its
    // place.
    EXPECT_EQ(Global::mqttCertificateErrorText(blank), QString::fromUtf8(blank.what()));

    struct Case
    {
        // A reference keeps the exception's real type, which a copy to the base class would lose.
        // The objects above must therefore outlive the table.
        const std::exception& error;
        bool server;
        bool local;
    };

    // Verification and TLS errors count as the server's, unreadable key or certificate files as
    // local, and a refused connection as neither. The last case is a StateError that merely
    // carries the API exception's text and still counts as the server's.
    const std::vector<Case> cases = {
        {siteCa, true, false},
        {other, false, false},
        {verify, true, false},
        {tls, true, false},
        {keyFile, false, true},
        {chinese, false, true},
        {refused, false, false},
        {textOnly, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.what());
        const QString text = Global::mqttCertificateErrorText(c.error);
        EXPECT_EQ(Global::isServerMqttCertificateError(c.error, text), c.server);
        EXPECT_EQ(Global::isLocalMqttCertificateError(text), c.local);
        EXPECT_EQ(Global::isMqttCertificateUnavailableError(c.error), c.server || c.local);
    }
    // Each text holds one marker of a local failure; the Chinese CA chain wording is recognised
    // with and without the blank.
    for (const char* text :
         {"ca-chain.pem missing", "Windows user SID unknown", "certificate ACL", "CA 链无效", "CA链无效", "本地私钥"}) {
        EXPECT_TRUE(Global::isLocalMqttCertificateError(QString::fromUtf8(text))) << text;
    }
}

} // namespace
} // namespace qv
