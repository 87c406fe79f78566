#include "download_cache_cleaner.h"

#include "storage_paths.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"
#include "toolkit/worker_pool.h"

#include <QFile>

#include <QCoroFuture>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qv {

namespace {

namespace fs = std::filesystem;

using Nanos = std::int64_t;

struct CleanupResult
{
    int deleted = 0;
    std::optional<QString> error;
};

// Folders on the current path of the walk, by device and inode.
using FolderPath = std::vector<std::pair<dev_t, ino_t>>;

Nanos modifiedNanos(const struct stat& info)
{
    return Nanos{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Throws std::system_error when a status cannot be read or a folder cannot be listed.
std::optional<Nanos> newestModifiedTime(const fs::path& entry, FolderPath& ancestors)
{
    struct stat info
    {
    };

    // lstat: a link is measured by its own time; what it points to lies outside the cache.
    if (::lstat(entry.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt; // gone since the listing
        }
        throw std::system_error(errno, std::generic_category());
    }
    if (!S_ISDIR(info.st_mode)) {
        return modifiedNanos(info);
    }
    const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
    if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) {
        return std::nullopt; // cannot happen without following links; kept as a guard for bind mounts
    }
    ancestors.push_back(identity);
    std::optional<Nanos> newest;
    std::error_code error;
    for (fs::directory_iterator it(entry, error), end; !error && it != end; it.increment(error)) {
        if (const auto time = newestModifiedTime(it->path(), ancestors)) {
            newest = newest ? std::max(*newest, *time) : *time;
        }
    }
    ancestors.pop_back();
    if (error) {
        throw std::system_error(error);
    }
    return newest ? newest : modifiedNanos(info);
}

bool isExpired(const fs::path& entry, Nanos cutOff)
{
    try {
        FolderPath ancestors;
        const auto newest = newestModifiedTime(entry, ancestors);
        return newest && *newest < cutOff;
    } catch (...) {
        return false;
    }
}

CleanupResult cleanup(const QString& rootPath, Nanos cutOff)
{
    CleanupResult result;
    try {
        const fs::path root(QFile::encodeName(rootPath).toStdString());
        std::error_code error;
        if (!fs::is_directory(root, error)) {
            return result;
        }
        // The whole listing first: deleting while reading a folder may skip or repeat entries.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(it->path());
        }
        if (error) {
            result.error = QString::fromLocal8Bit(error.message().c_str());
            return result;
        }
        for (const fs::path& entry : entries) {
            if (!isExpired(entry, cutOff)) {
                continue;
            }
            std::error_code removeError;
            // remove_all deletes a link itself, never what it points to.
            const auto removed = fs::remove_all(entry, removeError);
            if (!removeError && removed > 0) {
                ++result.deleted;
            }
        }
    } catch (const std::exception& e) {
        result.error = QString::fromLocal8Bit(e.what());
    }
    return result;
}

} // namespace

QCoro::Task<int> DownloadCacheCleaner::cleanupExpiredDownloads(std::chrono::seconds maxAge)
{
    const std::optional<QString> root = StoragePaths::getDownloadsRootDir();
    if (!root) {
        co_return 0;
    }
    const std::int64_t nowMicros = clock().now().microsSinceEpoch();
    const Nanos cutOff = (nowMicros - std::chrono::duration_cast<std::chrono::microseconds>(maxAge).count()) * 1000;
    // Named before it is awaited, as every worker's future is: GCC 12 destroys a callable made inside
    // a co_await expression twice.
    QFuture<CleanupResult> cleaning = runInBackground(cleanup, *root, cutOff);
    const CleanupResult result = co_await cleaning;
    if (result.error) {
        throw Exception(QStringLiteral("Downloads folder cannot be listed: ") + *result.error);
    }
    co_return result.deleted;
}

} // namespace qv
