#pragma once

#include <QString>

#include <cstddef>

namespace qv::test {
class DeviceSimulator;
class FakeWardData;
struct SimulatedDeviceState;
} // namespace qv::test

// Enters the ward's n-th simulated bed into the ward data, so the back-end resolves the limits of
// its ward: the first two beds belong to the cardiology ward (limits of its own), the others to
// the respiratory ward (which follows the global limits). A bed whose SN the ward data already
// lists keeps its ward.
void enterWardDevice(qv::test::FakeWardData& data, const QString& sn, std::size_t index);

// The firmware campaign of the ward's beds by their place in the list: all start below the
// published release and succeed at 2 s a step, but the second records, the third answers 7 and
// the fourth fails while running the signal-board update.
void applyFirmwareScenario(qv::test::SimulatedDeviceState& state, std::size_t index);

// Prints every alarm-threshold (75), upload-control (72) and firmware-update (74) command the
// device receives, its answer and its update progress (8), as one line each on standard output.
void printDeviceCommands(qv::test::DeviceSimulator& device);
