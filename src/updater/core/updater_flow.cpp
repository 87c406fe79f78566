// The update flow: old process, install, ready handshake, clean-up or rollback.
#include "ready_file.h"
#include "updater.h"
#include "updater_log.h"
#include "updater_platform.h"

#include <algorithm>
#include <set>

namespace qv::updater {

namespace {

// These texts are also the keys by which PlainAsciiBox recognises a box, so each must stay at the
// very start of the message that is shown, with the details appended behind it.
const char* const startFailureCaption = "更新程序启动失败";
const char* const startFailureText = "更新程序缺少必要参数，无法继续安装。\n\n详细信息：\n";
const char* const updateFailureCaption = "更新失败";
const char* const updateFailureText =
    "新版本没有安装完成，当前版本不会被替换。\n\n可能原因：安装包不完整、程序文件被占用，"
    "或新版本无法启动。\n\n请重新打开程序后再试。如果仍然失败，请查看更新日志：\n";
const char* const rollbackText = "新版本没有安装成功，程序已尝试恢复到更新前的版本，但没有确认旧版本已正常启动。\n\n"
                                 "请重新打开程序后再试。如果仍然失败，请查看更新日志：\n";
const char* const oldVersionStartedText =
    "新版本没有安装完成，当前版本没有被替换，已重新打开更新前的版本。\n\n可能原因：安装包不完整、程序文件被占用，"
    "或新版本无法启动。\n\n请稍后再试。如果仍然失败，请查看更新日志：\n";

struct PlainTranslation
{
    const char* text;
    const char* plainCaption;
    const char* plainText;
};

} // namespace

// Matches the message by its opening text and carries the remainder over: rollbackText followed by
// a log path gives the English text followed by the same path. The known texts differ from each
// other early on, so their order in the table does not matter. An unknown message gets a general
// sentence, and its own text is left out.
PlainBox PlainAsciiBox(const std::string& text)
{
    const PlainTranslation translations[] = {
        {startFailureText,
         "Updater could not start",
         "The updater is missing required arguments and cannot install the update.\n\nDetails:\n"},
        {updateFailureText,
         "Update failed",
         "The new version was not installed; the current version was not replaced.\n\nPlease open the program "
         "again and retry. If it fails again, see the update log:\n"},
        {rollbackText,
         "Update failed",
         "The new version was not installed. The previous version was restored, but it did not confirm that it "
         "started.\n\nPlease open the program again and retry. If it fails again, see the update log:\n"},
        {oldVersionStartedText,
         "Update failed",
         "The new version was not installed; the current version was not replaced and has been started "
         "again.\n\nPlease retry later. If it fails again, see the update log:\n"},
    };
    for (const PlainTranslation& translation : translations) {
        const std::string known = translation.text;
        if (text.compare(0, known.size(), known) == 0) {
            return {translation.plainCaption, translation.plainText + text.substr(known.size())};
        }
    }
    return {"Updater", "The update did not complete."};
}

// Runs the update in three stages with different answers to failure. Before installation an error
// restarts the untouched old version; from installation until the ready report it leads to a
// rollback; after the commit record it is only logged during clean-up. Errors of the first two
// stages are thrown again for RunUpdater to report, while a new version that merely fails to
// become ready is rolled back and the method returns normally.
void Updater::RunUpdate()
{
    WaitForOldProcess();
    RecoverUnfinishedRuns();
    std::string staging;
    std::string root;
    try {
        staging = PrepareStagingDir();
        root = ExtractPackage(staging);
    } catch (const std::exception&) {
        // The old station has ended for the update and its install folder is untouched: a ward
        // must not be left without its monitoring screen because a package was broken.
        restartOldVersion();
        // Rethrows the package error; an exception that restartOldVersion caught and logged in
        // between does not replace it.
        throw;
    }

    bool installed = false;
    // True only while WaitForReady runs, so the handler can tell an exception from there, with a
    // live process in started, from one thrown by InstallPackage or StartApp.
    bool waiting = false;
    StartedProcess started;
    bool ready = false;
    try {
        InstallPackage(root);
        installed = true;
        started = StartApp();
        waiting = true;
        ready = WaitForReady(started);
        waiting = false;
        if (!ready) {
            m_context.log.Info("New app failed to report ready, rolling back.");
            Rollback(&started);
            started.process.reset();
            return;
        }
    } catch (const std::exception&) {
        // InstallPackage may throw halfway, before installed is set. A backup folder or a journal
        // on disk then shows that work on the install folder may have begun, and only when both
        // are absent is a plain restart enough.
        if (installed || exists(m_options.backup_dir) || exists(journalPath())) {
            // Only a failing ready-file test leaves the new version running: stop it before its files go.
            Rollback(waiting ? &started : nullptr);
        } else {
            restartOldVersion();
        }
        throw;
    }

    // Once the new version is confirmed nothing may roll it back, not even a run after a kill here.
    UpdateJournal(m_platform.fs, journalPath()).record(UpdateJournal::committed);
    m_context.log.Info("New app reported ready.");
    started.process.reset();
    try {
        // The journal goes first. If the run is killed before that, the next one finds the commit
        // record and finishes removing the backup. All deletions share one try block, so the first
        // failure leaves the later items in place.
        RemoveFile(journalPath());
        RemoveDirectoryWithRetries(staging);
        RemoveDirectoryWithRetries(m_options.backup_dir);
        RemoveFile(m_options.zip_path);
        RemoveFile(m_options.ready_path);
    } catch (const std::exception& error) {
        // The new version runs and is confirmed; a leftover costs disk space, not the update.
        m_context.log.ErrorWithException("Failed to remove update leftovers.", error);
    }
}

// Gives the old process time to end by itself before terminating it. A process id of 0 means there
// is nothing to wait for, and one that cannot be opened is treated as already gone.
void Updater::WaitForOldProcess()
{
    if (m_options.old_pid == 0) {
        return;
    }
    auto process = m_platform.processes.open(m_options.old_pid);
    if (!process) {
        m_context.log.Info("Old process is not available.");
        return;
    }
    m_context.log.Info("Waiting for old process " + std::to_string(m_options.old_pid) + ".");
    if (!process->waitForExit(m_timings.oldProcessWait)) {
        m_context.log.Info("Old process did not exit in time; terminating.");
        process->terminate(1);
        // The second wait lets the termination take effect; its result is dropped, and the run
        // goes on either way.
        static_cast<void>(process->waitForExit(m_timings.stopWait));
    }
}

// Undoes what earlier runs left behind, before this run prepares its own package. The folders come
// from each journal and not from the current options, so a run that used another backup folder is
// restored from that one.
void Updater::RecoverUnfinishedRuns()
{
    const auto journals =
        UpdateJournal::unfinishedFor(m_platform.fs, m_platform.paths, m_options.backup_dir, m_options.install_dir);
    for (const auto& path : journals) {
        UpdateJournal journal(m_platform.fs, path);
        const auto contents = journal.load();
        if (!contents) {
            continue;
        }
        m_context.log.Info("Found unfinished update journal " + path);
        // Programs running from the install folder could hold its files open, so they are stopped
        // before anything is deleted or moved.
        StopProcessesInInstallDir();
        undoJournal(journal, *contents);
    }
}

// Replays a journal backwards in two phases: first the package's entries are deleted, then the
// backup's entries are moved home. It adds its own progress records to the same journal, so a
// rollback that was itself interrupted can be started again from the top and skips what is already
// done.
void Updater::undoJournal(UpdateJournal& journal, const UpdateJournal::Contents& contents)
{
    auto& fs = m_platform.fs;
    const auto& paths = m_platform.paths;
    std::vector<std::string> backedUp;
    std::vector<std::string> installedNames;
    std::set<std::string> removed;
    std::set<std::string> restoring;
    bool backupWhole = false;
    bool removedWhole = false;
    bool committed = false;
    // One pass sorts the records by kind, since the phases below need to look names up and not to
    // follow the file order. The commit flag counts wherever it stands in the journal.
    for (const auto& [kind, name] : contents.records) {
        committed = committed || kind == UpdateJournal::committed;
        if (kind == UpdateJournal::backupEntry) {
            backedUp.push_back(name);
        } else if (kind == UpdateJournal::installEntry) {
            installedNames.push_back(name);
        } else if (kind == UpdateJournal::removedEntry) {
            removed.insert(name);
        } else if (kind == restoringEntry) {
            restoring.insert(name);
        } else if (kind == UpdateJournal::backupWhole) {
            backupWhole = true;
        } else if (kind == UpdateJournal::removedWhole) {
            removedWhole = true;
        }
    }
    const std::string& install = contents.installDir;
    const std::string& backup = contents.backupDir;
    if (committed) {
        // The new version stands; only the clean-up of its run was cut short.
        RemoveDirectoryWithRetries(backup);
        RemoveFile(journal.path());
        return;
    }

    if (contents.mode == UpdateJournal::Mode::Contents) {
        // Only what the package brought in is deleted; the old entries are all in the backup by then.
        for (auto it = installedNames.rbegin(); it != installedNames.rend(); ++it) {
            if (removed.count(*it) == 0) {
                RemovePath(paths.join(install, *it));
                // Needed for a repeated rollback. Suppose "app.exe" came with the package and also
                // exists in the backup: once the old one is restored, a second pass without this
                // record would take it for the package's file and delete it.
                journal.record(UpdateJournal::removedEntry, *it);
            }
        }
        for (auto it = backedUp.rbegin(); it != backedUp.rend(); ++it) {
            const std::string from = paths.join(backup, *it);
            const std::string to = paths.join(install, *it);
            if (!exists(from)) {
                continue; // restored already, or its move into the backup never began
            }
            // A target appears whole or not at all, so once the restore began an existing target is
            // the restored entry and the source only the rest of a cross-volume move.
            if (restoring.count(*it) != 0 && exists(to)) {
                RemovePath(from);
                continue;
            }
            // Whatever still stands at the target must go before the "restoring" record is
            // written. In the reverse order, a kill between the two steps would make the next pass
            // take that leftover for the restored entry and delete the good copy in the backup.
            removeExisting(to);
            journal.record(restoringEntry, *it);
            MoveWithRetries(from, to);
        }
    } else if (backupWhole) {
        if (!removedWhole && exists(backup)) {
            // The backup is whole, so the install path holds the package or the rest of the old tree.
            RemoveDirectoryWithRetries(install);
            // Written before the backup moves back. From here on, an existing install folder is
            // the restored one, and a repeated pass must not delete it.
            journal.record(UpdateJournal::removedWhole);
            removedWhole = true;
        }
        if (removedWhole && exists(backup)) {
            // With the removal already on record, an install folder that exists again was put
            // there by an earlier restore, so the backup is only the remainder of that move.
            if (exists(install)) {
                RemoveDirectoryWithRetries(backup);
            } else {
                const std::string parent = paths.parent(install);
                if (!parent.empty()) {
                    fs.createDirectories(parent);
                }
                MoveWithRetries(backup, install);
            }
        }
    }
    // Last step on purpose: as long as the journal exists, an interrupted rollback can be found
    // and repeated.
    RemoveFile(journal.path());
}

// Called from within catch blocks that rethrow afterwards, so it must handle its own errors. The
// outcome is left in m_oldVersionRestarted, from which RunUpdater chooses its message.
void Updater::restartOldVersion() noexcept
{
    try {
        m_context.log.Info("Update failed before the install folder changed; starting the old app again.");
        StartedProcess restarted = StartApp();
        m_oldVersionRestarted = WaitForReady(restarted);
        if (!m_oldVersionRestarted && !m_options.no_ui) {
            m_platform.ui.showError(updateFailureCaption, rollbackText + m_options.log_path);
        }
    } catch (const std::exception& error) {
        // The first error is the one the run reports; this one only goes to the log.
        m_context.log.ErrorWithException("Failed to start the old app again.", error);
    }
}

// Used for the new version and, after a failure, for the old one. Both get the same session id and
// ready path, so both can confirm their start in the same way.
StartedProcess Updater::StartApp()
{
    // A ready file from an earlier start must not be there when polling begins. After a failed
    // update it would carry the current session id, leaving only the process id to tell the two
    // starts apart.
    RemoveFile(m_options.ready_path);
    const std::string program = m_platform.paths.join(m_options.install_dir, m_options.app_exe_name);
    if (!exists(program)) {
        throw UpdaterError("app exe does not exist: " + program);
    }
    m_context.log.Info("Starting app: " + program);
    StartedProcess started;
    started.process = m_platform.processes.start(
        {program, "--update-session-id=" + m_options.session_id, "--update-ready-path=" + m_options.ready_path},
        m_options.install_dir,
        false);
    started.process_id = started.process->id();
    return started;
}

// Polls until the ready file matches, the process ends or the time is up. An exit is checked
// first, so a process that wrote its file and then ended still counts as not ready. With a timeout
// of 0 the loop body never runs and the result is false.
bool Updater::WaitForReady(StartedProcess& started)
{
    auto& clock = m_platform.clock;
    // The seconds are widened before the multiplication: 3000000 seconds are 3000000000 ms, which
    // no longer fits in a signed 32-bit integer.
    const std::int64_t deadline = clock.monotonicMs() + static_cast<std::int64_t>(m_options.timeout_seconds) * 1000;
    while (clock.monotonicMs() < deadline) {
        if (started.process && started.process->waitForExit(std::chrono::milliseconds(0))) {
            const std::uint32_t code = started.process->exitCode().value_or(0);
            m_context.log.Info("App process exited before ready. ExitCode=" + std::to_string(code));
            return false;
        }
        if (CheckReadyFile(started.process_id)) {
            return true;
        }
        clock.sleepFor(m_timings.readyPoll);
    }
    m_context.log.Info("Ready wait timed out.");
    return false;
}

// A false result is not final, as WaitForReady asks again after its pause. A file that cannot be
// read yet, or is only half written, therefore gets another chance.
bool Updater::CheckReadyFile(std::uint32_t processId)
{
    if (!exists(m_options.ready_path)) {
        return false;
    }
    try {
        const std::string text = m_platform.fs.readFile(m_options.ready_path);
        const std::string sessionId = ReadJsonString(text, "sessionId");
        const std::int32_t pid = ReadJsonInt(text, "pid");
        const bool matches =
            sessionId == m_options.session_id && pid >= 0 && static_cast<std::uint32_t>(pid) == processId;
        m_context.log.Info(std::string("Ready file detected. matches=") + (matches ? "true" : "false")
                           + ", pid=" + std::to_string(pid));
        return matches;
    } catch (const std::exception& error) {
        m_context.log.ErrorWithException("Failed to read ready file.", error);
        return false;
    }
}

// Stops the new version, undoes the journal and starts the old version again. A null argument
// means that there is no process to stop; otherwise the passed process is released as well, before
// any file is moved.
void Updater::Rollback(StartedProcess* started)
{
    if (started && started->process && !started->process->waitForExit(std::chrono::milliseconds(0))) {
        m_context.log.Info("Stopping failed new app process.");
        started->process->terminate(1);
        static_cast<void>(started->process->waitForExit(m_timings.stopWait));
    }
    if (started) {
        started->process.reset();
    }
    UpdateJournal journal(m_platform.fs, journalPath());
    const auto contents = journal.load();
    // A journal alone is enough to go on, because the backup folder may already have been emptied
    // or moved back. Only when both are absent is there no basis for a rollback.
    if (!contents && !exists(m_options.backup_dir)) {
        throw UpdaterError("backup directory does not exist, cannot rollback");
    }
    m_context.log.Info("Restoring backup.");
    // Without a journal this run moved nothing: the install folder still holds the old version.
    if (contents) {
        undoJournal(journal, *contents);
    }
    StartedProcess restored = StartApp();
    const bool ready = WaitForReady(restored);
    restored.process.reset();
    // Set only after the old version has confirmed itself through its ready file; a process that
    // merely started does not count.
    m_oldVersionRestarted = ready;
    if (!ready && !m_options.no_ui) {
        m_platform.ui.showError(updateFailureCaption, rollbackText + m_options.log_path);
    }
}

// Builds the log and the context around one Updater and turns the outcome into an exit code.
// Options are parsed outside the try block because no log exists yet; such an error passes up to
// UpdaterMain.
int RunUpdater(const CommandLineReader& commandLine, const UpdaterPlatform& platform, UpdaterTimings timings)
{
    UpdaterOptions options = ParseUpdaterOptions(commandLine(), platform.fs, platform.paths);
    UpdaterLog log(options.log_path, platform.fs, platform.clock, platform.paths);
    platform.ui.useLog(log);
    // Both values are copied because the options are moved into the context below, while the
    // handler still needs them.
    const bool noUi = options.no_ui;
    const std::string logPath = options.log_path;
    log.Info("Updater started.");
    log.Info("InstallDir=" + options.install_dir);
    log.Info("ZipPath=" + options.zip_path);
    log.Info("SessionId=" + options.session_id);
    // The context keeps a reference to the log, so the log has to be declared first and outlive
    // it.
    UpdateContext context{std::move(options), log};
    Updater updater(platform, context, timings);
    try {
        updater.RunUpdate();
        return 0;
    } catch (const std::exception& error) {
        log.ErrorWithException("Updater failed.", error);
        if (!noUi) {
            // The box says whether the station is back: the user should not start a second one.
            const char* text = updater.oldVersionRestarted() ? oldVersionStartedText : updateFailureText;
            platform.ui.showError(updateFailureCaption, text + logPath);
        }
        return 1;
    }
}

int UpdaterMain(const CommandLineReader& commandLine, const UpdaterPlatform& platform, UpdaterTimings timings)
{
    try {
        return RunUpdater(commandLine, platform, timings);
    } catch (const std::exception& error) {
        // Shown without asking for the no-UI setting, since the options that hold it may be the
        // very thing that could not be parsed.
        platform.ui.showError(startFailureCaption, startFailureText + std::string(error.what()));
        return 1;
    }
}

} // namespace qv::updater
