#pragma once

#include "chunk_order_monitor.h"
#include "frame_reassembler.h"
#include "hex_frame.h"
#include "toolkit/broadcast_stream.h"
#include "toolkit/observable.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace qv::plugins {
class LiveMediaRoom;
class LiveStreamClient;
} // namespace qv::plugins

namespace qv {

// Joins a device's live-media room as a receiver, takes the data chunks of topic "hex-stream",
// watches their order, reassembles them into checked frames and hands each on as a HexFrame. It
// reports its connection status and keeps running statistics. Everything runs on the UI thread.
class HexDataReceiver : public QObject
{
    Q_OBJECT

public:
    using ErrorHandler = std::function<void(std::exception_ptr error, const QString& trace)>;
    using FrameHandler = std::function<void(const HexFrame& frame)>;
    using StatusHandler = std::function<void(const QString& status)>;

    // The platform's live-stream client (set once at start-up; tests set a fake). Without one every
    // start fails.
    static void setLiveStreamClient(plugins::LiveStreamClient* client);
    [[nodiscard]] static plugins::LiveStreamClient* liveStreamClient();

    HexDataReceiver(ErrorHandler onError,
                    FrameHandler onFrame,
                    StatusHandler onStatus,
                    QString token,
                    QString wsUrl,
                    QObject* parent = nullptr);
    ~HexDataReceiver() override;

    // Completes when joined; fails (after reporting the status "error: …" and onError, with any
    // room released) when the room cannot be joined. Does nothing when disposed, joined or joining.
    QCoro::Task<> start();
    // Leaves the room; every caller during a stop shares that stop. Never fails.
    QCoro::Task<> stop();
    // Stops and releases everything; later calls share the first one. Never fails.
    QCoro::Task<> dispose();

    [[nodiscard]] bool isConnected() const;

    [[nodiscard]] const Observable<QString>& status() const
    {
        return m_status;
    }

    [[nodiscard]] const Observable<double>& frameRate() const
    {
        return m_frameRate;
    }

    // Kilobits per second of delivered frame bytes.
    [[nodiscard]] const Observable<double>& throughput() const
    {
        return m_throughput;
    }

    [[nodiscard]] const Observable<qint64>& totalBytes() const
    {
        return m_totalBytes;
    }

    [[nodiscard]] const ChunkOrderMonitor& orderMonitor() const
    {
        return m_monitor;
    }

    [[nodiscard]] BroadcastStream<HexFrame>& frames()
    {
        return m_frames;
    }

    [[nodiscard]] const FrameReassembler& reassembler() const
    {
        return m_reassembler;
    }

    // Per-frame first-chunk times held now (performance logging only).
    [[nodiscard]] std::size_t firstChunkTimesHeld() const
    {
        return m_firstChunkTimes.size();
    }

    static inline const QSet<QString> acceptedTopics{QStringLiteral("hex-stream")};
    static constexpr std::size_t maxFirstChunkTimes = 512;

    std::chrono::milliseconds prepareLimit{std::chrono::seconds(5)};
    std::chrono::milliseconds connectLimit{std::chrono::seconds(15)};
    std::chrono::milliseconds disconnectLimit{std::chrono::seconds(12)};
    std::chrono::milliseconds disposeRoomLimit{std::chrono::seconds(3)};
    std::chrono::milliseconds statisticsPeriod{std::chrono::seconds(1)};
    // Frames in assembly and their per-frame order state are bounded by this, also against a
    // sender that opens frames faster than they expire.
    void setMaxFramesInAssembly(std::size_t frames);

private:
    struct Flight;

    void setStatus(const QString& status);
    void hold(std::shared_ptr<plugins::LiveMediaRoom> room);
    void onData(const QByteArray& payload, const QString& topic);
    void recordFirstChunkTime(const QByteArray& payload);
    void deliver(std::uint32_t frameId, QByteArray bytes);
    void updateStatistics();
    QCoro::Task<> runStop(std::shared_ptr<Flight> flight);
    QCoro::Task<> runDispose(std::shared_ptr<Flight> flight);
    QCoro::Task<> safeDisconnect();
    QCoro::Task<> disconnectAndDisposeRoom(std::shared_ptr<plugins::LiveMediaRoom> room) const;

    const ErrorHandler m_onError;
    const FrameHandler m_onFrame;
    const StatusHandler m_onStatus;
    const QString m_token;
    const QString m_wsUrl;

    std::shared_ptr<plugins::LiveMediaRoom> m_room;
    Observable<QString> m_status{QStringLiteral("idle")};

    Observable<double> m_frameRate{0.0};
    Observable<double> m_throughput{0.0};
    Observable<qint64> m_totalBytes{0};
    qint64 m_framesInWindow = 0;
    qint64 m_totalBytesAtWindowStart = 0;
    std::chrono::microseconds m_windowStart{0};
    QTimer m_statisticsTimer;

    ChunkOrderMonitor m_monitor;
    FrameReassembler m_reassembler;
    // First-chunk times by frame id, with the order they were taken in so the oldest go first.
    std::unordered_map<std::uint32_t, std::pair<qint64, std::uint64_t>> m_firstChunkTimes;
    std::map<std::uint64_t, std::uint32_t> m_firstChunkOrder;
    std::uint64_t m_nextFirstChunk = 0;
    BroadcastStream<HexFrame> m_frames;

    bool m_startRunning = false;
    bool m_disposed = false;
    std::shared_ptr<Flight> m_stopFlight;
    std::shared_ptr<Flight> m_disposeFlight;
};

} // namespace qv
