#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::updater {

class IFileSystem;
class PathRules;

// The record of one run's moves, kept beside the backup folder. Every record is on disk before
// the move it announces, so a rollback, even after the updater was killed at any step, knows
// which entries are the package's (to delete) and which the backup holds (to move back), and
// repeating a rollback never touches what an earlier one restored.
class UpdateJournal
{
public:
    enum class Mode
    {
        Contents,
        WholeFolder,
    };

    // Record kinds; a name goes with the per-entry ones.
    static constexpr const char* backupEntry = "backup";
    static constexpr const char* installEntry = "install";
    static constexpr const char* removedEntry = "removed";
    static constexpr const char* backupWhole = "backup-whole";
    static constexpr const char* installWhole = "install-whole";
    static constexpr const char* removedWhole = "removed-whole";
    static constexpr const char* committed = "committed"; // the new version reported ready

    static constexpr const char* fileSuffix = ".update-journal";

    struct Contents
    {
        Mode mode = Mode::Contents;
        std::string installDir;
        std::string backupDir;
        std::vector<std::pair<std::string, std::string>> records; // kind, name
    };

    UpdateJournal(IFileSystem& fs, std::string path);

    // The journals beside the backup folder that an unfinished run left for this install folder.
    [[nodiscard]] static std::vector<std::string>
    unfinishedFor(IFileSystem& fs, const PathRules& paths, const std::string& backupDir, const std::string& installDir);

    [[nodiscard]] const std::string& path() const
    {
        return m_path;
    }

    // Starts a fresh journal; raises when it cannot be made durable.
    void begin(Mode mode, const std::string& installDir, const std::string& backupDir);
    void record(const std::string& kind, const std::string& name = {});
    // One record of the kind per name, made durable together.
    void recordAll(const std::string& kind, const std::vector<std::string>& names);
    // nullopt when there is no journal or its header is unreadable.
    [[nodiscard]] std::optional<Contents> load() const;

private:
    void append(const std::string& bytes);

    IFileSystem& m_fs;
    std::string m_path;
};

} // namespace qv::updater
