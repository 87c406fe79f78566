// The simulated Bluetooth LE helper: speaks the station's helper protocol on stdin and stdout and
// plays the peripherals of a scenario file (QV_BLE_HELPER_SCENARIO, or the first argument; without
// one, the ward's two devices). Every write is logged on stderr with its time.

#include "ble_helper_sim.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    using Json = qv::test::BleHelperSim::Json;

    QString scenarioPath = qEnvironmentVariable("QV_BLE_HELPER_SCENARIO");
    if (app.arguments().size() > 1) {
        scenarioPath = app.arguments().at(1);
    }
    Json scenario = qv::test::BleHelperSim::wardScenario();
    if (!scenarioPath.isEmpty()) {
        QFile file(scenarioPath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "[ble_helper_sim] cannot read %s\n", qPrintable(scenarioPath));
            return 2;
        }
        const QByteArray text = file.readAll();
        scenario = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (scenario.is_discarded() || !scenario.is_object()) {
            std::fprintf(stderr, "[ble_helper_sim] %s is not a JSON object\n", qPrintable(scenarioPath));
            return 2;
        }
    }

    qv::test::BleHelperSim sim(scenario, [](const QByteArray& line) {
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    QObject::connect(&sim, &qv::test::BleHelperSim::exitRequested, &app, [] { QCoreApplication::exit(0); });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::exit(0); // the station closed our input: it is gone
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(count));
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.trimmed().isEmpty()) {
                sim.handleLine(line);
            }
        }
    });
    return app.exec();
}
