#pragma once

#include "fixtures/device_live_stream.h"
#include "fixtures/device_simulator.h"
#include "fixtures/fake_live_stream_client.h"
#include "fixtures/live_media_relay.h"
#include "fixtures/live_media_tokens.h"
#include "fixtures/mosquitto_broker.h"
#include "plugins/live_stream_client/live_stream_client_linux.h"
#include "test_support.h"

#include <QSslCertificate>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace qv::test {

// The live-media road against real peers: a simulated device on a TLS broker with client
// certificates that streams through the loopback relay once told to, and the station's own
// live-stream client installed against that relay. It gives up reconnecting after 1.5 s so a
// relay restart is seen quickly. Receiver tokens come from the relay's `tokens`, which the
// fixture's back-end hands out through installLiveMediaTokenRoute.
struct LiveMediaRig
{
    explicit LiveMediaRig(const QString& deviceSn)
        : device(broker.deviceConfig(deviceSn))
    {
        client.reconnectLimit = std::chrono::milliseconds(1500);
    }

    std::shared_ptr<LiveMediaTokens> tokens = std::make_shared<LiveMediaTokens>();
    LiveMediaRelay relay{tokens};
    MosquittoBroker broker;
    DeviceSimulator device;
    DeviceLiveStream stream{device, relay};
    plugins::LiveStreamClientLinux client{QSslCertificate::fromData(relay.caCertificatePem(), QSsl::Pem)};
    ScopedLiveStreamClient installed{&client};
};

// Waits until `more` items beyond those already there have arrived in `items`.
template <typename T>
bool waitForMore(const std::vector<T>& items, std::size_t more)
{
    const std::size_t target = items.size() + more;
    return waitUntil([&] { return items.size() >= target; });
}

} // namespace qv::test
