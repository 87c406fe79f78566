// The local simulated ward: what a real site gives the station, on loopback. A mosquitto broker
// with TLS that requires client certificates, the fake back-end on the station's default API
// address, a few staff accounts and bedside devices that report every second. It writes the
// station's environment (SM4 master key, trusted CAs, MQTT certificate files) to an owner-only
// file and runs until SIGINT or SIGTERM.

#include "bed_processes.h"
#include "ble_peripherals.h"
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "crowded_rooms.h"
#include "damaged_frames_session.h"
#include "device_commands.h"
#include "device_simulator.h"
#include "entry_accounts.h"
#include "fake_backend.h"
#include "fake_exception_log.h"
#include "fake_ward_data.h"
#include "fake_ward_data_state.h"
#include "hour_session.h"
#include "live_media_ward.h"
#include "mosquitto_broker.h"
#include "review_session.h"
#include "station_enrolment.h"
#include "status_beds.h"
#include "test_pki.h"
#include "toolkit/json.h"
#include "unassigned_devices.h"
#include "ward_alarms.h"
#include "ward_release.h"
#include "ward_uploads.h"
#include "wifi_profiles_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::json::Json;
using qv::test::DeviceSimulator;
using qv::test::FakeBackend;
using qv::test::FakeReply;
using qv::test::FakeRequest;
using qv::test::FakeUser;
using qv::test::MosquittoBroker;
using qv::test::SimulatedDeviceState;
using qv::test::TestPki;

constexpr quint16 defaultApiPort = 8443; // the station's built-in API address
constexpr auto reportPeriod = 1s;

struct Options
{
    quint16 apiPort = defaultApiPort;
    std::optional<std::chrono::milliseconds> lifetime;
    ward_sim::WardAlarmOptions alarms;
    ward_sim::WardReleaseOptions release;
    int extraBeds = 0;
    qint64 objectRate = 0; // bytes a second of session downloads; 0: as fast as loopback goes
};

struct SimulatedBed
{
    const char* sn;
    SimulatedDeviceState state;
};

FakeUser staffAccount(const char* userName, const char* password, const QString& nickName, const char* role)
{
    FakeUser user;
    user.userName = QString::fromLatin1(userName);
    user.password = QString::fromLatin1(password);
    user.nickName = nickName;
    user.roles = {QString::fromLatin1(role)};
    return user;
}

QList<FakeUser> staffAccounts()
{
    FakeUser admin = staffAccount("admin", "Admin@2024", QStringLiteral("王主任"), "Admin");
    FakeUser nurse = staffAccount("nurse", "Nurse@2024", QStringLiteral("李护士"), "Staff");
    for (FakeUser* wardStaff : {&admin, &nurse}) {
        wardStaff->wardId = qv::test::FakeWardData::cardiologyWardId;
        wardStaff->wardName = QStringLiteral("心内科");
    }
    return QList<FakeUser>{
               staffAccount("superadmin", "Super@2024", QStringLiteral("系统管理员"), "SuperAdmin"), admin, nurse}
           + entryRoadAccounts();
}

// A locked nurse for the staff page's unlock, and patients enough for its pager.
void addWardStaffAndPatients(FakeBackend& backend, qv::test::FakeWardData& ward)
{
    FakeUser locked = staffAccount("locked", "Locked@2024", QStringLiteral("孔护士"), "Staff");
    locked.wardId = qv::test::FakeWardData::cardiologyWardId;
    locked.wardName = QStringLiteral("心内科");
    ward.addStaffAccount(backend, locked, true);

    struct Named
    {
        const char* name;
        int gender;
    };

    static constexpr Named patients[] = {{"孙丽", 2},
                                         {"周强", 1},
                                         {"吴敏", 2},
                                         {"郑浩", 1},
                                         {"冯静", 2},
                                         {"陈晨", 1},
                                         {"褚云", 2},
                                         {"卫东", 1},
                                         {"蒋欣", 2},
                                         {"沈阳", 1},
                                         {"韩梅", 2},
                                         {"杨帆", 1}};
    int index = 0;
    for (const Named& patient : patients) {
        const auto ward_id =
            index % 2 == 0 ? qv::test::FakeWardData::cardiologyWardId : qv::test::FakeWardData::respiratoryWardId;
        const std::int64_t id =
            ward.addPatient(ward_id,
                            QStringLiteral("ZY20250310%1").arg(index + 1, 2, 10, QLatin1Char('0')),
                            QString::fromUtf8(patient.name),
                            QStringLiteral("19%1-0%2-1%3").arg(60 + index).arg(1 + index % 9).arg(index % 10));
        qv::test::FakeWardData::State& state = ward.state();
        const std::lock_guard lock(state.mutex);
        for (qv::json::Json& record : state.patients) {
            if (qv::json::lenientInt(qv::json::member(record, "id")).value_or(0) == id) {
                record["gender"] = patient.gender;
            }
        }
        ++index;
    }
}

// A month of device exceptions in all three handling states, for the logs section's dialog.
void addExceptionLogs(qv::test::FakeWardData& ward)
{
    struct Kind
    {
        const char* type;
        const char* value;
        const char* content;
    };

    static const Kind kinds[] = {
        {"OfflineTooLong", "600", "设备离线超过10分钟\nlastTick=09:12:04"},
        {"LowBattery", "8", "电量低于10%"},
        {"ProtocolCrcError", "", "\nCRC mismatch in frame 0x84\nexpected=0x1F2E got=0x00A1"},
        {"UploadTimeout", "chunk 12", "上传分片超时\nsession=S20250305-0101"},
        {"", "", "未知异常"},
    };
    static const char* const sns[] = {"QV2401000101", "QV2401000102", "QV2401000103", "QV2401000201", ""};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 24; ++i) {
        const Kind& kind = kinds[i % 5];
        const int status = i % 3; // unhandled, handled, ignored
        qv::json::Json record = {
            {"deviceSn", sns[i % 5]},
            {"occurredAt",
             now.addSecs(-static_cast<qint64>(i) * 29 * 3600 - 600).toUTC().toString(Qt::ISODate).toStdString()},
            {"exceptionType", kind.type},
            {"exceptionValue", kind.value},
            {"content", kind.content},
            {"handleStatus", status}};
        if (status != 0) {
            record["handleNote"] = status == 1 ? "已重新连接设备" : "演示数据，忽略";
        }
        qv::test::addExceptionLog(ward, std::move(record));
    }
}

// Three new devices whose factory certificates wait for approval on the device page, one of them
// flagged for a second look; and one request handled already, which the page does not list.
void addPendingDeviceRequests(qv::test::FakeWardData& ward)
{
    ward.addDeviceCertificateRequest(
        QStringLiteral("QV2403000301"), QStringLiteral("新到床旁监护1"), QStringLiteral("pending_approval"));
    ward.addDeviceCertificateRequest(QStringLiteral("QV2403000302"),
                                     QString(),
                                     QStringLiteral("pending_approval"),
                                     true,
                                     QStringLiteral("2025-03-06 08:42:10"));
    ward.addDeviceCertificateRequest(QStringLiteral("QV2403000303"),
                                     QStringLiteral("返修监护仪"),
                                     QStringLiteral("warning_pending_approval"),
                                     true,
                                     QStringLiteral("2025-03-06 09:05:33"));
    ward.addDeviceCertificateRequest(
        QStringLiteral("QV2403000299"), QStringLiteral("已驳回设备"), QStringLiteral("rejected"));
}

std::vector<SimulatedBed> simulatedBeds()
{
    return {
        {"QV2401000101", {.heartRate = 128, .respiration = 26, .wifiSignal = 1}},
        {"QV2401000102", {.heartRate = 88, .respiration = 20, .batteryPercent = 40, .wifiSignal = 2}},
        {"QV2401000104", {.heartRate = 64, .respiration = 14, .motion = 1, .batteryPercent = 15}},
        {"QV2401000103", {.heartRate = 72, .respiration = 16, .onBed = 0}},
        {"QV2401000105", {.heartRate = 70, .respiration = 15}},
        {"QV2401000201", {.heartRate = 96, .respiration = 22, .batteryPercent = 60}},
        {"QV2401000202", {.heartRate = 58, .respiration = 11, .wifiSignal = 4}},
    };
}

// Points the station at the ward's broker once it has signed in, as the real server does.
void addSettingsRoute(FakeBackend& backend, const MosquittoBroker& broker, const LiveMediaWard& liveMedia)
{
    const std::string host = broker.host().toStdString();
    const int port = broker.port();
    const std::string liveMediaUrl = liveMedia.stationUrl().toStdString();
    const int liveMediaPort = liveMedia.port();
    backend.onJson(
        QStringLiteral("GET"),
        QStringLiteral("/app/Setting/getLivekitMqtt"),
        [&backend, host, port, liveMediaUrl, liveMediaPort](const FakeRequest& request) {
            if (!backend.userForToken(request.bearerToken())) {
                return FakeReply::json(401,
                                       {{"code", 401}, {"message", "登录状态已失效，请重新登录"}, {"data", nullptr}});
            }
            const Json data = {
                {"mqtturl", host}, {"mqttport", port}, {"livekiturl", liveMediaUrl}, {"livekitport", liveMediaPort}};
            return FakeReply::json(200, {{"code", 0}, {"message", "ok"}, {"data", data}});
        });
}

// Single quotes keep every byte of a path literal for the shell that sources the file.
QByteArray shellQuoted(const QString& value)
{
    QByteArray quoted = value.toUtf8();
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

// The folder of the station's files: owner-only, unique, removed when the ward stops.
std::unique_ptr<QTemporaryDir> makeStateFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isWritable()) {
        base = QDir::tempPath();
    }
    auto folder = std::make_unique<QTemporaryDir>(
        QDir(base).filePath(QStringLiteral("qv-ward-%1-XXXXXX").arg(QCoreApplication::applicationPid())));
    if (!folder->isValid()) {
        throw std::runtime_error("cannot create the state folder below " + base.toStdString() + ": "
                                 + folder->errorString().toStdString());
    }
    return folder;
}

const QString kDamagedSessionId = QStringLiteral("S20250303-0101");
const QString kDamagedSessionFile = QStringLiteral("ecgdata_2.bin");

// Everything the ward runs; members are destroyed in reverse order, so the devices disconnect
// before the broker stops.
class Ward
{
public:
    explicit Ward(const Options& options)
        : m_masterKey(qv::AppSm4Crypto::randomBytes(16))
        , m_state(makeStateFolder())
        , m_broker(std::make_unique<MosquittoBroker>(qv::test::MosquittoBrokerSettings{.logMessages = false}))
        , m_extraBeds(options.extraBeds)
    {
        try {
            m_backend = std::make_unique<FakeBackend>(m_masterKey, staffAccounts(), options.apiPort);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(std::string(error.what())
                                     + "; is another ward running? Stop it or pass --api-port");
        }
        // Wards, rooms, devices, patients, staff and sessions; the ward's own accounts and its
        // token-checked settings route go on top so what is printed stays true.
        m_wardData = installFakeWardData(*m_backend);
        m_wardData->addUploadedSessions(); // enough held sessions for the uploaded-data list to page
        // One of 张伟's evenings as an older server keeps it: no metric links, a plain 404 instead.
        m_wardData->setMetricLinksMissing(QStringLiteral("U20250201-00"));
        m_hourSessionMaker = ward_sim::addHourLongSession(*m_wardData);
        // One file of one session does not match the digest the server lists for it, so its
        // download and its replay fail as they would with a damaged object.
        m_wardData->setObjectFault(
            kDamagedSessionId, kDamagedSessionFile, qv::test::FakeWardData::ObjectFault::otherBytes);
        m_reviewSessionMaker = ward_sim::addTwentyMinuteReviewSession(*m_wardData);
        ward_sim::addDamagedFramesSession(*m_wardData);
        m_wardData->setObjectRateLimit(options.objectRate);
        // A name long enough that the upload page's device card scrolls its title.
        m_wardData->addPatientOnDevice(QStringLiteral("QV2401000103"),
                                       1090,
                                       QStringLiteral("ZY2025030199"),
                                       QStringLiteral("欧阳慕容司马长名字病人演示"),
                                       QStringLiteral("1955-06-01"),
                                       1);
        // The printed accounts are the staff list's too, so the staff page shows who can sign in.
        for (const FakeUser& user : staffAccounts()) {
            m_wardData->addStaffAccount(*m_backend, user);
        }
        addWardStaffAndPatients(*m_backend, *m_wardData);
        // Enough cardiology patients for the report's patient picker to page (25 in all), with
        // sessions on the days up to yesterday for its calendar: none lies later than now.
        m_wardData->addPatientsWithSessionDays(
            qv::test::FakeWardData::cardiologyWardId, 14, QDate::currentDate().addDays(-1));
        addExceptionLogs(*m_wardData);
        addPendingDeviceRequests(*m_wardData);
        m_liveMedia = std::make_unique<LiveMediaWard>(*m_backend, options.apiPort == 0);
        addSettingsRoute(*m_backend, *m_broker, *m_liveMedia);
        m_release = std::make_unique<ward_sim::WardRelease>(*m_backend, options.release);
        m_enrolment = std::make_unique<ward_sim::StationEnrolment>(*m_backend, *m_broker);
        writeStationFiles();
        m_liveMedia->trustIn(m_state->filePath(QStringLiteral("api-ca.pem")));
        startDevices();
        m_alarmScenario = std::make_unique<ward_sim::WardAlarmScenario>(m_devices, options.alarms);
        m_liveMedia->streamFrom(m_devices);
    }

    Ward(const Ward&) = delete;
    Ward& operator=(const Ward&) = delete;

    // A stop signal sent to the whole process group (Ctrl+C in a terminal) ends the broker as
    // well, and a device whose broker has gone waits out a reconnect delay before its loop ends.
    // So the devices stop side by side, not one after another; what uses them goes first.
    ~Ward()
    {
        m_release.reset();
        m_alarmScenario.reset();
        m_drift.stop();
        m_liveMedia.reset();
        m_crowdedRooms.extraBeds.reset(); // the children stop side by side while the broker runs
        std::vector<std::jthread> stops;
        for (auto* devices : {&m_devices, &m_crowdedRooms.sixBedRoom, &m_statusBeds, &m_unassignedDevices}) {
            for (const auto& device : *devices) {
                stops.emplace_back([&device] { device->stop(); });
            }
        }
    }

    void print() const
    {
        std::printf(
            "broker: mqtts://%s:%d (client certificate required)\n", qPrintable(m_broker->host()), m_broker->port());
        std::printf("back-end: %s\n", qPrintable(m_backend->baseUrl()));
        m_liveMedia->print();
        std::printf("devices, reporting every second on \"client/broadcast\":");
        for (const auto& device : m_devices) {
            std::printf(" %s", qPrintable(device->sn()));
        }
        std::printf("\n");
        std::printf("room 304 holds six beds; %d further beds (--beds) fill rooms of eight from 311\n", m_extraBeds);
        m_alarmScenario->print();
        std::printf("recorded session %s serves %s with bytes that do not match its listed SHA-256\n",
                    qPrintable(kDamagedSessionId),
                    qPrintable(kDamagedSessionFile));
        std::printf("recorded session %s downloads intact but its raw files carry damaged frames (lost packets, a "
                    "broken checksum, stray bytes)\n",
                    qPrintable(ward_sim::kDamagedFramesSessionId));
        m_release->print();
        std::printf("staff accounts for the sign-in page (user name / password):\n");
        for (const FakeUser& user : staffAccounts()) {
            std::printf("    %-12s %-14s %s\n",
                        qPrintable(user.userName),
                        qPrintable(user.password),
                        qPrintable(user.roles.join(u',')));
        }
        std::printf("device page: three device certificate requests wait for approval, one flagged\n");
        m_enrolment->print();
        std::printf("station files in %s:\n", qPrintable(m_state->path()));
        for (const char* name : {"api-ca.pem", "probe-ca.pem", "probe.crt.pem", "probe.key.pem"}) {
            std::printf("    %s\n", qPrintable(m_state->filePath(QString::fromLatin1(name))));
        }
        std::printf("env file: %s\n", qPrintable(envFilePath()));
        std::printf("ward ready\n");
        std::fflush(stdout);
    }

    [[nodiscard]] QString envFilePath() const
    {
        return m_state->filePath(QStringLiteral("ward.env"));
    }

private:
    void writeStationFiles()
    {
        const QString apiCa = m_state->filePath(QStringLiteral("api-ca.pem"));
        TestPki::writePemFile(apiCa, m_backend->caCertificatePem());
        // The station enrols its own client certificate; this one is only for the probe tools.
        const QString brokerCa = m_state->filePath(QStringLiteral("probe-ca.pem"));
        const QString certificate = m_state->filePath(QStringLiteral("probe.crt.pem"));
        const QString key = m_state->filePath(QStringLiteral("probe.key.pem"));
        TestPki::writePemFile(brokerCa, m_broker->pki().caCertificatePem());
        const qv::test::PemPair probe = m_broker->pki().issueClient(QStringLiteral("ward-probe"));
        TestPki::writePemFile(certificate, probe.certificatePem);
        TestPki::writePemFile(key, probe.privateKeyPem);

        // Holds the master key: owner-only like the PEM files.
        QByteArray env;
        env += "export QV_SM4_MASTER_KEY=" + shellQuoted(qv::Sm4MasterKeySource::encode(m_masterKey)) + "\n";
        env += "export QV_API_CA_FILE=" + shellQuoted(apiCa) + "\n";
        env += "export QV_PROBE_MQTT_CA_FILE=" + shellQuoted(brokerCa) + "\n";
        env += "export QV_PROBE_MQTT_CERT_FILE=" + shellQuoted(certificate) + "\n";
        env += "export QV_PROBE_MQTT_KEY_FILE=" + shellQuoted(key) + "\n";
        env += "export QV_BLE_HELPER_SCENARIO=" + shellQuoted(writeBleHelperScenario(m_state->path())) + "\n";
        env += "export QV_WIFI_PROFILES_FILE=" + shellQuoted(writeWifiProfilesFile(m_state->path())) + "\n";
        TestPki::writePemFile(envFilePath(), env);
    }

    void startDevices()
    {
        for (const SimulatedBed& bed : simulatedBeds()) {
            auto device = std::make_unique<DeviceSimulator>(m_broker->deviceConfig(QString::fromLatin1(bed.sn)));
            SimulatedDeviceState state = bed.state;
            applyFirmwareScenario(state, m_devices.size());
            device->setState(state);
            enterWardDevice(*m_wardData, device->sn(), m_devices.size());
            printDeviceCommands(*device);
            if (m_devices.empty()) {
                startWardUpload(*device);
            } else {
                giveWardStorageCard(*device, m_devices.size());
            }
            device->start();
            device->setReportPeriod(reportPeriod);
            m_baseHeartRates.push_back(bed.state.heartRate);
            m_devices.push_back(std::move(device));
        }
        m_unassignedDevices = startUnassignedDevices(*m_wardData, *m_broker, reportPeriod);
        m_statusBeds = startStatusBeds(*m_wardData, *m_broker, reportPeriod, &m_drift);
        m_crowdedRooms = ward_sim::startCrowdedRooms(*m_wardData, *m_broker, reportPeriod, m_extraBeds);
        // A small drift around each bed's rate, so the live view visibly moves.
        m_drift.setInterval(reportPeriod);
        QObject::connect(&m_drift, &QTimer::timeout, [this] { drift(); });
        m_drift.start();
    }

    void drift()
    {
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            SimulatedDeviceState state = m_devices[i]->state();
            state.heartRate = m_baseHeartRates[i] + QRandomGenerator::global()->bounded(-3, 4);
            m_devices[i]->setState(state);
        }
    }

    QByteArray m_masterKey;
    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<qv::test::FakeWardData> m_wardData;
    std::jthread m_hourSessionMaker; // joined before the ward's data goes
    std::jthread m_reviewSessionMaker;
    std::unique_ptr<ward_sim::StationEnrolment> m_enrolment;
    std::vector<std::unique_ptr<DeviceSimulator>> m_unassignedDevices;
    std::vector<std::unique_ptr<DeviceSimulator>> m_statusBeds;
    ward_sim::CrowdedRooms m_crowdedRooms;
    int m_extraBeds = 0;
    std::vector<std::unique_ptr<DeviceSimulator>> m_devices;
    std::unique_ptr<LiveMediaWard> m_liveMedia; // declared after the devices: its streams go first
    std::vector<int> m_baseHeartRates;
    QTimer m_drift;
    std::unique_ptr<ward_sim::WardAlarmScenario> m_alarmScenario;
    std::unique_ptr<ward_sim::WardRelease> m_release;
};

// SIGINT and SIGTERM reach the event loop through a socket pair, the one thing a handler may do.
int signalSocket[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalSocket[0], &byte, 1);
}

void quitOnStopSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSocket) != 0) {
        throw std::runtime_error("cannot create the signal socket pair");
    }
    auto* notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

std::optional<Options> parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs a simulated ward for the station on loopback."));
    parser.addHelpOption();
    const QCommandLineOption apiPort(QStringLiteral("api-port"),
                                     QStringLiteral("Port of the back-end on 127.0.0.1 (0 takes a free one)."),
                                     QStringLiteral("port"),
                                     QString::number(defaultApiPort));
    const QCommandLineOption lifetime(QStringLiteral("lifetime-ms"),
                                      QStringLiteral("Stop by itself after this many milliseconds."),
                                      QStringLiteral("ms"));
    const QCommandLineOption objectRate(
        QStringLiteral("object-rate"),
        QStringLiteral("Serve recorded-session files at about this many bytes a second (0: unlimited)."),
        QStringLiteral("bytes"),
        QStringLiteral("0"));
    const QCommandLineOption beds(
        QStringLiteral("beds"),
        QStringLiteral("Further simulated bedside devices of the nurse's ward, in rooms of up to eight beds."),
        QStringLiteral("N"),
        QStringLiteral("0"));
    parser.addOptions({apiPort, lifetime, beds, objectRate});
    ward_sim::addWardAlarmOptions(parser);
    ward_sim::addWardReleaseOptions(parser);
    parser.process(app);

    Options options;
    bool isNumber = false;
    const uint port = parser.value(apiPort).toUInt(&isNumber);
    if (!isNumber || port > 65535) {
        std::fprintf(stderr, "ward_sim: --api-port must be a port number\n");
        return std::nullopt;
    }
    options.apiPort = static_cast<quint16>(port);
    const auto alarms = ward_sim::readWardAlarmOptions(parser);
    if (!alarms) {
        return std::nullopt;
    }
    options.alarms = *alarms;
    const auto release = ward_sim::readWardReleaseOptions(parser);
    if (!release) {
        return std::nullopt;
    }
    options.release = *release;
    const int extraBeds = parser.value(beds).toInt(&isNumber);
    if (!isNumber || extraBeds < 0 || extraBeds > 2000) {
        std::fprintf(stderr, "ward_sim: --beds must be a count from 0 to 2000\n");
        return std::nullopt;
    }
    options.extraBeds = extraBeds;
    options.objectRate = parser.value(objectRate).toLongLong(&isNumber);
    if (!isNumber || options.objectRate < 0) {
        std::fprintf(stderr, "ward_sim: --object-rate must be a number of bytes from 0\n");
        return std::nullopt;
    }
    if (parser.isSet(lifetime)) {
        const qlonglong ms = parser.value(lifetime).toLongLong(&isNumber);
        if (!isNumber || ms <= 0) {
            std::fprintf(stderr, "ward_sim: --lifetime-ms must be a positive number\n");
            return std::nullopt;
        }
        options.lifetime = std::chrono::milliseconds(ms);
    }
    return options;
}

// The broker holds one connection per device and inherits this process's limits; a desktop
// session's usual soft limit of 1,024 open files would stop it short of a ward of a thousand beds.
// So the soft limit is raised to what the system allows (the devices of the further beds live in
// child processes and need no raised limit of their own). Where even that is too little, the bed
// processes bring brokers of their own, bridged to the ward's.
void raiseOpenFileLimit(int extraBeds)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!ward_sim::brokerHoldsBeds(extraBeds)) {
        std::fprintf(stderr,
                     "ward_sim: %d beds need more open files than the system allows the broker (%llu, ulimit -Hn): "
                     "each %d beds reach it through a bridged broker of their own\n",
                     extraBeds,
                     static_cast<unsigned long long>(limit.rlim_cur),
                     ward_sim::BedProcesses::bedsPerProcess);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], ward_sim::BedProcesses::childOption) == 0) {
        return ward_sim::runBedProcess(app.arguments(), ward_sim::extraBedRecipe());
    }
    const std::optional<Options> options = parseOptions(app);
    if (!options) {
        return 2;
    }
    raiseOpenFileLimit(options->extraBeds);
    try {
        quitOnStopSignals(app);
        Ward ward(*options);
        ward.print();
        if (options->lifetime) {
            QTimer::singleShot(*options->lifetime, &app, &QCoreApplication::quit);
        }
        app.exec();
        std::printf("ward stopping\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ward_sim: %s\n", error.what());
        return 1;
    }
    std::printf("ward stopped\n");
    return 0;
}
