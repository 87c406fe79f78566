/*
 * Runs the PDF export of the report controller from the call to the last audit entry. A scripted
 * file saver stands in for the save dialog, a test backend collects the requests, and temporary
 * folders take the place of the data root and the user's target folder. A test picks the saver's
 * mode, awaits the export and then compares what it left behind: toasts, controller state, files,
 * the audit body and the performance lines. The fixture changes process-wide settings, so its
 * destructor has to undo them before the next test.
 */
#include "api_test_fixture.h"
#include "common/utils/file_saver_access.h"
#include "common/utils/logger_file.h"
#include "common/utils/performance_log.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/toast_service.h"
#include "file_bytes.h"
#include "fixtures/session_recorder.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "plugins/file_saver/file_saver.h"
#include "registered_storage.h"
#include "report_metrics_test_peer.h"
#include "scripted_replay_cache_controller.h"
#include "toolkit/detach.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using PdfPeer = ReportMetricsTestPeer;
using json::Json;

// The save-as dialog as a test drives it: it answers on a later turn of the event loop, or holds
// the answer until released.
class FakeFileSaver : public plugins::FileSaver
{
public:
    // The saver either writes the requested bytes, reports a cancel, writes altered bytes while
    // still reporting a path, reports a failure text, or keeps the callback for the test to call.
    enum class Mode
    {
        save,
        cancel,
        otherBytes,
        fail,
        hold,
    };

    // The folder must already exist, since saving only opens a file in it.
    explicit FakeFileSaver(QString folder)
        : m_folder(std::move(folder))
    {
    }

    // The call and its surroundings are recorded before any answer, so a test can inspect them
    // even while the dialog is held open.
    void saveFile(plugins::FileSaveRequest request, std::function<void(plugins::FileSaveResult)> done) override
    {
        ++calls;
        lastRequest = request;
        // Looked up now and not when answering, because the copy exists only while the dialog is
        // open. Without a query, or with an empty path, this is false.
        tempCopyDuringDialog = tempPath ? QFile::exists(tempPath()) : false;
        tempCopyPermissions = tempPath ? QFile::permissions(tempPath()) : QFileDevice::Permissions();
        // No timer is started here: the export stays suspended until the test calls held.
        if (mode == Mode::hold) {
            held = std::move(done);
            return;
        }
        // The answer comes from the event loop, after saveFile has returned, as with a real
        // dialog. The request is copied into the callback; the saver itself is only pointed to and
        // must outlive it.
        QTimer::singleShot(0, [this, request, done = std::move(done)] {
            const QString path = QDir(m_folder).filePath(request.name + QLatin1Char('.') + request.extension);
            switch (mode) {
            case Mode::save:
            case Mode::otherBytes: {
                QByteArray bytes = request.bytes;
                if (mode == Mode::otherBytes) {
                    // One changed byte keeps the length the same, so a check of the size alone
                    // would not notice it.
                    bytes[bytes.size() - 2] = 'X';
                }
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write(bytes);
                // Closed before answering, because the export reads the file back as soon as it
                // has the path.
                file.close();
                done({path, std::nullopt});
                break;
            }
            case Mode::cancel:
                // A result with neither path nor failure means the user cancelled.
                done({});
                break;
            case Mode::fail:
                // The failure text stands in the second field, the path in the first.
                done({std::nullopt, failure});
                break;
            case Mode::hold:
                break;
            }
        });
    }

    Mode mode = Mode::save;
    int calls = 0;
    plugins::FileSaveRequest lastRequest;
    // Asks for the path of the export's temporary copy; the fixture points it at the controller's
    // state.
    std::function<QString()> tempPath;
    bool tempCopyDuringDialog = false;
    QFileDevice::Permissions tempCopyPermissions;
    // The dialog's own failure text in Mode::fail.
    QString failure = QStringLiteral("磁盘已满");
    // Filled only in Mode::hold. Calling it lets the waiting export continue.
    std::function<void(plugins::FileSaveResult)> held;

private:
    QString m_folder;
};

// Sets up a controller with a patient and heart rate figures, ready to export, and offers the
// readers for everything the export leaves behind.
class ReportPdfExportTest : public test::WardApiFixture
{
protected:
    ReportPdfExportTest()
        : m_saver(m_saved.path())
    {
        // The edition and the data root are set before the controller exists, so it starts with
        // both in place.
        Global::overrideEditionForTesting(AppEdition::full);
        StoragePaths::setDataRootForTesting(m_root.path());
        // The performance lines are part of what is tested, so logging them is switched on for the
        // test.
        PerformanceLog::setEnabledQuery([] { return true; });
        LoggerFile::flush();
        m_window.resize(800, 600);
        m_window.show();
        ToastService::setHost(&m_window);
        // No animation and a minute of display keep toasts on the window until shownToasts reads
        // them.
        ToastService::setAnimationDuration(std::chrono::milliseconds(0));
        ToastService::setDisplayDuration(std::chrono::minutes(1));
        setFileSaver(&m_saver);
        m_controller = std::make_unique<ReportMainController>(std::make_unique<test::ScriptedReplayCacheController>());
        m_controller->onInit();
        m_controller->state().module_.set(ReportModule::stagedReport);
        PatientModel patient;
        // The audit must carry this ID as patientId. Name and number are filled in as well, so the
        // exact key lists below would show it if either got a key of its own.
        patient.id = 4711;
        patient.name = QStringLiteral("张伟");
        patient.patientNumber = QStringLiteral("P-0042");
        m_controller->state().selectedPatient.set(patient);
        IndicatorReportMetrics metrics;
        metrics.hrStat = {72.26, 55.0, 101.04, 8.0};
        metrics.durationSeconds = 3600;
        m_controller->state().metrics.set(metrics);
        // Reads the state each time it is asked, so it follows the path as the export sets and
        // clears it.
        m_saver.tempPath = [this] { return m_controller->state().pdfTempPath.get(); };
    }

    // The controller goes first, while the saver, the toast host and the data root it works with
    // are still in place. After that the global settings are taken back.
    ~ReportPdfExportTest() override
    {
        m_controller->onClose();
        m_controller.reset();
        // The registered pointer leads to a member of this fixture and must not remain after it.
        setFileSaver(nullptr);
        LoggerFile::flush();
        PerformanceLog::setEnabledQuery({});
        ToastService::setHost(nullptr);
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        StoragePaths::setDataRootForTesting(std::nullopt);
        Global::overrideEditionForTesting(std::nullopt);
    }

    // Runs the event loop until the export has finished, for at most 30 seconds. The saver has to
    // answer by itself, so a first export in Mode::hold cannot be awaited this way.
    void exportPdf()
    {
        test::await(m_controller->exportReportPdf(&m_window), std::chrono::seconds(30));
    }

    // The one export audit the server received.
    Json audit()
    {
        // The audit may reach the server after the export has returned, hence the wait. More than
        // one request fails the check below, so a test that exports repeatedly clears the requests
        // in between.
        EXPECT_TRUE(test::waitUntil([&] { return !requestsTo(QStringLiteral("/Audit/client-event")).isEmpty(); }));
        const auto bodies = requestsTo(QStringLiteral("/Audit/client-event"));
        EXPECT_EQ(bodies.size(), 1);
        return bodies.isEmpty() ? Json() : bodies.last().json;
    }

    // Keeps the order in which the object yields its keys, so comparing with a list checks the
    // order of the fields too.
    static QStringList keys(const Json& object)
    {
        QStringList names;
        for (const auto& [key, value] : object.items()) {
            names << QString::fromStdString(key);
        }
        return names;
    }

    // The performance lines written so far.
    QString performanceLines() const
    {
        // Lines still in the buffer would be missing from the files read below. The files are
        // joined in directory order, so callers test for content and not for sequence.
        LoggerFile::flush();
        QString all;
        QDirIterator it(
            m_root.filePath(QStringLiteral("logs")), {QStringLiteral("*")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            all += QString::fromUtf8(test::readFileBytes(it.next()));
        }
        return all;
    }

    // Every toast shown on the window so far, its kind in front: "error: ...".
    QStringList shownToasts() const
    {
        // Toasts of earlier exports in the same test are included. A test with a single export can
        // compare the whole list; the loops look for their own text in it.
        QStringList shown;
        for (QWidget* toast : m_window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                shown << toast->property("kind").toString() + QStringLiteral(": ") + label->text();
            }
        }
        return shown;
    }

    // A folder that does not exist gives an empty list as well.
    QStringList pdfsInDownloads() const
    {
        return QDir(m_root.filePath(QStringLiteral("downloads"))).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    }

    // Holds logs and downloads, both below the data root.
    QTemporaryDir m_root;
    // Stands for the place the user picks in the dialog. It is declared before the saver, whose
    // constructor takes its path.
    QTemporaryDir m_saved;
    QWidget m_window;
    test::RegisteredStorage m_storage;
    FakeFileSaver m_saver;
    // Declared last, so it would also be destroyed before everything it uses.
    std::unique_ptr<ReportMainController> m_controller;
};

TEST_F(ReportPdfExportTest, ASavedReportIsVerifiedAndAudited)
{
    exportPdf();

    ASSERT_EQ(m_saver.calls, 1);
    // The temporary copy is there while the dialog is open; further down both the downloads folder
    // and the path in the state must be empty again.
    EXPECT_TRUE(m_saver.tempCopyDuringDialog);
    EXPECT_TRUE(m_saver.lastRequest.name.startsWith(QStringLiteral("数据报告_")));
    EXPECT_EQ(m_saver.lastRequest.extension, QStringLiteral("pdf"));
    EXPECT_EQ(m_saver.lastRequest.mimeType, QStringLiteral("application/pdf"));
    const QByteArray bytes = m_saver.lastRequest.bytes;
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    const QString saved = m_controller->state().pdfSavedPath.get();
    // Compares the file on disk with the bytes handed to the dialog.
    EXPECT_EQ(test::readFileBytes(saved), bytes);
    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("success: 报告已导出为 PDF")});
    EXPECT_TRUE(pdfsInDownloads().isEmpty());
    EXPECT_TRUE(m_controller->state().pdfTempPath.get().isEmpty());
    EXPECT_FALSE(m_controller->state().exportingPdf.get());

    const Json body = audit();
    EXPECT_EQ(body.value("actionKey", ""), "Report.ExportPdf");
    EXPECT_EQ(body.value("actionName", ""), "导出PDF报告");
    EXPECT_EQ(body.value("resourceType", ""), "Report");
    // Here and below the fallback value differs from the expected one, so a missing key fails
    // instead of passing by default.
    EXPECT_EQ(body.value("success", false), true);
    const Json details = body.at("details");
    const QString baseName = m_saver.lastRequest.name;
    // The whole list is compared, so an added, lost or moved field fails too.
    EXPECT_EQ(keys(details),
              (QStringList{"patientId",
                           "bytes",
                           "saved",
                           "module",
                           "pdfSha256",
                           "pdfSizeBytes",
                           "generatedAtUtc",
                           "reportArtifactId",
                           "exportFileName",
                           "saveVerificationResult",
                           "saveVerificationChecked",
                           "savedFileBytes",
                           "savedFileSha256",
                           "sourceValidationResult",
                           "sourceValidationReason"}));
    EXPECT_EQ(details.value("patientId", 0), 4711);
    EXPECT_EQ(details.value("bytes", 0), bytes.size());
    EXPECT_EQ(details.value("saved", false), true);
    EXPECT_EQ(details.value("module", ""), "stagedReport");
    EXPECT_EQ(details.value("pdfSha256", ""), test::sha256Hex(bytes).toStdString());
    EXPECT_EQ(details.value("savedFileSha256", ""), test::sha256Hex(bytes).toStdString());
    EXPECT_EQ(details.value("saveVerificationResult", ""), "passed");
    EXPECT_EQ(details.value("exportFileName", ""), (baseName + QStringLiteral(".pdf")).toStdString());
    // Characters outside plain ASCII become underscores in the ID. The base name starts with four
    // of them and an underscore, which makes the five underscores; mid(5) is the time stamp after
    // them. The first 16 hex digits of the PDF's digest close the ID, and "report" stands in front
    // because no session is set.
    EXPECT_EQ(details.value("reportArtifactId", ""),
              (QStringLiteral("report-_____") + baseName.mid(5) + QLatin1Char('-') + test::sha256Hex(bytes).left(16))
                  .toStdString());
    EXPECT_TRUE(QString::fromStdString(details.value("generatedAtUtc", "")).endsWith(QLatin1Char('Z')));
    // No replay session was chosen, so there is no source to validate, and the audit gives the
    // reason.
    EXPECT_EQ(details.value("sourceValidationResult", ""), "unavailable");
    EXPECT_EQ(details.value("sourceValidationReason", ""), "missingSourceSession");

    const QString perf = performanceLines();
    EXPECT_TRUE(perf.contains(QStringLiteral("event=report_pdf_generate")));
    EXPECT_TRUE(perf.contains(QStringLiteral("bytes=%1").arg(bytes.size())));
    EXPECT_TRUE(perf.contains(QStringLiteral("event=report_pdf_export_total"))) << perf.toStdString();
    EXPECT_TRUE(perf.contains(QStringLiteral("result=success")));
}

// Cancelling counts as a successful export that saved nothing, with or without a folder for the
// temporary copy.
TEST_F(ReportPdfExportTest, CancellingTheDialogKeepsNothing)
{
    struct Case
    {
        const char* name;
        bool downloadsFolder;
        const char* toast;
    };

    for (const Case& c : {Case{"with a downloads folder", true, "info: PDF 已生成，已取消另存为"},
                          Case{"without one", false, "info: PDF 已生成，已取消保存"}}) {
        SCOPED_TRACE(c.name);
        // An empty data root leaves the export without a downloads folder: no temporary copy is
        // made, and the toast is worded differently.
        StoragePaths::setDataRootForTesting(c.downloadsFolder ? m_root.path() : QString());
        // audit() expects exactly one request, so those of the previous case have to go.
        m_backend.clearRequests();
        m_saver.mode = FakeFileSaver::Mode::cancel;
        // An older path is planted so that the check below can tell clearing from never having
        // been set.
        m_controller->state().pdfSavedPath.set(QStringLiteral("/earlier/report.pdf"));
        exportPdf();

        EXPECT_EQ(m_saver.tempCopyDuringDialog, c.downloadsFolder);
        if (c.downloadsFolder) {
            // The figures are the patient's: the copy is the station user's alone.
            EXPECT_EQ(m_saver.tempCopyPermissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        EXPECT_TRUE(shownToasts().contains(QString::fromUtf8(c.toast)))
            << shownToasts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(m_controller->state().pdfSavedPath.get().isEmpty());
        EXPECT_TRUE(m_controller->state().pdfTempPath.get().isEmpty());
        EXPECT_TRUE(pdfsInDownloads().isEmpty());
        const Json body = audit();
        EXPECT_EQ(body.value("success", false), true);
        const Json details = body.at("details");
        EXPECT_EQ(details.value("saved", true), false);
        EXPECT_EQ(details.value("saveVerificationResult", ""), "notSaved");
        EXPECT_EQ(details.value("saveVerificationChecked", true), false);
        EXPECT_FALSE(details.contains("savedFileBytes"));
    }
    // The lines are read from the logs below m_root, so the data root goes back there before they
    // are flushed.
    StoragePaths::setDataRootForTesting(m_root.path());
    EXPECT_TRUE(performanceLines().contains(QStringLiteral("result=cancelled")));
}

// An export killed with its dialog open leaves its temporary copy; the next start or the next export
// removes it, and nothing else of the downloads folder.
TEST_F(ReportPdfExportTest, LeftoverTemporaryCopiesGoAtTheNextStartOrExport)
{
    const QDir downloads(m_root.filePath(QStringLiteral("downloads")));
    ASSERT_TRUE(downloads.mkpath(QStringLiteral(".")));
    // The shape of a temporary name: the report's base name, "_cache_", a run of digits, an
    // underscore and five hex digits.
    const QStringList leftovers = {QStringLiteral("数据报告_20250301_081500_042_cache_1740816900042000_0a3f9.pdf"),
                                   QStringLiteral("数据报告_20250302_091500_001_cache_1740906900001000_fffff.pdf")};
    // Each of these misses one part of that shape: the first has no cache suffix, the second no
    // report name in front, the third a letter where the digits belong.
    const QStringList kept = {QStringLiteral("数据报告_20250301_081500_042.pdf"),
                              QStringLiteral("notes_cache_1_00000.pdf"),
                              QStringLiteral("数据报告_20250301_081500_042_cache_x_0a3f9.pdf")};
    // A failed ASSERT leaves only this lambda, not the test, but still marks the test as failed.
    const auto lay = [&] {
        for (const QString& name : leftovers + kept) {
            QFile file(downloads.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4");
        }
    };

    lay();
    // The return value counts the files removed, here the two leftovers.
    EXPECT_EQ(test::await(ReportMainController::removeStaleReportPdfTempCopies()), 2);
    EXPECT_EQ(pdfsInDownloads().size(), kept.size());
    for (const QString& name : kept) {
        EXPECT_TRUE(downloads.exists(name)) << name.toStdString();
    }

    // The same files are laid again to check the second way, cleaning as part of an export. The
    // cancel makes sure that the export adds nothing of its own.
    lay();
    m_saver.mode = FakeFileSaver::Mode::cancel;
    exportPdf();
    QStringList left = pdfsInDownloads();
    left.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(left, expected);
}

// A path reported by the dialog is not enough: the saved file is compared with the generated one,
// and a difference fails the export.
TEST_F(ReportPdfExportTest, ASavedFileThatDiffersIsAFailedExport)
{
    m_saver.mode = FakeFileSaver::Mode::otherBytes;
    exportPdf();

    EXPECT_EQ(shownToasts(), QStringList{QStringLiteral("error: 导出 PDF 失败：保存的文件校验未通过")});
    const Json body = audit();
    EXPECT_EQ(body.value("success", true), false);
    // The audit's message names the reason that also stands in the details as
    // saveVerificationFailure.
    EXPECT_EQ(body.value("errorMessage", ""), "save verification failed: savedFileMismatch");
    const Json details = body.at("details");
    EXPECT_EQ(details.value("saveVerificationResult", ""), "failed");
    EXPECT_EQ(details.value("saveVerificationFailure", ""), "savedFileMismatch");
    // Both digests are recorded, that of the generated PDF and that of the file found on disk, so
    // the difference can be seen in the audit.
    EXPECT_NE(details.value("savedFileSha256", ""), details.value("pdfSha256", ""));
    EXPECT_TRUE(details.contains("reportArtifactId"));
    EXPECT_TRUE(performanceLines().contains(QStringLiteral("event=report_pdf_export_total durationMs=")));
    EXPECT_TRUE(performanceLines().contains(QStringLiteral("result=failed")));
}

// Covers a failure before the dialog, while loading fonts, and failures reported by the dialog
// itself.
TEST_F(ReportPdfExportTest, FailuresAreToldAuditedAndLeaveNoCopy)
{
    struct Case
    {
        const char* name;
        bool missingFonts;
        const char* toast;
        // Tells the two stages apart: true if no PDF came about, false if only saving it failed.
        bool generateFailed;
        const char* dialogFailure = "";
    };

    // The file system's own words never reach the toast.
    for (const Case& c :
         {Case{"missing fonts", true, "error: 导出 PDF 失败：无法加载报告字体 missing.ttf", true},
          Case{"the dialog cannot write", false, "error: 导出 PDF 失败：磁盘已满", false, "磁盘已满"},
          Case{"the disk is full", false, "error: 导出 PDF 失败：磁盘空间不足", false, "No space left on device"},
          Case{"the folder refuses", false, "error: 导出 PDF 失败：文件保存失败", false, "Permission denied"}}) {
        SCOPED_TRACE(c.name);
        m_backend.clearRequests();
        // Flushing first keeps pending lines from landing in the log after it has been deleted.
        // Each case needs an empty log, because one of the checks below is that a text is absent.
        LoggerFile::flush();
        QDir(m_root.filePath(QStringLiteral("logs"))).removeRecursively();
        if (c.missingFonts) {
            PdfPeer::setReportFonts(*m_controller, m_root.filePath(QStringLiteral("missing.ttf")), QString());
        } else {
            PdfPeer::setReportFonts(*m_controller, QString(), QString());
            // The PDF is generated in these cases, and the failure comes only from the dialog.
            m_saver.mode = FakeFileSaver::Mode::fail;
            m_saver.failure = QString::fromUtf8(c.dialogFailure);
        }
        exportPdf();

        EXPECT_TRUE(shownToasts().contains(QString::fromUtf8(c.toast)))
            << shownToasts().join(QLatin1Char('|')).toStdString();
        const Json body = audit();
        EXPECT_EQ(body.value("success", true), false);
        EXPECT_FALSE(body.value("errorMessage", "").empty());
        // These failures happen before there is a saved file to verify, so the details hold no
        // digests, unlike after a failed verification.
        EXPECT_EQ(keys(body.at("details")), (QStringList{"patientId", "module"}));
        EXPECT_TRUE(pdfsInDownloads().isEmpty());
        EXPECT_FALSE(m_controller->state().exportingPdf.get());
        const QString perf = performanceLines();
        EXPECT_TRUE(perf.contains(QStringLiteral("event=report_pdf_generate"))) << perf.toStdString();
        // The error type belongs to the generating step, so it must be missing when only the
        // dialog failed.
        EXPECT_EQ(perf.contains(QStringLiteral("result=failed errorType=StateError")), c.generateFailed);
        // Fonts that loaded stay cached even if saving fails afterwards; a failed load leaves
        // nothing behind.
        EXPECT_EQ(PdfPeer::hasCachedTheme(*m_controller), !c.generateFailed);
        EXPECT_TRUE(perf.contains(QStringLiteral("event=report_pdf_export_total")));
    }
    // The fonts are tried again and kept once they load.
    m_saver.mode = FakeFileSaver::Mode::save;
    exportPdf();
    EXPECT_TRUE(PdfPeer::hasCachedTheme(*m_controller));
}

TEST_F(ReportPdfExportTest, ASecondPressWhileExportingDoesNothingAndReplayTurnsToTheReport)
{
    // Only the ID is set. The missing manifest digest is what leads to the validation reason
    // checked at the end.
    StorageSessionModel replayed;
    replayed.sessionId = QStringLiteral("S-1");
    m_controller->state().currentReplaySession.set(replayed);
    m_controller->state().module_.set(ReportModule::replay);
    m_saver.mode = FakeFileSaver::Mode::hold;

    bool firstDone = false;
    // The coroutine uses its captures through the closure, so the lambda is a named local that
    // lives until firstDone is set. Calling a temporary lambda would leave the coroutine with a
    // dead closure.
    auto first = [&]() -> QCoro::Task<> {
        co_await m_controller->exportReportPdf(&m_window);
        firstDone = true;
    };
    detach(first());
    // Once the dialog has been asked, the export is known to be suspended in the middle, with the
    // module switched and the flag set.
    ASSERT_TRUE(test::waitUntil([&] { return m_saver.calls == 1; }));
    EXPECT_EQ(m_controller->state().module_.get(), ReportModule::stagedReport);
    EXPECT_TRUE(m_controller->state().exportingPdf.get());
    exportPdf(); // returns at once
    EXPECT_EQ(m_saver.calls, 1);

    // An empty result is a cancel. Without this call the first export would never finish.
    m_saver.held({});
    ASSERT_TRUE(test::waitUntil([&] { return firstDone; }));
    // The replay session is left as it was: only the module changed.
    EXPECT_EQ(m_controller->state().currentReplaySession.get()->sessionId, QStringLiteral("S-1"));
    // audit() accepts a single request, so this also shows that the second press sent none.
    const Json body = audit();
    EXPECT_EQ(body.value("resourceId", ""), "S-1");
    const Json details = body.at("details");
    EXPECT_EQ(details.value("sessionId", ""), "S-1");
    EXPECT_EQ(details.value("sourceSessionId", ""), "S-1");
    EXPECT_EQ(details.value("module", ""), "stagedReport");
    EXPECT_EQ(details.value("sourceValidationReason", ""), "missingManifestSha256");
    // With a session, its ID takes the place of "report" at the front.
    EXPECT_TRUE(QString::fromStdString(details.value("reportArtifactId", "")).startsWith(QStringLiteral("S-1-")));
}

TEST_F(ReportPdfExportTest, AVerifiedManifestGivesTheSourceDigests)
{
    const test::SessionRecorder recorder({.fileCount = 1, .framesPerFile = 50});
    // The recording lies in the downloads folder under the name of the session ID, S-2, which is
    // set on the model below.
    test::await(recorder.writeEncrypted(m_root.filePath(QStringLiteral("downloads/S-2"))));
    StorageSessionModel replayed;
    replayed.sessionId = QStringLiteral("S-2");
    // The leading space and the capital letters are deliberate: the digest has to match after
    // trimming and without regard to case.
    replayed.manifestSha256 = QStringLiteral(" ") + test::sha256Hex(recorder.manifest()).toUpper();
    m_controller->state().currentReplaySession.set(replayed);
    exportPdf();

    const Json details = audit().at("details");
    const Json manifest = Json::parse(recorder.manifest().toStdString());
    ASSERT_TRUE(details.contains("sourceHashes")) << details.dump();
    const Json hashes = details.at("sourceHashes");
    // The manifest's own digest is filed under "manifest", those of the other files under their
    // file names.
    EXPECT_EQ(hashes.value("manifest", ""), test::sha256Hex(recorder.manifest()).toStdString());
    for (const auto& [name, bytes] : recorder.files()) {
        if (name != QStringLiteral("manifest.json")) {
            EXPECT_EQ(hashes.value(name.toStdString(), ""), test::sha256Hex(bytes).toStdString()) << name.toStdString();
        }
    }
    // The manifest does not count itself, hence one less than the number of recorded files.
    EXPECT_EQ(details.value("sourceManifestFileCount", 0), static_cast<int>(recorder.files().size()) - 1);
    EXPECT_EQ(details.value("sourceHashBasis", ""), "verifiedManifest");
    EXPECT_EQ(details.value("sourceManifestVerified", false), true);
    EXPECT_EQ(details.value("sourceValidationResult", ""), "hashesRecorded");
    EXPECT_FALSE(details.contains("sourceValidationReason"));
    // Rebuilds the hashes as a map sorted by name, the form in which the summary digest is taken.
    std::map<QString, QString> map;
    for (const auto& [name, digest] : hashes.items()) {
        map[QString::fromStdString(name)] = QString::fromStdString(digest.get<std::string>());
    }
    EXPECT_EQ(details.value("sourceHashSummarySha256", ""), PdfPeer::canonicalDigest(map).toStdString());
    // The manifest's digest must stand directly before the basis of the hashes in the audit.
    EXPECT_EQ(keys(details).indexOf(QStringLiteral("manifestSha256")) + 1,
              keys(details).indexOf(QStringLiteral("sourceHashBasis")));
}

TEST(ReportPdfNames, ArtifactIdCanonicalDigestAndFileNames)
{
    // Name and session ID are trimmed, the four leading characters turn into underscores beside
    // the existing one, and only the first 16 of the 64 digest digits are used.
    EXPECT_EQ(PdfPeer::artifactId(QStringLiteral(" 数据报告_20250301_081500_042 "),
                                  QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
                                  QStringLiteral(" S-1 ")),
              QStringLiteral("S-1-_____20250301_081500_042-0123456789abcdef"));
    // A space inside the name becomes an underscore, a digest shorter than 16 digits is taken
    // whole, and an empty session ID gives "report".
    EXPECT_EQ(PdfPeer::artifactId(QStringLiteral("a b"), QStringLiteral("ff"), QString()),
              QStringLiteral("report-a_b-ff"));
    // The digest is taken over compact JSON with sorted keys, so the order in which the entries
    // are given does not matter.
    EXPECT_EQ(PdfPeer::canonicalDigest(
                  {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}}),
              test::sha256Hex(QByteArray(R"({"a":"1","b":"2"})")));
    // Characters beyond ASCII enter the digest as UTF-8 and not as escape sequences.
    EXPECT_EQ(PdfPeer::canonicalDigest({{QStringLiteral("文件"), QStringLiteral("值")}}),
              test::sha256Hex(QStringLiteral(R"({"文件":"值"})").toUtf8()));
    // Eight digits of date, six of time and three of milliseconds.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^数据报告_\\d{8}_\\d{6}_\\d{3}$")).match(PdfPeer::baseName()).hasMatch());
    // Digits and five lowercase hex digits: the same shape as the leftover names that the cleaning
    // test expects to be removed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^X_cache_\\d+_[0-9a-f]{5}$"))
                    .match(PdfPeer::tempBaseName(QStringLiteral("X")))
                    .hasMatch());
}

} // namespace
} // namespace qv
