// The whole update road: a release offered by the back-end, downloaded and verified by the station's
// own classes, handed over to the real updater, which replaces an install folder of the real
// station, starts the new Tavrin offscreen and waits for the ready file it writes. The back-end
// listens on the station's built-in address, so the started station finds it as it would at a site.
#include "common/services/app_update_status_service.h"
#include "common/services/windows_app_update_service.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "fixtures/fake_release_routes.h"
#include "fixtures/release_signing.h"
#include "http_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;
using json::Json;
using test::await;

// Holds 1.0.0 in the installed folder and 2.0.0 in the offered release, so the two trees differ
// even when all other files are the same.
const QString installedVersionFile = QStringLiteral("data/release.txt");

// QFile::copy neither creates folders nor overwrites, so the parent is made first and the target
// must not exist yet. The owner's write bit is added so that a copy of a read-only file can still
// be replaced.
void copyFile(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString() << " -> " << to.toStdString();
    QFile::setPermissions(to, QFile::permissions(from) | QFile::WriteOwner);
}

// Walks files only: folders come into being through the files in them, and an empty folder is not
// carried over.
void copyTree(const QString& from, const QString& to)
{
    QDirIterator entries(from, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        copyFile(path, QDir(to).filePath(QDir(from).relativeFilePath(path)));
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file and an empty one both give an empty array; callers that search the text simply
// find nothing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The station as it is installed: the runner, the engine, the updater and data/ of this build, with
// the application library's debug information left out so packages stay small.
QString stationImage()
{
    // Built once per test process, on first use, and shared by all tests, which must copy it and
    // never change it. The static pointer removes the folder when the process ends.
    static const std::unique_ptr<QTemporaryDir> image = [] {
        auto folder = std::make_unique<QTemporaryDir>();
        const QDir bin = QFileInfo(QStringLiteral(QV_TAVRIN_PATH)).dir();
        copyFile(QStringLiteral(QV_TAVRIN_PATH), folder->filePath(QStringLiteral("Tavrin")));
        copyFile(QStringLiteral(QV_UPDATER_PATH), folder->filePath(QStringLiteral("QuorvinUpdater")));
        copyFile(QStringLiteral(QV_ENGINE_PATH),
                 folder->filePath(QFileInfo(QStringLiteral(QV_ENGINE_PATH)).fileName()));
        QDirIterator data(bin.filePath(QStringLiteral("data")), QDir::Files, QDirIterator::Subdirectories);
        while (data.hasNext()) {
            const QString path = data.next();
            const QString relative = bin.relativeFilePath(path);
            // Left out here because strip writes the smaller version to the same place below.
            // strip does not create folders, so data/ has to exist already from the files copied
            // in this loop.
            if (relative != QStringLiteral("data/app.so")) {
                copyFile(path, folder->filePath(relative));
            }
        }
        QProcess strip;
        strip.start(QStringLiteral("strip"),
                    {QStringLiteral("--strip-debug"),
                     QStringLiteral("-o"),
                     folder->filePath(QStringLiteral("data/app.so")),
                     bin.filePath(QStringLiteral("data/app.so"))});
        if (!strip.waitForFinished(120000) || strip.exitCode() != 0) {
            // Recorded without leaving the lambda, which has to return a folder. The image is not
            // built again, so SetUp checks for the library itself in every test.
            ADD_FAILURE() << "strip: " << strip.readAllStandardError().toStdString();
        }
        return folder;
    }();
    return image->path();
}

// Relative path → SHA-256 of the content (and whether it may run), top-level "updates" and
// "backups" left out: they are the update's own folders.
std::map<QString, QString> treeDigest(const QString& folder)
{
    std::map<QString, QString> tree;
    // Links are listed but not entered, as the iterator is not told to follow them. Hidden entries
    // count as well, so a leftover dot file makes two trees differ.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo info(entries.next());
        const QString relative = QDir(folder).relativeFilePath(info.filePath());
        // Only the first path component decides: "updates/logs/updater.log" is skipped,
        // "data/updates" would be kept.
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        if (top == QStringLiteral("updates") || top == QStringLiteral("backups")) {
            continue;
        }
        // Must come before isDir(), which looks through a link: a link to a folder would otherwise
        // be recorded as a folder.
        if (info.isSymLink()) {
            tree[relative] = QStringLiteral("-> ") + info.symLinkTarget();
        } else if (info.isDir()) {
            tree[relative] = QStringLiteral("<dir>");
        } else {
            // A runnable file gives 64 hex digits followed by " x", so losing the execute bit in
            // an update changes the digest even when the bytes are equal.
            tree[relative] =
                QString::fromLatin1(
                    QCryptographicHash::hash(readFile(info.filePath()), QCryptographicHash::Sha256).toHex())
                + (info.isExecutable() ? QStringLiteral(" x") : QString());
        }
    }
    return tree;
}

bool processRuns(qint64 pid)
{
    // Signal 0 only tests whether the process exists; EPERM means that it does but belongs to
    // someone else. The check for a positive pid matters because kill treats 0 and negative
    // numbers as process groups or as every process. An ended child that nobody has reaped still
    // counts as running.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Sets up an installed station at 1.0.0 with a sleeping process in the role of the running one. A
// test first calls offerRelease, which publishes 2.0.0, then updateLikeTheStation, which goes from
// the check to the end of the updater, and finally compares trees and reads the updater's log.
// Stations started on the way run on until TearDown kills them.
class UpdateRoundTrip : public test::HttpFixture
{
protected:
    // The port is fixed, so two of these tests cannot listen on one machine at the same time.
    UpdateRoundTrip()
        : HttpFixture(8443)
        , m_routes(m_backend)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QFileInfo::exists(QDir(stationImage()).filePath(QStringLiteral("data/app.so"))));
        copyTree(stationImage(), install());
        // Written before the digest is taken, so m_oldTree includes the version file that a
        // rollback has to bring back.
        writeFile(QDir(install()).filePath(installedVersionFile), "1.0.0");
        m_oldTree = treeDigest(install());
        // The station's process: the updater waits for it to end before it touches the folder.
        m_oldStation.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        // From here on processId() is valid; the update service passes it on as the process to
        // wait for.
        ASSERT_TRUE(m_oldStation.waitForStarted());
    }

    void TearDown() override
    {
        m_oldStation.kill();
        m_oldStation.waitForFinished(5000);
        // Every station the updater started from the test's folder.
        const QString root = QFileInfo(m_root.path()).canonicalFilePath() + QLatin1Char('/');
        // The stations were started by a detached updater, so there is no QProcess to stop them
        // with. Each /proc entry's exe link is compared with the canonical root, since the kernel
        // reports resolved paths. The slash at the end of root keeps a folder whose name merely
        // begins the same from matching, and entries that are not numbers convert to 0 and are
        // passed over.
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
            if (exe.startsWith(root) && pid.toLongLong() > 0) {
                ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
            }
        }
    }

    QString install() const
    {
        return m_root.filePath(QStringLiteral("Station"));
    }

    // The log lies under updates/, which treeDigest leaves out, so writing it does not disturb the
    // comparison of trees.
    QString updaterLog() const
    {
        return QString::fromUtf8(readFile(QDir(install()).filePath(QStringLiteral("updates/logs/updater.log"))));
    }

    // Holds what the updater printed; the tests add it to their failure messages.
    QString output() const
    {
        return QString::fromUtf8(readFile(m_root.filePath(QStringLiteral("output.txt"))));
    }

    // The station image with `edit` applied, packed as the release server ships it, offered as
    // release 2.0.0 signed with the test's key; the tree it installs.
    std::map<QString, QString> offerRelease(const std::function<void(const QString& folder)>& edit)
    {
        const QString folder = m_root.filePath(QStringLiteral("release"));
        copyTree(stationImage(), folder);
        writeFile(QDir(folder).filePath(installedVersionFile), "2.0.0");
        // Runs before the digest and the packing, so the returned tree describes exactly what was
        // changed.
        edit(folder);
        const std::map<QString, QString> tree = treeDigest(folder);
        const QString zip = m_root.filePath(QStringLiteral("release.zip"));
        QProcess tar;
        tar.setWorkingDirectory(folder);
        // The names are relative to the working folder, so the archive has no enclosing folder.
        // Only these four top-level entries are packed: something that edit adds beside them would
        // be in the returned tree but never in the package.
        tar.start(QStringLiteral("bsdtar"),
                  {QStringLiteral("--format"),
                   QStringLiteral("zip"),
                   QStringLiteral("--options"),
                   QStringLiteral("zip:compression=store"),
                   QStringLiteral("-cf"),
                   zip,
                   QStringLiteral("Tavrin"),
                   QStringLiteral("QuorvinUpdater"),
                   QFileInfo(QStringLiteral(QV_ENGINE_PATH)).fileName(),
                   QStringLiteral("data")});
        EXPECT_TRUE(tar.waitForFinished(60000) && tar.exitCode() == 0) << tar.readAllStandardError().toStdString();
        // The package is held in memory from here on, so the folder and the archive can go.
        m_draft.package = readFile(zip);
        QDir(folder).removeRecursively();
        QFile::remove(zip);
        // The package and its address have to be in the draft before signedReleaseData builds the
        // signed release from it.
        m_draft.downloadUrl = m_routes.packageUrl(m_draft.fileName);
        m_routes.setPackage(m_draft.fileName, m_draft.package);
        m_routes.setLatest(test::signedReleaseData(m_draft, m_key));
        return tree;
    }

    // What a site's station does with the settings page's update button: check, download and
    // verify, hand over. The updater's run is then awaited to its end.
    void updateLikeTheStation(std::chrono::seconds readyTimeout)
    {
        auto service = std::make_unique<WindowsAppUpdateService>(UpdateProcessHooks{
            .installDir = [this] { return install(); },
            .tempDir = [this] { return m_root.filePath(QStringLiteral("tmp")); },
            .processId = [this] { return m_oldStation.processId(); },
            .startDetached = [this](const QString& program,
                                    const QStringList& arguments) { return startUpdater(program, arguments); },
            .exit = [this](int code) -> QCoro::Task<> {
                m_exitCode = code;
                m_oldStation.terminate();
                co_return;
            },
        });
        // The running version is given as 1.0.0, so the offered 2.0.0 counts as an update.
        service->setPackageInfoSource([] { return AppPackageInfo{QStringLiteral("1.0.0"), QString()}; });
        // The verifier is built from the test's own public key. Its rollback store reports no
        // earlier index and accepts writes without keeping them, so runs do not influence each
        // other.
        service->setVerifierFactory([this] {
            return ReleaseManifestVerifier(
                ReleaseManifestVerifier::loadPublicKeys(m_key.keySetJson(m_draft.keyId), {}),
                RollbackIndexStore{
                    .read = [](const QString&) { return std::optional<std::int64_t>(); },
                    .write = [](QString, std::int64_t) -> QCoro::Task<bool> { co_return true; },
                });
        });
        service->setReadyTimeout(readyTimeout);
        // No pause before the exit hook, so the hand-over can be checked as soon as
        // startDownloadedUpdate returns.
        service->setExitDelay(0ms);
        QDir().mkpath(m_root.filePath(QStringLiteral("tmp")));
        AppUpdateStatusService status(std::move(service));

        const std::optional<AppReleaseInfo> release = await(status.resolveAvailableRelease());
        ASSERT_TRUE(release);
        EXPECT_EQ(release->version, QStringLiteral("2.0.0"));
        ASSERT_TRUE(await(status.downloadRelease(*release), 60s)) << status.errorText.get().toStdString();
        await(status.startDownloadedUpdate(), 60s);
        // An exit hook that never ran leaves the optional empty, which does not equal 0 and fails
        // here too.
        ASSERT_EQ(m_exitCode, 0) << "the station did not hand over: " << status.errorText.get().toStdString();
        EXPECT_TRUE(status.installing.get());

        // The updater copy ran from its own folder with the station's ten options.
        EXPECT_TRUE(m_updaterProgram.startsWith(m_root.filePath(QStringLiteral("tmp/quorvin_updater/"))));
        EXPECT_EQ(m_updaterArguments.size(), 10);
        // The updater is detached, so its end is found by polling the process id. The 110 seconds
        // have to cover the whole ready wait and, after a time-out, the rollback and the start of
        // the restored station.
        const bool finished = test::waitUntil([this] { return !processRuns(m_updaterPid); }, 110s);
        ASSERT_TRUE(finished) << "the updater did not finish\n" << updaterLog().toStdString();
    }

    bool startUpdater(const QString& program, const QStringList& arguments)
    {
        m_updaterProgram = program;
        m_updaterArguments = arguments;
        // This environment is handed down to the stations that the updater starts, so it also
        // carries what they need: a private home, the offscreen platform and no sound server.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_root.filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/quorvin/pulse.sock"));
        // Lets the started station accept the certificate of the test's back-end.
        env.insert(QStringLiteral("QV_API_CA_FILE"), m_backend.caCertificatePath());
        env.insert(QString::fromLatin1(Sm4MasterKeySource::environmentVariable),
                   Sm4MasterKeySource::encode(m_masterKey));
        // An inherited value would close the new station after its first frame, although the tests
        // expect it to keep running.
        env.remove(QStringLiteral("QV_RUNNER_CLOSE_AFTER_FIRST_FRAME"));
        // No desktop: a failure box would wait for a click.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess updater;
        updater.setProgram(program);
        updater.setArguments(arguments);
        updater.setProcessEnvironment(env);
        updater.setWorkingDirectory(m_root.path());
        // Both streams share one file, opened for appending so that neither cuts off what the
        // other wrote.
        updater.setStandardOutputFile(m_root.filePath(QStringLiteral("output.txt")), QIODevice::Append);
        updater.setStandardErrorFile(m_root.filePath(QStringLiteral("output.txt")), QIODevice::Append);
        // Detached, because the local QProcess ends with this function while the updater has to
        // run on; the process id is kept for the wait on its end.
        return updater.startDetached(&m_updaterPid);
    }

    // The process ids of the stations that confirmed themselves, in order.
    QList<qint64> confirmedStations() const
    {
        QList<qint64> pids;
        // Only confirmations with matches=true count. "Ready file detected. matches=true,
        // pid=4711" gives 4711.
        static const QRegularExpression confirmed(QStringLiteral("Ready file detected\\. matches=true, pid=(\\d+)"));
        auto matches = confirmed.globalMatch(updaterLog());
        while (matches.hasNext()) {
            pids << matches.next().captured(1).toLongLong();
        }
        return pids;
    }

    // The first member and so the last one destroyed; by then TearDown has killed the stations
    // that run from this folder.
    QTemporaryDir m_root;
    test::FakeReleaseRoutes m_routes;
    test::ReleaseSigningKey m_key;
    test::ReleaseDraft m_draft;
    QProcess m_oldStation;
    std::map<QString, QString> m_oldTree;
    std::optional<int> m_exitCode;
    QString m_updaterProgram;
    QStringList m_updaterArguments;
    qint64 m_updaterPid = 0;
};

TEST_F(UpdateRoundTrip, TheNewStationStartsReportsReadyAndStaysInstalled)
{
    // Nothing is edited, so the release differs from the installed station only in its version
    // file.
    const std::map<QString, QString> newTree = offerRelease([](const QString&) {});
    updateLikeTheStation(60s);

    const QString log = updaterLog();
    EXPECT_TRUE(log.contains(QStringLiteral("New app reported ready."))) << log.toStdString() << output().toStdString();
    EXPECT_EQ(treeDigest(install()), newTree);
    EXPECT_EQ(readFile(QDir(install()).filePath(installedVersionFile)), QByteArray("2.0.0"));
    const QList<qint64> confirmed = confirmedStations();
    // Fatal because first() is used below. Exactly one entry also shows that no second station was
    // started and confirmed.
    ASSERT_EQ(confirmed.size(), 1) << log.toStdString();
    EXPECT_TRUE(processRuns(confirmed.first())) << "the new station keeps running";
    // The running program is the one in the install folder, not a copy left in a staging or backup
    // folder.
    EXPECT_EQ(
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(confirmed.first()))).canonicalFilePath(),
        QFileInfo(QDir(install()).filePath(QStringLiteral("Tavrin"))).canonicalFilePath());
    // The update cleans up behind itself: package, backup and ready file are gone.
    EXPECT_TRUE(QDir(QDir(install()).filePath(QStringLiteral("updates/downloads"))).isEmpty());
    EXPECT_TRUE(QDir(QDir(install()).filePath(QStringLiteral("backups"))).isEmpty());
    EXPECT_TRUE(QDir(QDir(install()).filePath(QStringLiteral("updates/sessions"))).isEmpty());
}

TEST_F(UpdateRoundTrip, ANewStationThatNeverReportsReadyIsRolledBackToTheOldTree)
{
    // The new runner starts, but its application never reaches a page that reports ready.
    offerRelease([](const QString& folder) {
        // Removed first, because copyFile cannot overwrite an existing file.
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("data/app.so"))));
        copyFile(QStringLiteral(QV_RUNNER_TEST_APP_PATH), QDir(folder).filePath(QStringLiteral("data/app.so")));
    });
    // This wait always runs to its end here, so it is shorter than in the other test; the restored
    // station's start comes on top of it.
    updateLikeTheStation(20s);

    const QString log = updaterLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Ready wait timed out."))) << log.toStdString() << output().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Stopping failed new app process.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Restoring backup.")));
    EXPECT_FALSE(log.contains(QStringLiteral("New app reported ready.")));
    // m_oldTree was taken in SetUp before the update, so leftovers of the failed release and
    // missing old files both show up.
    EXPECT_EQ(treeDigest(install()), m_oldTree) << "the old station, byte for byte";
    EXPECT_EQ(readFile(QDir(install()).filePath(installedVersionFile)), QByteArray("1.0.0"));
    // The restored station confirmed itself and runs.
    const QList<qint64> confirmed = confirmedStations();
    // Only the restored station may appear: the failed one never confirmed, so a second entry
    // would mean that it did.
    ASSERT_EQ(confirmed.size(), 1) << log.toStdString();
    EXPECT_TRUE(processRuns(confirmed.first()));
}

} // namespace
} // namespace qv
