#pragma once

#include <QCoroTask>

#include <chrono>

namespace qv {

// Removes downloads nobody has touched for a long time: every top-level entry of the downloads
// folder whose newest modification time (the newest file inside, for a folder) lies strictly before
// now minus the maximum age.
class DownloadCacheCleaner
{
public:
    static constexpr std::chrono::seconds defaultMaxAge{7'776'000}; // 90 days

    // The number of entries deleted. Entries that cannot be read or deleted stay and are not
    // counted; only a failure to list the downloads folder itself is thrown. The folder is walked
    // on a worker thread, as a large cache takes a while to scan.
    static QCoro::Task<int> cleanupExpiredDownloads(std::chrono::seconds maxAge = defaultMaxAge);
};

} // namespace qv
