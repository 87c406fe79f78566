#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace qv::plugins {

enum class LiveMediaConnectionState
{
    disconnected,
    connecting,
    connected,
    reconnecting,
};

// What a room reports while it is joined. Every callback runs on the thread that made the room.
struct LiveMediaRoomEvents
{
    std::function<void(const QByteArray& payload, const QString& topic)> dataReceived;
    std::function<void()> reconnecting;
    std::function<void()> reconnected;
    std::function<void()> disconnected;
};

// One room of the live-media server, joined as a receiver. Completions get an empty text on
// success and the failure's text otherwise; they run later on the room's thread, never inside the
// call, and not at all once the room is destroyed.
class LiveMediaRoom
{
public:
    using Completion = std::function<void(const QString& error)>;

    virtual ~LiveMediaRoom() = default;

    // Warms up what a later connect needs (address resolution, TLS set-up); optional for a caller.
    virtual void prepareConnection(const QString& url, const QString& token, Completion done) = 0;
    // Joins the room; fails on a refused token, an unreachable server or a broken handshake.
    virtual void connect(const QString& url, const QString& token, Completion done) = 0;
    virtual void disconnect(Completion done) = 0;
    // Releases everything; the room cannot be joined again.
    virtual void dispose(Completion done) = 0;

    [[nodiscard]] virtual LiveMediaConnectionState connectionState() const = 0;
    // Replaces the listeners; empty events stop the reports.
    virtual void setEvents(LiveMediaRoomEvents events) = 0;
};

// The live-stream client: makes rooms.
class LiveStreamClient
{
public:
    static constexpr const char* registrarName = "live_stream_client";

    virtual ~LiveStreamClient() = default;

    [[nodiscard]] virtual std::shared_ptr<LiveMediaRoom> createRoom() = 0;
};

} // namespace qv::plugins
