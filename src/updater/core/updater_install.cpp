// Package extraction and installation: the file-system half of an update.
#include "argument_quoting.h"
#include "updater.h"
#include "updater_log.h"
#include "updater_platform.h"

#include <algorithm>

namespace qv::updater {

Updater::Updater(UpdaterPlatform platform, UpdateContext& context, UpdaterTimings timings)
    : m_platform(std::move(platform))
    , m_context(context)
    , m_timings(timings)
    , m_options(context.options)
{
}

// Only Missing counts as absent, so a link whose target is gone still exists here. The kind test
// raises on errors other than "not found", so this can throw.
bool Updater::exists(const std::string& path)
{
    return m_platform.fs.kind(path) != EntryKind::Missing;
}

// True when the backup folder lies in the install folder. A folder cannot be moved into itself, so
// the install folder then stays in place and its entries are moved one by one. With install
// "/opt/app", backup "/opt/app/old" selects this mode, while "/opt/app.old" lets the whole folder
// be moved.
bool Updater::isContentsMode() const
{
    return m_platform.paths.IsSameOrInside(m_options.backup_dir, m_options.install_dir);
}

// The suffix is added to the folder's own path, so the journal stands beside the backup folder and
// survives its deletion. In contents mode that place can be in the install folder, which is why
// ProtectedNames includes it.
std::string Updater::journalPath() const
{
    std::string backup = m_platform.paths.normalize(m_options.backup_dir);
    return backup + UpdateJournal::fileSuffix;
}

// Without a staging folder on the command line, one beside the install folder is derived: install
// "/opt/app" and session "7" give "/opt/.app.update-7". Deleting and recreating it keeps files of
// an earlier run out of the package. The derived path is only returned, not written to m_options,
// so the caller has to pass it on.
std::string Updater::PrepareStagingDir()
{
    std::string staging = m_options.staging_dir;
    if (staging.empty()) {
        const auto& paths = m_platform.paths;
        const std::string install = paths.normalize(m_options.install_dir);
        const std::string parent = paths.parent(install);
        if (parent.empty()) {
            throw UpdaterError("install directory has no parent");
        }
        const std::string name = "." + paths.lastElement(install) + ".update-" + m_options.session_id;
        // The session id is only compared elsewhere; here it must not lead the folder elsewhere.
        if (paths.lastElement(name) != name || name.find(paths.separator()) != std::string::npos
            || name.find('/') != std::string::npos) {
            throw UpdaterError("session id cannot name a staging folder: " + m_options.session_id);
        }
        staging = paths.join(parent, name);
    }
    RemoveDirectoryWithRetries(staging);
    m_platform.fs.createDirectories(staging);
    return staging;
}

std::string Updater::LocateTar()
{
    // Only the system's own tool, by absolute path: a tar planted beside the updater or in the
    // working folder must never run.
    const std::string tar = m_platform.processes.systemTarPath();
    if (tar.empty() || m_platform.fs.kind(tar) == EntryKind::Missing) {
        throw UpdaterError("system tar tool was not found" + (tar.empty() ? std::string() : ": " + tar));
    }
    return tar;
}

std::uint32_t Updater::RunAndWait(const std::vector<std::string>& arguments, const std::string& workingFolder)
{
    m_context.log.Info("Running: " + JoinCommandLine(arguments));
    auto process = m_platform.processes.start(arguments, workingFolder, true);
    // A time-out only starts the next wait, so the hour does not limit how long the tool may run.
    while (!process->waitForExit(std::chrono::hours(1))) {
    }
    // An exit code that cannot be read becomes 1, which the caller treats as failure.
    return process->exitCode().value_or(1);
}

// Needs an existing staging folder, since tar changes into it through -C. Nothing here touches the
// install folder, so a throw leaves the installed app as it was.
std::string Updater::ExtractPackage(const std::string& stagingDir)
{
    if (!exists(m_options.zip_path)) {
        throw UpdaterError("package zip does not exist: " + m_options.zip_path);
    }
    const std::string tar = LocateTar();
    m_context.log.Info("Extracting package to " + stagingDir);
    const std::uint32_t code = RunAndWait({tar, "-xf", m_options.zip_path, "-C", stagingDir}, {});
    if (code != 0) {
        // The signed form matches how Windows status codes are often shown: 0xC0000005 reads as
        // -1073741819.
        throw UpdaterError("tar extraction failed with exit code " + std::to_string(static_cast<std::int32_t>(code)));
    }
    const std::string root = FindPackageRoot(stagingDir);
    ValidatePackageRoot(root);
    return root;
}

// The app and the engine library may be any kind of entry, but "data" must be a real directory; a
// link there is reported as Link and fails the test.
bool Updater::IsPackageRoot(const std::string& folder)
{
    auto& fs = m_platform.fs;
    const auto& paths = m_platform.paths;
    return fs.kind(paths.join(folder, m_options.app_exe_name)) != EntryKind::Missing
           && fs.kind(paths.join(folder, m_platform.engineLibraryFile)) != EntryKind::Missing
           && fs.kind(paths.join(folder, "data")) == EntryKind::Directory;
}

// Accepts packages zipped with or without an enclosing folder. It tries the staging folder, then
// its only subfolder, then searches the whole tree, and throws when nothing qualifies.
std::string Updater::FindPackageRoot(const std::string& stagingDir)
{
    auto& fs = m_platform.fs;
    const auto& paths = m_platform.paths;
    if (IsPackageRoot(stagingDir)) {
        return stagingDir;
    }
    std::vector<std::string> folders;
    for (const auto& name : fs.list(stagingDir)) {
        if (fs.kind(paths.join(stagingDir, name)) == EntryKind::Directory) {
            folders.push_back(paths.join(stagingDir, name));
        }
    }
    if (folders.size() == 1 && IsPackageRoot(folders.front())) {
        return folders.front();
    }
    // Depth first, each folder's contents right after it; links are not followed.
    std::vector<std::string> pending{stagingDir};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        const auto names = fs.list(folder);
        std::vector<std::string> subfolders;
        for (const auto& name : names) {
            const std::string path = paths.join(folder, name);
            const EntryKind kind = fs.kind(path);
            // The name test comes first, so the three lookups of IsPackageRoot run only in folders
            // that list the app as a plain file.
            if (kind == EntryKind::File && name == m_options.app_exe_name && IsPackageRoot(folder)) {
                return folder;
            }
            if (kind == EntryKind::Directory) {
                subfolders.push_back(path);
            }
        }
        // Pushed in reverse because the stack is read from its back: for subfolders a and b, b
        // goes in first and a is visited next.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    throw UpdaterError("package root was not found in extracted package");
}

// Repeats the tests of IsPackageRoot one at a time so that each missing part gets its own message,
// then adds the collision check for contents mode.
void Updater::ValidatePackageRoot(const std::string& folder)
{
    auto& fs = m_platform.fs;
    const auto& paths = m_platform.paths;
    if (fs.kind(paths.join(folder, m_options.app_exe_name)) == EntryKind::Missing) {
        throw UpdaterError("package is missing app exe");
    }
    if (fs.kind(paths.join(folder, m_platform.engineLibraryFile)) == EntryKind::Missing) {
        throw UpdaterError("package is missing " + m_platform.engineLibraryFile);
    }
    if (fs.kind(paths.join(folder, "data")) != EntryKind::Directory) {
        throw UpdaterError("package is missing data directory");
    }
    // In whole-folder mode the old install folder is moved away before the package arrives, so no
    // entry can collide.
    if (!isContentsMode()) {
        return;
    }
    // An entry that lands on a protected one would replace the live backup, log, zip or ready file.
    const auto protectedNames = ProtectedNames();
    for (const auto& name : fs.list(folder)) {
        // With install "/opt/app" and the log at "/opt/app/logs/u.log", the protected entry is
        // "/opt/app/logs", so a package with a top-level "logs" is refused.
        const std::string landing = paths.NormalizeForCompare(paths.join(m_options.install_dir, name));
        for (const auto& kept : protectedNames) {
            if (paths.NormalizeForCompare(kept) == landing) {
                throw UpdaterError("package contains protected entry: " + name);
            }
        }
    }
}

// Best effort: a failed snapshot is logged and the install goes on. Processes that cannot be
// opened, or whose image path is unknown, are left running; files they hold can then make the
// later moves fail.
void Updater::StopProcessesInInstallDir()
{
    auto& processes = m_platform.processes;
    const ProcessSnapshot snapshot = processes.snapshot();
    if (snapshot.status == SnapshotStatus::SnapshotFailed) {
        m_context.log.Error("Failed to create process snapshot.");
        return;
    }
    if (snapshot.status == SnapshotStatus::EnumerationFailed) {
        m_context.log.Error("Failed to enumerate processes.");
        return;
    }
    const std::uint32_t self = processes.currentProcessId();
    for (const std::uint32_t pid : snapshot.processIds) {
        // The updater may itself run from the install folder and must not end itself.
        if (pid == 0 || pid == self) {
            continue;
        }
        auto process = processes.open(pid);
        if (!process) {
            continue;
        }
        const auto image = process->imagePath();
        if (!image || !m_platform.paths.IsSameOrInside(*image, m_options.install_dir)) {
            continue;
        }
        m_context.log.Info("Stopping process in install dir. pid=" + std::to_string(pid) + ", path=" + *image);
        process->terminate(1);
        // Termination can finish after the call returns, so this gives the process time to release
        // its files. The wait is bounded and its result ignored; the retries of the moves cover a
        // slower exit.
        static_cast<void>(process->waitForExit(m_timings.stopWait));
    }
}

// Processes are stopped first because open files can block the moves. Each journal record is
// written before its move, so a run killed in between leaves a trace of what may have moved.
void Updater::InstallPackage(const std::string& packageRoot)
{
    StopProcessesInInstallDir();
    if (isContentsMode()) {
        InstallPackageContents(packageRoot);
        return;
    }
    auto& log = m_context.log;
    // A move never replaces an existing target, so the old backup has to go first.
    RemoveDirectoryWithRetries(m_options.backup_dir);
    const std::string backupParent = m_platform.paths.parent(m_options.backup_dir);
    if (!backupParent.empty()) {
        m_platform.fs.createDirectories(backupParent);
    }
    UpdateJournal journal(m_platform.fs, journalPath());
    journal.begin(UpdateJournal::Mode::WholeFolder, m_options.install_dir, m_options.backup_dir);
    log.Info("Backing up " + m_options.install_dir + " to " + m_options.backup_dir);
    journal.record(UpdateJournal::backupWhole);
    MoveWithRetries(m_options.install_dir, m_options.backup_dir);
    log.Info("Installing new package from " + packageRoot);
    journal.record(UpdateJournal::installWhole);
    // From the previous move until this one succeeds there is no install folder; the old version
    // exists only in the backup folder.
    MoveWithRetries(packageRoot, m_options.install_dir);
}

// The install folder itself stays; its entries go to the backup folder and the package's entries
// take their place. Protected entries are left where they are.
void Updater::InstallPackageContents(const std::string& packageRoot)
{
    auto& log = m_context.log;
    const auto protectedNames = ProtectedNames();
    RemoveDirectoryWithRetries(m_options.backup_dir);
    m_platform.fs.createDirectories(m_options.backup_dir);
    UpdateJournal journal(m_platform.fs, journalPath());
    journal.begin(UpdateJournal::Mode::Contents, m_options.install_dir, m_options.backup_dir);
    log.Info("Backing up install contents from " + m_options.install_dir + " to " + m_options.backup_dir);
    // Without the skip list, the backup folder would be moved into itself, and a staging folder
    // inside the install folder would be carried off with the package still in it.
    moveEntries(m_options.install_dir, m_options.backup_dir, protectedNames, &journal, UpdateJournal::backupEntry);
    log.Info("Installing new package contents from " + packageRoot);
    // No skip list is needed, because ValidatePackageRoot has already refused packages with a
    // protected entry.
    moveEntries(packageRoot, m_options.install_dir, {}, &journal, UpdateJournal::installEntry);
}

// Lists the top-level entries of the install folder that hold files of this run. Paths outside it
// give an empty string and drop out, and two files under one folder, such as a log and a ready
// file in "logs", yield a single entry.
std::vector<std::string> Updater::ProtectedNames()
{
    const auto& paths = m_platform.paths;
    std::vector<std::string> result;
    for (const auto& path : {m_options.backup_dir,
                             m_options.log_path,
                             m_options.zip_path,
                             m_options.ready_path,
                             m_options.staging_dir,
                             journalPath()}) {
        const std::string entry = FirstComponentInside(path);
        if (entry.empty()) {
            continue;
        }
        const bool known = std::any_of(result.begin(), result.end(), [&](const std::string& kept) {
            return paths.NormalizeForCompare(kept) == paths.NormalizeForCompare(entry);
        });
        if (!known) {
            result.push_back(entry);
        }
    }
    return result;
}

// Gives the direct child of the install folder through which the path runs: "/opt/app/logs/u.log"
// under "/opt/app" becomes "/opt/app/logs". The result is empty when the path is empty, outside,
// or the install folder itself.
std::string Updater::FirstComponentInside(const std::string& path)
{
    const auto& paths = m_platform.paths;
    const std::string& install = m_options.install_dir;
    if (path.empty() || paths.IsSamePath(path, install) || !paths.IsSameOrInside(path, install)) {
        return {};
    }
    std::string base = paths.normalize(install);
    // Stripping trailing separators lets the cut below count exactly one, even for a root: "/"
    // becomes empty and the cut starts at 1.
    while (!base.empty() && (base.back() == '/' || base.back() == paths.separator())) {
        base.pop_back();
    }
    const std::string normalized = paths.normalize(path);
    // Cuts by length, since the path is already known to lie inside: "/opt/app" has 8 characters,
    // so the rest starts at 9. The minimum keeps substr from throwing on a shorter path.
    std::string relative = normalized.substr(std::min(normalized.size(), base.size() + 1));
    const auto separatorAt = relative.find(paths.separator());
    const std::string first = relative.substr(0, separatorAt);
    if (first.empty() || first == ".") {
        return {};
    }
    return paths.join(paths.normalize(install), first);
}

// Moves the direct children of source, each with everything below it. The names are collected
// before the first move, so the moves cannot disturb the listing. The journal may be null, and
// then nothing is recorded.
void Updater::moveEntries(const std::string& source,
                          const std::string& target,
                          const std::vector<std::string>& skip,
                          UpdateJournal* journal,
                          const char* kind)
{
    auto& fs = m_platform.fs;
    const auto& paths = m_platform.paths;
    fs.createDirectories(target);
    std::vector<std::string> moving;
    for (const auto& name : fs.list(source)) {
        const std::string key = paths.NormalizeForCompare(paths.join(source, name));
        const bool skipped = std::any_of(
            skip.begin(), skip.end(), [&](const std::string& path) { return paths.NormalizeForCompare(path) == key; });
        if (!skipped) {
            moving.push_back(name);
        }
    }
    // Every entry is recorded before the first move, in one durable write instead of one per move
    // (a flush to disk each, which the update would otherwise wait for once per entry). A record
    // whose move never began is harmless: the rollback finds that entry where it was.
    if (journal) {
        journal->recordAll(kind, moving);
    }
    for (const auto& name : moving) {
        const std::string to = paths.join(target, name);
        // Needed because a move fails on an existing target; whatever stands there is deleted for
        // good.
        removeExisting(to);
        MoveWithRetries(paths.join(source, name), to);
    }
}

// A link is removed as a single entry, so the folder it points to keeps its contents.
void Updater::removeExisting(const std::string& path)
{
    const EntryKind kind = m_platform.fs.kind(path);
    if (kind == EntryKind::Missing) {
        return;
    }
    if (kind == EntryKind::Directory) {
        RemoveDirectoryWithRetries(path);
    } else {
        RemoveFile(path);
    }
}

void Updater::RemoveDirectoryWithRetries(const std::string& path)
{
    if (!exists(path)) {
        return;
    }
    for (int attempt = 0; attempt < m_timings.attempts; ++attempt) {
        // Success needs both no error and a path that is really gone, as Windows can keep a
        // deleted entry visible while a handle to it is open.
        if (!m_platform.fs.removeTree(path) && !exists(path)) {
            return;
        }
        m_platform.clock.sleepFor(m_timings.retryPause);
    }
    // One more try after the loop supplies the error text: with 3 attempts, removeTree runs up to
    // 4 times.
    if (const auto error = m_platform.fs.removeTree(path)) {
        throw UpdaterError("failed to delete directory " + path + ": " + *error);
    }
}

void Updater::RemoveFile(const std::string& path)
{
    if (!exists(path)) {
        return;
    }
    if (const auto error = m_platform.fs.removeEntry(path)) {
        throw UpdaterError("failed to delete file " + path + ": " + *error);
    }
}

void Updater::RemovePath(const std::string& path)
{
    removeExisting(path);
}

// Tries the move up to the set number of attempts and throws the last error, so a file held
// briefly by another program does not end the update.
void Updater::MoveWithRetries(const std::string& source, const std::string& target)
{
    std::optional<std::string> error;
    for (int attempt = 0; attempt < m_timings.attempts; ++attempt) {
        error = m_platform.fs.move(source, target);
        if (!error) {
            return;
        }
        m_platform.clock.sleepFor(m_timings.retryPause);
    }
    // The fallback text is used only when the attempt count is below 1 and no move was tried.
    throw UpdaterError(error.value_or("move failed"));
}

} // namespace qv::updater
