#pragma once

#include "toolkit/worker_pool.h"

#include <QFile>
#include <QString>

#include <QCoroFuture>
#include <QCoroTask>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace qv::replay_detail {

// Runs file work on a worker thread with copied inputs; its failure is rethrown on the caller's
// thread with its own type.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runFileWork(Fn work)
{
    using Result = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<Result>) {
        QFuture<std::exception_ptr> future = runInBackground([work = std::move(work)]() -> std::exception_ptr {
            try {
                work();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr failure = co_await future;
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        struct Outcome
        {
            std::optional<Result> value;
            std::exception_ptr failure;
        };

        QFuture<std::shared_ptr<Outcome>> future = runInBackground([work = std::move(work)] {
            auto outcome = std::make_shared<Outcome>();
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->failure = std::current_exception();
            }
            return outcome;
        });
        const std::shared_ptr<Outcome> outcome = co_await future;
        if (outcome->failure) {
            std::rethrow_exception(outcome->failure);
        }
        co_return std::move(*outcome->value);
    }
}

// A plain C file handle (no QObject, so it may pass between the UI thread and workers).
class ReplayFile
{
public:
    ReplayFile() = default;

    ReplayFile(const ReplayFile&) = delete;
    ReplayFile& operator=(const ReplayFile&) = delete;

    ~ReplayFile()
    {
        close();
    }

    // mode as for fopen; false when the file cannot be opened. bufferBytes above 0 replaces the C
    // library's buffer (a few KiB) with one of that size, for files written in small pieces.
    bool open(const QString& path, const char* mode, std::size_t bufferBytes = 0)
    {
        close();
        m_file = std::fopen(QFile::encodeName(path).constData(), mode);
        if (m_file != nullptr && bufferBytes > 0) {
            // The C library sizes a buffer it allocates itself as it likes: this one is ours.
            m_buffer = std::make_unique<char[]>(bufferBytes);
            std::setvbuf(m_file, m_buffer.get(), _IOFBF, bufferBytes);
        }
        return m_file != nullptr;
    }

    // For a file written only in large pieces: each write goes to the system whole. Through the C
    // library's buffer of a few KiB, every piece would be cut into two system writes. Right after
    // open, before any read or write.
    void setUnbuffered()
    {
        if (m_file != nullptr) {
            std::setvbuf(m_file, nullptr, _IONBF, 0);
        }
    }

    void close()
    {
        if (m_file != nullptr) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        m_buffer.reset();
    }

    [[nodiscard]] bool isOpen() const
    {
        return m_file != nullptr;
    }

    // Reads until size bytes are in or the file ends; a read error is reported by hasError().
    std::size_t readFully(void* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const std::size_t got = std::fread(static_cast<char*>(data) + done, 1, size - done, m_file);
            if (got == 0) {
                break;
            }
            done += got;
        }
        return done;
    }

    [[nodiscard]] bool write(const void* data, std::size_t size)
    {
        return size == 0 || std::fwrite(data, 1, size, m_file) == size;
    }

    [[nodiscard]] bool seek(std::int64_t offset)
    {
#ifdef _WIN32
        return _fseeki64(m_file, offset, SEEK_SET) == 0;
#else
        return fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    }

    [[nodiscard]] bool hasError() const
    {
        return std::ferror(m_file) != 0;
    }

    [[nodiscard]] bool flush()
    {
        return std::fflush(m_file) == 0;
    }

private:
    std::FILE* m_file = nullptr;
    std::unique_ptr<char[]> m_buffer;
};

} // namespace qv::replay_detail
