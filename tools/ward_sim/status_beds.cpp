/*
 * Starts one simulated device for each row of a fixed table of beds, so that every row shows a
 * different condition. A device is first made known to the ward data, then given its state and
 * started against the broker. One bed also gets a timer that switches its reports off and on. The
 * simulators belong to the caller, the timer to the given owner.
 */
#include "status_beds.h"

#include "device_simulator.h"
#include "fake_ward_data.h"
#include "mosquitto_broker.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

using qv::test::DeviceFault;
using qv::test::DeviceSimulator;
using qv::test::FakeWardData;
using qv::test::SimulatedDeviceState;

std::vector<std::unique_ptr<DeviceSimulator>> startStatusBeds(FakeWardData& data,
                                                              qv::test::MosquittoBroker& broker,
                                                              std::chrono::milliseconds reportPeriod,
                                                              QObject* timerOwner)
{
    struct Bed
    {
        const char* sn;
        const char* name;
        std::int64_t roomId;
        const char* bed;
        SimulatedDeviceState state;
        std::chrono::milliseconds period;
        bool fallsSilent = false;
    };

    // Sets the start of the recording 754 seconds back, so the bed shows 12 min 34 s elapsed at
    // launch.
    const auto recordingSince = static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch() - 754);
    const Bed beds[] = {
        {"QV2401000111",
         "心内科床旁监护11",
         302,
         "2",
         {.heartRate = 76, .batteryPercent = 18, .protectionModeStatus = 0x05},
         reportPeriod},
        {"QV2401000112", "心内科床旁监护12", 302, "3", {.heartRate = 81, .boxAttached = false}, reportPeriod},
        {"QV2401000113",
         "心内科床旁监护13",
         303,
         "2",
         {.heartRate = 69, .respiration = 18, .recording = true, .recordStartTimestamp = recordingSince},
         reportPeriod},
        {"QV2401000114", "心内科床旁监护14", 303, "3", {.heartRate = 90}, std::chrono::seconds(5)},
        {"QV2401000115", "心内科床旁监护15", 303, "4", {.heartRate = 66}, reportPeriod, true},
    };
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    for (const Bed& bed : beds) {
        const QString sn = QString::fromLatin1(bed.sn);
        // Only a serial number without a ward is added and placed; a device the data already knows
        // keeps its place.
        if (!data.deviceWardId(sn)) {
            data.addDevice(sn, QString::fromUtf8(bed.name), FakeWardData::cardiologyWardId);
            data.placeDevice(sn, bed.roomId, QString::fromLatin1(bed.bed));
        }
        auto device = std::make_unique<DeviceSimulator>(broker.deviceConfig(sn));
        // Set before the start, so the simulator does not run with its default state first.
        device->setState(bed.state);
        device->start();
        device->setReportPeriod(bed.period);
        if (bed.fallsSilent) {
            // Silent for a minute after every minute of reports, so a station sees it go offline
            // and come back with its next heartbeat.
            DeviceSimulator* silent = device.get();
            // The timer calls the simulator through a plain pointer, which stays valid when the
            // unique_ptr moves into the vector. The caller must keep the returned simulators for
            // as long as the owner's timer can fire. The owner must not be null, since connect
            // needs it as context.
            auto* toggle = new QTimer(timerOwner);
            toggle->setInterval(std::chrono::minutes(1));
            QObject::connect(toggle, &QTimer::timeout, timerOwner, [silent, isSilent = false]() mutable {
                // The flag lives in the lambda between timeouts: the first one, after a minute,
                // silences the device, and the second, after two minutes, lets it report again.
                isSilent = !isSilent;
                silent->setFault(isSilent ? DeviceFault::silence : DeviceFault::none);
            });
            toggle->start();
        }
        devices.push_back(std::move(device));
    }
    return devices;
}
