#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qv::settingcache {

struct DirectorySize
{
    std::int64_t bytes = 0;
    QString error; // not empty: the listing itself failed
};

// The lengths of all files below the folder, found recursively. Links are neither followed nor
// counted (a link to a system folder must not turn the cache into the disk); a file whose length
// cannot be read counts 0. Safe on a worker thread.
[[nodiscard]] DirectorySize computeDirectorySize(const QString& folder);

// Deletes everything below the folder except the folders isHeld names (and the folders above
// them); links are removed as links, never followed. The folder itself stays (it is made when
// missing). Gives the error text of the first failure, nothing on success.
[[nodiscard]] std::optional<QString> clearFolderKeeping(const QString& folder,
                                                        const std::function<bool(const QString&)>& isHeld);

} // namespace qv::settingcache
