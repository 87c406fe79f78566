// The fixtures' own start and stop: a fixture that hangs in its destructor takes the whole test
// executable with it, so these run each fixture through its shortest and its most awkward life.
#include "common/utils/sm4/app_sm4_crypto.h"
#include "fixtures/device_simulator.h"
#include "fixtures/fake_backend.h"
#include "fixtures/mosquitto_broker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace qv::test {
namespace {

TEST(FixtureLifetime, ABackendDestroyedRightAfterItsConstructorEndsItsServerThread)
{
    // Destroyed with no request in between: a stop that reached the server before its thread
    // accepted would leave the join waiting for good.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::optional<FakeBackend> backend(std::in_place, AppSm4Crypto::randomBytes(16));
        EXPECT_NE(backend->port(), 0);
        backend.reset();
    }
}

TEST(FixtureLifetime, ADeviceStopsWhileItsBrokerIsDownAndRetrying)
{
    MosquittoBroker broker;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        broker.start();
        DeviceSimulator device(broker.deviceConfig(QStringLiteral("LIFE0001")));
        device.start();
        ASSERT_TRUE(device.isConnected());
        broker.stop();
        // The device now waits between reconnect attempts; its stop must still end its loop.
        const auto began = std::chrono::steady_clock::now();
        device.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        EXPECT_FALSE(device.isConnected());
    }
}

} // namespace
} // namespace qv::test
