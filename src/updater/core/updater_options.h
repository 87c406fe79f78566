#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::updater {

class IFileSystem;
class PathRules;

// The parsed command line; paths as given (UTF-8).
struct UpdaterOptions
{
    std::uint32_t old_pid = 0;
    std::string install_dir;
    std::string app_exe_name;
    std::string zip_path;
    std::string backup_dir;
    std::string staging_dir;
    std::string ready_path;
    std::string session_id;
    std::int32_t timeout_seconds = 60;
    std::string log_path;
    bool no_ui = false;
};

using ArgumentMap = std::map<std::string, std::string>;

// tokens[0] is the program path and is skipped.
[[nodiscard]] ArgumentMap ParseArgumentMap(const std::vector<std::string>& tokens);
[[nodiscard]] std::uint32_t OptionUnsigned(const ArgumentMap& map, const std::string& name, std::uint32_t fallback);
[[nodiscard]] std::int32_t OptionInt(const ArgumentMap& map, const std::string& name, std::int32_t fallback);

// Raises UpdaterError with the first failing check, in the documented order; after those, the
// staging and backup folders must not be a root nor overlap the install folder, each other or
// the files of the run, because both are deleted recursively.
[[nodiscard]] UpdaterOptions
ParseUpdaterOptions(const std::vector<std::string>& tokens, IFileSystem& fs, const PathRules& paths);

} // namespace qv::updater
