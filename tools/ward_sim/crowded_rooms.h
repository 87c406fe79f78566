#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace qv::test {
class DeviceSimulator;
class FakeWardData;
class MosquittoBroker;
} // namespace qv::test

namespace ward_sim {

class BedProcesses;
struct BedGroupRecipe;

// The running beds of the crowded rooms: room 304's six in this process, the further beds in child
// processes (none without "--beds").
struct CrowdedRooms
{
    CrowdedRooms();
    CrowdedRooms(CrowdedRooms&&) noexcept;
    CrowdedRooms& operator=(CrowdedRooms&&) noexcept;
    ~CrowdedRooms();

    std::vector<std::unique_ptr<qv::test::DeviceSimulator>> sixBedRoom;
    std::unique_ptr<BedProcesses> extraBeds;
};

// Rooms of the nurse's ward with more beds than one row of cards shows: room 304 with six beds
// always, and with "--beds N" N further beds in rooms of up to eight (311, 312, ...), each with
// believable vitals and every sixteenth in a high alarm.
CrowdedRooms startCrowdedRooms(qv::test::FakeWardData& data,
                               qv::test::MosquittoBroker& broker,
                               std::chrono::milliseconds reportPeriod,
                               int extraBeds);

// The SN and vitals of further bed i, for the child process that runs it.
BedGroupRecipe extraBedRecipe();

} // namespace ward_sim
