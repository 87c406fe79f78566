#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace qv::test {
class DeviceLiveStream;
class DeviceSimulator;
class FakeBackend;
class LiveMediaRelay;
class LiveMediaTokens;
} // namespace qv::test

// The ward's live-media server: the relay on the station's built-in live-media address, the
// back-end's receiver tokens signed with the relay's key, and one live stream per device that runs
// while the device previews.
class LiveMediaWard
{
public:
    // A ward whose back-end takes a free port (tests) takes a free live-media port too, so several
    // can run at once.
    LiveMediaWard(qv::test::FakeBackend& backend, bool takeFreePort);
    ~LiveMediaWard();
    LiveMediaWard(const LiveMediaWard&) = delete;
    LiveMediaWard& operator=(const LiveMediaWard&) = delete;

    // What the settings route gives the station: the address without port, and the port.
    [[nodiscard]] QString stationUrl() const;
    [[nodiscard]] int port() const;

    // Adds the relay's authority to the station's trusted-authority file.
    void trustIn(const QString& apiCaPath) const;
    void streamFrom(const std::vector<std::unique_ptr<qv::test::DeviceSimulator>>& devices);
    void print() const;

private:
    std::shared_ptr<qv::test::LiveMediaTokens> m_tokens;
    std::unique_ptr<qv::test::LiveMediaRelay> m_relay;
    std::vector<std::unique_ptr<qv::test::DeviceLiveStream>> m_streams;
};
