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

// What a writer does besides writing the file: the sink it feeds, and the thread it writes on.
struct HttpFileWriterExtras
{
    std::shared_ptr<HttpDownloadSink> sink;
    bool writesOnCallerThread = false;
};

// Writes a download into its file on a thread of its own. A disk that falls behind (writes held
// back by the kernel's dirty-page limits, the flush to disk when the file is committed) then holds
// up only that thread, never the loop that receives the bytes. Chunks are written in the order
// given; the queue is bounded by the caller, which stops reading while hasRoom() is false and
// resumes when `onRoom` tells it to. The SHA-256 of the bytes is taken as they are written, so the
// caller can check the file without reading it back.
//
// A sink, if any, is fed on a second thread of its own from the same chunks (shared, not copied):
// the file with its digest and the sink's work (sealing an encrypted copy, say) then run side by
// side, and the slower of the two sets the pace instead of their sum.
//
// A caller that is itself a thread given to downloads writes the file on its own thread instead:
// with the sink on a thread of its own the file is the lighter half, and a hand-off would only add
// to it. Without a sink its commit and discard are done when they return; with one they finish on
// the sink's thread once it has taken its last block.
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

    // One thread's share of the chunks: the file's or the sink's.
    struct Lane
    {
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
    void runLane(Lane& lane, bool isSink);
    // Writes one chunk to the file and the digest; false (with m_error set) on failure.
    bool writeFileChunk(const QByteArray& chunk);
    bool writeSinkChunk(const QByteArray& chunk);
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
    const bool m_writesOnCallerThread;
    // Touched only by the thread that writes the file, and by the ending once every lane stopped.
    struct DigestState;
    std::unique_ptr<DigestState> m_digest;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Lane m_fileLane;
    Lane m_sinkLane;
    int m_runningLanes = 0;
    bool m_wasFull = false;
    bool m_failed = false;
    Ending m_ending = Ending::none;
    std::optional<QPromise<bool>> m_done;
    QString m_error;
    std::optional<QString> m_sha256;
};

} // namespace qv
