#pragma once

#include <QString>

#include <optional>

namespace qv {

// Folders below the user's documents folder. These only compute paths; they create nothing.
class StoragePaths
{
public:
    // The documents folder, or nullopt when the platform cannot report it.
    [[nodiscard]] static std::optional<QString> getDataRootDir();
    [[nodiscard]] static std::optional<QString> getLogsRootDir();
    [[nodiscard]] static std::optional<QString> getDownloadsRootDir();

    // Tests point the data root at a temporary folder; an empty optional restores the platform's
    // answer, an empty text makes the data root absent.
    static void setDataRootForTesting(std::optional<QString> root);
};

} // namespace qv
