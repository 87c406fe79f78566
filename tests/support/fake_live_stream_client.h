#pragma once

#include "core/livekit/hex_data_receiver.h"
#include "plugins/live_stream_client/live_stream_client.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <optional>
#include <vector>

namespace qv::test {

// A room that answers from the test: each call completes on the next turn of the event loop with
// the outcome set for it (success, a failure text, or never), and the test plays its events.
class FakeLiveMediaRoom : public plugins::LiveMediaRoom
{
public:
    // nullopt: the call never completes.
    std::optional<QString> prepareOutcome = QString();
    std::optional<QString> connectOutcome = QString();
    std::optional<QString> disconnectOutcome = QString();
    std::optional<QString> disposeOutcome = QString();
    int connectCalls = 0;
    int disconnectCalls = 0;
    int disposeCalls = 0;
    plugins::LiveMediaConnectionState state = plugins::LiveMediaConnectionState::disconnected;
    plugins::LiveMediaRoomEvents events;

    void prepareConnection(const QString&, const QString&, Completion done) override
    {
        complete(prepareOutcome, std::move(done));
    }

    void connect(const QString&, const QString&, Completion done) override
    {
        ++connectCalls;
        if (connectOutcome && connectOutcome->isEmpty()) {
            state = plugins::LiveMediaConnectionState::connected;
        }
        complete(connectOutcome, std::move(done));
    }

    void disconnect(Completion done) override
    {
        ++disconnectCalls;
        state = plugins::LiveMediaConnectionState::disconnected;
        complete(disconnectOutcome, std::move(done));
    }

    void dispose(Completion done) override
    {
        ++disposeCalls;
        complete(disposeOutcome, std::move(done));
    }

    [[nodiscard]] plugins::LiveMediaConnectionState connectionState() const override
    {
        return state;
    }

    void setEvents(plugins::LiveMediaRoomEvents replacement) override
    {
        events = std::move(replacement);
    }

    void sendData(const QByteArray& payload, const QString& topic = QStringLiteral("hex-stream")) const
    {
        if (events.dataReceived) {
            events.dataReceived(payload, topic);
        }
    }

private:
    static void complete(const std::optional<QString>& outcome, Completion done)
    {
        if (!outcome) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), error = *outcome] { done(error); },
            Qt::QueuedConnection);
    }
};

// Hands out prepared fake rooms (a fresh one when none is queued) and remembers every room made.
class FakeLiveStreamClient : public plugins::LiveStreamClient
{
public:
    std::vector<std::shared_ptr<FakeLiveMediaRoom>> queued;
    std::vector<std::shared_ptr<FakeLiveMediaRoom>> made;

    [[nodiscard]] std::shared_ptr<plugins::LiveMediaRoom> createRoom() override
    {
        std::shared_ptr<FakeLiveMediaRoom> room;
        if (queued.empty()) {
            room = std::make_shared<FakeLiveMediaRoom>();
        } else {
            room = queued.front();
            queued.erase(queued.begin());
        }
        made.push_back(room);
        return room;
    }
};

// Installs a live-stream client for the receivers made in its scope.
class ScopedLiveStreamClient
{
public:
    explicit ScopedLiveStreamClient(plugins::LiveStreamClient* client)
        : m_previous(HexDataReceiver::liveStreamClient())
    {
        HexDataReceiver::setLiveStreamClient(client);
    }

    ~ScopedLiveStreamClient()
    {
        HexDataReceiver::setLiveStreamClient(m_previous);
    }

    ScopedLiveStreamClient(const ScopedLiveStreamClient&) = delete;
    ScopedLiveStreamClient& operator=(const ScopedLiveStreamClient&) = delete;

private:
    plugins::LiveStreamClient* m_previous;
};

} // namespace qv::test
