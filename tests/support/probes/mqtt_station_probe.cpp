// A station MQTT client in a process of its own, for tests that need to kill it: connects with the
// given identity, prints "connected <will topic>" and then runs until it is killed. On a failed
// connect it prints "failed: <reason>" and exits with 1.
//
//   mqtt_station_probe HOST PORT CLIENT_ID CA_FILE CERT_FILE KEY_FILE
#include "core/mqtt/mqtt_service.h"
#include "toolkit/exception.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: mqtt_station_probe HOST PORT CLIENT_ID CA_FILE CERT_FILE KEY_FILE\n");
        return 2;
    }
    qv::MqttService service({.host = args[1],
                             .port = args[2].toInt(),
                             .clientId = args[3],
                             .caPath = args[4],
                             .certificatePath = args[5],
                             .privateKeyPath = args[6]});
    try {
        QCoro::waitFor(service.connect());
    } catch (const qv::Exception& e) {
        std::printf("failed: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    std::printf("connected %s\n", qUtf8Printable(service.willTopic()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
