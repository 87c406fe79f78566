#pragma once

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qv {
class HttpDownloadSink;
}

class QFileDevice;
class QSaveFile;
class QTemporaryFile;

namespace qv {

// What a writer does besides writing the file: the sink it feeds.
struct HttpFileWriterExtras
{
    std::shared_ptr<HttpDownloadSink> sink;
};

// Writes a download into its file on a thread of its own. A disk that falls behind (writes held
// back by the kernel's dirty-page limits, the flush to disk when the file is committed) then holds
// up only that thread, never the loop that receives the bytes. Chunks are written in the order
// given; the queue is bounded by the caller, which stops reading while hasRoom() is false and
// resumes when `onRoom` tells it to. The SHA-256 of the bytes is taken as they are written, so the
// caller can check the file without reading it back.
//
// The file, its digest and the sink, if any, each take the same chunks (shared, not copied) on a
// thread of their own: a file write costs the kernel's page work, the digest and a sink's sealing
// cost the processor, and side by side the slowest of them sets the pace instead of their sum. The
// thread that receives the bytes only hands them on.
class HttpFileWriter
{
public:
    using Extras = HttpFileWriterExtras;

    // `file` is open for writing; the commit waits until the file is on the disk. `onRoom` runs on
    // the writer thread when a full queue has drained to half its limit, and after a failed write;
    // it may only post to the caller's thread.
    HttpFileWriter(std::unique_ptr<QSaveFile> file,
                   qint64 queueLimit,
                   std::function<void()> onRoom,
                   Extras extras = {});
    // `file` is an open temporary file beside `target`; the commit renames it over `target` without
    // waiting for the disk (a scratch copy that is checked before every use needs no more).
    HttpFileWriter(std::unique_ptr<QTemporaryFile> file,
                   QString target,
                   qint64 queueLimit,
                   std::function<void()> onRoom,
                   Extras extras = {});
    // Stops the thread; a file not committed by then is discarded.
    ~HttpFileWriter();

    HttpFileWriter(const HttpFileWriter&) = delete;
    HttpFileWriter& operator=(const HttpFileWriter&) = delete;

    void append(QByteArray chunk);
    [[nodiscard]] bool hasRoom() const;
    [[nodiscard]] bool hasFailed() const;

    // Writes what is queued, then commits the file: true when every write and the commit succeeded.
    QFuture<bool> commit();
    // Drops what is queued and discards the file; finishes once the thread has let go of it.
    QFuture<bool> discard();
    // Why a write or the commit failed; read once commit's future has finished.
    [[nodiscard]] QString errorString() const;
    // The SHA-256 (lower-case hex) of exactly the bytes of the committed file; set once a commit
    // has succeeded.
    [[nodiscard]] std::optional<QString> sha256() const;

private:
    enum class Ending
    {
        none,
        commit,
        discard,
    };

    // What one thread does with each chunk.
    enum class LaneKind
    {
        file,
        digest,
        sink,
    };

    // One thread's share of the chunks.
    struct Lane
    {
        LaneKind kind = LaneKind::file;
        std::deque<QByteArray> queue;
        qint64 queuedBytes = 0;
        std::thread thread;
    };

    HttpFileWriter(std::unique_ptr<QFileDevice> file,
                   QString target,
                   qint64 queueLimit,
                   std::function<void()> onRoom,
                   Extras extras);

    QFuture<bool> end(Ending ending);
    void runLane(Lane& lane);
    // Does the lane's work on one chunk; false (with m_error set) on failure.
    bool takeChunk(LaneKind kind, const QByteArray& chunk);
    bool writeFileChunk(const QByteArray& chunk);
    bool writeSinkChunk(const QByteArray& chunk);
    // The most any lane has queued.
    [[nodiscard]] qint64 mostQueuedBytes() const;
    // Marks the writer failed; true when it had not failed before.
    bool markFailed();
    // Ends the file and the sink as asked; true when both are complete.
    bool finishAs(Ending ending);
    // Called by the last lane to stop, or by end() when there is none.
    void settle();
    bool commitFile();
    void discardFile();

    std::unique_ptr<QFileDevice> m_file;
    // Empty for a QSaveFile, which moves itself into place.
    const QString m_target;
    const qint64 m_queueLimit;
    const std::function<void()> m_onRoom;
    const std::shared_ptr<HttpDownloadSink> m_sink;
    // Touched only by the digest's lane, and by the ending once every lane stopped.
    struct DigestState;
    std::unique_ptr<DigestState> m_digest;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // The file's and the digest's, then the sink's when there is one.
    std::deque<Lane> m_lanes;
    int m_runningLanes = 0;
    bool m_wasFull = false;
    bool m_failed = false;
    Ending m_ending = Ending::none;
    std::optional<QPromise<bool>> m_done;
    QString m_error;
    std::optional<QString> m_sha256;
};

} // namespace qv
