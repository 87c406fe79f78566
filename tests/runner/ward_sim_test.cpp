/*
 * Runs the ward_sim program as a child process and checks it from outside, through its printed
 * lines, the files it writes and the services it opens. Most of the tests wait for the "ward
 * ready" line, read addresses and paths from other labelled lines, and then drive the
 * application's own HTTP, MQTT, certificate or update code against them. The env file links the
 * two sides: it is sourced in a real shell, and its values give the clients their key and CA. Some
 * of those clients sit behind process-wide instances, hooks and environment variables, so a test
 * that sets one has to reset it before the objects behind it go away. Linux's /proc serves to find
 * the processes the ward starts and to see that they end.
 */
#include "build_settings.h"
#include "common/apis/http_util.h"
#include "common/services/app_update_status_service.h"
#include "common/services/windows_app_update_service.h"
#include "common/services/windows_native_service.h"
#include "common/store/app_certificate_runtime_service.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "engine/messenger.h"
#include "fixtures/fake_backend.h"
#include "fixtures/release_signing.h"
#include "posix_native_channel.h"
#include "registered_storage.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace std::chrono_literals;
using qv::test::await;
using qv::test::waitUntil;

// ward_sim as a child process, its standard output collected as it arrives.
class WardProcess
{
public:
    // inChild runs in the forked child just before ward_sim is executed, so it may make only
    // simple system calls such as setrlimit. An empty function installs no modifier.
    explicit WardProcess(QStringList arguments, std::function<void()> inChild = {})
    {
        m_process.setProgram(QStringLiteral(QV_WARD_SIM_PATH));
        m_process.setArguments(arguments);
        if (inChild) {
            m_process.setChildProcessModifier(inChild);
        }
        // Output reaches m_output only while this process handles events, so a plain blocking
        // sleep would never see it. The handler holds this, so the object has to stay where it was
        // built.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        });
        m_process.start();
    }

    // A test that leaves early through a failed ASSERT still ends its ward here. The wait belongs
    // in the destructor body because the output handler writes to m_output, which is destroyed
    // before m_process.
    ~WardProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    [[nodiscard]] bool waitForReady(std::chrono::milliseconds timeout = 30s)
    {
        // The wait also ends when the process exits, so a ward that fails at startup is reported
        // at once and not after the full timeout. The second check then tells the two endings
        // apart: an exit without the ready line gives false.
        return waitUntil(
                   [this] {
                       return m_output.contains(QStringLiteral("ward ready"))
                              || m_process.state() == QProcess::NotRunning;
                   },
                   timeout)
               && m_output.contains(QStringLiteral("ward ready"));
    }

    [[nodiscard]] bool waitForExit()
    {
        // False means the ward was still running after 30 seconds. The exit code says something
        // only once this has returned true.
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 30s);
    }

    // The value printed after "<label>: " on a line of its own.
    [[nodiscard]] QString printed(const QString& label) const
    {
        // The label is escaped and has to start a line. With the label "env file", the line "env
        // file: /tmp/w/env" gives "/tmp/w/env". Without such a line the result is an empty string,
        // and with several the first one counts.
        const QRegularExpression line(QStringLiteral("^%1: (.+)$").arg(QRegularExpression::escape(label)),
                                      QRegularExpression::MultilineOption);
        return line.match(m_output).captured(1).trimmed();
    }

    [[nodiscard]] QString everything()
    {
        // Picks up what has arrived but has not yet been signalled. Standard output is kept in
        // m_output, but standard error is consumed by the read, so its text appears only in the
        // result of the call that read it.
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output + QString::fromUtf8(m_process.readAllStandardError());
    }

    QProcess m_process;
    QString m_output;
};

// The variables of the env file as a shell that sources it sees them.
QHash<QString, QString> sourcedEnvironment(const QString& envFile)
{
    // The order matters: the shell prints one value a line in this order, and the values are
    // matched to the names by position.
    const QStringList names = {QStringLiteral("QV_SM4_MASTER_KEY"),
                               QStringLiteral("QV_API_CA_FILE"),
                               QStringLiteral("QV_BLE_HELPER_SCENARIO")};
    // The script grows to: . "$1" && printf '%s\n' "$QV_SM4_MASTER_KEY" && printf and so on. If
    // the file can't be sourced, the chain stops before the first printf.
    QString script = QStringLiteral(". \"$1\"");
    for (const QString& name : names) {
        script += QStringLiteral(" && printf '%s\\n' \"$%1\"").arg(name);
    }
    QProcess shell;
    // After -c and the script, the second "bash" becomes $0 and the path becomes $1. The path is
    // thus never part of the script text, and spaces or quotes in it need no escaping.
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("bash"), envFile});
    shell.waitForFinished(10000);
    const QStringList values = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n');
    QHash<QString, QString> environment;
    // The newline after the last value leaves an extra empty entry, which the bound on names
    // drops. If the script printed nothing, split still gives one empty string, so the first name
    // maps to an empty value and the others are missing.
    for (qsizetype i = 0; i < names.size() && i < values.size(); ++i) {
        environment.insert(names[i], values[i]);
    }
    return environment;
}

// The station's own HTTP client and MQTT client, fed only with what the ward printed and wrote,
// sign in, read the MQTT settings, and hear the simulated devices on "client/broadcast".
TEST(WardSim, ServesTheStationOverTlsAndStopsCleanlyOnSigterm)
{
    qv::test::RegisteredStorage storage;
    // Port 0 asks for a free port, so parallel runs don't collide. The address in use is read from
    // the printed "back-end" line.
    WardProcess ward(
        {QStringLiteral("--api-port"), QStringLiteral("0"), QStringLiteral("--lifetime-ms"), QStringLiteral("60000")});
    ASSERT_TRUE(ward.waitForReady()) << ward.everything().toStdString();

    const QString envFile = ward.printed(QStringLiteral("env file"));
    ASSERT_TRUE(QFileInfo::exists(envFile)) << ward.everything().toStdString();
    EXPECT_EQ(QFileInfo(envFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{})
        << "the env file holds the master key";
    // The folder is remembered now because the last check of this test expects it to be gone.
    const QString stateFolder = QFileInfo(envFile).absolutePath();
    const QHash<QString, QString> env = sourcedEnvironment(envFile);
    EXPECT_TRUE(QFileInfo::exists(env.value(QStringLiteral("QV_BLE_HELPER_SCENARIO"))));

    // The key passes through the application's own key loader, under a variable name used just for
    // the test, and is removed from the environment as soon as it is loaded.
    qputenv("QV_WARD_TEST_SM4_MASTER_KEY", env.value(QStringLiteral("QV_SM4_MASTER_KEY")).toUtf8());
    QTemporaryDir noConfig;
    const QByteArray masterKey = qv::Sm4MasterKeySource(noConfig.path(), "QV_WARD_TEST_SM4_MASTER_KEY").load();
    qunsetenv("QV_WARD_TEST_SM4_MASTER_KEY");

    QFile apiCa(env.value(QStringLiteral("QV_API_CA_FILE")));
    ASSERT_TRUE(apiCa.open(QIODevice::ReadOnly));
    qv::HttpUtil http(QUrl(ward.printed(QStringLiteral("back-end"))), masterKey, []() -> QCoro::Task<QString> {
        co_return QString(64, QLatin1Char('w'));
    });
    http.addCaCertificates(apiCa.readAll());

    EXPECT_EQ(await(http.get(QStringLiteral("/ping")))["data"], "pong");
    const auto signIn = await(http.post(QStringLiteral("/app/auth/login"),
                                        nlohmann::ordered_json{{"userName", "nurse"}, {"password", "Nurse@2024"}}));
    // This has to stop the test, since the token read below exists only after a successful
    // sign-in.
    ASSERT_EQ(signIn["code"], 0) << signIn.dump();
    qv::HttpRequestOptions signedIn;
    signedIn.headers.append({"Authorization", "Bearer " + QByteArray::fromStdString(signIn["data"]["token"])});
    // The report's patient picker: each patient's latest recording is its newest session (张伟's
    // evening of 8 March), none lies later than now, and its generated patients are men and women.
    const auto patients = await(http.post(
        QStringLiteral("/Patient/search"),
        nlohmann::ordered_json{{"wardId", 3}, {"pageIndex", 0}, {"pageSize", 100}, {"orderByLatestExperiment", true}},
        signedIn));
    ASSERT_EQ(patients["code"], 0) << patients.dump();
    // Taken after the answer has arrived, so a recording that ended while the request ran is not
    // later than now. Both sides are text in a fixed-width format with the largest unit first, so
    // comparing strings compares times: "2025-03-08 21:30:00" sorts before "2025-03-09 00:10:00".
    const QString now = QDateTime::currentDateTimeUtc()
                            .toTimeZone(QTimeZone("Asia/Shanghai"))
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::set<int> genders;
    for (const auto& patient : patients["data"]["list"]) {
        const QString latest = QString::fromStdString(patient["latestExperimentTime"].get<std::string>());
        EXPECT_LE(latest, now) << patient.dump();
        if (patient["name"] == "张伟") {
            EXPECT_EQ(latest, QStringLiteral("2025-03-08 21:30:00"));
        }
        // The number's prefix picks out the generated patients. The set then has to hold exactly 1
        // and 2, so a missing value fails as much as an unexpected third one.
        if (QString::fromStdString(patient["patientNumber"].get<std::string>())
                .startsWith(QStringLiteral("ZY2025032"))) {
            genders.insert(patient["gender"].get<int>());
        }
    }
    EXPECT_EQ(genders, (std::set<int>{1, 2}));
    const auto settings = await(http.get(QStringLiteral("/app/Setting/getLivekitMqtt"), {}, signedIn));
    ASSERT_EQ(settings["code"], 0) << settings.dump();
    const QString mqttHost = QString::fromStdString(settings["data"]["mqtturl"]);
    const int mqttPort = settings["data"]["mqttport"];
    // The ward states the broker's address twice, in its output and in the settings it serves, and
    // both have to agree.
    EXPECT_EQ(ward.printed(QStringLiteral("broker")),
              QStringLiteral("mqtts://%1:%2 (client certificate required)").arg(mqttHost).arg(mqttPort));
    const int liveMediaPort = settings["data"]["livekitport"];
    // The space after the port is part of the match: without it, port 788 would also accept a line
    // that names 7880.
    EXPECT_TRUE(ward.printed(QStringLiteral("live-media relay"))
                    .startsWith(QStringLiteral("wss://127.0.0.1:%1 ").arg(liveMediaPort)));

    // The ward hands out no station certificate: the station enrols its own with the ward's
    // certificate service, and the ward announces it when it connects.
    const QByteArray token = QByteArray::fromStdString(signIn["data"]["token"]);
    auto stationHttp =
        std::make_unique<qv::HttpUtil>(QUrl(ward.printed(QStringLiteral("back-end"))),
                                       masterKey,
                                       []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('w')); });
    // The first client read this file to its end, so without the rewind readAll would return
    // nothing and the second client would get no CA.
    apiCa.seek(0);
    stationHttp->addCaCertificates(apiCa.readAll());
    // The certificate service below is given no client of its own, hence the shared instance. From
    // here to the resets there is no ASSERT, because one that failed would return early and leave
    // the instance, the hooks, the messenger and ProgramData set for the next test.
    qv::HttpUtil::setInstanceForTesting(std::move(stationHttp));
    qv::HttpUtil::setHooks({.authHeaders = [token] {
        qv::AppSm4Headers headers;
        headers.append({"Authorization", "Bearer " + token});
        return headers;
    }});
    // The variable is unset right after enrolment, but the folder lives until the test ends, so
    // files placed in it are still there when the MQTT client connects.
    QTemporaryDir programData;
    qputenv("ProgramData", QFile::encodeName(programData.path()));
    qv::engine::BinaryMessenger messenger;
    qv::runner::PosixNativeChannel nativeChannel;
    nativeChannel.install(messenger);
    qv::WindowsNativeService::setMessenger(&messenger);
    // Turns a text into a function that hands out that same text on each call. The text is
    // captured by value, so it does not depend on the temporary it came from.
    const auto fixed = [](QString text) { return [text]() -> QCoro::Task<QString> { co_return text; }; };
    const qv::AppCertificateRuntimeFiles files =
        await(qv::AppCertificateRuntimeService(qv::AppSnService(fixed("windows"), fixed("WARD-TEST")))
                  .ensureClientCertificate(),
              60s);
    // The messenger is a local object known through a global pointer, so the pointer is cleared
    // while the object still exists.
    qv::WindowsNativeService::setMessenger(nullptr);
    qunsetenv("ProgramData");
    qv::HttpUtil::setHooks({});
    qv::HttpUtil::setInstanceForTesting(nullptr);
    // Only the first 16 characters of the serial number are used. The ward has to announce exactly
    // this id further down, so both places depend on the same string.
    const QString clientId = QString::fromUtf8(qv::build::mqttClientIdPrefix) + files.appSn.left(16);

    QStringList topics;
    QByteArray lastMessage;
    qv::MqttService mqtt({.host = mqttHost,
                          .port = mqttPort,
                          .clientId = clientId,
                          .caPath = files.caChainPath,
                          .certificatePath = files.certPath,
                          .privateKeyPath = files.keyPath});
    // The listener is in place before the subscription, so the first report can't slip by. It
    // keeps every topic but only the newest payload, which may belong to a later message than
    // topics.first().
    const qv::Subscription messageSub = mqtt.messages().listen([&](const qv::MqttMessage& m) {
        topics << m.topic;
        lastMessage = m.bytes;
    });
    await(mqtt.subscribeMany({QStringLiteral("client/broadcast")}));
    ASSERT_TRUE(waitUntil([&] { return !topics.isEmpty(); }, 10s)) << "no device report within 10 s";
    EXPECT_EQ(topics.first(), QStringLiteral("client/broadcast"));
    EXPECT_TRUE(lastMessage.contains("QV2401000")) << lastMessage.toHex().toStdString();
    // The ward's output comes through a pipe and can lag behind the MQTT traffic, so the line is
    // polled for and not checked once.
    EXPECT_TRUE(waitUntil([&] { return ward.everything().contains(QStringLiteral("station connected: ") + clientId); }))
        << ward.everything().toStdString();

    // The ward's beds are devices of its data, so the back-end resolves their ward's limits, and a
    // device prints the threshold command it receives together with its answer.
    const auto limits = await(
        http.get(QStringLiteral("/Setting/system/vital-sign-alarm-thresholds/device/QV2401000101"), {}, signedIn));
    ASSERT_EQ(limits["code"], 0) << limits.dump();
    EXPECT_EQ(limits["data"]["wardId"], 3);
    // The four numbers come back in the ward's printed line: 55 and 110 as the heart-rate range,
    // 10 and 24 as the breathing range.
    const auto frame = qv::PacketTool::buildAlarmThreshold75Frame(QStringLiteral("QV2401000101"), 55, 110, 10, 24);
    await(mqtt.publishBytes(QStringLiteral("bio/QV2401000101"),
                            QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())),
                            1));
    // Waiting for the answer also covers the received command, which is then checked without a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return ward.everything().contains(QStringLiteral("QV2401000101 → 75 应答")); }))
        << ward.everything().toStdString();
    EXPECT_TRUE(ward.everything().contains(QStringLiteral("QV2401000101 ← 75 报警限值 心率 55-110 呼吸 10-24")));
    await(mqtt.disconnect());

    ward.m_process.terminate();
    ASSERT_TRUE(ward.waitForExit());
    // On Unix terminate() sends SIGTERM. A process that the signal itself ended would count as
    // CrashExit, so NormalExit shows that the ward handled it and returned by its own path.
    EXPECT_EQ(ward.m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ward.m_process.exitCode(), 0) << ward.everything().toStdString();
    EXPECT_TRUE(ward.everything().contains(QStringLiteral("ward stopped")));
    EXPECT_FALSE(QFileInfo::exists(stateFolder)) << "the key and certificates outlived the ward";
}

// Even with a lifetime of one millisecond the ward has to get through its startup and print the
// ready line before it stops. The test waits for the exit alone, as the ward may be gone before a
// separate wait for readiness could begin.
TEST(WardSim, StopsByItselfAfterItsLifetime)
{
    WardProcess ward(
        {QStringLiteral("--api-port"), QStringLiteral("0"), QStringLiteral("--lifetime-ms"), QStringLiteral("1")});
    ASSERT_TRUE(ward.waitForExit());
    EXPECT_EQ(ward.m_process.exitCode(), 0) << ward.everything().toStdString();
    EXPECT_TRUE(ward.everything().contains(QStringLiteral("ward ready")));
}

// A second back-end on the same port would otherwise share it and answer half of the station's
// requests with the wrong key.
TEST(WardSim, FailsWithAClearMessageWhenTheApiPortIsTaken)
{
    // Holds the port until the test ends; it is declared before the ward and so outlives it.
    qv::test::FakeBackend occupant(QByteArray(16, 'k'));
    // The lifetime of 20 seconds is shorter than the 30 seconds waitForExit allows. A ward that
    // started in spite of the taken port would thus still end in time, and the checks on exit code
    // and output would catch it.
    WardProcess ward({QStringLiteral("--api-port"),
                      QString::number(occupant.port()),
                      QStringLiteral("--lifetime-ms"),
                      QStringLiteral("20000")});
    ASSERT_TRUE(ward.waitForExit());
    EXPECT_EQ(ward.m_process.exitCode(), 1);
    const QString output = ward.everything();
    EXPECT_TRUE(output.contains(QStringLiteral("port %1 on 127.0.0.1 is in use").arg(occupant.port())))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("ward ready")));
}

// Processes whose parent is PARENT, with the words of their command line.
std::map<pid_t, QString> wardChildProcesses(qint64 parent)
{
    // Only direct children are found; for grandchildren the function has to be called again with
    // the child's id.
    std::map<pid_t, QString> children;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString folder = entries.next();
        bool isPid = false;
        const pid_t pid = entries.fileName().toInt(&isPid);
        QFile stat(folder + QStringLiteral("/stat"));
        // Entries of /proc that aren't numbers are no processes, and a process that ended since
        // the listing can no longer be opened. Both are skipped.
        if (!isPid || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, so the fields after its ")" count.
        const QByteArray line = stat.readAll();
        // For "42 (my app) S 7 ..." the text after the last ")" and its space is "S 7 ...", so
        // fields[0] is the state and fields[1] the parent, 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent) {
            QFile commandLine(folder + QStringLiteral("/cmdline"));
            if (commandLine.open(QIODevice::ReadOnly)) {
                // The kernel separates the arguments with zero bytes; as spaces they make one
                // string that can be searched.
                children[pid] = QString::fromUtf8(commandLine.readAll().replace('\0', ' '));
            }
        }
    }
    return children;
}

// Gone, or a zombie no one reaps (a container's first process may not).
bool wardChildEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    // The state is the single letter after the name. If the process vanishes between open and
    // read, the line is empty and the result is false, so callers should poll: the next call finds
    // no file and returns true.
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A thousand beds report under a desktop session's usual open-file limits (1,024, and 4,096 at
// most), and also where the broker may have no more than 1,024 (each 250 beds then bring a bridged
// broker of their own); the processes that carry them do not outlive a ward killed outright.
TEST(WardSim, RunsAThousandBedsUnderLowOpenFileLimitsAndTakesThemAlongWhenKilled)
{
    struct Limit
    {
        rlim_t hard;
        // Whether the ward is expected to start bridged brokers under this limit; it also decides
        // how many processes are counted below.
        bool bridged;
    };

    for (const Limit limit : {Limit{4096, false}, Limit{1024, true}}) {
        SCOPED_TRACE(limit.hard);
        // The lifetime of 300 seconds exceeds the longest waits before the kill, 180 for readiness
        // and 60 for the reports, so the ward does not end by itself in the middle of the test.
        WardProcess ward({QStringLiteral("--api-port"),
                          QStringLiteral("0"),
                          QStringLiteral("--lifetime-ms"),
                          QStringLiteral("300000"),
                          QStringLiteral("--no-alarms"),
                          QStringLiteral("--beds"),
                          QStringLiteral("1000")},
                         [hard = limit.hard] {
                             // Set in the child, so the test process keeps its own limits while
                             // the ward and the processes it starts inherit these. A process may
                             // raise its soft limit up to the hard one: from 1024 to 4096 in the
                             // first case, not at all in the second.
                             const rlimit usual{1024, hard};
                             ::setrlimit(RLIMIT_NOFILE, &usual);
                         });
        ASSERT_TRUE(ward.waitForReady(180s)) << ward.everything().toStdString();
        // Compared for equality, so a bridge that is not needed fails as well as one that is
        // missing.
        EXPECT_EQ(ward.everything().contains(QStringLiteral("bridged broker")), limit.bridged)
            << ward.everything().toStdString();

        const QString stateFolder = QFileInfo(ward.printed(QStringLiteral("env file"))).absolutePath();
        const QRegularExpression brokerAddress(QStringLiteral("^mqtts://([^:]+):(\\d+) "));
        const auto broker = brokerAddress.match(ward.printed(QStringLiteral("broker")));
        ASSERT_TRUE(broker.hasMatch()) << ward.everything().toStdString();
        qv::MqttService probe({.host = broker.captured(1),
                               .port = broker.captured(2).toInt(),
                               .clientId = QStringLiteral("ward-test-probe"),
                               .caPath = stateFolder + QStringLiteral("/probe-ca.pem"),
                               .certificatePath = stateFolder + QStringLiteral("/probe.crt.pem"),
                               .privateKeyPath = stateFolder + QStringLiteral("/probe.key.pem")});
        // A set, because beds report again and again and each should count once.
        std::set<QByteArray> reporting;
        // The extra beds have numbers that start with QV2402, so the ward's own beds, such as
        // QV2401000101, are not counted.
        static const QRegularExpression extraBed(QStringLiteral("QV2402\\d{6}"));
        const qv::Subscription heard = probe.messages().listen([&](const qv::MqttMessage& m) {
            // Latin-1 maps each byte to one character, so the bed number can be found inside a
            // binary payload whatever bytes surround it.
            const auto match = extraBed.match(QString::fromLatin1(m.bytes));
            if (match.hasMatch()) {
                reporting.insert(match.captured().toLatin1());
            }
        });
        await(probe.subscribeMany({QStringLiteral("client/broadcast")}));
        EXPECT_TRUE(waitUntil([&] { return reporting.size() == 1000; }, 60s)) << reporting.size() << " beds reported";
        await(probe.disconnect());

        // Collected before the kill: once the ward is dead its children get another parent and
        // could no longer be found through its process id.
        std::vector<pid_t> carriers;
        for (const auto& [pid, commandLine] : wardChildProcesses(ward.m_process.processId())) {
            if (commandLine.contains(QStringLiteral("--simulate-beds"))) {
                carriers.push_back(pid);
                // A bridged broker is a child of the bed process and not of the ward, so it takes
                // this second lookup.
                for (const auto& [brokerPid, brokerLine] : wardChildProcesses(pid)) {
                    carriers.push_back(brokerPid);
                }
            }
        }
        // 1000 beds at 250 a process make 4 processes, and with a broker for each 8. The count
        // also gives the last check its weight, since all_of over an empty list would be true.
        EXPECT_EQ(carriers.size(), limit.bridged ? 8U : 4U) << "250 beds a process, with their broker if bridged";
        ::kill(static_cast<pid_t>(ward.m_process.processId()), SIGKILL);
        // SIGKILL can't be handled, so the ward has no chance to stop its children. They have to
        // notice its end themselves, which is why they get up to 30 seconds.
        ASSERT_TRUE(ward.waitForExit());
        EXPECT_TRUE(waitUntil([&] { return std::ranges::all_of(carriers, wardChildEnded); }, 30s))
            << "bed processes outlived the ward";
    }
}

// The station finds no update in a plain ward; with --offer-update it downloads the offered package
// over the ward's HTTPS and accepts its manifest, signed with the key the build would trust.
TEST(WardSim, OffersASignedUpdateOnRequest)
{
    QTemporaryDir dir;
    const qv::test::ReleaseSigningKey key;
    QFile keyFile(dir.filePath(QStringLiteral("release_key.pem")));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(key.privateKeyPem());
    // Closing writes out the buffered bytes, so the ward finds the whole key when it reads the
    // file.
    keyFile.close();
    QFile package(dir.filePath(QStringLiteral("package.zip")));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write(QByteArray(4096, 'z'));
    package.close();

    for (const bool offer : {false, true}) {
        SCOPED_TRACE(offer ? "offered" : "plain");
        // The release key is passed in both rounds, so the offer is the only difference between
        // them.
        QStringList arguments = {QStringLiteral("--api-port"),
                                 QStringLiteral("0"),
                                 QStringLiteral("--lifetime-ms"),
                                 QStringLiteral("60000"),
                                 QStringLiteral("--release-key"),
                                 keyFile.fileName()};
        if (offer) {
            arguments << QStringLiteral("--offer-update") << QStringLiteral("--update-package") << package.fileName();
        }
        WardProcess ward(arguments);
        ASSERT_TRUE(ward.waitForReady()) << ward.everything().toStdString();
        const QHash<QString, QString> env = sourcedEnvironment(ward.printed(QStringLiteral("env file")));
        qputenv("QV_WARD_TEST_SM4_MASTER_KEY", env.value(QStringLiteral("QV_SM4_MASTER_KEY")).toUtf8());
        QTemporaryDir noConfig;
        const QByteArray masterKey = qv::Sm4MasterKeySource(noConfig.path(), "QV_WARD_TEST_SM4_MASTER_KEY").load();
        qunsetenv("QV_WARD_TEST_SM4_MASTER_KEY");
        QFile apiCa(env.value(QStringLiteral("QV_API_CA_FILE")));
        ASSERT_TRUE(apiCa.open(QIODevice::ReadOnly));
        auto http =
            std::make_unique<qv::HttpUtil>(QUrl(ward.printed(QStringLiteral("back-end"))),
                                           masterKey,
                                           []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('w')); });
        http->addCaCertificates(apiCa.readAll());
        // The update service is given no client, so it has to find this one through the shared
        // instance. The code up to the reset below uses EXPECT and not ASSERT, so that a failure
        // can't skip the reset.
        qv::HttpUtil::setInstanceForTesting(std::move(http));

        QTemporaryDir install;
        // The hook refers to the local install folder, which is declared first and so destroyed
        // after the service that uses it.
        auto updates = std::make_unique<qv::WindowsAppUpdateService>(
            qv::UpdateProcessHooks{.installDir = [&install] { return install.path(); }});
        updates->setVerifierFactory([&key] {
            // The verifier is built from the key set of the same key the ward signs with. Its read
            // hook reports no stored number and its write hook only claims success, so neither
            // round can influence the other.
            return qv::ReleaseManifestVerifier(
                qv::ReleaseManifestVerifier::loadPublicKeys(key.keySetJson(QStringLiteral("wardtest-2026-12")), {}),
                {.read = [](const QString&) { return std::optional<std::int64_t>(); },
                 .write = [](QString, std::int64_t) -> QCoro::Task<bool> { co_return true; }});
        });
        qv::AppUpdateStatusService status(std::move(updates));
        const auto release = await(status.resolveAvailableRelease());
        // One check serves both rounds: a release has to be found exactly when one was offered.
        // The download then runs only if there is a release to fetch.
        EXPECT_EQ(release.has_value(), offer) << status.errorText.get().toStdString();
        if (release) {
            EXPECT_TRUE(await(status.downloadRelease(*release))) << status.errorText.get().toStdString();
        }
        // Drops this round's client, which is bound to the address and key of a ward about to be
        // killed, before the next round installs its own.
        qv::HttpUtil::setInstanceForTesting(nullptr);
    }
}

} // namespace
