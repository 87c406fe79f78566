/*
 * Tests the report controller's session download from request to disk, against a fake ward server
 * and a temporary data root. The fixture builds a controller with a scripted replay cache, puts
 * recorded sessions on the server and into the controller's selection, runs downloads and logs
 * their progress. The tests then compare the files on disk, the controller's state, the requests,
 * the toasts and the audit events. Request counts run from the last clearRequests, so the tests
 * clear the log just before the step they want to measure.
 */
#include "api_test_fixture.h"
#include "common/apis/http_types.h"
#include "common/apis/storage_session_api.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/toast_service.h"
#include "file_bytes.h"
#include "fixtures/recorded_ward_sessions.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/view/report_main_page.h"
#include "pages/report/report_main/widgets/download_progress_overlay/download_progress_overlay.h"
#include "pages/report/report_main/widgets/frame/frame_widget.h"
#include "pages/report/report_main/widgets/frame/replay_layout.h"
#include "pages/report/report_main/widgets/patitent_info/patient_info_widget.h"
#include "registered_storage.h"
#include "report_main_download_test_peer.h"
#include "save_picture.h"
#include "scripted_replay_cache_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using DownloadPeer = ReportMainDownloadTestPeer;
using test::FakeReply;
using test::FakeRequest;
using DownloadFault = test::FakeWardData::ObjectFault;

// Goes into both the session record and the prefix key in addSession, so that the two name the
// same device.
constexpr const char* kDownloadDevice = "QVDL000001";

// Every file and folder below the root, relative to it, sorted.
QStringList snapshot(const QString& root)
{
    QStringList found;
    // Hidden entries have to be asked for: .plain begins with a dot, which hides it on Unix-like
    // systems, and AllEntries alone would leave it out.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

class ReportDownloadTest : public test::WardApiFixture
{
protected:
    ReportDownloadTest()
    {
        // The edition and the data root are overrides that outlast the fixture, so they are set
        // before the controller is built and taken back in the destructor.
        Global::overrideEditionForTesting(AppEdition::full);
        StoragePaths::setDataRootForTesting(m_root.path());
        m_window.resize(800, 600);
        m_window.show();
        ToastService::setHost(&m_window);
        // With no animation and a display time of one minute, a toast is still a child of the
        // window when a test looks for it.
        ToastService::setAnimationDuration(std::chrono::milliseconds(0));
        ToastService::setDisplayDuration(std::chrono::minutes(1));
        m_controller = std::make_unique<ReportMainController>(std::make_unique<test::ScriptedReplayCacheController>());
        m_controller->onInit();
        // Only engaged values are logged. A reset to nullopt adds no entry, so the last element is
        // the last real report.
        m_progressLog =
            m_controller->state().downloadProgress.listen([this](const std::optional<SessionDownloadProgress>& p) {
                if (p) {
                    m_progress.push_back(*p);
                }
            });
    }

    ~ReportDownloadTest() override
    {
        // Ends first, so that whatever onClose does to the progress state is no longer logged.
        m_progressLog.cancel();
        m_controller->onClose();
        m_controller.reset();
        // The toast service outlives the fixture, so it has to let go of m_window before that
        // member is destroyed. The two durations below then hold for later tests.
        ToastService::setHost(nullptr);
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        StoragePaths::setDataRootForTesting(std::nullopt);
        Global::overrideEditionForTesting(std::nullopt);
    }

    // A recorded session of the ward: one raw file a minute, chosen on the report page.
    // Its files are kept in memory, or on disk below keptIn when given.
    StorageSessionModel addSession(const QString& id, int minutes = 1, const QString& keptIn = {})
    {
        // The session spans 60 seconds for each minute asked for: with minutes = 2, endTime is
        // 1741200120.
        json::Json record = {{"sessionId", id.toStdString()},
                             {"deviceSN", kDownloadDevice},
                             {"patientId", 1001},
                             {"sessionName", "张伟 夜间监测"},
                             {"startTime", 1'741'200'000},
                             {"endTime", 1'741'200'000 + 60 * minutes}};
        // Done before the record reaches the ward, so the session is set up for disk from its
        // first use.
        if (!keptIn.isEmpty()) {
            test::keepRecordedSessionOnDisk(record, keptIn);
        }
        m_ward->addSession(record);
        StorageSessionModel session;
        session.sessionId = id;
        session.sessionName = QStringLiteral("张伟 夜间监测");
        session.prefixKey = test::recordedSessionPrefixKey(QString::fromLatin1(kDownloadDevice), id);
        // Replaces what an earlier call left here: after two sessions, m_files and m_record
        // describe the second one.
        m_files = test::recordedSessionFiles(record);
        m_record = record;
        // isCached looks the flag up in this list, so a session has to be selected for its flag to
        // be seen. The returned copy does not follow later changes.
        m_controller->state().selectedSessions.update([&](auto& list) { list.push_back(session); });
        return session;
    }

    QString plainDir(const QString& id) const
    {
        return m_root.filePath(QStringLiteral("downloads/.plain/") + id);
    }

    // Holds the .qvc copies, from which a damaged plain file can be restored without a request.
    QString copyDir(const QString& id) const
    {
        return m_root.filePath(QStringLiteral("downloads/") + id);
    }

    // Counts GET requests below /files/ since the last clearRequests, whether or not they were
    // answered with a fault. Links to other paths, such as /blob/, are left out.
    int objectGets() const
    {
        int count = 0;
        for (const FakeRequest& r : m_backend.requests()) {
            count += r.method == QStringLiteral("GET") && r.path.startsWith(QStringLiteral("/files/")) ? 1 : 0;
        }
        return count;
    }

    // Keeps the order of the request log and just the last part of each path, so tests can check
    // which file was asked for first. A file fetched twice appears twice.
    QStringList objectGetNames() const
    {
        QStringList names;
        for (const FakeRequest& r : m_backend.requests()) {
            if (r.method == QStringLiteral("GET") && r.path.startsWith(QStringLiteral("/files/"))) {
                names << r.path.section(QLatin1Char('/'), -1);
            }
        }
        return names;
    }

    // Audit bodies as the server received them, once every started one has arrived.
    QList<json::Json> audits(int atLeast = 0)
    {
        // atLeast is a lower bound to wait for, not a limit: all bodies received so far are
        // returned, which is why callers check the exact size as well. With the default of 0 the
        // condition holds from the start, so there is no real wait.
        EXPECT_TRUE(
            test::waitUntil([&] { return requestsTo(QStringLiteral("/Audit/client-event")).size() >= atLeast; }));
        QList<json::Json> bodies;
        for (const FakeRequest& r : requestsTo(QStringLiteral("/Audit/client-event"))) {
            bodies << r.json;
        }
        return bodies;
    }

    // The first entry with this id decides, and an id that is not selected counts as not cached.
    bool isCached(const QString& id) const
    {
        for (const StorageSessionModel& s : m_controller->state().selectedSessions.get()) {
            if (s.sessionId == id) {
                return s.isCached;
            }
        }
        return false;
    }

    // The texts of the toasts shown on the window so far.
    QStringList toastTexts() const
    {
        QStringList texts;
        // Finds toasts by object name among the window's children, which works because the
        // constructor made this window their host.
        for (QWidget* toast : m_window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << label->text();
            }
        }
        return texts;
    }

    // Runs the download; the failure's text, or empty on success.
    QString download(const StorageSessionModel& session, std::optional<std::int64_t> epoch = std::nullopt)
    {
        // Just the text of a failure survives here. The cancel tests need its kind as well, so
        // they await getSessionFiles themselves.
        try {
            test::await(m_controller->getSessionFiles(session, epoch));
            return {};
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }

    // Members are destroyed in reverse order, so the folder is removed after all the members below
    // are gone.
    QTemporaryDir m_root;
    QWidget m_window;
    test::RegisteredStorage m_storage;
    std::unique_ptr<ReportMainController> m_controller;
    std::shared_ptr<const test::RecordedSessionFiles> m_files;
    json::Json m_record;
    std::vector<SessionDownloadProgress> m_progress;
    Subscription m_progressLog;
};

// Downloads the same session twice. The first run has to leave each file in plain form and as a
// copy; the second has to settle the matter from the files on disk, with one request for the list.
TEST_F(ReportDownloadTest, ASessionArrivesCheckedAndASecondDownloadTransfersNothing)
{
    // Two minutes give two raw files, so the order check below can expect ecgdata_2.bin at the
    // end.
    const StorageSessionModel session = addSession(QStringLiteral("S-full"), 2);
    EXPECT_EQ(download(session), QString());

    const QString plain = plainDir(QStringLiteral("S-full"));
    for (const auto& [name, bytes] : m_files->files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(test::readFileBytes(QDir(plain).filePath(name)), bytes);
        EXPECT_TRUE(QFileInfo::exists(QDir(copyDir(QStringLiteral("S-full"))).filePath(name + QStringLiteral(".qvc"))));
        EXPECT_FALSE(QFileInfo::exists(QDir(plain).filePath(name + QStringLiteral(".download.tmp"))));
    }
    // Equality rules out repeats as well as gaps: one GET for each file.
    EXPECT_EQ(objectGets(), static_cast<int>(m_files->files.size()));
    // Metadata first, then the raw files by number.
    EXPECT_EQ(objectGetNames().first(), QStringLiteral("manifest.json"));
    EXPECT_EQ(objectGetNames().last(), QStringLiteral("ecgdata_2.bin"));
    EXPECT_TRUE(isCached(QStringLiteral("S-full")));
    EXPECT_FALSE(m_controller->state().downloading.get());
    EXPECT_EQ(m_controller->state().downloadError.get(), std::nullopt);
    EXPECT_DOUBLE_EQ(m_progress.back().overallPercent, 1.0);
    // The share may stay level between two reports but must not fall, or a progress bar would jump
    // back.
    for (std::size_t i = 1; i < m_progress.size(); ++i) {
        EXPECT_GE(m_progress[i].overallPercent, m_progress[i - 1].overallPercent);
    }

    // Added up from the recorded bytes, so the audit's totalBytes is checked against an
    // independent figure.
    std::int64_t total = 0;
    for (const auto& [name, bytes] : m_files->files) {
        total += bytes.size();
    }
    const QList<json::Json> sent = audits(1);
    ASSERT_EQ(sent.size(), 1);
    const json::Json& audit = sent[0];
    EXPECT_EQ(audit["actionKey"], "Download.Completed");
    EXPECT_EQ(audit["actionName"], "实际下载完成");
    EXPECT_EQ(audit["resourceType"], "UploadSession");
    EXPECT_EQ(audit["resourceId"], "S-full");
    EXPECT_EQ(audit["success"], true);
    // A passed download leaves the field out altogether instead of sending it empty.
    EXPECT_FALSE(audit.contains("errorMessage"));
    const json::Json& details = audit["details"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : details.items()) {
        keys.push_back(key);
    }
    // The keys are not in alphabetical order, so this holds only if the JSON type keeps insertion
    // order and the controller writes them in exactly this sequence.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"sessionId",
                                        "fileCount",
                                        "totalBytes",
                                        "savedDirectoryName",
                                        "validationResult",
                                        "validationSummary",
                                        "files"}));
    EXPECT_EQ(details["fileCount"], m_files->files.size());
    EXPECT_EQ(details["totalBytes"], total);
    EXPECT_EQ(details["savedDirectoryName"], "S-full");
    EXPECT_EQ(details["validationResult"], "passed");

    // Again: the list is asked for once, for the check, and nothing moves.
    m_backend.clearRequests();
    m_progress.clear();
    EXPECT_EQ(download(session), QString());
    EXPECT_EQ(objectGets(), 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/uploads/files/download-urls")).size(), 1);
    // With nothing to fetch there is a single report: the share is 1.0 although 0 of 0 files are
    // counted, and savedPath names the session's folder rather than a file.
    ASSERT_EQ(m_progress.size(), 1u);
    EXPECT_DOUBLE_EQ(m_progress[0].overallPercent, 1.0);
    EXPECT_EQ(m_progress[0].finishedCount, 0);
    EXPECT_EQ(m_progress[0].totalCount, 0);
    EXPECT_EQ(m_progress[0].savedPath, plain);
    EXPECT_TRUE(isCached(QStringLiteral("S-full")));
    EXPECT_TRUE(audits().isEmpty());
}

// Takes one session through three stages: a clean download, a repair from the local copy, and a
// transfer that fails its check. The later stages rely on the files the earlier ones left on disk.
TEST_F(ReportDownloadTest, DamagedLocalFilesComeBackFromTheirCopiesOrFailTheDownload)
{
    const StorageSessionModel session = addSession(QStringLiteral("S-fix"));
    ASSERT_EQ(download(session), QString());
    const QString plain = plainDir(QStringLiteral("S-fix"));
    const QString hr = QDir(plain).filePath(QStringLiteral("hrlist.bin"));

    // Same size, other bytes: restored from the intact encrypted copy, without a request.
    QByteArray damaged = m_files->files.at(QStringLiteral("hrlist.bin"));
    // The XOR changes seven bits of the first byte and leaves the size alone, so a size check
    // would miss it and the contents have to be compared.
    damaged[0] = static_cast<char>(damaged[0] ^ 0x7F);
    {
        // The inner scope closes the file, which flushes the bytes before the download reads them.
        QFile file(hr);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    m_backend.clearRequests();
    EXPECT_EQ(download(session), QString());
    EXPECT_EQ(objectGets(), 0);
    EXPECT_EQ(test::readFileBytes(hr), m_files->files.at(QStringLiteral("hrlist.bin")));
    EXPECT_TRUE(isCached(QStringLiteral("S-fix")));

    // Copy and file gone, and storage now serves one byte too many: the old file stays, no copy.
    const QString copy = QDir(copyDir(QStringLiteral("S-fix"))).filePath(QStringLiteral("resplist.bin.qvc"));
    const QString resp = QDir(plain).filePath(QStringLiteral("resplist.bin"));
    // Without the copy the repair used above is not possible, so the wrong three bytes written
    // below force a new transfer.
    QFile::remove(copy);
    {
        QFile file(resp);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    m_ward->setObjectFault(QStringLiteral("S-fix"), QStringLiteral("resplist.bin"), DownloadFault::wrongSize);
    // Waits for the audits of the two earlier downloads before the log is cleared. One that
    // arrived later would be counted as belonging to the failure below.
    ASSERT_EQ(audits(2).size(), 2); // both downloads so far passed
    m_backend.clearRequests();
    const QString failure = download(session);
    EXPECT_TRUE(failure.endsWith(QStringLiteral("Downloaded file validation failed: resplist.bin")))
        << failure.toStdString();
    // A transfer that fails its check must leave the file in place untouched, even an outdated
    // one, and must leave no copy or temporary file behind.
    EXPECT_EQ(test::readFileBytes(resp), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(resp + QStringLiteral(".download.tmp")));
    // The user reads the station's words; the audit keeps the original.
    EXPECT_EQ(m_controller->state().downloadError.get(), QStringLiteral("下载的文件校验未通过：resplist.bin"));
    EXPECT_FALSE(m_controller->state().downloading.get());
    const QList<json::Json> sent = audits(1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["actionKey"], "Download.Completed");
    EXPECT_EQ(sent[0]["success"], false);
    EXPECT_EQ(QString::fromStdString(sent[0]["errorMessage"].get<std::string>()), failure);
    // Compared as whole text, so nothing extra may appear: a failed download reports the session
    // and the number of files, without totals or validation fields.
    EXPECT_EQ(sent[0]["details"].dump(),
              R"({"sessionId":"S-fix","fileCount":)" + std::to_string(m_files->files.size()) + "}");
}

// Puts one fault at a time on status.bin and leaves the session's other files alone, so the
// outcome depends on how that single file is handled.
TEST_F(ReportDownloadTest, StorageFaultsEitherDeliverIntactFilesOrFailWithAnAudit)
{
    struct Case
    {
        const char* name;
        DownloadFault fault;
        bool succeeds;
    };

    // The first three change how intact bytes are delivered and have to succeed. The last four
    // cut, alter or withhold the bytes and have to fail.
    const std::vector<Case> cases = {
        {"gzip", DownloadFault::gzip, true},
        {"redirect", DownloadFault::redirect, true},
        {"no length", DownloadFault::noLength, true},
        {"truncated", DownloadFault::truncated, false},
        {"other bytes", DownloadFault::otherBytes, false},
        {"404", DownloadFault::notFound, false},
        {"500", DownloadFault::serverError, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids run from S-fault-0 to S-fault-6. A new id gives each case empty folders, so a
        // status.bin fetched in one case cannot satisfy the next.
        const QString id = QStringLiteral("S-fault-%1").arg(index++);
        const StorageSessionModel session = addSession(id);
        m_ward->setObjectFault(id, QStringLiteral("status.bin"), c.fault);
        // Also drops the previous case's audit, so the single one awaited below belongs to this
        // case.
        m_backend.clearRequests();
        m_progress.clear();
        const QString failure = download(session);
        EXPECT_EQ(failure.isEmpty(), c.succeeds) << failure.toStdString();
        EXPECT_EQ(isCached(id), c.succeeds);
        const QString status = QDir(plainDir(id)).filePath(QStringLiteral("status.bin"));
        if (c.succeeds) {
            EXPECT_EQ(test::readFileBytes(status), m_files->files.at(QStringLiteral("status.bin")));
        } else {
            // Nothing was there before, so after a failure neither the final file nor a partial
            // one may exist.
            EXPECT_FALSE(QFileInfo::exists(status));
            EXPECT_FALSE(QFileInfo::exists(status + QStringLiteral(".download.tmp")));
        }
        const QList<json::Json> sent = audits(1);
        ASSERT_EQ(sent.size(), 1);
        // Success and failure of a transfer share this action key; the success flag tells them
        // apart.
        EXPECT_EQ(sent[0]["actionKey"], "Download.Completed");
        EXPECT_EQ(sent[0]["success"], c.succeeds);
    }
}

// Cancels in the middle of a raw file. Metadata is fetched before the raw files, so hrlist.bin is
// already complete at that moment and has to survive.
TEST_F(ReportDownloadTest, ACancelKeepsFinishedFilesAndTheNextDownloadFetchesOnlyTheRest)
{
    const StorageSessionModel session = addSession(QStringLiteral("S-cancel"));
    // Slows the transfer enough to be caught halfway: at 16384 bytes every 10 ms, a file of 163840
    // bytes takes ten chunks, or about 100 ms.
    m_ward->setSlowObjectChunks(16384, std::chrono::milliseconds(10));
    m_ward->setObjectFault(QStringLiteral("S-cancel"), QStringLiteral("ecgdata_1.bin"), DownloadFault::slowChunks);
    // Held as a task and awaited after the cancel, so the test can watch and interrupt the
    // transfer while it runs.
    QCoro::Task<> running = m_controller->getSessionFiles(session);
    // Bytes received for this file show that its transfer has really begun, so the cancel hits a
    // partly received file.
    ASSERT_TRUE(test::waitUntil([this] {
        return std::any_of(m_progress.begin(), m_progress.end(), [](const SessionDownloadProgress& p) {
            return p.currentFile == QStringLiteral("ecgdata_1.bin") && p.currentReceived > 0;
        });
    }));
    EXPECT_TRUE(m_controller->state().downloading.get());
    m_controller->cancelCurrentDownload();
    // Both values have to be in place as soon as cancelCurrentDownload returns, before the task is
    // awaited. The text is checked again after the task has failed, because its own error handling
    // must not overwrite it.
    EXPECT_EQ(m_controller->state().downloadError.get(), QStringLiteral("已取消下载"));
    EXPECT_FALSE(m_controller->state().downloading.get());
    try {
        test::await(std::move(running));
        ADD_FAILURE() << "a cancelled download must raise";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
    }
    EXPECT_EQ(m_controller->state().downloadError.get(), QStringLiteral("已取消下载"));
    EXPECT_TRUE(toasts().isEmpty()) << toasts().join(QLatin1Char('|')).toStdString(); // a cancel is no failure
    EXPECT_TRUE(toastTexts().isEmpty()) << toastTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(isCached(QStringLiteral("S-cancel")));
    const QString plain = plainDir(QStringLiteral("S-cancel"));
    // The finished file stays and the interrupted one leaves no trace, under either its final or
    // its temporary name.
    EXPECT_TRUE(QFileInfo::exists(QDir(plain).filePath(QStringLiteral("hrlist.bin"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(plain).filePath(QStringLiteral("ecgdata_1.bin"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(plain).filePath(QStringLiteral("ecgdata_1.bin.download.tmp"))));
    // One more round trip, so an audit started by the cancel would have arrived by now.
    test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S-cancel")));
    EXPECT_TRUE(audits().isEmpty());

    m_ward->setObjectFault(QStringLiteral("S-cancel"), QStringLiteral("ecgdata_1.bin"), std::nullopt);
    m_backend.clearRequests();
    EXPECT_EQ(download(session), QString());
    // Exactly one name: the files finished before the cancel were accepted from disk.
    EXPECT_EQ(objectGetNames(), QStringList{QStringLiteral("ecgdata_1.bin")});
    EXPECT_TRUE(isCached(QStringLiteral("S-cancel")));
}

// A session that cannot fit beside what the disk holds is refused before anything is fetched,
// in the station's words; the files already in place do not count against it.
TEST_F(ReportDownloadTest, ASessionThatCannotFitIsRefusedBeforeAnyTransfer)
{
    const StorageSessionModel session = addSession(QStringLiteral("S-full"));
    // Plain file and copy together need twice this sum: with 1000 bytes listed, 1000 free bytes
    // are refused and 2000 are enough.
    std::int64_t listed = 0;
    for (const auto& [name, bytes] : m_files->files) {
        listed += bytes.size();
    }
    DownloadPeer::setFreeDiskBytes(*m_controller, listed); // the copies need as much again
    m_backend.clearRequests();
    const QString failure = download(session);
    EXPECT_TRUE(failure.contains(QStringLiteral("磁盘空间不足"))) << failure.toStdString();
    EXPECT_EQ(objectGets(), 0);
    const std::optional<QString> error = m_controller->state().downloadError.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("磁盘空间不足：下载需要约 "))) << error->toStdString();
    ASSERT_EQ(toastTexts().size(), 1);
    EXPECT_EQ(toastTexts()[0].remove(QLatin1Char('\n')), *error); // the toast breaks long lines
    EXPECT_FALSE(m_controller->state().downloading.get());
    // A refusal before the first transfer still sends an audit, marked as failed.
    const QList<json::Json> sent = audits(1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["success"], false);

    // Room for twice what is listed: the download goes ahead.
    DownloadPeer::setFreeDiskBytes(*m_controller, 2 * listed);
    EXPECT_EQ(download(session), QString());
    EXPECT_TRUE(isCached(QStringLiteral("S-full")));
}

// Cancels from inside a progress callback, when hrlist.bin is done and the next file has not been
// requested. There is no transfer to abort, so the download itself has to notice the cancel and
// raise it as one, not go on and report missing files.
TEST_F(ReportDownloadTest, ACancelBetweenTwoFilesIsACancellationNotAFailedCheck)
{
    const StorageSessionModel session = addSession(QStringLiteral("S-between"));
    bool cancelled = false;
    const Subscription cancelAfterHr =
        m_controller->state().downloadProgress.listen([&](const std::optional<SessionDownloadProgress>& p) {
            // savedPath marks the report of a finished file, so the cancel falls between two files
            // and not into a transfer.
            if (!cancelled && p && p->currentFile == QStringLiteral("hrlist.bin") && p->savedPath) {
                // Set before the call, so that a progress report caused by the cancel itself would
                // not cancel a second time.
                cancelled = true;
                m_controller->cancelCurrentDownload();
            }
        });
    try {
        test::await(m_controller->getSessionFiles(session));
        ADD_FAILURE() << "a cancelled download must raise";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
        EXPECT_EQ(failure.message(), QStringLiteral("user cancelled download"));
    }
    EXPECT_TRUE(cancelled);
    // resplist.bin must not be asked for at all, which shows that the cancel took effect before
    // the next request and not during it.
    EXPECT_FALSE(objectGetNames().contains(QStringLiteral("resplist.bin")));
    EXPECT_EQ(m_controller->state().downloadError.get(), QStringLiteral("已取消下载"));
    EXPECT_FALSE(isCached(QStringLiteral("S-between")));
    test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S-between")));
    EXPECT_TRUE(audits().isEmpty());
}

// Calls the private downloadAll with links that carry just a name and a URL, so totals have to
// come from the responses or from the files once they are saved.
TEST_F(ReportDownloadTest, WithoutLengthsFilesAreCountedUntilATotalArrives)
{
    const QByteArray a(1200, 'a');
    const QByteArray b(800, 'b');
    // a.bin is sent with its length and b.bin without. The list below puts b.bin first, so the
    // earliest reports have no total to work with.
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/blob/{name}"), [a, b](const FakeRequest& r) {
        return r.pathParams.value(QStringLiteral("name")) == QStringLiteral("a.bin")
                   ? FakeReply::bytes(a)
                   : FakeReply::bytes(b).withoutContentLength();
    });
    std::vector<SessionDownloadUrlDto> entries;
    for (const char* name : {"b.bin", "a.bin"}) {
        SessionDownloadUrlDto dto;
        dto.fileName = QString::fromLatin1(name);
        dto.url = m_backend.baseUrl() + QStringLiteral("/blob/") + dto.fileName;
        entries.push_back(dto);
    }
    const QString folder = plainDir(QStringLiteral("S-blob"));
    const SessionDownloadTransferStats stats = test::await(DownloadPeer::downloadAll(
        *m_controller, std::make_shared<HttpCancelToken>(), entries, folder, QStringLiteral("S-blob")));
    EXPECT_EQ(stats.files, 2);
    // The sum of 1200 and 800 bytes, including the file whose length was never announced.
    EXPECT_EQ(stats.totalBytes, 2000);
    EXPECT_EQ(test::readFileBytes(QDir(folder).filePath(QStringLiteral("a.bin"))), a);
    EXPECT_TRUE(QFileInfo::exists(QDir(copyDir(QStringLiteral("S-blob"))).filePath(QStringLiteral("b.bin.qvc"))));

    ASSERT_FALSE(m_progress.empty());
    // Before any total is known the overall share counts finished files.
    EXPECT_EQ(m_progress.front().currentFile, QStringLiteral("b.bin"));
    // -1 stands for a total that is not known yet.
    EXPECT_EQ(m_progress.front().currentTotal, -1);
    EXPECT_DOUBLE_EQ(m_progress.front().overallPercent, 0.0);
    const auto bDone = std::find_if(m_progress.begin(), m_progress.end(), [](const auto& p) {
        return p.currentFile == QStringLiteral("b.bin") && p.savedPath;
    });
    ASSERT_NE(bDone, m_progress.end());
    EXPECT_EQ(bDone->currentTotal, 800); // its length, once it is on disk
    EXPECT_EQ(bDone->finishedCount, 1);
    EXPECT_EQ(bDone->totalCount, 2);
    // a.bin's reported 1200 joins the 800 done: from then on bytes are counted.
    const auto aMoving = std::find_if(m_progress.begin(), m_progress.end(), [](const auto& p) {
        return p.currentFile == QStringLiteral("a.bin") && p.currentTotal == 1200 && !p.savedPath;
    });
    ASSERT_NE(aMoving, m_progress.end());
    // With 300 of the 1200 bytes received, the share is (800 + 300) / 2000 = 0.55.
    EXPECT_NEAR(aMoving->overallPercent, (800.0 + aMoving->currentReceived) / 2000.0, 1e-9);
    EXPECT_DOUBLE_EQ(m_progress.back().overallPercent, 1.0);

    m_progress.clear();
    // An empty list is valid input: the counts are zero and there is no progress report at all,
    // unlike a session that is already complete, which reports 1.0 once.
    const SessionDownloadTransferStats none = test::await(DownloadPeer::downloadAll(
        *m_controller, std::make_shared<HttpCancelToken>(), {}, folder, QStringLiteral("S-blob")));
    EXPECT_EQ(none.files, 0);
    EXPECT_EQ(none.totalBytes, 0);
    EXPECT_TRUE(m_progress.empty());
}

// Adds one odd link at a time to the real ones. An unusable name has to stop the download, while
// one with separators has to become a single file name. The listing at the end shows that nothing
// was written beside the session's two folders.
TEST_F(ReportDownloadTest, ServerNamesNeverReachOutsideTheSessionFolders)
{
    const StorageSessionModel base = addSession(QStringLiteral("S-names"));
    const json::Json realLinks = test::recordedSessionLinks(m_record, m_backend.baseUrl(), false);
    const QByteArray evilManifest = R"({"files":[{"name":"ecgdata_1.bin"},{"path":"x/.."}]})";
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/evil/manifest.json"), [evilManifest](const FakeRequest&) {
        return FakeReply::bytes(evilManifest);
    });
    const QString downloads = m_root.filePath(QStringLiteral("downloads"));

    struct Case
    {
        const char* name;
        const char* field; // the link field that carries the name
        const char* value;
        bool refused; // the download stops before writing
    };

    // When the file name is empty, the last part of the object key takes its place, so
    // sessions/x/.. comes down to two dots and is refused like the plain name. In a/../b each
    // separator turns into an underscore, which gives the file a_.._b.
    const std::vector<Case> cases = {
        {"empty file name and key", "both", "", true},
        {"dot", "fileName", ".", true},
        {"dot dot", "fileName", "..", true},
        {"key ending in dot dot", "objectKey", "sessions/x/..", true},
        {"separators in a name", "fileName", "a/../b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Json links = realLinks;
        // A copy of a real link, so its URL, size and checksum still fit and the name alone is
        // under test.
        json::Json odd = links.back();
        if (std::string(c.field) == "both") {
            odd["fileName"] = "";
            odd["objectKey"] = "";
        } else if (std::string(c.field) == "objectKey") {
            odd["fileName"] = "";
            odd["objectKey"] = c.value;
        } else {
            odd["fileName"] = c.value;
        }
        links.push_back(odd);
        answer("POST", "/uploads/files/download-urls", FakeReply::json(200, {{"code", 0}, {"data", links}}));
        StorageSessionModel session = base;
        // The odd value also goes into the prefix key and the session name, since neither may
        // steer where the files land. The folders are still expected under the session id.
        session.prefixKey = QStringLiteral("sessions/") + QString::fromLatin1(c.value) + QStringLiteral("/ecgdata_");
        session.sessionName = QString::fromLatin1(c.value);
        const QString failure = download(session);
        if (c.refused) {
            EXPECT_TRUE(failure.contains(QStringLiteral("Download entry has no usable file name")))
                << failure.toStdString();
        } else {
            EXPECT_EQ(failure, QString());
            EXPECT_TRUE(
                QFileInfo(QDir(plainDir(QStringLiteral("S-names"))).filePath(QStringLiteral("a_.._b"))).isFile());
        }
    }
    // A manifest naming a folder above its own makes the check fail instead of looking there.
    json::Json links = realLinks;
    for (json::Json& link : links) {
        if (link["fileName"] == "manifest.json") {
            link["url"] = (m_backend.baseUrl() + QStringLiteral("/evil/manifest.json")).toStdString();
            // Size and checksum are made to match the replaced manifest, so it passes its own
            // transfer check and the failure comes from what it lists.
            link["size"] = evilManifest.size();
            link["sha256"] = test::sha256Hex(evilManifest).toStdString();
        }
    }
    answer("POST", "/uploads/files/download-urls", FakeReply::json(200, {{"code", 0}, {"data", links}}));
    // Plain file and copy both go, so manifest.json has to be fetched from its new URL.
    QFile::remove(QDir(plainDir(QStringLiteral("S-names"))).filePath(QStringLiteral("manifest.json")));
    QFile::remove(QDir(copyDir(QStringLiteral("S-names"))).filePath(QStringLiteral("manifest.json.qvc")));
    // The download ends without an exception here. The failed check shows in the missing cached
    // flag and in the audit looked up below.
    EXPECT_EQ(download(base), QString());
    EXPECT_FALSE(isCached(QStringLiteral("S-names")));
    // Four refused downloads, one that passed, one that failed its check.
    const QList<json::Json> sent = audits(6);
    // A single file that fails its check is audited as Download.Completed without success, but a
    // complete set that fails has an action key of its own.
    const auto failed = std::find_if(sent.begin(), sent.end(), [](const json::Json& body) {
        return body["actionKey"] == "Download.ValidationFailed";
    });
    ASSERT_NE(failed, sent.end());
    EXPECT_EQ((*failed)["actionName"], "下载完整性校验失败");
    EXPECT_EQ((*failed)["success"], false);
    EXPECT_EQ((*failed)["details"]["validationResult"], "failed");

    // The trailing slash matters: without it, a neighbouring folder such as S-names2 would pass as
    // part of the session.
    for (const QString& entry : snapshot(downloads)) {
        EXPECT_TRUE(entry == QStringLiteral("S-names") || entry.startsWith(QStringLiteral("S-names/"))
                    || entry == QStringLiteral(".plain") || entry == QStringLiteral(".plain/S-names")
                    || entry.startsWith(QStringLiteral(".plain/S-names/")))
            << entry.toStdString();
    }
}

// Runs the download through the real page, from a mouse click on the session card. The page has a
// controller of its own, so the patient and the session are set on its state and not on the
// fixture's.
TEST_F(ReportDownloadTest, ThePageDownloadsTheSessionTappedInItsReplayDrawer)
{
    StorageSessionModel session = addSession(QStringLiteral("S-page"));
    // The size the server lists: small enough to fetch without asking.
    for (const auto& [name, facts] : m_files->facts) {
        session.totalSize += facts.size;
    }
    ReportMainPage page;
    page.resize(1280, 800);
    page.show();
    ReportMainState& state = page.controller().state();
    PatientModel patient;
    patient.name = QStringLiteral("张伟");
    state.selectedPatient.set(patient);
    state.selectedSessions.set({session});
    // Starts from another module, so that switchModule has a real change to make and builds the
    // replay layout used below.
    state.module_.set(ReportModule::stagedReport);
    page.controller().switchModule(ReportModule::replay);
    ReplayLayout* layout = page.frameWidget()->replayLayout();
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->patientInfo()->cards().size(), 1u);
    QWidget* card = layout->patientInfo()->cards().front()->inkWell();
    // The click goes to the card's centre, which means nothing until the card is visible and has
    // been given a size.
    ASSERT_TRUE(test::waitUntil([&] { return card->isVisible() && !card->rect().isEmpty(); }));
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    // Waits for the end of the switch as well as for the cached flag, since the click starts both.
    // The emptiness check protects front() while the list may be changing.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return !state.sessionSwitching.get() && !state.selectedSessions.get().empty()
                   && state.selectedSessions.get().front().isCached;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(objectGets(), static_cast<int>(m_files->files.size()));
}

// The ward's long sessions are made once onto disk and served from there by later starts.
TEST_F(ReportDownloadTest, ASessionKeptOnDiskIsServedFromThereAndMadeAgainWhenItsFolderIsDamaged)
{
    QTemporaryDir kept;
    const StorageSessionModel session = addSession(QStringLiteral("S-disk"), 3, kept.path());
    const QString part = QDir(kept.filePath(QStringLiteral("S-disk"))).filePath(QStringLiteral("ecgdata_2.bin"));
    // With a folder given, a raw part is listed by its path in onDisk and not among the bytes in
    // files, while hrlist.bin stays in memory.
    EXPECT_EQ(m_files->onDisk.at(QStringLiteral("ecgdata_2.bin")), part);
    EXPECT_FALSE(m_files->files.contains(QStringLiteral("ecgdata_2.bin")));
    EXPECT_TRUE(m_files->files.contains(QStringLiteral("hrlist.bin")));
    // Copied at the start, as the yardstick for both rounds below and for the finished download.
    const auto facts = m_files->facts;

    // A later start reads the same files back; one damaged in between is made again.
    for (const bool damage : {false, true}) {
        SCOPED_TRACE(damage);
        if (damage) {
            // Cuts the part to 100 bytes, so the size check at the end of the round passes only if
            // the part was written again in full.
            QFile(part).resize(100);
        }
        // Plays the part of a restart: with the remembered sessions dropped, the next lookup has
        // to go back to the folder.
        test::forgetRecordedSessions();
        test::keepRecordedSessionOnDisk(m_record, kept.path());
        EXPECT_EQ(test::recordedSessionFiles(m_record)->facts, facts);
        EXPECT_EQ(QFileInfo(part).size(), facts.at(QStringLiteral("ecgdata_2.bin")).size);
    }

    // The download gets every file intact, the raw parts streamed from the folder.
    EXPECT_EQ(download(session), QString());
    // Compares checksums instead of bytes, because the raw parts are not held in m_files->files.
    for (const auto& [name, fact] : facts) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(
            test::sha256Hex(test::readFileBytes(QDir(plainDir(QStringLiteral("S-disk"))).filePath(name))).toStdString(),
            fact.sha256);
    }
    // Runs before the temporary folder is deleted at the end of the test, so no later test is
    // given a session whose paths lead into it.
    test::forgetRecordedSessions();
}

// In this edition the call has to return normally, with a toast as its answer and with no request,
// folder or progress left behind.
TEST_F(ReportDownloadTest, TheSimpleEditionOnlySaysSo)
{
    // The fixture built the controller under the full edition, so this works because the edition
    // is looked up when the download starts and not when the controller is made.
    Global::overrideEditionForTesting(AppEdition::simple);
    const StorageSessionModel session = addSession(QStringLiteral("S-simple"));
    m_backend.clearRequests();
    EXPECT_EQ(download(session), QString());
    // Gathered here instead of through toastTexts, because the toast's kind is checked along with
    // its text.
    QStringList toasts;
    for (QWidget* toast : m_window.findChildren<QWidget*>(QStringLiteral("toast"))) {
        if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
            toasts << toast->property("kind").toString() + QStringLiteral(": ") + label->text();
        }
    }
    EXPECT_EQ(toasts, QStringList{QStringLiteral("info: 简单模式下不支持下载回放数据")});
    EXPECT_TRUE(m_backend.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("downloads"))));
    EXPECT_FALSE(m_controller->state().downloading.get());
    EXPECT_EQ(m_controller->state().downloadProgress.get(), std::nullopt);
}

} // namespace
} // namespace qv
