#pragma once

#include "path_rules.h"
#include "update_journal.h"
#include "updater_options.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::updater {

class IClock;
class IFileSystem;
class IProcess;
class IProcessApi;
class IUi;
class UpdaterLog;

struct UpdateContext
{
    UpdaterOptions options;
    UpdaterLog& log;
};

// A started runner; destroying it closes the handle and leaves the process running.
struct StartedProcess
{
    std::unique_ptr<IProcess> process;
    std::uint32_t process_id = 0;
};

struct UpdaterPlatform
{
    IFileSystem& fs;
    IProcessApi& processes;
    IClock& clock;
    IUi& ui;
    PathRules paths;
    std::string engineLibraryFile; // the UI engine library a package must hold
};

// Every documented delay, so tests run in milliseconds.
struct UpdaterTimings
{
    std::chrono::milliseconds retryPause{250};
    int attempts = 6;
    std::chrono::milliseconds readyPoll{300};
    std::chrono::milliseconds oldProcessWait{10000};
    std::chrono::milliseconds stopWait{5000};
};

// One update: wait for the old station, extract and check the package, back up and install it,
// start the new runner and wait for its ready file, then clean up or roll back.
class Updater
{
public:
    Updater(UpdaterPlatform platform, UpdateContext& context, UpdaterTimings timings = {});

    // Update flow.
    void RunUpdate();
    void WaitForOldProcess();
    [[nodiscard]] StartedProcess StartApp();
    [[nodiscard]] bool WaitForReady(StartedProcess& started);
    [[nodiscard]] bool CheckReadyFile(std::uint32_t processId);
    void Rollback(StartedProcess* started);
    // Rolls back every unfinished run found beside the backup folder for this install folder.
    void RecoverUnfinishedRuns();

    // Whether the old version runs again, confirmed by its ready file, after a failed update.
    [[nodiscard]] bool oldVersionRestarted() const
    {
        return m_oldVersionRestarted;
    }

    // Package and installation.
    [[nodiscard]] std::string PrepareStagingDir();
    [[nodiscard]] std::string ExtractPackage(const std::string& stagingDir);
    [[nodiscard]] std::string LocateTar();
    [[nodiscard]] std::uint32_t RunAndWait(const std::vector<std::string>& arguments, const std::string& workingFolder);
    [[nodiscard]] std::string FindPackageRoot(const std::string& stagingDir);
    [[nodiscard]] bool IsPackageRoot(const std::string& folder);
    void ValidatePackageRoot(const std::string& folder);
    void StopProcessesInInstallDir();
    void InstallPackage(const std::string& packageRoot);
    void InstallPackageContents(const std::string& packageRoot);
    [[nodiscard]] std::vector<std::string> ProtectedNames();
    [[nodiscard]] std::string FirstComponentInside(const std::string& path);
    void RemoveDirectoryWithRetries(const std::string& path);
    void RemoveFile(const std::string& path);
    void RemovePath(const std::string& path);
    void MoveWithRetries(const std::string& source, const std::string& target);

    [[nodiscard]] bool isContentsMode() const;
    [[nodiscard]] std::string journalPath() const;

private:
    // Starts the untouched old version after a failure before installation and waits for its
    // ready file; never raises (its own failure is logged).
    void restartOldVersion() noexcept;
    // Moves the top-level entries of source into target; each move is journalled first under kind.
    void moveEntries(const std::string& source,
                     const std::string& target,
                     const std::vector<std::string>& skip,
                     UpdateJournal* journal,
                     const char* kind);
    void removeExisting(const std::string& path);
    void stop(IProcess& process);
    // Undoes the journalled moves; repeating it is harmless. Deletes the journal when done.
    void undoJournal(UpdateJournal& journal, const UpdateJournal::Contents& contents);
    [[nodiscard]] bool exists(const std::string& path);

    static constexpr const char* restoringEntry = "restoring";

    UpdaterPlatform m_platform;
    UpdateContext& m_context;
    UpdaterTimings m_timings;
    const UpdaterOptions& m_options;
    bool m_oldVersionRestarted = false;
};

// One of the updater's boxes, given by its text, in plain ASCII for a dialog tool that cannot draw
// Chinese. The details a box ends with (the log's path, an error text) follow unchanged.
struct PlainBox
{
    std::string caption;
    std::string text;
};

[[nodiscard]] PlainBox PlainAsciiBox(const std::string& text);

// The process's command line as UTF-8 tokens, the program path first; raises when it cannot be split.
using CommandLineReader = std::function<std::vector<std::string>()>;

// The run: options, start lines, RunUpdate; 0 when the run completed (a rollback after a
// not-ready start included), 1 after an error. Option errors escape to UpdaterMain.
int RunUpdater(const CommandLineReader& commandLine, const UpdaterPlatform& platform, UpdaterTimings timings = {});
// The program entry: option errors show the start-failure box, even with "no-ui".
int UpdaterMain(const CommandLineReader& commandLine, const UpdaterPlatform& platform, UpdaterTimings timings = {});

} // namespace qv::updater
