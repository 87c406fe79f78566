#include "ble_peripherals.h"

#include "ble_helper_sim.h"

#include <QDir>
#include <QSaveFile>

#include <stdexcept>

QString writeBleHelperScenario(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("ble-helper-scenario.json"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    file.write(QByteArray::fromStdString(qv::test::BleHelperSim::wardScenario().dump(2)));
    if (!file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}
