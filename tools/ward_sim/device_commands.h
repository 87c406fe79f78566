#pragma once

#include <QString>

#include <cstddef>

namespace qv::test {
class DeviceSimulator;
class FakeWardData;
} // namespace qv::test

// Enters the ward's n-th simulated bed into the ward data, so the back-end resolves the limits of
// its ward: the first two beds belong to the cardiology ward (limits of its own), the others to
// the respiratory ward (which follows the global limits). A bed whose SN the ward data already
// lists keeps its ward.
void enterWardDevice(qv::test::FakeWardData& data, const QString& sn, std::size_t index);

// Prints every alarm-threshold (75) and upload-control (72) command the device receives, and its
// answer, as one line each on standard output.
void printDeviceCommands(qv::test::DeviceSimulator& device);
