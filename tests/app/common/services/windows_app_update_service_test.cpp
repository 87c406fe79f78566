/*
 * Checks how a running application hands over to its updater: it copies the updater to a session
 * folder under the temp directory, starts that copy with a fixed list of options and then exits.
 * HandOverTest replaces the process hooks, so folders are temporary and exits are only recorded.
 * Its tests cover the arguments, a missing updater, a changed copy and shared folders with
 * unsuitable owner or mode. The last two tests work as a pair: one starts this test binary again
 * as a child, which really exits, and then inspects what the child left on disk.
 */
#include "common/services/secure_storage_backend.h"
#include "common/services/storage_service.h"
#include "common/services/windows_app_update_service.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

using test::await;

// A stand-in updater that writes its arguments, one a line, beside itself in the install folder.
void installStandInUpdater(const QString& installDir)
{
    // The script names the install folder by its full path, because it is the copy in the temp
    // directory that runs, not this file.
    QFile script(QDir(installDir).filePath(WindowsAppUpdateService::updaterProgramName()));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The arguments go to a .part file that is renamed when complete, so a test that sees
    // arguments.txt never reads half a list.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QDir(installDir).filePath("arguments.txt").toUtf8()
                 + ".part\"\nmv \"" + QDir(installDir).filePath("arguments.txt").toUtf8() + ".part\" \""
                 + QDir(installDir).filePath("arguments.txt").toUtf8() + "\"\n");
    script.close();
    // The owner's execute bit is needed to start the script as a program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class HandOverTest : public ::testing::Test
{
protected:
    // The hooks refer to this fixture's folders and exit list, so a service built from them must
    // not outlive the test.
    UpdateProcessHooks hooks(std::function<bool(const QString&, const QStringList&)> start = {})
    {
        return {
            .installDir = [this] { return m_install.path(); },
            .tempDir = [this] { return m_temp.path(); },
            .processId =
                [this] {
                    // The process id is asked for after the copy is made and before it is started,
                    // which gives a test a moment to change the copy in between.
                    if (m_afterCopy) {
                        m_afterCopy();
                    }
                    return qint64(4242);
                },
            .startDetached = std::move(start),
            .exit = [this](int code) -> QCoro::Task<> {
                // Only notes the code, so the test process lives on. An empty list at the end
                // proves that no exit was requested.
                m_exitCodes.push_back(code);
                co_return;
            },
        };
    }

    QString install(const QString& relative) const
    {
        // Uses native separators because the results are compared with paths in arguments and
        // messages.
        return QDir::toNativeSeparators(QDir(m_install.path()).filePath(relative));
    }

    QStringList launchCopies() const
    {
        QStringList copies;
        // Searches all session folders, since their names are made up anew at each hand-over. A
        // missing folder simply gives an empty list.
        QDirIterator it(QDir(m_temp.path()).filePath("quorvin_updater"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            copies << it.next();
        }
        return copies;
    }

    QTemporaryDir m_install;
    QTemporaryDir m_temp;
    std::vector<int> m_exitCodes;
    std::function<void()> m_afterCopy;
};

TEST_F(HandOverTest, StartsTheUpdaterCopyWithTheTenOptions)
{
    installStandInUpdater(m_install.path());
    WindowsAppUpdateService service(hooks([](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    }));
    service.setExitDelay(std::chrono::milliseconds(1));
    const QString package = install("updates/downloads/app_windows_2.0.0.zip");
    await(service.launchUpdaterAndExit(package));
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});

    QFile recorded(QDir(m_install.path()).filePath("arguments.txt"));
    // The updater runs detached, so there is no process to wait for. The file it writes is polled
    // for up to ten seconds instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.exists(); }, 10000)) << "the updater copy never ran";
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after the last newline. An empty argument would vanish
    // as well and fail the count of ten below.
    const QStringList arguments = QString::fromUtf8(recorded.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(arguments.size(), 10);
    // The id differs on every run, so it is taken from the eighth argument, checked for its form,
    // and then used to build the paths expected in the others.
    const QString sessionId = arguments[7].mid(QStringLiteral("--session-id=").size());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{13}-[0-9a-f]{1,8}$")).match(sessionId).hasMatch())
        << sessionId.toStdString();
    const QStringList expected = {
        QStringLiteral("--old-pid=4242"),
        QStringLiteral("--install-dir=") + QDir::toNativeSeparators(m_install.path()),
        QStringLiteral("--app-exe-name=Tavrin"),
        QStringLiteral("--zip-path=") + package,
        QStringLiteral("--backup-dir=") + install(QStringLiteral("backups/") + sessionId),
        QStringLiteral("--staging-dir=") + install(QStringLiteral("updates/staging/") + sessionId),
        QStringLiteral("--ready-path=") + install(QStringLiteral("updates/sessions/") + sessionId + ".ready.json"),
        QStringLiteral("--session-id=") + sessionId,
        QStringLiteral("--timeout-seconds=60"),
        QStringLiteral("--log-path=") + install(QStringLiteral("updates/logs/updater.log")),
    };
    // Compares the whole list, so the order of the options counts as well as their text.
    EXPECT_EQ(arguments, expected);
    // The hand-over creates these parent folders itself; the test made only the updater script.
    for (const char* folder : {"updates/sessions", "backups", "updates/staging", "updates/logs"}) {
        EXPECT_TRUE(QFileInfo(install(QString::fromLatin1(folder))).isDir()) << folder;
    }
    const QFileInfo sessionFolder(QDir(m_temp.path()).filePath(QStringLiteral("quorvin_updater/") + sessionId));
    ASSERT_TRUE(sessionFolder.isDir());
    // Keeps only the bits for group and others. One bit left over, such as read for others, makes
    // this differ from the empty set.
    EXPECT_EQ(sessionFolder.permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                     | QFile::ExeOther),
              QFile::Permissions{})
        << "only the owner may reach the launch copy";
}

TEST_F(HandOverTest, MissingUpdaterCreatesNothingAndDoesNotExit)
{
    // The start hook would report success, so if the hand-over got that far an exit code would
    // show up below.
    WindowsAppUpdateService service(hooks([](const QString&, const QStringList&) { return true; }));
    try {
        await(service.launchUpdaterAndExit(install("updates/downloads/a.zip")));
        FAIL() << "the hand-over went on without an updater";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("未找到更新程序：") + install(WindowsAppUpdateService::updaterProgramName()));
    }
    // The updater is looked for before any folder is made, so a failed attempt leaves nothing
    // behind in either directory.
    EXPECT_FALSE(QFileInfo::exists(install("updates")));
    EXPECT_FALSE(QFileInfo::exists(install("backups")));
    EXPECT_FALSE(QFileInfo::exists(QDir(m_temp.path()).filePath("quorvin_updater")));
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(HandOverTest, EachHandOverHasItsOwnSessionAndCopy)
{
    installStandInUpdater(m_install.path());
    QStringList programs;
    WindowsAppUpdateService service(hooks([&](const QString& program, const QStringList&) {
        programs << program;
        // Reporting a failed start makes the hand-over throw instead of exiting, so it can be
        // tried twice in one test.
        return false;
    }));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(await(service.launchUpdaterAndExit(install("a.zip"))), Exception);
    }
    ASSERT_EQ(programs.size(), 2);
    EXPECT_NE(programs[0], programs[1]);
    // Both copies are still there after the failed starts, each in its own session folder.
    EXPECT_EQ(launchCopies().size(), 2);
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(HandOverTest, ASwappedCopyIsNotStarted)
{
    installStandInUpdater(m_install.path());
    bool started = false;
    // The assignment both records the call and returns true, so a start would be taken as
    // successful.
    WindowsAppUpdateService service(hooks([&](const QString&, const QStringList&) { return started = true; }));
    // Another user replaces the copy between the copy and the start.
    m_afterCopy = [this] {
        for (const QString& copy : launchCopies()) {
            QFile file(copy);
            // Truncating changes the content but keeps name, owner and mode, so only a check of
            // the content can notice it.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("#!/bin/sh\necho swapped\n");
        }
    };
    try {
        await(service.launchUpdaterAndExit(install("a.zip")));
        FAIL() << "a swapped copy was accepted";
    } catch (const Exception& e) {
        // Only the beginning of the message is fixed; what follows the colon is left open.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("更新程序副本校验失败："))) << e.text().toStdString();
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(HandOverTest, AnUnsafeSharedFolderIsRefusedBeforeAnythingStarts)
{
    installStandInUpdater(m_install.path());
    const QString shared = QDir(m_temp.path()).filePath("quorvin_updater");
    QTemporaryDir elsewhere;

    struct Case
    {
        const char* name;
        std::function<bool()> prepare; // false: this machine cannot set the case up
        const char* reason;
    };

    // Each mode is set by chmod because the umask may trim what mkdir grants. The third case
    // points to a folder of the same user, so only the link itself can be the reason. The last one
    // uses 0700, so only the owner can be.
    const std::vector<Case> cases = {
        {"world-writable",
         [&] { return QDir().mkdir(shared) && ::chmod(QFile::encodeName(shared).constData(), 0777) == 0; },
         "其他用户可以写入"},
        {"group-writable",
         [&] { return QDir().mkdir(shared) && ::chmod(QFile::encodeName(shared).constData(), 0770) == 0; },
         "其他用户可以写入"},
        {"a link to a folder of ours", [&] { return QFile::link(elsewhere.path(), shared); }, "是符号链接"},
        {"another user's",
         [&] {
             // Only an administrator can hand a folder to someone else.
             return ::geteuid() == 0 && QDir().mkdir(shared)
                    && ::chmod(QFile::encodeName(shared).constData(), 0700) == 0
                    && ::chown(QFile::encodeName(shared).constData(), 65534, 65534) == 0;
         },
         "属于其他用户"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link has to go first: this removes the link and not its target, and does nothing to
        // a real folder. Otherwise the recursive removal in the next line would empty the folder
        // behind it.
        QFile::remove(shared);
        QDir(shared).removeRecursively();
        if (!c.prepare()) {
            continue;
        }
        bool started = false;
        WindowsAppUpdateService service(hooks([&](const QString&, const QStringList&) { return started = true; }));
        try {
            await(service.launchUpdaterAndExit(install("a.zip")));
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "the hand-over went on";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("更新程序目录不安全（") + QString::fromUtf8(c.reason)
                          + QStringLiteral("），已停止更新：") + QDir::toNativeSeparators(shared));
        }
        EXPECT_FALSE(started);
        EXPECT_TRUE(m_exitCodes.empty());
        // Hidden files count too, while the entries for the folder itself and its parent do not.
        // Checked after each case, although only the link case could lead here.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "something was placed through the link";
    }
}

TEST_F(HandOverTest, AFolderOfOursThatOthersCannotWriteIsTightenedAndUsed)
{
    installStandInUpdater(m_install.path());
    const QString shared = QDir(m_temp.path()).filePath("quorvin_updater");
    ASSERT_TRUE(QDir().mkdir(shared));
    // With 0755 others may look but not write, so the folder is accepted, unlike 0777 and 0770 in
    // the test above.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
    QStringList programs;
    WindowsAppUpdateService service(hooks([&](const QString& program, const QStringList&) {
        programs << program;
        return true;
    }));
    service.setExitDelay(std::chrono::milliseconds(1));
    await(service.launchUpdaterAndExit(install("a.zip")));
    ASSERT_EQ(programs.size(), 1);
    // Looks at the shared folder that existed before and at the session folder holding the copy.
    for (const QString& folder : {shared, QFileInfo(programs[0]).path()}) {
        struct stat info = {};
        // lstat describes the path itself and would not follow a link.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask removes the file type and keeps the special bits, so 0755 must have become
        // exactly 0700.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder.toStdString();
    }
}

// A secure store whose writes take longer than the hand-over's own wait.
class SlowSecureStorage : public SecureStorageBackend
{
public:
    explicit SlowSecureStorage(QString folder)
        : m_folder(std::move(folder))
    {
    }

    QCoro::Task<std::optional<QString>> read(QString) override
    {
        co_return std::nullopt;
    }

    QCoro::Task<> write(QString key, QString value) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(600));
        // The key serves as the file name, which is how the parent test finds user_token later.
        // The file reaches the disk when it is closed at the end of this function.
        QFile file(QDir(m_folder).filePath(key));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(value.toUtf8());
        }
    }

    QCoro::Task<> delete_(QString) override
    {
        co_return;
    }

private:
    QString m_folder;
};

// Runs only as the child of HandOverExit.LeavesWithCodeZeroAfterFlushing.
TEST(HandOverChild, HandsOverAndExits)
{
    // In an ordinary run the variable is not set and the test skips itself, since going on would
    // end the whole test process.
    const QString dir = qEnvironmentVariable("QV_HANDOVER_CHILD_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "runs only as a child process";
    }
    // Set before anything is logged or stored, so that all output lands in the folder the parent
    // will inspect.
    StoragePaths::setDataRootForTesting(dir);
    registry().reset();
    auto storage = std::make_shared<StorageService>(dir, std::make_unique<SlowSecureStorage>(dir));
    await(storage->init());
    registry().put(storage, {}, true);
    installStandInUpdater(dir);

    // Only the folders are replaced. The exit hook is left empty, so exec() below returns only
    // when the service's own exit ends the event loop.
    WindowsAppUpdateService service(UpdateProcessHooks{.installDir = [dir] { return dir; },
                                                       .tempDir = [dir] { return dir; },
                                                       .processId = {},
                                                       .startDetached = {},
                                                       .exit = {}});
    // No wait before the exit: only the settling proves the write and the log line reach the disk.
    service.setExitDelay(std::chrono::milliseconds(0));
    // Started but not awaited, so the write, which takes 600 ms, is still under way when the
    // hand-over begins.
    detach(storage->setString(QStringLiteral("user_token"), QStringLiteral("written-before-exit")));
    LoggerFile::startup(QStringLiteral("line queued before the hand-over"));
    // Detached as well, because the exit it leads to needs the event loop that starts in the next
    // line.
    detach(service.launchUpdaterAndExit(QDir(dir).filePath("a.zip")));
    const int code = QCoreApplication::exec();
    // Leave at once: anything not yet on disk now would be lost, as in the real process end.
    std::_Exit(code == 0 ? 0 : 3);
}

// A second process is needed here, as only from outside can one see the exit code and what was
// really on disk at the end.
TEST(HandOverExit, LeavesWithCodeZeroAfterFlushing)
{
    QTemporaryDir dir;
    QProcess child;
    // Begins with the parent's environment, so the child finds its libraries and settings as
    // usual, and adds the one variable that wakes its test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QV_HANDOVER_CHILD_DIR"), dir.path());
    child.setProcessEnvironment(environment);
    // Runs this same binary, limited to the child's test. The filter also keeps the child from
    // starting this test again.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HandOverChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // Rules out a crash, for which the exit code would mean nothing.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    QFile secure(QDir(dir.path()).filePath("user_token"));
    // A skipped child would also end with 0, so the exit code alone proves little. This file
    // exists only if the slow write was finished.
    ASSERT_TRUE(secure.open(QIODevice::ReadOnly)) << "the secure write was cut off";
    EXPECT_EQ(secure.readAll(), "written-before-exit");
    QByteArray logs;
    // Reads every file below the log folder, so the test depends on neither the names nor the
    // number of log files.
    QDirIterator it(QDir(dir.path()).filePath("logs"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            logs += file.readAll();
        }
    }
    EXPECT_TRUE(logs.contains("line queued before the hand-over"));
    // The child's test does not write this line itself. It comes from the hand-over, shortly
    // before the exit, and so shows that late entries are kept too.
    EXPECT_TRUE(logs.contains("update handed over to")) << "the log queue was not flushed";
}

} // namespace
} // namespace qv
