/*
 * Gives updater tests their folders and files, and a way to compare what a run left behind. An
 * UpdateScenario lays out the old station in a temporary folder and keeps its tree in oldTree;
 * makePackage lays out a new one, records newTree and zips it. The arguments method builds the
 * command line from the same path methods, but only names the zip, so makePackage has to come
 * before a run that needs it. After runUpdater, installTree can be compared with either tree, and
 * logMessages reduces the log to its messages.
 */
#pragma once

// An install folder with an old stand-in station, update packages made by bsdtar, and the updater
// run as a child process against them.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qv::updater::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same to the caller.
inline std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Relative path → content ("<dir>" for folders), top-level names in skip left out.
using Tree = std::map<std::string, std::string>;

// A missing folder gives an empty tree instead of an exception, so a test can also compare a
// folder that was removed or never made.
inline Tree readTree(const fs::path& folder, const std::vector<std::string>& skip = {})
{
    Tree tree;
    if (!fs::exists(folder)) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // The generic form uses forward slashes on each platform, which the search for '/' below
        // relies on. "updates/downloads/package.zip" has the top "updates"; a name without a slash
        // is its own top.
        const std::string relative = fs::relative(it->path(), folder).generic_string();
        const std::string top = relative.substr(0, relative.find('/'));
        if (std::find(skip.begin(), skip.end(), top) != skip.end()) {
            if (it->is_directory()) {
                // The children would fail the same test one by one; this spares walking them.
                it.disable_recursion_pending();
            }
            continue;
        }
        std::string content = it->is_directory() ? "<dir>" : readText(it->path());
        // Content of up to 64 bytes is kept as it is. The standard promises equal std::hash values
        // only within one program run, so these digests must not be stored as expected values.
        if (content.size() > 64) {
            // Programs are compared by size and digest, so a failure prints a line, not a binary.
            content = "<" + std::to_string(content.size()) + " bytes, "
                      + std::to_string(std::hash<std::string>{}(content)) + ">";
        }
        tree[relative] = content;
    }
    return tree;
}

// Lays out a station tree: the stand-in runner, the engine library, data and a settings file.
inline void writeStation(const fs::path& folder, const std::string& version, const std::string& runnerMode)
{
    fs::create_directories(folder);
    fs::copy_file(QV_FAKE_RUNNER_PATH, folder / "Tavrin", fs::copy_options::overwrite_existing);
    writeText(folder / "runner_script.txt", runnerMode);
    writeText(folder / QV_ENGINE_LIBRARY_FILE, "engine " + version);
    writeText(folder / "data" / "app.so", "app " + version);
    writeText(folder / "data" / "assets" / "manual.txt", "manual " + version);
    // The version is part of the file name, so the old and new trees each have a file the other
    // lacks. Copying the new files over the old ones would leave notes-old.txt behind and show up
    // in a comparison.
    writeText(folder / ("notes-" + version + ".txt"), version);
}

// The defaults are what a caller gets when the program did not finish in time: exit code -1 and
// not crashed.
struct RunResult
{
    int exitCode = -1;
    bool crashed = false;
    std::string standardError;
};

// Has two layouts. By default the backups, downloads, staging, session and log paths lie inside
// the install folder; with wholeFolder they lie beside it under the root. The temporary root is
// deleted with the object, so paths taken from it must not be used afterwards.
class UpdateScenario
{
public:
    explicit UpdateScenario(bool wholeFolder = false)
        : m_wholeFolder(wholeFolder)
    {
        writeStation(install(), "old", "ready");
        writeText(install() / "settings.ini", "volume=3");
        fs::create_directories(install() / "updates" / "downloads");
        fs::create_directories(backupParent());
        // Read only after the station and settings are written. The two working folders are left
        // out because a run changes them.
        oldTree = readTree(install(), {"updates", "backups"});
    }

    fs::path root() const
    {
        return m_root.path().toStdString();
    }

    fs::path install() const
    {
        return root() / "Station";
    }

    fs::path backupParent() const
    {
        return m_wholeFolder ? root() / "backups" : install() / "backups";
    }

    // Only the parent is created beforehand; the session's own folder is just named here.
    fs::path backup(const std::string& session = "s1") const
    {
        return backupParent() / session;
    }

    fs::path zip(const std::string& name = "package.zip") const
    {
        return m_wholeFolder ? root() / name : install() / "updates" / "downloads" / name;
    }

    fs::path staging(const std::string& session = "s1") const
    {
        return m_wholeFolder ? root() / ("staging-" + session) : install() / "updates" / "staging" / session;
    }

    fs::path ready(const std::string& session = "s1") const
    {
        return m_wholeFolder ? root() / "sessions" / (session + ".ready.json")
                             : install() / "updates" / "sessions" / (session + ".ready.json");
    }

    fs::path log() const
    {
        return m_wholeFolder ? root() / "logs" / "updater.log" : install() / "updates" / "logs" / "updater.log";
    }

    // Builds the package in a scratch folder: files at "prefix" below the archive's top.
    void makePackage(const std::string& runnerMode,
                     const std::string& prefix = "",
                     const std::function<void(const fs::path&)>& edit = {},
                     const std::string& zipName = "package.zip")
    {
        // Named after the zip, so packages with different names do not share a scratch folder.
        const fs::path scratch = root() / ("pkg-" + zipName);
        fs::remove_all(scratch);
        const fs::path top = prefix.empty() ? scratch : scratch / prefix;
        writeStation(top, "new", runnerMode);
        if (edit) {
            // The edit gets the scratch folder, not the prefixed one, so it can also add files
            // beside the prefix. It runs before newTree is read, so its changes below the prefix
            // are part of that tree.
            edit(scratch);
        }
        // Paths are relative to the prefixed folder, which makes them comparable with installTree.
        // A later call replaces this tree.
        newTree = readTree(top);
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(scratch)) {
            entries.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting gives the top-level entries the same
        // order in each archive.
        std::sort(entries.begin(), entries.end());
        // With -a the format follows from the file suffix, here zip. -C makes the entry names
        // relative to the scratch folder, and listing them by name keeps a leading "./" out of the
        // archive.
        QStringList arguments = {
            "-a", "-cf", QString::fromStdString(zip(zipName).string()), "-C", QString::fromStdString(scratch.string())};
        for (const auto& entry : entries) {
            arguments << QString::fromStdString(entry);
        }
        QProcess tar;
        tar.start("/usr/bin/bsdtar", arguments);
        // A fatal assertion returns from this function only, which is why it returns void; the
        // calling test goes on.
        ASSERT_TRUE(tar.waitForFinished(30000));
        ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
        fs::remove_all(scratch);
    }

    std::vector<std::string> arguments(const std::string& session = "s1",
                                       const std::string& zipName = "package.zip",
                                       int timeoutSeconds = 10) const
    {
        // The session name changes the backup, staging and ready paths along with the id, so they
        // stay in step.
        return {"--install-dir=" + install().string(),
                "--app-exe-name=Tavrin",
                "--zip-path=" + zip(zipName).string(),
                "--backup-dir=" + backup(session).string(),
                "--staging-dir=" + staging(session).string(),
                "--ready-path=" + ready(session).string(),
                "--session-id=" + session,
                "--timeout-seconds=" + std::to_string(timeoutSeconds),
                "--log-path=" + log().string(),
                "--no-ui"};
    }

    // An empty value in `environment` sets the variable empty; `unsetEmpty` removes it instead.
    static RunResult run(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::map<QString, QString>& environment = {},
                         bool unsetEmpty = false)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No desktop unless a test gives one: a failure box would otherwise wait for a click.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // Applied after the removals above, so a test that passes DISPLAY gets it.
        for (const auto& [name, value] : environment) {
            if (unsetEmpty && value.isEmpty()) {
                env.remove(name);
            } else {
                env.insert(name, value);
            }
        }
        process.setProcessEnvironment(env);
        QStringList list;
        for (const auto& argument : arguments) {
            list << QString::fromStdString(argument);
        }
        process.start(QString::fromStdString(program), list);
        RunResult result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            // Waits for the killed process to end before the QProcess is destroyed. The failure
            // added next is non-fatal, since this function has to return a value.
            process.waitForFinished(5000);
            ADD_FAILURE() << program << " did not finish within 60 s";
            return result;
        }
        // Look at this before the exit code, which means something only after a normal exit.
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = process.exitCode();
        result.standardError = process.readAllStandardError().toStdString();
        return result;
    }

    RunResult runUpdater(const std::vector<std::string>& arguments) const
    {
        return run(QV_UPDATER_PATH, arguments);
    }

    Tree installTree() const
    {
        // Must skip the same folders as oldTree, or the two could not be equal.
        return readTree(install(), {"updates", "backups"});
    }

    std::string logText() const
    {
        return readText(log());
    }

    Tree oldTree;
    // Empty until makePackage has run.
    Tree newTree;

private:
    QTemporaryDir m_root;
    bool m_wholeFolder;
};

// The messages of the log, in order, without time and level.
inline std::vector<std::string> logMessages(const std::string& text)
{
    std::vector<std::string> messages;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto level = line.find("] ");
        // The length test comes first and keeps line[4] in range; the '-' there is the one after a
        // four-digit year. Lines of another shape are dropped. The first "] " ends the level, so
        // "[INFO] started" after the time gives "started", and later brackets stay in the message.
        if (line.size() > 24 && line[4] == '-' && level != std::string::npos) {
            messages.push_back(line.substr(level + 2));
        }
    }
    return messages;
}

} // namespace qv::updater::test
