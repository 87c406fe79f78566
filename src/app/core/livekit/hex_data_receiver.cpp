/*
 * Joins a live-media room, turns its data messages into whole frames and publishes them with
 * status and transfer figures. start needs a client set beforehand; it prepares and connects a
 * room, and hold then routes the room's events here. Messages on accepted topics go through onData
 * to the order monitor and the reassembler, and finished frames reach deliver, which calls the
 * frame handler and then the stream. stop releases the room and allows a new start, while dispose
 * is final and runs stop first. Coroutines here may outlive the receiver, so after a co_await they
 * test a QPointer before touching members.
 */
#include "hex_data_receiver.h"

#include "chunk_header.h"
#include "common/utils/hex_data.h"
#include "common/utils/performance_log.h"
#include "plugins/live_stream_client/live_stream_client.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/first_within.h"
#include "toolkit/gate.h"

#include <QPointer>

#include <span>
#include <utility>

namespace qv {

using plugins::LiveMediaRoom;

namespace {

plugins::LiveStreamClient*& clientSlot()
{
    static plugins::LiveStreamClient* client = nullptr;
    return client;
}

// One call of the room whose completion is awaited; gives true, or throws the room's failure.
using RoomCall = std::function<void(LiveMediaRoom::Completion)>;

QCoro::Task<bool> awaitRoom(RoomCall call)
{
    struct Outcome
    {
        Gate done;
        QString error;
    };

    // Shared with the completion, so one that comes after this task has ended still writes to a
    // live object.
    auto outcome = std::make_shared<Outcome>();
    call([outcome](const QString& error) {
        // Set before the gate opens, because the waiter reads it on waking; an empty text means
        // success.
        outcome->error = error;
        outcome->done.open();
    });
    co_await outcome->done.wait();
    if (!outcome->error.isEmpty()) {
        throw Exception(outcome->error);
    }
    co_return true;
}

// Leaving a room must never fail or hang its caller: each step has a limit, and whatever goes wrong
// the room is let go. Free of the receiver, so a receiver that is gone can still release its room.
QCoro::Task<> releaseRoom(std::shared_ptr<LiveMediaRoom> room,
                          std::chrono::milliseconds disconnectWithin,
                          std::chrono::milliseconds disposeWithin)
{
    try {
        RoomCall disconnectCall = [room](LiveMediaRoom::Completion done) { room->disconnect(std::move(done)); };
        auto leaving = awaitRoom(std::move(disconnectCall));
        (void)co_await firstWithin(std::move(leaving), disconnectWithin);
    } catch (const std::exception&) {
        // a failed disconnect still ends in the dispose below
    }
    try {
        RoomCall disposeCall = [room](LiveMediaRoom::Completion done) { room->dispose(std::move(done)); };
        auto releasing = awaitRoom(std::move(disposeCall));
        (void)co_await firstWithin(std::move(releasing), disposeWithin);
    } catch (const std::exception&) {
        // the room is dropped either way
    }
}

} // namespace

// A stop or a disposal in progress, shared by every caller that comes while it runs.
struct HexDataReceiver::Flight
{
    Gate done;
};

void HexDataReceiver::setLiveStreamClient(plugins::LiveStreamClient* client)
{
    clientSlot() = client;
}

plugins::LiveStreamClient* HexDataReceiver::liveStreamClient()
{
    return clientSlot();
}

HexDataReceiver::HexDataReceiver(
    ErrorHandler onError, FrameHandler onFrame, StatusHandler onStatus, QString token, QString wsUrl, QObject* parent)
    : QObject(parent)
    , m_onError(std::move(onError))
    , m_onFrame(std::move(onFrame))
    , m_onStatus(std::move(onStatus))
    , m_token(std::move(token))
    , m_wsUrl(std::move(wsUrl))
    , m_windowStart(clock().monotonic())
{
    connect(&m_statisticsTimer, &QTimer::timeout, this, &HexDataReceiver::updateStatistics);
    m_reassembler.setForgetHandler([this](std::uint32_t frameId) { m_monitor.forget(frameId); });
}

HexDataReceiver::~HexDataReceiver()
{
    if (m_room) {
        // A destructor cannot wait, so the events are cut and the release runs detached, holding
        // only the room and copied limits.
        m_room->setEvents({});
        detach(disconnectAndDisposeRoom(std::exchange(m_room, {})));
    }
}

void HexDataReceiver::setMaxFramesInAssembly(std::size_t frames)
{
    // Both limits move together, so the monitor keeps the bits of as many frames as can be in
    // assembly.
    m_reassembler.maxFramesInAssembly = frames;
    m_monitor.maxTrackedFrames = frames;
}

QCoro::Task<> HexDataReceiver::start()
{
    // A room that reported a disconnect is still held, so start does nothing until stop has
    // released it.
    if (m_disposed || m_room || m_startRunning) {
        co_return;
    }
    m_startRunning = true;
    setStatus(QStringLiteral("connecting"));
    // The receiver may be destroyed while start waits; these copies let the room still be released
    // without it.
    const QPointer<HexDataReceiver> self(this);
    const QString url = m_wsUrl;
    const QString token = m_token;
    const std::chrono::milliseconds disconnectWithin = disconnectLimit;
    const std::chrono::milliseconds disposeWithin = disposeRoomLimit;

    std::shared_ptr<LiveMediaRoom> created;
    std::exception_ptr failure;
    bool disposedMeanwhile = false;
    try {
        plugins::LiveStreamClient* client = liveStreamClient();
        if (!client) {
            throw StateError(QStringLiteral("no live-media client"));
        }
        created = client->createRoom();
        RoomCall prepareCall = [created, url, token](LiveMediaRoom::Completion done) {
            created->prepareConnection(url, token, std::move(done));
        };
        // A slow preparation is no reason to give up: the connect has a limit of its own.
        auto prepared = awaitRoom(std::move(prepareCall));
        (void)co_await firstWithin(std::move(prepared), prepareLimit);
        if (!self || m_disposed) {
            disposedMeanwhile = true;
        } else {
            RoomCall connectCall = [created, url, token](LiveMediaRoom::Completion done) {
                created->connect(url, token, std::move(done));
            };
            auto connecting = awaitRoom(std::move(connectCall));
            const std::optional<bool> joined = co_await firstWithin(std::move(connecting), connectLimit);
            if (!joined) {
                throw Exception(QStringLiteral("live-media connection timed out"));
            }
            disposedMeanwhile = !self || m_disposed;
        }
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and the clean-up
        // below has to wait.
        failure = std::current_exception();
    }

    if (!self) {
        // Only locals may be used here; the room never reached m_room, so the destructor could not
        // release it.
        if (created) {
            detach(releaseRoom(created, disconnectWithin, disposeWithin));
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    // Disposed during the connect: the stop run by dispose found no room in m_room, so this one is
    // released here, and start ends without an error.
    if (disposedMeanwhile && !failure) {
        co_await disconnectAndDisposeRoom(created);
        if (self) {
            m_startRunning = false;
        }
        co_return;
    }
    if (!failure) {
        hold(created);
        if (!m_statisticsTimer.isActive()) {
            m_statisticsTimer.start(statisticsPeriod);
        }
        setStatus(QStringLiteral("connected"));
        m_startRunning = false;
        co_return;
    }

    setStatus(QStringLiteral("error: ") + errorText(failure));
    if (m_onError) {
        m_onError(failure, QString());
    }
    // m_startRunning stays true through the clean-up, so no second start can begin before it ends.
    if (created) {
        co_await disconnectAndDisposeRoom(created);
    }
    if (self) {
        co_await safeDisconnect();
    }
    if (self) {
        m_startRunning = false;
    }
    std::rethrow_exception(failure);
}

void HexDataReceiver::hold(std::shared_ptr<LiveMediaRoom> room)
{
    m_room = std::move(room);
    const QPointer<HexDataReceiver> self(this);
    plugins::LiveMediaRoomEvents events;
    events.dataReceived = [self](const QByteArray& payload, const QString& topic) {
        if (self) {
            self->onData(payload, topic);
        }
    };
    events.reconnecting = [self] {
        if (self) {
            self->setStatus(QStringLiteral("reconnecting"));
        }
    };
    events.reconnected = [self] {
        if (self) {
            self->setStatus(QStringLiteral("connected"));
        }
    };
    // The room stays held: a later stop or dispose releases it, nothing rejoins by itself.
    events.disconnected = [self] {
        if (self) {
            self->setStatus(QStringLiteral("idle"));
        }
    };
    m_room->setEvents(std::move(events));
}

bool HexDataReceiver::isConnected() const
{
    return m_room && m_room->connectionState() == plugins::LiveMediaConnectionState::connected;
}

void HexDataReceiver::setStatus(const QString& status)
{
    m_status.set(status);
    // After disposal the status value still changes, to idle for example, but the handler is no
    // longer told.
    if (!m_disposed && m_onStatus) {
        m_onStatus(status);
    }
}

void HexDataReceiver::onData(const QByteArray& payload, const QString& topic)
{
    if (m_disposed || !acceptedTopics.contains(topic)) {
        return;
    }
    if (PerformanceLog::enabled()) {
        recordFirstChunkTime(payload);
    }
    // The monitor must see the chunk before the reassembler does: onChunk may finish the frame and
    // make the monitor forget it, and observing afterwards would create bits for a frame already
    // gone. A reported problem does not hold the chunk back.
    if (const std::optional<QString> problem = m_monitor.observe(bytesOf(payload)); problem && m_onError) {
        m_onError(std::make_exception_ptr(Exception(*problem)), QString());
    }
    m_reassembler.onChunk(payload,
                          [this](std::uint32_t frameId, QByteArray bytes) { deliver(frameId, std::move(bytes)); });
}

void HexDataReceiver::recordFirstChunkTime(const QByteArray& payload)
{
    const std::optional<ChunkHeader> header = ChunkHeader::read(bytesOf(payload));
    if (!header || m_firstChunkTimes.contains(header->frameId)) {
        return;
    }
    const std::uint64_t order = m_nextFirstChunk++;
    m_firstChunkTimes.emplace(header->frameId, std::pair{PerformanceLog::nowMicroseconds(), order});
    m_firstChunkOrder.emplace(order, header->frameId);
    // Frames that never complete leave their entries behind; the order map finds the oldest to
    // drop.
    while (m_firstChunkTimes.size() > maxFirstChunkTimes) {
        const auto oldest = m_firstChunkOrder.begin();
        m_firstChunkTimes.erase(oldest->second);
        m_firstChunkOrder.erase(oldest);
    }
}

void HexDataReceiver::deliver(std::uint32_t frameId, QByteArray bytes)
{
    ++m_framesInWindow;
    m_totalBytes.set(m_totalBytes.get() + bytes.size());
    std::optional<qint64> firstChunk;
    // Found only if performance logging was on when a chunk of the frame came; otherwise the frame
    // carries no time.
    if (const auto found = m_firstChunkTimes.find(frameId); found != m_firstChunkTimes.end()) {
        firstChunk = found->second.first;
        m_firstChunkOrder.erase(found->second.second);
        m_firstChunkTimes.erase(found);
    }
    const HexFrame frame{frameId, std::move(bytes), firstChunk};
    if (m_onFrame) {
        m_onFrame(frame);
    }
    m_frames.add(frame);
}

void HexDataReceiver::updateStatistics()
{
    const std::chrono::microseconds current = clock().monotonic();
    double elapsed =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(current - m_windowStart).count())
        / 1000.0;
    if (elapsed <= 0) {
        elapsed = 1;
    }
    m_frameRate.set(static_cast<double>(m_framesInWindow) / elapsed);
    // The total is not reset here, so the window's share is a difference: 250000 bytes in 2 s give
    // 250000 * 8 / 1000 / 2 = 1000 kilobits per second.
    m_throughput.set(static_cast<double>(m_totalBytes.get() - m_totalBytesAtWindowStart) * 8.0 / 1000.0 / elapsed);
    m_framesInWindow = 0;
    m_totalBytesAtWindowStart = m_totalBytes.get();
    m_windowStart = current;
}

QCoro::Task<> HexDataReceiver::stop()
{
    std::shared_ptr<Flight> flight = m_stopFlight;
    // The run is detached, so it goes on if the caller stops waiting; the local pointer keeps the
    // gate alive after m_stopFlight is reset.
    if (!flight) {
        flight = std::make_shared<Flight>();
        m_stopFlight = flight;
        detach(runStop(flight));
    }
    co_await flight->done.wait();
}

QCoro::Task<> HexDataReceiver::runStop(std::shared_ptr<Flight> flight)
{
    const QPointer<HexDataReceiver> self(this);
    m_statisticsTimer.stop();
    if (m_room) {
        // Cut before the disconnect, so late data and the room's own disconnect event no longer
        // reach the receiver.
        m_room->setEvents({});
    }
    m_firstChunkTimes.clear();
    m_firstChunkOrder.clear();
    co_await safeDisconnect();
    if (self) {
        setStatus(QStringLiteral("idle"));
        if (m_stopFlight == flight) {
            m_stopFlight.reset();
        }
    }
    // Outside the test of self, so waiters are released even when the receiver is gone.
    flight->done.open();
}

QCoro::Task<> HexDataReceiver::dispose()
{
    std::shared_ptr<Flight> flight = m_disposeFlight;
    // Unlike m_stopFlight this one is kept, so a later call finds it and disposal runs once.
    if (!flight) {
        flight = std::make_shared<Flight>();
        m_disposeFlight = flight;
        // Set before stop runs, so data is refused at once and a start under way lets its room go.
        m_disposed = true;
        detach(runDispose(flight));
    }
    co_await flight->done.wait();
}

QCoro::Task<> HexDataReceiver::runDispose(std::shared_ptr<Flight> flight)
{
    const QPointer<HexDataReceiver> self(this);
    co_await stop();
    if (self) {
        m_frames.close();
        m_reassembler.dispose();
        m_monitor.reset();
    }
    flight->done.open();
}

QCoro::Task<> HexDataReceiver::safeDisconnect()
{
    // m_room is emptied before the wait, so a second call finds nothing and the room is released
    // once.
    std::shared_ptr<LiveMediaRoom> room = std::exchange(m_room, {});
    if (room) {
        co_await disconnectAndDisposeRoom(std::move(room));
    }
}

QCoro::Task<> HexDataReceiver::disconnectAndDisposeRoom(std::shared_ptr<LiveMediaRoom> room) const
{
    // Not a coroutine itself: the limits are read now and passed by value, so the returned task
    // does not need the receiver.
    return releaseRoom(std::move(room), disconnectLimit, disposeRoomLimit);
}

} // namespace qv
