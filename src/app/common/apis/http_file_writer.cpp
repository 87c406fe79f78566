/*
 * Each chunk of a download is queued to two or three lanes, and each lane's thread takes its own
 * queue in order and writes the file, feeds the SHA-256 or feeds the sink. One mutex guards the
 * queues, byte counts, failure flag and ending, while the work on a chunk runs outside it. The
 * first commit or discard fixes the ending: the lanes then run their queues dry or drop them, and
 * the last one to stop settles file, sink and digest alone before it finishes the future. A failed
 * file or sink write turns a later commit into a discard.
 */
#include "http_file_writer.h"

#include "common/apis/http_download_sink.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qv {

namespace {

// The file takes a chunk in writes of this size. The page cache takes a write into pages grouped as
// large as the write; large groups come from the large free blocks of memory, which a virtual
// machine's host takes back first and hands out again several times slower (64 MiB of a file then
// cost 200-300 ms of the kernel's page work instead of 20-40 ms). Writes of this size take their
// pages like any small writer does.
constexpr qint64 filePieceBytes = qint64{64} << 10;

struct DigestFree
{
    void operator()(EVP_MD_CTX* ctx) const
    {
        EVP_MD_CTX_free(ctx);
    }
};

// A disk that takes only part of a write (it filled up on the way) leaves Qt with no reason of its
// own ("Unknown error"); the system's reason for the refused rest is still in errno, which is
// cleared before each write.
QString writeFailureReason(const QFileDevice& file, int systemError)
{
    // A refused write on a full disk leaves ENOSPC here, which reads "No space left on device" on
    // Linux; zero means the system gave no reason, so Qt's text is the best there is.
    if (systemError != 0) {
        return QString::fromStdString(std::generic_category().message(systemError));
    }
    return file.errorString();
}

} // namespace

struct HttpFileWriter::DigestState
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> context{EVP_MD_CTX_new()};
    // Initialised after the context it uses, so the member order matters. False after a failed
    // allocation or OpenSSL call, which leaves the download without a digest but does not fail it.
    bool isGood = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
};

HttpFileWriter::HttpFileWriter(std::unique_ptr<QSaveFile> file,
                               qint64 queueLimit,
                               std::function<void()> onRoom,
                               Extras extras)
    : HttpFileWriter(
        std::unique_ptr<QFileDevice>(std::move(file)), QString(), queueLimit, std::move(onRoom), std::move(extras))
{
}

// The target must not be empty: an empty one marks the file as a QSaveFile, and commitFile and
// discardFile cast by that mark alone.
HttpFileWriter::HttpFileWriter(std::unique_ptr<QTemporaryFile> file,
                               QString target,
                               qint64 queueLimit,
                               std::function<void()> onRoom,
                               Extras extras)
    : HttpFileWriter(std::unique_ptr<QFileDevice>(std::move(file)),
                     std::move(target),
                     queueLimit,
                     std::move(onRoom),
                     std::move(extras))
{
}

HttpFileWriter::HttpFileWriter(
    std::unique_ptr<QFileDevice> file, QString target, qint64 queueLimit, std::function<void()> onRoom, Extras extras)
    : m_file(std::move(file))
    , m_target(std::move(target))
    , m_queueLimit(queueLimit)
    , m_onRoom(std::move(onRoom))
    , m_sink(std::move(extras.sink))
    , m_digest(std::make_unique<DigestState>())
{
    // The lanes get their final number before a thread starts, because each thread keeps a
    // reference to its lane.
    m_lanes.resize(m_sink ? 3 : 2);
    m_lanes[0].kind = LaneKind::file;
    m_lanes[1].kind = LaneKind::digest;
    if (m_sink) {
        m_lanes[2].kind = LaneKind::sink;
    }
    // Set before the first thread starts, since each lane counts it down as it stops and the one
    // that reaches zero settles.
    m_runningLanes = static_cast<int>(m_lanes.size());
    for (Lane& lane : m_lanes) {
        lane.thread = std::thread([this, &lane] { runLane(lane); });
    }
}

HttpFileWriter::~HttpFileWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        // A commit already asked for is kept, so the destructor then waits until the queues are
        // written and the file is in place.
        if (m_ending == Ending::none) {
            m_ending = Ending::discard;
        }
    }
    m_wake.notify_all();
    for (Lane& lane : m_lanes) {
        if (lane.thread.joinable()) {
            lane.thread.join();
        }
    }
}

void HttpFileWriter::append(QByteArray chunk)
{
    // Queues a chunk for every lane without blocking. The limit does not refuse a chunk, so the
    // queue can pass it by the last one; after an ending or a failure the chunk is silently
    // dropped.
    if (chunk.isEmpty()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (m_ending != Ending::none || m_failed) {
            return;
        }
        for (Lane& lane : m_lanes) {
            lane.queuedBytes += chunk.size();
            lane.queue.push_back(chunk);
        }
        // Remembers that the limit was reached until a lane has drained the queues and called for
        // more, so a queue that never filled causes no call.
        m_wasFull = m_wasFull || mostQueuedBytes() >= m_queueLimit;
    }
    m_wake.notify_all();
}

qint64 HttpFileWriter::mostQueuedBytes() const
{
    qint64 most = 0;
    for (const Lane& lane : m_lanes) {
        most = std::max(most, lane.queuedBytes);
    }
    return most;
}

bool HttpFileWriter::hasRoom() const
{
    const std::lock_guard lock(m_mutex);
    return mostQueuedBytes() < m_queueLimit;
}

bool HttpFileWriter::hasFailed() const
{
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

bool HttpFileWriter::markFailed()
{
    const std::lock_guard lock(m_mutex);
    const bool first = !m_failed;
    m_failed = true;
    return first;
}

QFuture<bool> HttpFileWriter::commit()
{
    return end(Ending::commit);
}

QFuture<bool> HttpFileWriter::discard()
{
    return end(Ending::discard);
}

QString HttpFileWriter::errorString() const
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}

std::optional<QString> HttpFileWriter::sha256() const
{
    const std::lock_guard lock(m_mutex);
    return m_sha256;
}

QFuture<bool> HttpFileWriter::end(Ending ending)
{
    QFuture<bool> future;
    {
        const std::lock_guard lock(m_mutex);
        // A second ending gets a finished future holding false, whatever becomes of the first.
        if (m_ending != Ending::none) {
            return QtFuture::makeReadyFuture(false); // one ending only
        }
        m_ending = ending;
        // The promise is made under the same lock as the ending: a lane that sees the ending may
        // settle at once and must find it.
        m_done.emplace();
        m_done->start();
        future = m_done->future();
    }
    m_wake.notify_all();
    return future;
}

bool HttpFileWriter::commitFile()
{
    // The last buffered bytes reach the disk here; closing or committing a file clears its error,
    // so the reason a flush fails (a full disk, most often) is taken before either.
    errno = 0;
    if (!m_file->flush()) {
        const int systemError = errno;
        {
            const std::lock_guard lock(m_mutex);
            m_error = writeFailureReason(*m_file, systemError);
        }
        discardFile();
        return false;
    }
    // QSaveFile renames itself into place on commit, so only a temporary file goes through the
    // rename below.
    if (m_target.isEmpty()) {
        return static_cast<QSaveFile&>(*m_file).commit();
    }
    auto& temporary = static_cast<QTemporaryFile&>(*m_file);
    const QString written = temporary.fileName();
    temporary.close();
    std::error_code error;
    // Replaces an existing target in one step, which works only within one file system; hence the
    // temporary file beside the target.
    std::filesystem::rename(QFile::encodeName(written).toStdString(), QFile::encodeName(m_target).toStdString(), error);
    if (error) {
        const std::lock_guard lock(m_mutex);
        m_error = QString::fromStdString(error.message());
        QFile::remove(written);
        return false;
    }
    // The file now lives under the target's name, so the temporary file must no longer remove its
    // old path when it is destroyed.
    temporary.setAutoRemove(false);
    return true;
}

void HttpFileWriter::discardFile()
{
    if (m_target.isEmpty()) {
        static_cast<QSaveFile&>(*m_file).cancelWriting();
        return;
    }
    auto& temporary = static_cast<QTemporaryFile&>(*m_file);
    temporary.close();
    temporary.remove();
}

bool HttpFileWriter::takeChunk(LaneKind kind, const QByteArray& chunk)
{
    switch (kind) {
    case LaneKind::file:
        return writeFileChunk(chunk);
    case LaneKind::digest:
        // A digest that goes wrong never fails the lane: later chunks are skipped and sha256 stays
        // empty, while the file itself can still be committed.
        if (m_digest->isGood) {
            m_digest->isGood =
                EVP_DigestUpdate(m_digest->context.get(), chunk.constData(), static_cast<std::size_t>(chunk.size()))
                == 1;
        }
        return true;
    case LaneKind::sink:
        return writeSinkChunk(chunk);
    }
    return false;
}

bool HttpFileWriter::writeFileChunk(const QByteArray& chunk)
{
    errno = 0;
    bool isWritten = true;
    // A chunk of 150 KiB goes out as 64, 64 and 22 KiB. A piece taken only in part counts as
    // failed and ends the loop.
    for (qint64 done = 0; isWritten && done < chunk.size(); done += filePieceBytes) {
        const qint64 size = std::min(filePieceBytes, chunk.size() - done);
        isWritten = m_file->write(chunk.constData() + done, size) == size;
    }
    if (!isWritten) {
        // Read before anything else, since a later call could overwrite errno.
        const int systemError = errno;
        const std::lock_guard lock(m_mutex);
        if (m_error.isEmpty()) {
            m_error = writeFailureReason(*m_file, systemError);
        }
        return false;
    }
    return true;
}

bool HttpFileWriter::writeSinkChunk(const QByteArray& chunk)
{
    if (m_sink->write(chunk.constData(), chunk.size())) {
        return true;
    }
    const std::lock_guard lock(m_mutex);
    // The file and sink lanes can fail side by side; the first reason recorded is kept.
    if (m_error.isEmpty()) {
        m_error = m_sink->errorString();
    }
    return false;
}

// Runs on the last lane's thread once the others have stopped, so file, sink and digest are used
// here without the lock.
bool HttpFileWriter::finishAs(Ending ending)
{
    bool failed = false;
    {
        const std::lock_guard lock(m_mutex);
        failed = m_failed;
    }
    bool committed = false;
    if (ending == Ending::commit && !failed) {
        // The copy is finished before the file is moved into place: a copy that cannot be finished
        // fails the download while nothing of it stands in the folder yet.
        if (m_sink && !m_sink->finish()) {
            {
                const std::lock_guard lock(m_mutex);
                m_error = m_sink->errorString();
            }
            discardFile();
        } else {
            committed = commitFile();
        }
    } else {
        discardFile();
    }
    // Also reached when the sink had finished but the file could not be moved into place, so no
    // copy outlives a failed download.
    if (!committed && m_sink) {
        m_sink->discard();
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool hashed =
        committed && m_digest->isGood && EVP_DigestFinal_ex(m_digest->context.get(), bytes, &length) == 1;
    const std::lock_guard lock(m_mutex);
    if (ending == Ending::commit && !committed && m_error.isEmpty()) {
        m_error = m_file->errorString();
    }
    if (hashed) {
        // The 32 bytes of a SHA-256 become 64 hex characters.
        m_sha256 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toHex());
    }
    return committed;
}

void HttpFileWriter::runLane(Lane& lane)
{
    for (;;) {
        QByteArray chunk;
        bool skip = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this, &lane] { return !lane.queue.empty() || m_ending != Ending::none; });
            // On a commit a lane leaves only when its queue is empty; on a discard it leaves at
            // once, dropping the rest.
            if (m_ending == Ending::discard || lane.queue.empty()) {
                lane.queue.clear();
                lane.queuedBytes = 0;
                break;
            }
            // The chunk leaves the queue but stays in queuedBytes until its work is done, so
            // hasRoom counts it too.
            chunk = std::move(lane.queue.front());
            lane.queue.pop_front();
            skip = m_failed; // what follows a failure is not worth the work
        }
        const bool failedNow = !skip && !takeChunk(lane.kind, chunk);
        bool tellRoom = false;
        {
            const std::lock_guard lock(m_mutex);
            // Skipped chunks are counted off as well, so the queues still drain after a failure.
            lane.queuedBytes -= chunk.size();
            if (failedNow && !m_failed) {
                m_failed = true;
                tellRoom = true;
            }
            // The slowest lane decides. With a limit of 8 MiB the call comes once no lane holds
            // more than 4 MiB, which spares the caller a wake-up for every chunk.
            if (m_wasFull && mostQueuedBytes() <= m_queueLimit / 2) {
                m_wasFull = false;
                tellRoom = true;
            }
        }
        // Called without the lock, because a callback that asks hasRoom or hasFailed would
        // otherwise block on the mutex its own thread holds.
        if (tellRoom && m_onRoom) {
            m_onRoom();
        }
    }
    bool isLast = false;
    {
        const std::lock_guard lock(m_mutex);
        isLast = --m_runningLanes == 0;
    }
    if (isLast) {
        settle();
    }
}

void HttpFileWriter::settle()
{
    Ending ending = Ending::discard;
    {
        const std::lock_guard lock(m_mutex);
        ending = m_ending;
    }
    const bool committed = finishAs(ending);
    const std::lock_guard lock(m_mutex);
    // Empty when the destructor chose the ending, as nobody holds a future then. Otherwise the
    // error and digest are already stored, so whoever waits on the future can read them; a discard
    // yields false.
    if (m_done) {
        m_done->addResult(committed);
        m_done->finish();
    }
}

} // namespace qv
