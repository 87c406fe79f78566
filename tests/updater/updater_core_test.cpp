/*
 * Unit tests that call the updater's parts in-process: option parsing, argument quoting, path
 * comparison, the ready-file readers, the log, the wait for the new app, moves between file
 * systems and package extraction. The simpler parts are tested with tables of cases, each run
 * under a trace naming its row. The log, wait and extraction tests share a fixture that joins the
 * real POSIX file system to a hand-driven clock and a silent UI. Time in the wait tests therefore
 * passes through the updater's own sleeps, and a callback on the clock creates files at a chosen
 * moment of the wait.
 */
#include "core/argument_quoting.h"
#include "core/path_rules.h"
#include "core/ready_file.h"
#include "core/updater.h"
#include "core/updater_log.h"
#include "core/updater_options.h"
#include "posix/posix_platform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace qv::updater;

// The Windows splitter's rules for arguments after the program name, to check quoting against.
std::vector<std::string> splitWindowsArguments(const std::string& line)
{
    std::vector<std::string> result;
    std::size_t i = 0;
    // One round reads one argument. Blanks are skipped first, so a run of them between two
    // arguments adds no empty one, and trailing blanks end the loop without a result.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::string argument;
        // While this is set, blanks belong to the argument. It starts afresh for each argument but
        // can change several times within one, so a"b c"d reads as ab cd.
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes have to be counted before anything is added, because their meaning
            // depends on whether a quote follows. Before a quote each pair gives one backslash:
            // two and a quote give one backslash and open or close quoting, three and a quote give
            // one backslash and a literal quote.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // Inside quotes, a doubled quote stands for one literal quote and quoting goes
                    // on. The extra step here and the one after the branches take both characters.
                    argument += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                // After the backslashes the line may have ended, or an unquoted blank may follow.
                // Then nothing is taken, and the loop condition ends the argument with its
                // backslashes kept.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                    argument += line[i++];
                }
            }
        }
        // Pushed even when empty: a bare pair of quotes switches quoting on and off without adding
        // a character, and must still count as an argument.
        result.push_back(argument);
    }
    return result;
}

// A clock that moves by the length of each sleep and not by real time, so a wait of a minute takes
// no time to test. Its local time is a constant, independent of the tick count, which lets the log
// test compare whole lines.
class FixedClock : public IClock
{
public:
    std::int64_t now = 0;
    std::function<void()> onSleep;

    std::int64_t monotonicMs() override
    {
        return now;
    }

    void sleepFor(std::chrono::milliseconds duration) override
    {
        // Time advances before the callback runs, so whatever the callback does happens at the end
        // of the sleep, and the waiting code finds it on its next look.
        now += duration.count();
        if (onSleep) {
            onSleep();
        }
    }

    LocalTime localNow() override
    {
        return {2026, 12, 11, 8, 31, 39, 42};
    }
};

// A process that stays alive whatever is done to it. With it, a wait can end through the ready
// file or the deadline but not through an early exit. Its id has to agree with the pid in the
// ready files the wait test writes.
class RunningProcess : public IProcess
{
public:
    std::uint32_t id() const override
    {
        return 4242;
    }

    bool waitForExit(std::chrono::milliseconds) override
    {
        return false;
    }

    std::optional<std::uint32_t> exitCode() override
    {
        return std::nullopt;
    }

    void terminate(std::uint32_t) override {}

    std::optional<std::string> imagePath() override
    {
        return std::nullopt;
    }
};

class NoUi : public IUi
{
public:
    void showError(const std::string&, const std::string&) override {}
};

// Reads in binary, so line ends are compared as written. A file that cannot be opened gives an
// empty string, not an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UpdaterOptions, ReadsTokensInTheDocumentedOrder)
{
    QTemporaryDir root;
    const std::string install = root.filePath("Station").toStdString();
    // The parser refuses an install folder that does not exist, so it has to be there before the
    // first case.
    std::filesystem::create_directories(install);
    // Parses without error as it stands, so a failing case owes its error to what was added or
    // removed. The first token is the program name.
    const std::vector<std::string> complete = {"updater",
                                               "--install-dir=" + install,
                                               "--app-exe-name=Tavrin",
                                               "--zip-path=" + install + "/updates/downloads/p.zip",
                                               "--backup-dir=" + install + "/backups/s1",
                                               "--ready-path=" + install + "/updates/sessions/s1.ready.json",
                                               "--session-id=s1",
                                               "--log-path=" + install + "/updates/logs/updater.log"};
    // Appended tokens come after the complete set, and the cases rely on the last value of an
    // option winning: an added empty --zip-path= counts as missing although a good one stands
    // earlier.
    auto with = [&](std::vector<std::string> extra) {
        auto tokens = complete;
        tokens.insert(tokens.end(), extra.begin(), extra.end());
        return tokens;
    };
    auto without = [&](const std::string& prefix) {
        std::vector<std::string> tokens;
        for (const auto& token : complete) {
            // Drops the tokens that begin with the prefix; rfind with position 0 tests the start
            // of the token and nothing further on.
            if (token.rfind(prefix, 0) != 0) {
                tokens.push_back(token);
            }
        }
        return tokens;
    };

    struct Case
    {
        const char* name;
        std::vector<std::string> tokens;
        std::string error; // empty: parses
        std::function<void(const UpdaterOptions&)> check;
    };

    // Numbers are read leniently. A value out of range or without digits gives no error but a
    // fallback, 60 for the time-out and 0 for the pid. Wrapping is particular to negative pids: -1
    // becomes 4294967295, while 4294967296 is out of range and gives 0.
    const std::vector<Case> cases = {
        {"defaults",
         complete,
         "",
         [](const UpdaterOptions& o) {
             EXPECT_EQ(o.old_pid, 0u);
             EXPECT_EQ(o.timeout_seconds, 60);
             EXPECT_FALSE(o.no_ui);
             EXPECT_TRUE(o.staging_dir.empty());
         }},
        {"number followed by text",
         with({"--timeout-seconds=90s", "--old-pid= +77x"}),
         "",
         [](const UpdaterOptions& o) {
             // Reading skips a leading blank and a plus sign and stops at the first character that
             // is no digit: "90s" gives 90 and " +77x" gives 77.
             EXPECT_EQ(o.timeout_seconds, 90);
             EXPECT_EQ(o.old_pid, 77u);
         }},
        {"timeout zero", with({"--timeout-seconds=0"}), "timeout-seconds must be greater than zero", {}},
        {"timeout negative", with({"--timeout-seconds=-1"}), "timeout-seconds must be greater than zero", {}},
        {"timeout beyond 32 bits and without digits",
         with({"--timeout-seconds=2147483648", "--old-pid=abc"}),
         "",
         [](const UpdaterOptions& o) {
             EXPECT_EQ(o.timeout_seconds, 60);
             EXPECT_EQ(o.old_pid, 0u);
         }},
        {"old pid -1 wraps",
         with({"--old-pid=-1"}),
         "",
         [](const UpdaterOptions& o) { EXPECT_EQ(o.old_pid, 4294967295u); }},
        {"old pid beyond 32 bits",
         with({"--old-pid=4294967296"}),
         "",
         [](const UpdaterOptions& o) { EXPECT_EQ(o.old_pid, 0u); }},
        {"no-ui false", with({"--no-ui=false"}), "", [](const UpdaterOptions& o) { EXPECT_TRUE(o.no_ui); }},
        {"no-ui 0", with({"--no-ui", "0"}), "", [](const UpdaterOptions& o) { EXPECT_TRUE(o.no_ui); }},
        {"no-ui bare", with({"--no-ui"}), "", [](const UpdaterOptions& o) { EXPECT_TRUE(o.no_ui); }},
        {"bare option takes the next token",
         with({"--staging-dir", install + "/updates/staging/s1", "--session-id", "s2"}),
         "",
         [&](const UpdaterOptions& o) {
             EXPECT_EQ(o.staging_dir, install + "/updates/staging/s1");
             EXPECT_EQ(o.session_id, "s2");
         }},
        {"empty zip path", with({"--zip-path="}), "missing required argument --zip-path", {}},
        {"first missing wins", without("--zip-path"), "missing required argument --zip-path", {}},
        {"several missing", {"updater", "--log-path=x"}, "missing required argument --install-dir", {}},
        {"capitalised name is another option", with({"--Install-Dir=/nowhere"}), "", {}},
        {"bare install-dir before an option",
         with({"--install-dir", "--no-ui"}),
         "install directory does not exist: true",
         {}},
        {"stray tokens ignored", with({"stray", "-x", "--"}), "", {}},
    };
    PosixFileSystem fs;
    const PathRules paths(PathRules::Style::Posix);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const UpdaterOptions options = ParseUpdaterOptions(c.tokens, fs, paths);
            // Catches the case that should have failed but parsed. The reverse, a good case that
            // throws, fails in the handler, where the message is compared with an empty string.
            EXPECT_EQ(c.error, "");
            if (c.check) {
                c.check(options);
            }
        } catch (const UpdaterError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

TEST(ArgumentQuoting, SurvivesTheWindowsSplitter)
{
    struct Case
    {
        std::string argument;
        std::string quoted;
    };

    // Quotes are added for an empty argument, a space, a tab or a quote, but not for a line feed,
    // which does not separate arguments. Inside quotes, backslashes before a quote are doubled: a
    // trailing one becomes two so that it does not escape the closing quote, and two before a
    // literal quote become five, four for the pair and one for the quote.
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"C:\\Program Files\\Station\\", "\"C:\\Program Files\\Station\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\plain\\path\\", "C:\\plain\\path\\"},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "line\nfeed"},
        {"--update-ready-path=C:\\A B\\s.ready.json", "\"--update-ready-path=C:\\A B\\s.ready.json\""},
    };
    // The program name goes first, as on a real command line. It has no blank or quote, so the
    // splitter's rules for later arguments read it unchanged.
    std::vector<std::string> all = {"C:\\Station\\Tavrin.exe"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
        all.push_back(c.argument);
    }
    // Joins the whole list and splits it again, which also shows that no argument runs into its
    // neighbour.
    EXPECT_EQ(splitWindowsArguments(JoinCommandLine(all)), all);
}

TEST(PathRules, ComparesLexicallyUnderEachPolicy)
{
    const PathRules windows(PathRules::Style::Windows);
    const PathRules posix(PathRules::Style::Posix);

    struct Case
    {
        const char* name;
        // Held by reference, so both rule objects must outlive the table.
        const PathRules& rules;
        std::string path;
        std::string base;
        bool same;
        bool inside;
    };

    // Containment goes by whole path components, so Station-old is not inside Station although the
    // text begins alike. Equal paths count as inside. The Windows rules ignore case and take both
    // slashes as separators; the POSIX rules do neither.
    const std::vector<Case> cases = {
        {"case and separators", windows, "c:/station/DATA/", "C:\\Station\\data", true, true},
        {"child of base with trailing separator", windows, "C:\\Station\\data\\x", "C:\\Station\\", false, true},
        {"sibling sharing a prefix", windows, "C:\\Station-old\\x", "C:\\Station", false, false},
        {"dot and dot-dot", windows, "C:\\Station\\.\\a\\..\\b", "C:\\Station\\b", true, true},
        {"posix is case-sensitive", posix, "/opt/Station/data", "/opt/station", false, false},
        {"posix backslash is a name", posix, "/opt/station\\data", "/opt/station", false, false},
        {"posix child", posix, "/opt//station/./data/", "/opt/station/", false, true},
        {"posix sibling prefix", posix, "/opt/station-prefix/bin", "/opt/station", false, false},
        {"posix root base", posix, "/opt/x", "/", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rules.IsSamePath(c.path, c.base), c.same);
        EXPECT_EQ(c.rules.IsSameOrInside(c.path, c.base), c.inside);
    }
    EXPECT_EQ(windows.NormalizeForCompare("C:/A//b/../C/"), "c:\\a\\c");
    EXPECT_EQ(posix.NormalizeForCompare("/A//b/../C/"), "/A/C");
    EXPECT_EQ(windows.normalize("a\\..\\C:x"), ".\\C:x") << "stays relative, not a path on drive C";
    EXPECT_TRUE(windows.isRoot("C:\\"));
    EXPECT_TRUE(windows.isRoot("\\\\server\\share\\"));
    EXPECT_TRUE(posix.isRoot("/"));
    EXPECT_TRUE(posix.isRoot("/a/.."));
    EXPECT_FALSE(posix.isRoot("/a"));
    // The parent of a folder directly on a drive keeps the separator, since "C:" alone would not
    // mean the root. A root has no parent and gives an empty string.
    EXPECT_EQ(posix.parent("/opt/station/"), "/opt");
    EXPECT_EQ(windows.parent("C:\\Station"), "C:\\");
    EXPECT_EQ(posix.parent("/"), "");
}

TEST(ReadyFileReaders, SearchBytesWithoutAParser)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string sessionId;
        std::int32_t pid;
    };

    const std::vector<Case> cases = {
        {"compact", R"({"sessionId":"s1","pid":123,"route":"/welcome"})", "s1", 123},
        {"blanks and line ends", "{ \"sessionId\" :\r\n\t\"s1\" , \"pid\" : \n 77 }", "s1", 77},
        {"pid as a string", R"({"sessionId":"s1","pid":"123"})", "s1", -1},
        {"escaped quote kept", R"({"sessionId":"a\"b\\c\u0041","pid":5})", "a\"b\\cu0041", 5},
        {"first occurrence wins", R"({"x":{"pid":9,"sessionId":"zz"},"pid":10,"sessionId":"s1"})", "zz", 9},
        {"escaped key is no key", R"({"route":"\"pid\":9","pid":10})", "", 10},
        {"missing keys", R"({"route":"/"})", "", -1},
        {"cut short", R"({"sessionId":"s1)", "s1", -1},
        {"out of range", R"({"pid":2147483648})", "", -1},
        {"negative", R"({"pid":-2147483648})", "", -2147483647 - 1},
        {"minus alone", R"({"pid":-})", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadJsonString(c.text, "sessionId"), c.sessionId);
        EXPECT_EQ(ReadJsonInt(c.text, "pid"), c.pid);
    }
}

struct CoreFixture
{
    QTemporaryDir root;
    PosixFileSystem fs;
    PosixProcessApi processes;
    FixedClock clock;
    NoUi ui;
    PathRules paths{PathRules::Style::Posix};
    std::string logPath = root.filePath("logs/updater.log").toStdString();
    // Declared last because it is built from the path, file system, clock and rules above, and
    // members are initialised in the order of declaration.
    UpdaterLog log{logPath, fs, clock, paths};

    UpdaterPlatform platform()
    {
        // Tests set the fixture's clock after building an updater from this and expect the updater
        // to follow, so both must use the same objects.
        return {fs, processes, clock, ui, paths, "libengine.so"};
    }
};

TEST(UpdaterLog, WritesTimedLinesAndSwallowsFailures)
{
    CoreFixture f;
    f.log.Info("Updater started.");
    f.log.ErrorWithException("Updater failed.", UpdaterError("package is missing app exe"));
    EXPECT_EQ(readAll(f.logPath),
              "2026-12-11T08:31:39.042 [INFO] Updater started.\n"
              "2026-12-11T08:31:39.042 [ERROR] Updater failed.\npackage is missing app exe\n");

    // A log below a file cannot be created: the line is lost, nothing is raised.
    const std::string blocked = f.root.filePath("file").toStdString();
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next line needs it.
    std::ofstream(blocked) << "x";
    UpdaterLog lost(blocked + "/logs/updater.log", f.fs, f.clock, f.paths);
    EXPECT_NO_THROW(lost.Error("dropped"));
}

TEST(WaitForReady, DeadlineNearTheThirtyTwoBitTickWrapStillWaits)
{
    CoreFixture f;
    UpdaterOptions options;
    options.install_dir = f.root.path().toStdString();
    options.session_id = "s1";
    options.ready_path = f.root.filePath("s1.ready.json").toStdString();
    options.timeout_seconds = 60;
    // The later stages change the time-out through this context, not through the local options,
    // and the updater built on it has to see the new value.
    UpdateContext context{options, f.log};
    Updater updater(f.platform(), context);

    // A 32-bit tick plus 60 000 ms wraps to a deadline in the past and ends the wait at once.
    f.clock.now = 4294967295LL - 500;
    int sleeps = 0;
    f.clock.onSleep = [&] {
        // The file appears at the end of the fifth sleep, so a count of exactly five shows that
        // the wait kept polling until then and stopped at the next look.
        if (++sleeps == 5) {
            std::ofstream(options.ready_path) << R"({"sessionId":"s1","pid":4242})";
        }
    };
    StartedProcess started{std::make_unique<RunningProcess>(), 4242};
    EXPECT_TRUE(updater.WaitForReady(started));
    EXPECT_EQ(sleeps, 5);

    // The largest time-out fits the 64-bit arithmetic too: a ready file is still seen.
    context.options.timeout_seconds = 2147483647;
    // The time-out is 2147483647000 ms and the deadline 11147483647000, both far beyond 32 bits.
    // The ready file from the first stage is still there, so the wait can succeed.
    f.clock.now = 9000000000000LL;
    EXPECT_TRUE(updater.WaitForReady(started));

    // A ready file that appears after the deadline is not seen.
    std::filesystem::remove(options.ready_path);
    context.options.timeout_seconds = 1;
    sleeps = 0;
    f.clock.onSleep = [&] {
        // This depends on the poll interval: the fourth sleep must not end before the 1000 ms are
        // over. With sleeps of 200 ms the file would be there at 800 ms and the wait would
        // succeed.
        if (++sleeps == 4) {
            std::ofstream(options.ready_path) << R"({"sessionId":"s1","pid":4242})";
        }
    };
    EXPECT_FALSE(updater.WaitForReady(started));
    EXPECT_NE(readAll(f.logPath).find("Ready wait timed out."), std::string::npos);
}

} // namespace

namespace {

TEST(PosixFileSystem, MovesAcrossFileSystemsWholeAndNeverOntoAnExistingTarget)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/qv-updater-XXXXXX"));
    QTemporaryDir here;

    struct stat a
    {
    };

    struct stat b
    {
    };

    // Two folders on the same device could be joined by a plain rename, and the copying path would
    // go untested, so the test is skipped then.
    if (!other.isValid() || ::stat(other.path().toUtf8().constData(), &a) != 0
        || ::stat(here.path().toUtf8().constData(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::filesystem::path source = other.path().toStdString() + "/tree";
    std::filesystem::create_directories(source / "data");
    std::ofstream(source / "data" / "app.so") << "app";
    // The link target is relative, so it still resolves after the move. The copy must keep it as a
    // link with the same text and not replace it by the file it points to.
    std::filesystem::create_symlink("data/app.so", source / "link");
    const std::filesystem::path target = here.path().toStdString() + "/tree";
    // The rest of an earlier copy that was cut short is replaced, not taken for the target.
    std::filesystem::create_directories(target.string() + ".qv-partial/junk");

    PosixFileSystem fs;
    // A move reports success as nullopt and failure as a text.
    ASSERT_EQ(fs.move(source, target), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".qv-partial"));
    EXPECT_EQ(readAll(target / "data" / "app.so"), "app");
    EXPECT_EQ(std::filesystem::read_symlink(target / "link"), "data/app.so");

    // The first move took the source away. It is made again so that the existing target is the
    // reason for the refusal.
    std::filesystem::create_directories(source);
    const auto refused = fs.move(source, target);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("File exists"), std::string::npos) << *refused;
    EXPECT_TRUE(std::filesystem::exists(source));
    EXPECT_EQ(readAll(target / "data" / "app.so"), "app");
}

} // namespace

namespace {

class NoSystemTar : public PosixProcessApi
{
public:
    std::string systemTarPath() override
    {
        return "/nonexistent/bsdtar";
    }
};

TEST(ExtractPackage, StopsBeforeRunningAnythingWhenTheSystemTarIsMissing)
{
    CoreFixture f;
    NoSystemTar processes;
    UpdaterOptions options;
    options.install_dir = f.root.filePath("Station").toStdString();
    options.zip_path = f.root.filePath("package.zip").toStdString();
    std::ofstream(options.zip_path) << "PK";
    UpdateContext context{options, f.log};
    // The platform is put together by hand to pass the process API without a tar in place of the
    // fixture's own.
    Updater updater({f.fs, processes, f.clock, f.ui, f.paths, "libengine.so"}, context);
    const std::string staging = f.root.filePath("staging").toStdString();
    try {
        static_cast<void>(updater.ExtractPackage(staging));
        ADD_FAILURE() << "extraction went on without the system tar";
    } catch (const UpdaterError& error) {
        EXPECT_STREQ(error.what(), "system tar tool was not found: /nonexistent/bsdtar");
    }
    // The log gets a "Running:" line for an external command, so its absence shows that none was
    // started.
    EXPECT_EQ(readAll(f.logPath).find("Running:"), std::string::npos);
}

} // namespace
