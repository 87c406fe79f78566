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

// Rooms of the nurse's ward with more beds than one row of cards shows: room 304 with six beds
// always, and with "--beds N" N further beds in rooms of up to eight (311, 312, ...), each with
// believable vitals and every sixteenth in a high alarm. Returns the running simulators.
std::vector<std::unique_ptr<qv::test::DeviceSimulator>> startCrowdedRooms(qv::test::FakeWardData& data,
                                                                          qv::test::MosquittoBroker& broker,
                                                                          std::chrono::milliseconds reportPeriod,
                                                                          int extraBeds);

} // namespace ward_sim
