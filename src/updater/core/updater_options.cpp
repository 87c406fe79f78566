/*
 * Turns the command line into UpdaterOptions and refuses values the update must not run with.
 * ParseArgumentMap reduces the tokens to names and values, the typed readers pick their options
 * from that map, and ParseUpdaterOptions then checks the install folder, the time-out and the
 * folders that will be deleted. Missing required values and failed checks throw UpdaterError,
 * while unreadable numbers quietly take their fallback. The order of the checks decides which
 * error is reported first.
 */
#include "updater_options.h"

#include "path_rules.h"
#include "update_journal.h"
#include "updater_platform.h"

#include <cctype>
#include <optional>

namespace qv::updater {

namespace {

// One dash is not enough, so "-5" can follow an option as its value.
bool startsWithDashes(const std::string& token)
{
    return token.size() >= 2 && token[0] == '-' && token[1] == '-';
}

// Optional white space, an optional sign, decimal digits; the rest is ignored. nullopt when no
// digit follows or the magnitude exceeds 2^32 (every caller's range lies inside it).
std::optional<std::pair<bool, std::uint64_t>> leadingNumber(const std::string& value)
{
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::uint64_t magnitude = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(value[i] - '0');
        // Checking after each digit also prevents overflow: the magnitude is at most 2^32 before
        // the next multiplication by 10, which fits easily in 64 bits.
        if (magnitude > 0x100000000ULL) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == firstDigit) {
        return std::nullopt;
    }
    return std::pair{negative, magnitude};
}

std::string required(const ArgumentMap& map, const std::string& name)
{
    const auto it = map.find(name);
    if (it == map.end() || it->second.empty()) {
        throw UpdaterError("missing required argument --" + name);
    }
    return it->second;
}

// Checks one direction only: the folder must not hold any of the other paths, but may lie inside
// them. With install "/opt/app", backup "/opt" is refused and "/opt/app/old" passes, which
// contents mode relies on. Empty paths, such as an unset staging folder, are skipped.
void refuseUnsafeFolder(const PathRules& paths,
                        const std::string& option,
                        const std::string& folder,
                        const std::vector<std::pair<std::string, std::string>>& others)
{
    if (paths.isRoot(folder)) {
        throw UpdaterError("--" + option + " must not be a root folder: " + folder);
    }
    for (const auto& [name, path] : others) {
        if (!path.empty() && paths.IsSameOrInside(path, folder)) {
            throw UpdaterError("--" + option + " must not equal or contain --" + name + ": " + folder);
        }
    }
}

} // namespace

// Accepts "--name=value", "--name value" and a bare "--name", which gets the value "true". Tokens
// that belong to no option are ignored, and a repeated option keeps its last value.
ArgumentMap ParseArgumentMap(const std::vector<std::string>& tokens)
{
    ArgumentMap map;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (!startsWithDashes(token)) {
            continue;
        }
        // Only the first equals sign splits, so "--a=b=c" gives a the value "b=c".
        const auto equals = token.find('=');
        if (equals != std::string::npos) {
            map[token.substr(2, equals - 2)] = token.substr(equals + 1);
            continue;
        }
        std::string value = "true";
        // A following token with two dashes is taken as the next option, so a value that starts
        // that way needs the equals form.
        if (i + 1 < tokens.size() && !startsWithDashes(tokens[i + 1])) {
            value = tokens[++i];
        }
        map[token.substr(2)] = value;
    }
    return map;
}

std::uint32_t OptionUnsigned(const ArgumentMap& map, const std::string& name, std::uint32_t fallback)
{
    const auto it = map.find(name);
    if (it == map.end()) {
        return fallback;
    }
    const auto number = leadingNumber(it->second);
    // leadingNumber lets 4294967296 through, one more than 32 bits can hold, so the limit is
    // tested again here.
    if (!number || number->second > 0xFFFFFFFFULL) {
        return fallback;
    }
    const auto magnitude = static_cast<std::uint32_t>(number->second);
    return number->first ? 0u - magnitude : magnitude; // "-1" wraps to 4294967295 as unsigned arithmetic does
}

std::int32_t OptionInt(const ArgumentMap& map, const std::string& name, std::int32_t fallback)
{
    const auto it = map.find(name);
    if (it == map.end()) {
        return fallback;
    }
    const auto number = leadingNumber(it->second);
    if (!number) {
        return fallback;
    }
    // The sign is applied in 64 bits so that -2147483648 is accepted, while 2147483648 is out of
    // range and gives the fallback.
    const auto signedValue =
        number->first ? -static_cast<std::int64_t>(number->second) : static_cast<std::int64_t>(number->second);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) {
        return fallback;
    }
    return static_cast<std::int32_t>(signedValue);
}

UpdaterOptions ParseUpdaterOptions(const std::vector<std::string>& tokens, IFileSystem& fs, const PathRules& paths)
{
    const ArgumentMap map = ParseArgumentMap(tokens);
    UpdaterOptions options;
    options.old_pid = OptionUnsigned(map, "old-pid", 0);
    options.install_dir = required(map, "install-dir");
    options.app_exe_name = required(map, "app-exe-name");
    options.zip_path = required(map, "zip-path");
    options.backup_dir = required(map, "backup-dir");
    // Optional: when left empty, PrepareStagingDir derives a folder beside the install folder.
    if (const auto it = map.find("staging-dir"); it != map.end() && !it->second.empty()) {
        options.staging_dir = it->second;
    }
    options.ready_path = required(map, "ready-path");
    options.session_id = required(map, "session-id");
    options.timeout_seconds = OptionInt(map, "timeout-seconds", 60);
    options.log_path = required(map, "log-path");
    // Only the presence counts; the value given with it is not read.
    options.no_ui = map.count("no-ui") > 0;

    // A run killed while the install folder was moved away left a journal to bring it back.
    if (!fs.isDirectory(options.install_dir)
        && UpdateJournal::unfinishedFor(fs, paths, options.backup_dir, options.install_dir).empty()) {
        throw UpdaterError("install directory does not exist: " + options.install_dir);
    }
    // Text without a number has already become 60, so this catches numbers such as 0 or -5.
    if (options.timeout_seconds < 1) {
        throw UpdaterError("timeout-seconds must be greater than zero");
    }
    // Both folders are deleted with everything below them before they are filled.
    refuseUnsafeFolder(paths,
                       "backup-dir",
                       options.backup_dir,
                       {{"install-dir", options.install_dir},
                        {"staging-dir", options.staging_dir},
                        {"zip-path", options.zip_path},
                        {"log-path", options.log_path},
                        {"ready-path", options.ready_path}});
    // Together with the check above, neither the backup nor the staging folder can contain the
    // other, so deleting one cannot take the other with it.
    if (!options.staging_dir.empty()) {
        refuseUnsafeFolder(paths,
                           "staging-dir",
                           options.staging_dir,
                           {{"install-dir", options.install_dir},
                            {"backup-dir", options.backup_dir},
                            {"zip-path", options.zip_path},
                            {"log-path", options.log_path},
                            {"ready-path", options.ready_path}});
    }
    return options;
}

} // namespace qv::updater
