#include "http_file_writer.h"

#include <QSaveFile>

namespace qv {

HttpFileWriter::HttpFileWriter(std::unique_ptr<QSaveFile> file, qint64 queueLimit, std::function<void()> onRoom)
    : m_file(std::move(file))
    , m_queueLimit(queueLimit)
    , m_onRoom(std::move(onRoom))
{
    m_thread = std::thread([this] { run(); });
}

HttpFileWriter::~HttpFileWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_ending == Ending::none) {
            m_ending = Ending::discard;
        }
    }
    m_wake.notify_all();
    m_thread.join();
}

void HttpFileWriter::append(QByteArray chunk)
{
    if (chunk.isEmpty()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (m_ending != Ending::none) {
            return;
        }
        m_queuedBytes += chunk.size();
        m_wasFull = m_wasFull || m_queuedBytes >= m_queueLimit;
        m_queue.push_back(std::move(chunk));
    }
    m_wake.notify_one();
}

bool HttpFileWriter::hasRoom() const
{
    const std::lock_guard lock(m_mutex);
    return m_queuedBytes < m_queueLimit;
}

bool HttpFileWriter::hasFailed() const
{
    const std::lock_guard lock(m_mutex);
    return m_failed;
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

QFuture<bool> HttpFileWriter::end(Ending ending)
{
    QFuture<bool> future;
    {
        const std::lock_guard lock(m_mutex);
        if (m_ending != Ending::none) {
            return QtFuture::makeReadyFuture(false); // one ending only
        }
        m_ending = ending;
        m_done.emplace();
        m_done->start();
        future = m_done->future();
    }
    m_wake.notify_all();
    return future;
}

void HttpFileWriter::run()
{
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_ending != Ending::none; });
            if (m_ending == Ending::discard || m_queue.empty()) {
                m_queue.clear();
                m_queuedBytes = 0;
                break;
            }
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
        }
        bool failedNow = false;
        if (!hasFailed() && m_file->write(chunk) != chunk.size()) {
            failedNow = true;
        }
        bool tellRoom = false;
        {
            const std::lock_guard lock(m_mutex);
            m_queuedBytes -= chunk.size();
            if (failedNow) {
                m_failed = true;
                m_error = m_file->errorString();
                tellRoom = true;
            }
            if (m_wasFull && m_queuedBytes <= m_queueLimit / 2) {
                m_wasFull = false;
                tellRoom = true;
            }
        }
        if (tellRoom && m_onRoom) {
            m_onRoom();
        }
    }

    bool committed = false;
    Ending ending = Ending::discard;
    bool failed = false;
    {
        const std::lock_guard lock(m_mutex);
        ending = m_ending;
        failed = m_failed;
    }
    if (ending == Ending::commit && !failed) {
        committed = m_file->commit();
    } else {
        m_file->cancelWriting();
    }
    const std::lock_guard lock(m_mutex);
    if (ending == Ending::commit && !committed && m_error.isEmpty()) {
        m_error = m_file->errorString();
    }
    if (m_done) {
        m_done->addResult(committed);
        m_done->finish();
    }
}

} // namespace qv
