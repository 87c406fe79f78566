#pragma once

#include <cstddef>

namespace qv::test {
class DeviceSimulator;
} // namespace qv::test

// Gives the device a storage card that is uploading sessions of two patients, one of which fails
// partway, so the station's transfer indicator and upload tree have something to show; prints it.
void startWardUpload(qv::test::DeviceSimulator& device);

// Gives a device of the ward a storage card with recorded sessions of a few patients over the last
// days; the cards differ in how full they are, and one device reports its card missing. Prints it.
void giveWardStorageCard(qv::test::DeviceSimulator& device, std::size_t index);
