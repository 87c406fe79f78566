// A second station in a process of its own, for the tests of two stations showing one ward: its own
// client key, its own MQTT client and a real ward home (MainController) signed in to the given
// back-end. Once its home has loaded it prints "ready"; then it reads one command a line on stdin
// and answers each with one line on stdout:
//
//   bed SN BED          changes the bed of the device in its room, as the bind dialog would;
//                       answers "done bed SN" once the server and the broadcast are through
//   move SN ROOM BED    drops the device on the room and binds it with its patient and the bed;
//                       answers "done move SN"
//   show SN             answers "shown SN room=<id or -> bed=<bed> patient=<name>"
//
// A command that cannot run answers "error <reason>".
//
//   home_station_probe API_BASE_URL API_CA_FILE MQTT_HOST MQTT_PORT MQTT_CLIENT_ID MQTT_CA_FILE
//                      MQTT_CERT_FILE MQTT_KEY_FILE CLIENT_KEY
// with the request envelope's master key (hex) in QV_PROBE_MASTER_KEY_HEX and the sign-in token in
// QV_PROBE_TOKEN.
#include "common/apis/http_util.h"
#include "common/services/storage_service.h"
#include "common/store/user_store.h"
#include "common/widgets/toast_service.h"
#include "core/mqtt/mqtt_service.h"
#include "global/global.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/main/main_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

using namespace qv;

void answer(const QString& line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

struct Shown
{
    RoomModel room;
    DeviceModel device;
    bool inRoom = false;
};

std::optional<Shown> find(const MainController& home, const QString& sn)
{
    for (const RoomModel& room : home.state().rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            if (device.deviceNumber == sn) {
                return Shown{room, device, true};
            }
        }
    }
    for (const DeviceModel& device : home.state().emptyDevices.get()) {
        if (device.deviceNumber == sn) {
            return Shown{{}, device, false};
        }
    }
    return std::nullopt;
}

// What the bind dialog would close with: the device's own patient (not saved again), the new bed
// and the remark it had.
void answerDialogWith(MainController& home, const QString& bed)
{
    home.setBindDialogOpener(
        [bed](QWidget*, RoomModel, DeviceModel device) -> QCoro::Task<std::optional<DeviceSetResult>> {
            DeviceSetResult result;
            result.patient = device.patient.value_or(PatientModel{});
            result.shouldSavePatientInfo = false;
            result.bedNumber = bed;
            result.remark = device.remark.value_or(QString());
            co_return result;
        });
}

QCoro::Task<> run(MainController* home, QStringList words)
{
    const QString command = words.value(0);
    const QString sn = words.value(1);
    try {
        const std::optional<Shown> shown = find(*home, sn);
        if (!shown) {
            answer(QStringLiteral("error not shown ") + sn);
            co_return;
        }
        if (command == QStringLiteral("show")) {
            answer(QStringLiteral("shown %1 room=%2 bed=%3 patient=%4")
                       .arg(sn,
                            shown->inRoom ? QString::number(shown->room.id) : QStringLiteral("-"),
                            shown->device.bedNumber.value_or(QString()),
                            shown->device.patient ? shown->device.patient->name : QString()));
        } else if (command == QStringLiteral("bed") && words.size() == 3 && shown->inRoom) {
            answerDialogWith(*home, words[2]);
            co_await home->changePatient(nullptr, shown->room, shown->device);
            answer(QStringLiteral("done bed ") + sn);
        } else if (command == QStringLiteral("move") && words.size() == 4) {
            const std::int64_t roomId = words[2].toLongLong();
            std::optional<RoomModel> target;
            for (const RoomModel& room : home->state().rooms.get()) {
                if (room.id == roomId) {
                    target = room;
                }
            }
            if (!target) {
                answer(QStringLiteral("error no room ") + words[2]);
                co_return;
            }
            answerDialogWith(*home, words[3]);
            co_await home->transferToTarget(nullptr, *target, shown->device);
            answer(QStringLiteral("done move ") + sn);
        } else {
            answer(QStringLiteral("error unknown command ") + words.join(QLatin1Char(' ')));
        }
    } catch (const std::exception& e) {
        answer(QStringLiteral("error ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> start(QString clientKey, MqttService& mqtt)
{
    co_await StorageService::to().setString(QStringLiteral("client_key"), clientKey);
    co_await Global::initClientKey();
    co_await mqtt.connect();
    const QStringList topics{QStringLiteral("client/broadcast")};
    co_await mqtt.subscribeMany(topics);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 10) {
        std::fprintf(stderr,
                     "usage: home_station_probe API_BASE_URL API_CA_FILE MQTT_HOST MQTT_PORT MQTT_CLIENT_ID "
                     "MQTT_CA_FILE MQTT_CERT_FILE MQTT_KEY_FILE CLIENT_KEY\n");
        return 2;
    }
    const QByteArray masterKey = QByteArray::fromHex(qgetenv("QV_PROBE_MASTER_KEY_HEX"));
    const QString token = QString::fromUtf8(qgetenv("QV_PROBE_TOKEN"));
    const QString clientKey = args[9];

    QTemporaryDir folder;
    auto storage =
        std::make_shared<StorageService>(folder.path(), std::make_unique<test::InMemorySecureStorageBackend>());
    QCoro::waitFor(storage->init());
    registry().put(storage, {}, true);

    QFile ca(args[2]);
    if (!ca.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 2;
    }
    auto http = std::make_unique<HttpUtil>(
        QUrl(args[1]), masterKey, []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('d')); });
    http->addCaCertificates(ca.readAll());
    HttpUtil::setInstanceForTesting(std::move(http));
    HttpUtil::setHooks(HttpHooks{.authHeaders = [token, clientKey] {
        return AppSm4Headers{{"Authorization", "Bearer " + token.toUtf8()},
                             {"X-DeviceType", QByteArray("windows")},
                             {"X-DeviceName", clientKey.toUtf8()}};
    }});

    auto& store = registry().put(std::make_shared<UserStore>(), {}, true);
    UserLoginResponseEntity profile;
    profile.wardId = 3;
    profile.wardName = QStringLiteral("心内科");
    profile.roles = {QStringLiteral("Admin")};
    store.profile.set(profile);
    store.isLogin.set(true);

    QWidget toastHost; // toasts of a refused step land here, unseen
    toastHost.resize(1280, 800);
    ToastService::setHost(&toastHost);

    MqttService mqtt({.host = args[3],
                      .port = args[4].toInt(),
                      .clientId = args[5],
                      .caPath = args[6],
                      .certificatePath = args[7],
                      .privateKeyPath = args[8]});
    const Subscription received =
        mqtt.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
    try {
        QCoro::waitFor(start(clientKey, mqtt));
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    Global::setMqttClient(&mqtt);

    MainController* home = &registry().put(std::make_shared<MainController>());
    home->heartbeatCheckInterval = std::chrono::hours(1); // no devices report to this station
    QTimer loaded;
    QObject::connect(&loaded, &QTimer::timeout, [&] {
        if (!home->state().rooms.get().empty()) {
            loaded.stop();
            answer(QStringLiteral("ready"));
        }
    });
    loaded.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit(); // the test closed its end
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QStringList words = QString::fromUtf8(pending.left(end)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (!words.isEmpty()) {
                qv::detach(run(home, words));
            }
        }
    });

    const int code = QApplication::exec();
    registry().remove<MainController>({}, true);
    Global::setMqttClient(nullptr);
    ToastService::setHost(nullptr);
    HttpUtil::setHooks({});
    HttpUtil::setInstanceForTesting(nullptr); // while the application, and its TLS backend, still live
    return code;
}
