/*
 * Fills the cardiology ward with more beds than a few small rooms hold. Room 304's six devices run
 * in this process, while the further beds are entered in the ward data here and run by child
 * processes. Both sides derive a further bed's SN and vitals from its index alone, through
 * extraBedSn and extraBedState, so they agree without exchanging a list.
 */
#include "crowded_rooms.h"

#include "bed_processes.h"
#include "device_simulator.h"
#include "fake_ward_data.h"
#include "mosquitto_broker.h"

#include <QString>

using qv::test::DeviceSimulator;
using qv::test::FakeWardData;
using qv::test::SimulatedDeviceState;

namespace ward_sim {

namespace {

constexpr int bedsPerRoom = 8;
constexpr std::int64_t sixBedRoomId = 304;
constexpr std::int64_t firstExtraRoomId = 311;

// Spread over the normal ranges by the bed's index, so the ward looks lived in and every run the same.
SimulatedDeviceState vitalsFor(int index)
{
    SimulatedDeviceState state;
    // The remainder keeps the rate within 62 to 92: index 6 gives 222 % 31 = 5, so 67. The other
    // vitals are bounded the same way.
    state.heartRate = 62 + (index * 37) % 31;
    state.respiration = 13 + (index * 7) % 9;
    state.motion = index % 5 == 0 ? 1 : 0;
    state.batteryPercent = 35 + (index * 13) % 65;
    state.wifiSignal = 2 + index % 3;
    state.onBed = index % 11 == 7 ? 0 : 1;
    return state;
}

SimulatedDeviceState extraBedState(int i)
{
    // The offset of 6 continues after room 304, whose beds use indices 0 to 5, so the first
    // further bed does not repeat the first bed's vitals.
    SimulatedDeviceState state = vitalsFor(i + 6);
    if (i % 16 == 3) {
        state.heartRate = 132; // over the ward's limit: the high alarm with its reason bit
        state.alarmStatus = 1;
        state.alarmReason = 0x20;
    }
    return state;
}

// Counts from one and pads to six digits: i = 0 gives QV2402000001. The child processes get this
// same function through extraBedRecipe, so a change here reaches both sides.
QString extraBedSn(int i)
{
    return QStringLiteral("QV2402%1").arg(i + 1, 6, 10, QLatin1Char('0'));
}

} // namespace

// Defaulted here and not in the header, because destroying the unique_ptr members needs the
// complete DeviceSimulator and BedProcesses types, which the header only declares.
CrowdedRooms::CrowdedRooms() = default;
CrowdedRooms::CrowdedRooms(CrowdedRooms&&) noexcept = default;
CrowdedRooms& CrowdedRooms::operator=(CrowdedRooms&&) noexcept = default;
CrowdedRooms::~CrowdedRooms() = default;

BedGroupRecipe extraBedRecipe()
{
    return {.sn = extraBedSn, .state = extraBedState};
}

CrowdedRooms startCrowdedRooms(FakeWardData& data,
                               qv::test::MosquittoBroker& broker,
                               std::chrono::milliseconds reportPeriod,
                               int extraBeds)
{
    struct Bed
    {
        QString sn;
        std::int64_t roomId;
        int bed;
        SimulatedDeviceState state;
    };

    std::vector<Bed> beds;
    data.addRoom(
        sixBedRoomId, FakeWardData::cardiologyWardId, QStringLiteral("304"), QStringLiteral("心内科六人病房"), 6);
    for (int i = 0; i < 6; ++i) {
        beds.push_back(
            {QStringLiteral("QV24010003%1").arg(i + 1, 2, 10, QLatin1Char('0')), sixBedRoomId, i + 1, vitalsFor(i)});
    }
    CrowdedRooms rooms;
    rooms.sixBedRoom.reserve(beds.size());
    for (const Bed& bed : beds) {
        // A device that the ward data already lists keeps its ward and bed; its simulator is
        // started all the same.
        if (!data.deviceWardId(bed.sn)) {
            data.addDevice(bed.sn, QStringLiteral("床旁监护") + bed.sn.right(4), FakeWardData::cardiologyWardId);
            data.placeDevice(bed.sn, bed.roomId, QString::number(bed.bed));
        }
        auto device = std::make_unique<DeviceSimulator>(broker.deviceConfig(bed.sn));
        device->setState(bed.state);
        device->start();
        device->setReportPeriod(reportPeriod);
        rooms.sixBedRoom.push_back(std::move(device));
    }
    // Only entered in the ward data here: the devices run in child processes.
    for (int i = 0; i < extraBeds; ++i) {
        // Integer division fills a room before opening the next: i = 17 lands in room 313, bed 2.
        // The first bed of each room creates it, so the room exists before a device is placed
        // there.
        const std::int64_t roomId = firstExtraRoomId + i / bedsPerRoom;
        if (i % bedsPerRoom == 0) {
            data.addRoom(roomId,
                         FakeWardData::cardiologyWardId,
                         QString::number(roomId),
                         QStringLiteral("心内科%1病房").arg(roomId),
                         bedsPerRoom);
        }
        const QString sn = extraBedSn(i);
        if (!data.deviceWardId(sn)) {
            data.addDevice(sn, QStringLiteral("床旁监护") + sn.right(4), FakeWardData::cardiologyWardId);
            data.placeDevice(sn, roomId, QString::number(i % bedsPerRoom + 1));
        }
    }

    // Without further beds the pointer stays null and no child process is started.
    if (extraBeds > 0) {
        rooms.extraBeds = std::make_unique<BedProcesses>(broker, extraBeds, reportPeriod);
    }
    return rooms;
}

} // namespace ward_sim
