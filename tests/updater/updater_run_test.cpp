/*
 * End-to-end tests that run the updater as a separate program on an install folder with a fake
 * station in it. Each scenario builds the old tree and a package, runs the updater to its end,
 * then compares the install folder with the expected tree and looks for messages in the log and on
 * standard error. Exit code 0 also covers a rollback, so the code alone does not tell whether the
 * new version was installed. Tests that need injected settings pass them to the probe program
 * through environment variables.
 */
#include "update_scenario.h"

#include <csignal>

namespace {

using namespace qv::updater::test;

bool startsWith(const std::string& text, const std::string& prefix)
{
    // Searching backwards from position 0 can match at the very start and nowhere else, so the
    // rest of the text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

bool runContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(UpdaterRun, InstallsFromEachPackageLayoutAndCleansUp)
{
    struct Case
    {
        const char* name;
        std::string prefix;
        std::function<void(const fs::path&)> edit;
    };

    // The package root may lie at any of these depths. The updater has to find it by its contents,
    // as the folder names differ from case to case.
    const std::vector<Case> cases = {
        {"root at the top", "", {}},
        {"one top folder", "Station-2.0", {}},
        {"two levels deep beside other folders",
         "release/pkg",
         [](const fs::path& scratch) {
             writeText(scratch / "docs" / "readme.txt", "docs");
             // Differs in letter case only: the walk must not take its folder.
             writeText(scratch / "decoy" / "tavrin", "x");
             // With the library and a data folder the decoy looks like a package root in all but
             // the executable's name, so a comparison that ignores case would accept it.
             writeText(scratch / "decoy" / QV_ENGINE_LIBRARY_FILE, "x");
             fs::create_directories(scratch / "decoy" / "data");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScenario scenario;
        scenario.makePackage("ready", c.prefix, c.edit);
        const RunResult result = scenario.runUpdater(scenario.arguments());
        EXPECT_EQ(result.exitCode, 0) << result.standardError << scenario.logText();
        EXPECT_EQ(scenario.installTree(), scenario.newTree);
        // After a confirmed update nothing of the session may remain: staging, backup, package and
        // ready file are all removed.
        EXPECT_FALSE(fs::exists(scenario.staging()));
        EXPECT_FALSE(fs::exists(scenario.backup()));
        EXPECT_FALSE(fs::exists(scenario.zip()));
        EXPECT_FALSE(fs::exists(scenario.ready()));
        EXPECT_TRUE(fs::is_empty(scenario.backupParent())) << "no journal is left behind";

        // Beginnings of the log lines in their exact order. The parts that differ from run to run,
        // such as folders and the pid, come after these texts and are not compared.
        const std::vector<std::string> expected = {"Updater started.",
                                                   "InstallDir=",
                                                   "ZipPath=",
                                                   "SessionId=s1",
                                                   "Extracting package to ",
                                                   "Running: /usr/bin/bsdtar -xf ",
                                                   "Backing up install contents from ",
                                                   "Installing new package contents from ",
                                                   "Starting app: ",
                                                   "Ready file detected. matches=true, pid=",
                                                   "New app reported ready."};
        std::vector<std::string> messages;
        for (const auto& message : logMessages(scenario.logText())) {
            // How many of these lines appear depends on what the polls find, so they are left out
            // before the count and order are checked.
            if (!startsWith(message, "Ready file detected. matches=false")) {
                messages.push_back(message);
            }
        }
        // The loop below indexes both lists by the expected size. Fewer messages would send it
        // past the end, so the test has to stop here.
        ASSERT_EQ(messages.size(), expected.size()) << scenario.logText();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(startsWith(messages[i], expected[i])) << messages[i];
        }
    }
}

TEST(UpdaterRun, RunnerThatDoesNotReportReadyIsRolledBack)
{
    struct Case
    {
        const char* mode;
        const char* reason;
    };

    // A failed start shows in one of two ways: the process ends, which is logged with its exit
    // code, or it lives on until the time-out. An exit with code 0 is no success either, as
    // write-then-exit shows.
    const std::vector<Case> cases = {
        {"other-pid", "Ready wait timed out."},
        {"pid-string", "Ready wait timed out."},
        {"exit-before-ready", "App process exited before ready. ExitCode=3"},
        {"write-then-exit", "App process exited before ready. ExitCode=0"},
        {"never-ready", "Ready wait timed out."},
        {"too-late", "Ready wait timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        UpdateScenario scenario;
        scenario.makePackage(c.mode);
        // Two seconds: the restored version must still report ready in time on a loaded machine.
        const RunResult result = scenario.runUpdater(scenario.arguments("s1", "package.zip", 2));
        // A rollback that brings the old version back counts as a handled result, so the code is 0
        // as after an install.
        EXPECT_EQ(result.exitCode, 0) << result.standardError << scenario.logText();
        EXPECT_EQ(scenario.installTree(), scenario.oldTree) << scenario.logText();
        const std::string log = scenario.logText();
        EXPECT_TRUE(runContains(log, c.reason)) << log;
        EXPECT_TRUE(runContains(log, "New app failed to report ready, rolling back.\n"));
        EXPECT_TRUE(runContains(log, "Restoring backup.\n"));
        // Here the new process is still alive when the wait ends, so it has to be stopped before
        // its files can be replaced by the backup.
        if (std::string(c.mode) == "never-ready") {
            EXPECT_TRUE(runContains(log, "Stopping failed new app process.\n"));
        }
        // A pid given as a JSON string is not read as a number. The reader returns -1, which
        // matches no process, so the report is refused although the digits may be right.
        if (std::string(c.mode) == "pid-string") {
            EXPECT_TRUE(runContains(log, "Ready file detected. matches=false, pid=-1\n"));
        }
        // The restored version confirmed itself; nothing asks for a box.
        EXPECT_TRUE(runContains(log, "Ready file detected. matches=true"));
        EXPECT_FALSE(runContains(result.standardError, "更新失败"));
    }
}

TEST(UpdaterRun, StopsTheOldProcessAndEveryProcessInTheInstallFolderOnly)
{
    UpdateScenario scenario;
    scenario.makePackage("ready");
    // The name begins like the install folder's, so a plain text comparison of paths would take
    // this process for one inside it.
    writeStation(scenario.root() / "Station-prefix", "other", "sleep");
    fs::create_directories(scenario.install() / "tools");
    // Another name in a subfolder: the process has to be found by where its image lies, not by
    // being the station's executable.
    fs::copy_file(QV_FAKE_RUNNER_PATH, scenario.install() / "tools" / "helper");

    QProcess oldStation;
    oldStation.start(QString::fromStdString((scenario.install() / "Tavrin").string()), {"--mode=sleep"});
    QProcess helper;
    helper.start(QString::fromStdString((scenario.install() / "tools" / "helper").string()), {"--mode=sleep"});
    QProcess sibling;
    sibling.start(QString::fromStdString((scenario.root() / "Station-prefix" / "Tavrin").string()), {"--mode=sleep"});
    ASSERT_TRUE(oldStation.waitForStarted() && helper.waitForStarted() && sibling.waitForStarted());
    // Taken while the process runs, because QProcess gives 0 as the id once it has noted the end.
    const std::string oldPid = std::to_string(oldStation.processId());

    auto arguments = scenario.arguments();
    arguments.push_back("--old-pid=" + oldPid);
    // The old process sleeps and will not leave by itself. The short wait brings the updater to
    // the forced end without holding up the test.
    const RunResult result = UpdateScenario::run(QV_UPDATER_PROBE_PATH, arguments, {{"QV_OLD_PROCESS_WAIT_MS", "100"}});
    EXPECT_EQ(result.exitCode, 0) << scenario.logText();
    const std::string log = scenario.logText();
    EXPECT_TRUE(runContains(log, "Waiting for old process " + oldPid + ".\n"));
    EXPECT_TRUE(runContains(log, "Old process did not exit in time; terminating.\n"));
    // The helper's id is still available here, as the test has not yet waited for its end.
    EXPECT_TRUE(runContains(log, "Stopping process in install dir. pid=" + std::to_string(helper.processId())));
    EXPECT_FALSE(runContains(log, "pid=" + std::to_string(sibling.processId())));
    // Waiting confirms the end and also collects the child. Until then its id would stay taken,
    // and the second scenario below needs it to be free.
    EXPECT_TRUE(oldStation.waitForFinished(5000));
    EXPECT_TRUE(helper.waitForFinished(5000));
    EXPECT_EQ(sibling.state(), QProcess::Running);
    // The updater must leave this one alone, so the test has to end it itself.
    sibling.kill();
    sibling.waitForFinished(5000);

    // An old process id that has already ended is not waited for.
    UpdateScenario again;
    again.makePackage("ready");
    auto gone = again.arguments();
    // The same pid, whose process was ended and collected above. The updater must notice that
    // nothing is there and go straight on with the update.
    gone.push_back("--old-pid=" + oldPid);
    EXPECT_EQ(again.runUpdater(gone).exitCode, 0);
    EXPECT_TRUE(runContains(again.logText(), "Old process is not available.\n"));
}

TEST(UpdaterRun, BrokenPackagesChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(UpdateScenario&)> prepare;
        std::string error;
    };

    // The first case prepares nothing, so no package exists. The others reach different stages:
    // the tar tool fails, the unpacked tree has no root, or the root holds an entry the updater
    // must not install.
    const std::vector<Case> cases = {
        {"missing zip", [](UpdateScenario&) {}, "package zip does not exist: "},
        {"corrupt zip",
         [](UpdateScenario& s) { writeText(s.zip(), "PK\x03\x04 not really a zip"); },
         "tar extraction failed with exit code 1"},
        {"no data folder",
         [](UpdateScenario& s) { s.makePackage("ready", "", [](const fs::path& p) { fs::remove_all(p / "data"); }); },
         "package root was not found in extracted package"},
        {"no engine library",
         [](UpdateScenario& s) {
             s.makePackage("ready", "", [](const fs::path& p) { fs::remove(p / QV_ENGINE_LIBRARY_FILE); });
         },
         "package root was not found in extracted package"},
        {"entry climbing out of the staging folder",
         [](UpdateScenario& s) {
             // The tar tool builds this archive by hand, because it must hold an entry name that
             // an ordinary folder cannot.
             writeStation(s.root() / "evil", "new", "ready");
             QProcess tar;
             // With -a the format follows the archive's name, here zip. The -s rule rewrites
             // "notes" in entry names, so that file would unpack four folders above the staging
             // folder, where the check below looks for it as escaped-new.txt.
             tar.start("/usr/bin/bsdtar",
                       {"-a",
                        "-cf",
                        QString::fromStdString(s.zip().string()),
                        "-C",
                        QString::fromStdString((s.root() / "evil").string()),
                        "-s",
                        "|notes|../../../../escaped|",
                        "."});
             // A failed assertion here leaves this lambda but not the test, which goes on and then
             // fails in the checks on the run.
             ASSERT_TRUE(tar.waitForFinished(30000));
         },
         "tar extraction failed with exit code 1"},
        {"package holding updates",
         [](UpdateScenario& s) {
             s.makePackage("ready", "", [](const fs::path& p) { writeText(p / "updates" / "x", "x"); });
         },
         "package contains protected entry: updates"},
        {"package holding backups",
         [](UpdateScenario& s) {
             // The file lies two folders down, but the error names the top-level entry: it is
             // enough that a protected folder is present at the top of the package.
             s.makePackage("ready", "", [](const fs::path& p) { writeText(p / "backups" / "s1" / "x", "x"); });
         },
         "package contains protected entry: backups"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScenario scenario;
        c.prepare(scenario);
        // Read after the preparation, which puts the package into this folder. A failed update
        // must leave the download as it was.
        const auto updatesBefore = readTree(scenario.install() / "updates" / "downloads");
        const RunResult result = scenario.runUpdater(scenario.arguments());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(scenario.installTree(), scenario.oldTree);
        EXPECT_EQ(readTree(scenario.install() / "updates" / "downloads"), updatesBefore);
        const std::string log = scenario.logText();
        EXPECT_TRUE(runContains(log, "[ERROR] Updater failed.\n" + c.error)) << log;
        // The package has to be rejected before the first move, so not even the start of a backup
        // may be logged.
        EXPECT_FALSE(runContains(log, "Backing up"));
        // The old station had ended for the update: it is started again and confirms it runs.
        EXPECT_TRUE(runContains(log, "[INFO] Starting app: " + (scenario.install() / "Tavrin").string() + "\n")) << log;
        EXPECT_TRUE(runContains(log, "Ready file detected. matches=true")) << log;
        EXPECT_FALSE(fs::exists(scenario.root() / "escaped-new.txt"));
        EXPECT_FALSE(runContains(result.standardError, "更新失败")) << "no box with no-ui";
    }
}

TEST(UpdaterRun, FailureBoxNamesTheLogPathEvenWhenNoLogCouldBeWritten)
{
    // No package is made, so the run fails on the missing zip and has something to show in a box.
    UpdateScenario scenario;
    auto arguments = scenario.arguments();
    arguments.pop_back(); // --no-ui
    // A log folder below a file cannot be created: the run goes on without a log.
    writeText(scenario.root() / "blocked", "file");
    const std::string logPath = (scenario.root() / "blocked" / "logs" / "updater.log").string();
    // The scenario's arguments already hold a log path. This one comes later and wins.
    arguments.push_back("--log-path=" + logPath);
    const RunResult result = scenario.runUpdater(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        runContains(result.standardError, "更新失败\n新版本没有安装完成，当前版本没有被替换，已重新打开更新前的版本。"))
        << result.standardError;
    // The box names the path that was asked for, even though no log exists there.
    EXPECT_TRUE(runContains(result.standardError, "请查看更新日志：\n" + logPath));
    EXPECT_EQ(scenario.installTree(), scenario.oldTree);
}

TEST(UpdaterRun, RefusesOverlappingFoldersBeforeTouchingAnything)
{
    UpdateScenario scenario;
    scenario.makePackage("ready");
    const std::string install = scenario.install().string();

    struct Case
    {
        const char* name;
        std::string option;
        std::string error;
    };

    // The backup and staging folders are deleted after an update, so one that held the install
    // folder, the package or the ready file would take it along. Equal paths are refused too, and
    // the trailing slash in the first case must not hide that.
    const std::vector<Case> cases = {
        {"backup is the install folder", "--backup-dir=" + install + "/", "--backup-dir must not equal or contain"},
        {"backup is a root", "--backup-dir=/", "--backup-dir must not be a root folder"},
        {"backup contains the install folder",
         "--backup-dir=" + scenario.root().string(),
         "--backup-dir must not equal or contain --install-dir"},
        {"backup contains the zip",
         "--backup-dir=" + install + "/updates/downloads",
         "--backup-dir must not equal or contain --zip-path"},
        {"staging is the backup",
         "--staging-dir=" + scenario.backup().string(),
         "--backup-dir must not equal or contain --staging-dir"},
        {"staging contains the ready file",
         "--staging-dir=" + install + "/updates",
         "--staging-dir must not equal or contain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = scenario.arguments();
        // Added at the end, the option replaces the scenario's own value for that folder, if it
        // had one.
        arguments.push_back(c.option);
        const RunResult result = scenario.runUpdater(arguments);
        EXPECT_EQ(result.exitCode, 1);
        // This text reaches standard error although the arguments still hold --no-ui.
        EXPECT_TRUE(runContains(result.standardError,
                                "更新程序启动失败\n更新程序缺少必要参数，无法继续安装。\n\n详细信息：\n"));
        EXPECT_TRUE(runContains(result.standardError, c.error)) << result.standardError;
        // The options are refused before the log is opened, so standard error is the one place
        // where the reason appears.
        EXPECT_FALSE(fs::exists(scenario.log()));
        EXPECT_EQ(scenario.installTree(), scenario.oldTree);
        EXPECT_TRUE(fs::exists(scenario.zip()));
    }
}

TEST(UpdaterRun, WholeFolderModeInstallsAndRollsBack)
{
    {
        UpdateScenario scenario(true);
        scenario.makePackage("ready", "Station-2.0");
        const RunResult result = scenario.runUpdater(scenario.arguments());
        EXPECT_EQ(result.exitCode, 0) << scenario.logText();
        EXPECT_EQ(readTree(scenario.install()), scenario.newTree);
        EXPECT_FALSE(fs::exists(scenario.backup()));
        const std::string log = scenario.logText();
        // The wording tells which mode ran: here the folder itself is backed up, while the other
        // mode logs "Backing up install contents from".
        EXPECT_TRUE(runContains(log, "[INFO] Backing up " + scenario.install().string() + " to "));
        EXPECT_TRUE(runContains(log, "[INFO] Installing new package from "));
    }
    {
        // The same mode with a version that ends before it reports ready: the old folder has to
        // come back whole, and the backup folder must be gone afterwards.
        UpdateScenario scenario(true);
        scenario.makePackage("exit-before-ready");
        const RunResult result = scenario.runUpdater(scenario.arguments());
        EXPECT_EQ(result.exitCode, 0) << scenario.logText();
        EXPECT_EQ(scenario.installTree(), scenario.oldTree) << scenario.logText();
        EXPECT_FALSE(fs::exists(scenario.backup()));
    }
}

TEST(UpdaterRun, MoveFailingMidBackupPutsEveryEntryBack)
{
    UpdateScenario scenario;
    scenario.makePackage("ready");
    const RunResult result =
        UpdateScenario::run(QV_UPDATER_PROBE_PATH, scenario.arguments(), {{"QV_FAIL_MOVE_AT", "3"}});
    // Unlike a new version that does not come up, a failure during the backup counts as a failed
    // update, so the code is 1 even though every entry is back.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(scenario.installTree(), scenario.oldTree);
    const std::string log = scenario.logText();
    // The error logged is that of the move that failed, and the restore that follows must not
    // replace it.
    EXPECT_TRUE(runContains(log, "[ERROR] Updater failed.\nrename failed: injected failure\n")) << log;
    EXPECT_TRUE(runContains(log, "Restoring backup.\n"));
}

} // namespace

namespace {

TEST(UpdaterRun, RestoredVersionThatDoesNotReportReadyShowsTheRollbackBoxUnlessNoUi)
{
    // Both rounds take the same failing course. They differ in the last argument alone, so a
    // difference on standard error comes from --no-ui.
    for (const bool noUi : {false, true}) {
        SCOPED_TRACE(noUi ? "no-ui" : "with boxes");
        UpdateScenario scenario;
        // This makes the old version end early as well, so after the rollback neither version
        // reports ready.
        writeText(scenario.install() / "runner_script.txt", "exit-before-ready");
        // The tree has to be read again because the script has just changed the install folder.
        // Compared with the earlier record, a correct restore would look wrong.
        scenario.oldTree = scenario.installTree();
        scenario.makePackage("exit-before-ready");
        auto arguments = scenario.arguments();
        if (!noUi) {
            arguments.pop_back();
        }
        const RunResult result = scenario.runUpdater(arguments);
        // The code stays 0 although the restored version was not confirmed. With --no-ui, the log
        // is then what tells the difference.
        EXPECT_EQ(result.exitCode, 0) << scenario.logText();
        EXPECT_EQ(scenario.installTree(), scenario.oldTree);
        const bool boxShown =
            runContains(result.standardError,
                        "更新失败\n新版本没有安装成功，程序已尝试恢复到更新前的版本，但没有确认旧版本已正常启动。");
        EXPECT_EQ(boxShown, !noUi) << result.standardError;
        EXPECT_EQ(runContains(result.standardError, "请查看更新日志：\n" + scenario.log().string()), !noUi);
    }
}

// A broken package and an old station that then does not come up either: the box says the old
// version was not confirmed, and the failure box does not claim it runs.
TEST(UpdaterRun, OldStationThatDoesNotComeBackAfterABrokenPackageShowsBothBoxes)
{
    UpdateScenario scenario;
    writeText(scenario.install() / "runner_script.txt", "exit-before-ready");
    // Recorded anew after the script was written, so that the comparison below expects it in the
    // folder.
    scenario.oldTree = scenario.installTree();
    writeText(scenario.zip(), "PK\x03\x04 not really a zip");
    auto arguments = scenario.arguments();
    arguments.pop_back(); // --no-ui
    const RunResult result = scenario.runUpdater(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(scenario.installTree(), scenario.oldTree);
    // Code 3 comes from the old version: the package could not be unpacked, so no new one was ever
    // started.
    EXPECT_TRUE(runContains(scenario.logText(), "App process exited before ready. ExitCode=3")) << scenario.logText();
    const std::size_t rollbackBox = result.standardError.find(
        "更新失败\n新版本没有安装成功，程序已尝试恢复到更新前的版本，但没有确认旧版本已正常启动。");
    // The failure box has two wordings. This one just says that the current version is not
    // replaced; the other adds that it has been opened again, which would be untrue here.
    const std::size_t failureBox = result.standardError.find("更新失败\n新版本没有安装完成，当前版本不会被替换。");
    // Both positions must be real before they are compared. A missing failure box gives npos, the
    // largest value, and the order check would pass.
    ASSERT_NE(rollbackBox, std::string::npos) << result.standardError;
    ASSERT_NE(failureBox, std::string::npos) << result.standardError;
    EXPECT_LT(rollbackBox, failureBox);
    EXPECT_FALSE(runContains(result.standardError, "已重新打开更新前的版本"));
}

// A failure before installation is shown by the desktop's dialog tool, given the texts as
// arguments (no shell reads them), written to the log, and leaves the old station as it was.
TEST(UpdaterRun, FailureBoxGoesThroughTheDesktopDialogToolAndTheLog)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> tools; // fakes placed on PATH
        bool hasDisplay;
        std::string shownBy; // "" when no dialog runs
        std::function<std::vector<std::string>(const std::string&, const std::string&)> expected;
        // LANG decides the locale by itself, because the run empties LC_ALL and LC_CTYPE, which
        // would otherwise take precedence.
        const char* lang = "C.UTF-8"; // the station's locale
        const char* toolLcAll = "";   // LC_ALL as the dialog tool sees it
    };

    const auto zenity = [](const std::string& caption, const std::string& text) {
        // Caption and text are each one argument, joined to their option. With --no-markup the
        // text is shown as it is, so characters in the log path are not read as markup.
        return std::vector<std::string>{"--error", "--no-markup", "--title=" + caption, "--text=" + text};
    };
    const std::vector<Case> cases = {
        {"zenity first", {"zenity", "kdialog", "xmessage"}, true, "zenity", zenity},
        {"zenity under a locale that is not UTF-8 gets one", {"zenity"}, true, "zenity", zenity, "C", "C.UTF-8"},
        {"kdialog without zenity",
         {"kdialog", "xmessage"},
         true,
         "kdialog",
         [](const std::string& caption, const std::string& text) {
             // Here caption and text are arguments of their own, each following its option, so the
             // list has one entry more for the caption than the option form would.
             return std::vector<std::string>{"--title", caption, "--error", text};
         }},
        {"xmessage last, in plain ASCII",
         {"xmessage"},
         true,
         "xmessage",
         [](const std::string&, const std::string& text) {
             // The English text is fixed except for the log path, which is the last line of the
             // text passed in, so it is cut out after the last line feed.
             const std::string logPath = text.substr(text.rfind('\n') + 1);
             return std::vector<std::string>{
                 "-center",
                 "-title",
                 "Update failed",
                 "-buttons",
                 "OK",
                 "The new version was not installed; the current version was not replaced and has been started "
                 "again.\n\nPlease retry later. If it fails again, see the update log:\n"
                     + logPath};
         },
         "C"},
        {"no display", {"zenity"}, false, "", zenity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScenario scenario;
        writeText(scenario.zip(), "PK\x03\x04 not really a zip");
        // A log folder whose name a shell would run.
        const fs::path logPath = scenario.root() / "logs $(touch PWNED); `touch PWNED2`" / "updater.log";
        const fs::path tools = scenario.root() / "tools";
        const fs::path shown = scenario.root() / "shown.txt";
        const fs::path locale = scenario.root() / "locale.txt";
        for (const std::string& tool : c.tools) {
            // The fake records its own name on a line, then each argument followed by a zero byte,
            // since the texts contain line feeds themselves. LC_ALL goes to a second file. It
            // needs nothing but the shell's own commands, because PATH holds no other tools.
            writeText(tools / tool,
                      "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" > '" + shown.string()
                          + "'\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + shown.string()
                          + "'\nprintf '%s' \"$LC_ALL\" > '" + locale.string() + "'\n");
            // Without the execute permission the fake could not be started as a dialog tool.
            fs::permissions(tools / tool, fs::perms::owner_all);
        }
        auto arguments = scenario.arguments();
        arguments.pop_back(); // --no-ui
        arguments.pop_back(); // --log-path
        arguments.push_back("--log-path=" + logPath.string());
        // Only the fakes: a dialog tool of the machine's own must not answer.
        std::map<QString, QString> environment = {{"PATH", QString::fromStdString(tools.string())},
                                                  {"LANG", QString::fromLatin1(c.lang)},
                                                  {"LC_ALL", QString()},
                                                  {"LC_CTYPE", QString()}};
        // The display number need not exist, as the fakes open no window. An empty value stands
        // for a station without a display.
        environment["DISPLAY"] = c.hasDisplay ? ":99" : "";
        const RunResult result = UpdateScenario::run(QV_UPDATER_PATH, arguments, environment, !c.hasDisplay);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(scenario.installTree(), scenario.oldTree) << "the old station stays startable";

        const std::string caption = "更新失败";
        const std::string text = "新版本没有安装完成，当前版本没有被替换，已重新打开更新前的版本。\n\n"
                                 "可能原因：安装包不完整、程序文件被占用，或新版本无法启动。"
                                 "\n\n请稍后再试。如果仍然失败，请查看更新日志：\n"
                                 + logPath.string();
        const std::string log = readText(logPath);
        EXPECT_TRUE(runContains(log, "[ERROR] Updater failed.\ntar extraction failed")) << log;
        // The box text has to be in the log in full, so it can still be read there when no dialog
        // could be shown.
        EXPECT_TRUE(runContains(log, "[ERROR] " + caption + "\n" + text)) << log;
        EXPECT_TRUE(runContains(result.standardError, caption + "\n" + text));
        // A shell that read the path would run the touch commands in its working folder. That may
        // be the scenario's folder or the test's own, so both are searched.
        EXPECT_FALSE(fs::exists(scenario.root() / "PWNED") || fs::exists(scenario.root() / "PWNED2")
                     || fs::exists("PWNED") || fs::exists("PWNED2"));
        if (c.shownBy.empty()) {
            EXPECT_FALSE(fs::exists(shown)) << "no dialog without a display";
            continue;
        }
        const std::string recorded = readText(shown);
        // Stops the test when the wrong tool or none has answered. The cut below starts after the
        // name and would throw on a shorter text.
        ASSERT_TRUE(startsWith(recorded, c.shownBy + "\n")) << recorded;
        std::vector<std::string> received;
        std::string rest = recorded.substr(c.shownBy.size() + 1);
        // Takes the text up to each zero byte and removes it together with that byte, so "a",
        // zero, "b", zero gives a and b. Empty arguments are kept, and the loop ends when no zero
        // byte is left.
        for (std::size_t end; (end = rest.find('\0')) != std::string::npos; rest.erase(0, end + 1)) {
            received.push_back(rest.substr(0, end));
        }
        EXPECT_EQ(received, c.expected(caption, text));
        // LC_ALL is passed on empty except for zenity under the C locale, which gets C.UTF-8 so
        // that it can show the Chinese text. The xmessage case runs under C too but needs no such
        // change, as its text is ASCII.
        EXPECT_EQ(readText(locale), c.toolLcAll);
    }
}

} // namespace
