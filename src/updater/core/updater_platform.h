#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

// Every failure of the updater travels as one error with a UTF-8 text; there are no error codes.
class UpdaterError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class EntryKind
{
    Missing,
    File,
    Directory,
    Link, // a symbolic link or junction, never followed
    Other,
};

// The file system as the updater needs it. Paths are UTF-8. Kind tests and listings raise the
// layer's own error for anything but "not found"; deletes and moves report their failure as the
// system's text so the caller can retry and word the final error.
class IFileSystem
{
public:
    virtual ~IFileSystem() = default;
    [[nodiscard]] virtual EntryKind kind(const std::string& path) = 0;
    [[nodiscard]] virtual bool isDirectory(const std::string& path) = 0; // follows links
    virtual void createDirectories(const std::string& path) = 0;
    [[nodiscard]] virtual std::vector<std::string> list(const std::string& folder) = 0; // names, listing order
    // The path with everything below it; nullopt on success, else the system's message.
    [[nodiscard]] virtual std::optional<std::string> removeTree(const std::string& path) = 0;
    // A file, a link or an empty folder.
    [[nodiscard]] virtual std::optional<std::string> removeEntry(const std::string& path) = 0;
    // Never replaces an existing target; nullopt on success, else "<operation> failed: <message>".
    [[nodiscard]] virtual std::optional<std::string> move(const std::string& source, const std::string& target) = 0;
    [[nodiscard]] virtual std::string readFile(const std::string& path) = 0; // empty when unreadable
    // Appends; durable = on disk before returning. False on any failure.
    [[nodiscard]] virtual bool appendFile(const std::string& path, std::string_view bytes, bool durable) = 0;
};

// One opened process. Destroying it closes the handle, never the process.
class IProcess
{
public:
    virtual ~IProcess() = default;
    [[nodiscard]] virtual std::uint32_t id() const = 0;
    // True when the process has ended within the time given (zero: a test without waiting).
    [[nodiscard]] virtual bool waitForExit(std::chrono::milliseconds timeout) = 0;
    [[nodiscard]] virtual std::optional<std::uint32_t> exitCode() = 0;
    virtual void terminate(std::uint32_t exitCode) = 0;
    [[nodiscard]] virtual std::optional<std::string> imagePath() = 0;
};

enum class SnapshotStatus
{
    Ok,
    SnapshotFailed,
    EnumerationFailed,
};

struct ProcessSnapshot
{
    SnapshotStatus status = SnapshotStatus::Ok;
    std::vector<std::uint32_t> processIds;
};

class IProcessApi
{
public:
    virtual ~IProcessApi() = default;
    [[nodiscard]] virtual std::uint32_t currentProcessId() = 0;
    // Opened to wait for, inspect and terminate; null when it cannot be opened (also when it ended).
    [[nodiscard]] virtual std::unique_ptr<IProcess> open(std::uint32_t processId) = 0;
    [[nodiscard]] virtual ProcessSnapshot snapshot() = 0;
    // Starts arguments[0] by its path with the rest as its arguments; raises when it cannot start.
    // An empty working folder means the updater's own. windowless: no console window of its own.
    [[nodiscard]] virtual std::unique_ptr<IProcess>
    start(const std::vector<std::string>& arguments, const std::string& workingFolder, bool windowless) = 0;
    // The system's archive tool by absolute path; empty when the system has none.
    [[nodiscard]] virtual std::string systemTarPath() = 0;
};

struct LocalTime
{
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;
};

class IClock
{
public:
    virtual ~IClock() = default;
    // 64-bit monotonic milliseconds: a deadline never wraps, whatever the uptime or time-out.
    [[nodiscard]] virtual std::int64_t monotonicMs() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    [[nodiscard]] virtual LocalTime localNow() = 0;
};

class UpdaterLog;

class IUi
{
public:
    virtual ~IUi() = default;
    // A modal error box; returns when it was closed.
    virtual void showError(const std::string& caption, const std::string& text) = 0;

    // The run's log, once it exists; a platform without real boxes also writes them there.
    virtual void useLog(UpdaterLog& /*log*/) {}
};

} // namespace qv::updater
