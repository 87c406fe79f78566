/*
 * Adds spare devices to the cardiology ward without giving them a bed, and starts simulators for
 * those that are meant to report. Unlike a row that reports, a silent one exists in the ward data
 * alone.
 */
#include "unassigned_devices.h"

#include "device_simulator.h"
#include "fake_ward_data.h"
#include "mosquitto_broker.h"

#include <QString>

using qv::test::DeviceSimulator;
using qv::test::FakeWardData;
using qv::test::SimulatedDeviceState;

std::vector<std::unique_ptr<DeviceSimulator>>
startUnassignedDevices(FakeWardData& data, qv::test::MosquittoBroker& broker, std::chrono::milliseconds reportPeriod)
{
    struct Spare
    {
        const char* sn;
        const char* name;
        bool reports;
        bool boxAttached;
        std::chrono::milliseconds period;
    };

    const Spare spares[] = {
        {"QV2401000106", "心内科备用监护2", true, true, reportPeriod},
        {"QV2401000107", "心内科备用监护3", false, true, reportPeriod},
        {"QV2401000108", "心内科备用监护4", true, false, reportPeriod},
        {"QV2401000109", "心内科备用监护5", true, true, std::chrono::seconds(5)},
    };
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    for (const Spare& spare : spares) {
        const QString sn = QString::fromLatin1(spare.sn);
        if (!data.deviceWardId(sn)) {
            data.addDevice(sn, QString::fromUtf8(spare.name), FakeWardData::cardiologyWardId);
        }
        // This check must come after the device is added, so a spare that never reports is still
        // known to the ward. The four rows therefore give three simulators, and positions in the
        // result do not match rows of the table.
        if (!spare.reports) {
            continue;
        }
        auto device = std::make_unique<DeviceSimulator>(broker.deviceConfig(sn));
        // Starts from the simulator's own state and changes one field, so the other values keep
        // their defaults.
        SimulatedDeviceState state = device->state();
        state.boxAttached = spare.boxAttached;
        device->setState(state);
        device->start();
        device->setReportPeriod(spare.period);
        devices.push_back(std::move(device));
    }
    return devices;
}
