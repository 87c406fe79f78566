/*
 * Extends the shared ward scenario with one more peripheral and saves it as indented JSON in the
 * given folder. The caller gets the path back only after the save has succeeded; a failure to open
 * or commit throws instead.
 */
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
    // The local ward adds a second spare device that never answers a Wi-Fi configuration, so a
    // failed provisioning can be seen as well.
    qv::test::BleHelperSim::Json scenario = qv::test::BleHelperSim::wardScenario();
    scenario["peripherals"].push_back({{"address", "C0:FF:EE:24:01:06"},
                                       {"name", "bio_QV2401000106"},
                                       {"rssi", "-78"},
                                       {"sn", "QV2401000106"},
                                       {"gatt", "default"},
                                       {"previewable", false},
                                       {"ignoreTypes", qv::test::BleHelperSim::Json::array({0x42})}});
    file.write(QByteArray::fromStdString(scenario.dump(2)));
    // QSaveFile collects the bytes in a temporary file and renames it here. An earlier write error
    // makes commit() fail too, so the result of write() needs no check.
    if (!file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}
