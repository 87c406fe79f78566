#pragma once

namespace qv::test {
class DeviceSimulator;
} // namespace qv::test

// Gives the device a storage card that is uploading sessions of two patients, one of which fails
// partway, so the station's transfer indicator and upload tree have something to show; prints it.
void startWardUpload(qv::test::DeviceSimulator& device);
