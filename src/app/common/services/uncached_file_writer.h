#pragma once

#include "toolkit/exception.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace qv {

// A file written front to back in large blocks: a thread of its own takes each block to the disk
// while the caller fills the next one, so making the bytes and waiting for the disk overlap instead
// of adding up. The blocks go past the page cache where the system allows it (whole aligned
// blocks; a file system that refuses them gets them through the cache): for a file nobody reads
// back soon, caching would only cost the page work for every byte and push out the files that are
// read next. The caller is one thread at a time. Failures throw Exception: the given prefix and
// the system's reason.
class UncachedFileWriter
{
public:
    static constexpr qint64 blockAlignment = 4096;

    // Blocks of about `writeBytes` go to the disk at a time; room() gives up to `largestRoom`.
    UncachedFileWriter(qint64 writeBytes, qint64 largestRoom, QString failurePrefix);
    // Waits for the block in flight and closes the file, whatever it holds.
    ~UncachedFileWriter();
    UncachedFileWriter(const UncachedFileWriter&) = delete;
    UncachedFileWriter& operator=(const UncachedFileWriter&) = delete;

    // Creates the file or empties it. Throws Exception with the reason alone.
    void open(const QString& path);

    [[nodiscard]] bool isOpen() const
    {
        return m_file.isOpen();
    }

    // Room for `size` more bytes after those staged, valid until the next call; added(size) stages
    // what was put there.
    [[nodiscard]] char* room(qint64 size);
    void added(qint64 size);
    void append(const char* data, qint64 size);

    // Waits for the block in flight and writes what is still staged, through the cache.
    void finish();
    // After finish(): writes `size` bytes at `offset`, over what is there, and flushes.
    void overwrite(qint64 offset, const char* data, qint64 size);
    // Waits for the block in flight and closes the file; a failure of that block is dropped.
    void close();

private:
    struct StageFree
    {
        qint64 size; // of the mapping
        void operator()(char* stage) const;
    };

    [[nodiscard]] static char* allocateStage(qint64 size);

    // Hands the whole blocks staged to the disk thread, once the block before them is written, and
    // keeps the rest at the start of the other stage.
    void handOff();
    // Waits until no block is in flight; throws the failure of the last one.
    void waitIdle();
    void runDisk();
    // Writes on the disk thread, or on the caller's once it is idle; the reason it failed, or empty.
    QString writeOut(const char* data, qint64 size);
    [[noreturn]] void fail(const QString& reason) const;

    const qint64 m_writeBytes;
    const qint64 m_stageBytes;
    const QString m_failurePrefix;
    QFile m_file;
    std::unique_ptr<char, StageFree> m_stages[2];
    int m_current = 0;
    qint64 m_staged = 0;
    bool m_isUncached = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_disk;
    const char* m_job = nullptr;
    qint64 m_jobSize = 0;
    bool m_stop = false;
    QString m_failure;
};

// Kept in the header: a source file of its own would change how the library's sources are grouped
// for building.
// The stages are mapped from the system, not taken from the heap: a heap keeps what a thread freed
// in that thread's arena, and a download's writers, each on a new thread, would leave several
// arenas holding stages nobody uses.
inline char* UncachedFileWriter::allocateStage(qint64 size)
{
#ifdef Q_OS_UNIX
    void* mapped =
        ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
#else
    // Aligned new, unlike the C library's aligned allocation, is there on every platform.
    return static_cast<char*>(
        ::operator new[](static_cast<std::size_t>(size), std::align_val_t{blockAlignment}, std::nothrow));
#endif
}

inline void UncachedFileWriter::StageFree::operator()(char* stage) const
{
#ifdef Q_OS_UNIX
    ::munmap(stage, static_cast<std::size_t>(size));
#else
    ::operator delete[](stage, std::align_val_t{blockAlignment});
#endif
}

inline UncachedFileWriter::UncachedFileWriter(qint64 writeBytes, qint64 largestRoom, QString failurePrefix)
    : m_writeBytes(writeBytes)
    // What is left of a stage after its whole blocks, then the largest room asked for.
    , m_stageBytes(writeBytes + largestRoom + 2 * blockAlignment)
    , m_failurePrefix(std::move(failurePrefix))
{
}

inline UncachedFileWriter::~UncachedFileWriter()
{
    close();
}

inline void UncachedFileWriter::fail(const QString& reason) const
{
    throw Exception(m_failurePrefix + reason);
}

inline void UncachedFileWriter::open(const QString& path)
{
    close();
    m_file.setFileName(path);
    // Unbuffered: the stages are the only buffer, and their blocks reach the system as they are.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw Exception(m_file.errorString());
    }
    for (auto& stage : m_stages) {
        if (!stage) {
            char* const made = allocateStage(m_stageBytes);
            if (made == nullptr) {
                throw Exception(QStringLiteral("out of memory"));
            }
            stage = std::unique_ptr<char, StageFree>(made, StageFree{m_stageBytes});
        }
    }
    m_current = 0;
    m_staged = 0;
    m_isUncached = false;
#ifdef O_DIRECT
    const int flags = ::fcntl(m_file.handle(), F_GETFL);
    m_isUncached = flags != -1 && ::fcntl(m_file.handle(), F_SETFL, flags | O_DIRECT) == 0;
#endif
    {
        const std::lock_guard lock(m_mutex);
        m_stop = false;
        m_job = nullptr;
        m_failure.clear();
    }
    m_disk = std::thread([this] { runDisk(); });
}

inline char* UncachedFileWriter::room(qint64 size)
{
    if (m_staged + size > m_stageBytes) {
        handOff();
    }
    if (m_staged + size > m_stageBytes) {
        fail(QStringLiteral("piece too large"));
    }
    return m_stages[m_current].get() + m_staged;
}

inline void UncachedFileWriter::added(qint64 size)
{
    m_staged += size;
    if (m_staged >= m_writeBytes) {
        handOff();
    }
}

inline void UncachedFileWriter::append(const char* data, qint64 size)
{
    std::memcpy(room(size), data, static_cast<std::size_t>(size));
    added(size);
}

inline void UncachedFileWriter::handOff()
{
    const qint64 whole = m_staged / blockAlignment * blockAlignment;
    if (whole == 0) {
        return;
    }
    // The other stage is the one in flight: it is free once that block is written.
    waitIdle();
    const int next = 1 - m_current;
    std::memcpy(m_stages[next].get(), m_stages[m_current].get() + whole, static_cast<std::size_t>(m_staged - whole));
    {
        const std::lock_guard lock(m_mutex);
        m_job = m_stages[m_current].get();
        m_jobSize = whole;
    }
    m_wake.notify_all();
    m_staged -= whole;
    m_current = next;
}

inline void UncachedFileWriter::waitIdle()
{
    QString failure;
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_job == nullptr; });
        failure = m_failure;
    }
    if (!failure.isEmpty()) {
        fail(failure);
    }
}

inline void UncachedFileWriter::runDisk()
{
    for (;;) {
        const char* job = nullptr;
        qint64 size; // of the mapping
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_job != nullptr || m_stop; });
            if (m_job == nullptr) {
                return;
            }
            job = m_job;
            size = m_jobSize;
            if (!m_failure.isEmpty()) {
                size = 0; // nothing after a failed block is worth writing
            }
        }
        const QString failure = size > 0 ? writeOut(job, size) : QString();
        {
            const std::lock_guard lock(m_mutex);
            if (!failure.isEmpty() && m_failure.isEmpty()) {
                m_failure = failure;
            }
            m_job = nullptr;
        }
        m_wake.notify_all();
    }
}

inline QString UncachedFileWriter::writeOut(const char* data, qint64 size)
{
    errno = 0;
    const qint64 written = m_file.write(data, size);
#ifdef O_DIRECT
    // A file system that takes no uncached writes says so at the first one: the file goes
    // through the page cache instead.
    if (written < 0 && errno == EINVAL && m_isUncached) {
        m_isUncached = false;
        const int flags = ::fcntl(m_file.handle(), F_GETFL);
        if (flags != -1 && ::fcntl(m_file.handle(), F_SETFL, flags & ~O_DIRECT) == 0) {
            return writeOut(data, size);
        }
    }
#endif
    if (written == size) {
        return {};
    }
    // The system's own words: the download shows the station's text for them ("磁盘空间不足" for
    // a full disk).
    return errno != 0 ? QString::fromStdString(std::generic_category().message(errno)) : m_file.errorString();
}

inline void UncachedFileWriter::finish()
{
    waitIdle();
#ifdef O_DIRECT
    // The last part block goes through the page cache: uncached writes take whole blocks only.
    if (m_isUncached) {
        const int flags = ::fcntl(m_file.handle(), F_GETFL);
        if (flags == -1 || ::fcntl(m_file.handle(), F_SETFL, flags & ~O_DIRECT) != 0) {
            fail(m_file.errorString());
        }
        m_isUncached = false;
    }
#endif
    const QString failure = writeOut(m_stages[m_current].get(), m_staged);
    m_staged = 0;
    if (!failure.isEmpty()) {
        fail(failure);
    }
}

inline void UncachedFileWriter::overwrite(qint64 offset, const char* data, qint64 size)
{
    if (!m_file.seek(offset)) {
        fail(m_file.errorString());
    }
    const QString failure = writeOut(data, size);
    if (!failure.isEmpty()) {
        fail(failure);
    }
    if (!m_file.flush()) {
        fail(m_file.errorString());
    }
}

inline void UncachedFileWriter::close()
{
    if (m_disk.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_disk.join(); // a block in flight is written first
    }
    m_file.close();
    m_staged = 0;
}

} // namespace qv
