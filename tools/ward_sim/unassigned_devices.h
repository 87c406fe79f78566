#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace qv::test {
class DeviceSimulator;
class FakeWardData;
class MosquittoBroker;
} // namespace qv::test

// Devices of the nurse's ward that sit in no room, one of each state the unassigned strip shows:
// online, offline (listed but never reporting), without signal board, and one reporting only every
// 5 s, which the station shows as a weak network. Returns the running simulators.
std::vector<std::unique_ptr<qv::test::DeviceSimulator>> startUnassignedDevices(qv::test::FakeWardData& data,
                                                                               qv::test::MosquittoBroker& broker,
                                                                               std::chrono::milliseconds reportPeriod);
