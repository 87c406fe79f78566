#pragma once

#include "live_stream_client.h"

#include <QList>
#include <QSslCertificate>

#include <chrono>

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

// Rooms over WebSockets with TLS: the join is a text message carrying the token, data messages are
// binary (topic length, topic, payload). A room whose socket drops after the join reconnects by
// itself until `reconnectLimit` has passed and then reports itself disconnected.
class LiveStreamClientLinux : public LiveStreamClient
{
public:
    // Trusts the system's authorities plus the one named by QV_API_CA_FILE, which a site whose
    // servers carry certificates of its own authority names for every client of the station.
    static void registerWith(engine::PluginRegistrar& registrar);

    explicit LiveStreamClientLinux(QList<QSslCertificate> extraAuthorities = {});

    [[nodiscard]] std::shared_ptr<LiveMediaRoom> createRoom() override;

    std::chrono::milliseconds reconnectLimit{std::chrono::seconds(10)};
    std::chrono::milliseconds firstRetryDelay{std::chrono::milliseconds(100)};
    std::chrono::milliseconds longestRetryDelay{std::chrono::seconds(2)};

private:
    QList<QSslCertificate> m_extraAuthorities;
};

} // namespace qv::plugins
