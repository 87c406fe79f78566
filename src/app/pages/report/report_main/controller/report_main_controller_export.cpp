/*
 * Turns the current report into a PDF, offers it to the user for saving, checks the saved file and
 * records the outcome in the audit log. exportReportPdf drives the whole run: build the bytes,
 * sweep old temporary copies, write a new one, show the save dialog, hash what was saved, gather
 * the source session's hashes, then audit and show a toast. The steps share m_state, and the
 * controller or the parent widget may disappear during a co_await, so both are held through
 * QPointer and tested again afterwards. Problems with the source hashes are recorded as reasons in
 * the audit details and do not stop the export, while a failed check of the saved file makes it
 * count as failed.
 */
#include "common/apis/audit_api.h"
#include "common/style/app_theme.h"
#include "common/utils/file_saver_access.h"
#include "common/utils/performance_log.h"
#include "common/utils/storage_paths.h"
#include "common/utils/text_encoding.h"
#include "common/utils/user_error_text.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_work.h"
#include "report_main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QWidget>

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

// What is known about the source session's manifest. On failure sourceHashes stays empty and
// failureReason holds a short code, while manifestSha256 may still carry the expected hash, so its
// presence alone does not mean that the manifest was checked; manifestVerified says that.
struct ReportMainController::ReportSourceHashDetails
{
    // Keyed by entry name, plus "manifest" for the manifest itself and "final" for its finalSha256
    // when that is usable.
    std::map<QString, QString> sourceHashes;
    std::optional<QString> manifestSha256;
    std::optional<QString> failureReason;
    bool manifestVerified = false;
    // Counts manifest entries with a usable hash; "manifest" and "final" are not included. Three
    // distinct entries of which one has no hash give 2 here, but up to four items in sourceHashes.
    std::int64_t sourceManifestFileCount = 0;
};

namespace {

// The exception's own class name without its namespace ("StateError", "HttpFailure").
QString failureTypeName(const std::exception_ptr& failure)
{
    const char* mangled = "unknown";
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr. Catching by reference
        // keeps the dynamic type, so typeid names the derived class and not std::exception.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // The name belongs to the type_info, which has static storage, so the pointer stays valid
        // after the handler ends.
        mangled = typeid(e).name();
    } catch (...) {
        // Something thrown that does not derive from std::exception has no type to ask for here.
        return QStringLiteral("Object");
    }
    int status = 0;
    // With a null buffer the demangler allocates the result with malloc, hence the free below; on
    // failure it returns null, which free accepts, and the mangled name is used instead.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled != nullptr ? demangled : mangled);
    std::free(demangled); // NOLINT(cppcoreguidelines-no-malloc): the demangler's own allocation
    // Keeps what follows the last "::", so "qv::StateError" gives "StateError"; a name without a
    // namespace comes back whole.
    return name.section(QStringLiteral("::"), -1);
}

// The failure's own words, without the type prefix that what() carries.
QString exportFailureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.message();
    } catch (...) {
        return errorText(failure);
    }
}

// What the export's failure toast says after "导出 PDF 失败：": the station's own text; a file
// system's or the PDF writer's words go to the error log instead.
QString exportFailureUserText(const QString& text)
{
    // Must stay equal to the start of the text thrown in persistReportPdfTempCopy, because the
    // match is made on the words and not on a type.
    static const QString tempCopyPrefix = QStringLiteral("无法写入 PDF 临时文件");
    // A full disk is left to userErrorText below, since the short prefix would hide a cause the
    // user can act on. Other write failures are logged whole and shown without the system's detail
    // after the colon.
    if (text.startsWith(tempCopyPrefix) && !isDiskFullText(text)) {
        writeUserErrorLog(QStringLiteral("report export"), text);
        return tempCopyPrefix;
    }
    return userErrorText(text, QStringLiteral("PDF 生成失败"), QStringLiteral("report export"));
}

// Replaces the characters that Windows forbids in file names, one for one, so the length is kept:
// "a/b:c" becomes "a_b_c". The text is taken by value and edited in place.
QString forbiddenToUnderscore(QString text)
{
    for (QChar& c : text) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return text;
}

} // namespace

// ---- PDF ----

ReportPdfData ReportMainController::buildReportPdfData() const
{
    return ReportPdfData{clock().now().toLocal().toQDateTime(), m_state.metrics.get()};
}

// Loads the fonts once and keeps the theme in m_pdfTheme. While that is set the font paths are not
// read again, so changing them has no effect on the next export unless the cache is cleared.
QCoro::Task<ReportPdfTheme> ReportMainController::loadReportPdfTheme()
{
    if (m_pdfTheme) {
        co_return *m_pdfTheme;
    }
    const QString regular =
        m_reportFontRegular.isEmpty() ? AppTheme::assetFontPath(AppTheme::kRegularFontFile) : m_reportFontRegular;
    const QString bold =
        m_reportFontBold.isEmpty() ? AppTheme::assetFontPath(AppTheme::kBoldFontFile) : m_reportFontBold;
    // The qv:: qualifier is needed: inside the member function the unqualified name finds this
    // method and hides the free function.
    ReportPdfTheme theme = qv::loadReportPdfTheme(regular, bold);
    m_pdfTheme = theme;
    co_return theme;
}

// The theme is awaited first and the data gathered afterwards, so the metrics are those held when
// the document is built, not those from before the wait.
QCoro::Task<QByteArray> ReportMainController::buildReportPdf()
{
    const ReportPdfTheme theme = co_await loadReportPdfTheme();
    const ReportPdfData data = buildReportPdfData();
    const QString name = Global::appDisplayName();
    const ReportPdfInfo info{
        name, QStringLiteral("数据报告"), QStringLiteral("数据报告"), clock().now().toLocal().toQDateTime()};
    co_return buildReportPdfDocument(data, theme, name, info, m_reportPageSize);
}

// ---- names and files ----

QString ReportMainController::buildReportFileBaseName()
{
    // Local time down to the millisecond, in groups of 8, 6 and 3 digits. The sweep's pattern in
    // removeStaleReportPdfTempCopies relies on this layout, so the two must change together.
    const QDateTime now = clock().now().toLocal().toQDateTime();
    return forbiddenToUnderscore(QStringLiteral("数据报告_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
}

// Adds "_cache_", the microseconds since the epoch and a random part to the base name, so that two
// copies with the same base name still get different files.
QString ReportMainController::buildReportTempFileBaseName(const QString& baseName)
{
    const qint64 micros = clock().now().microsSinceEpoch();
    // The bound is exclusive, so the largest value is 0xFFFFF and five hex digits always suffice.
    // Smaller ones are padded with zeros: 42 becomes "0002a", which fits the five lower-case
    // digits the sweep expects.
    const quint32 random = QRandomGenerator::global()->bounded(0x100000U);
    return baseName + QStringLiteral("_cache_") + QString::number(micros) + QLatin1Char('_')
           + QStringLiteral("%1").arg(random, 5, 16, QLatin1Char('0'));
}

// Returns nullopt when there is no downloads folder; the export then goes on without a temporary
// copy. A failed write throws instead and ends the export.
QCoro::Task<std::optional<QString>> ReportMainController::persistReportPdfTempCopy(QString baseName, QByteArray bytes)
{
    const std::optional<QString> root = StoragePaths::getDownloadsRootDir();
    if (!root) {
        co_return std::nullopt;
    }
    const QString path = QDir(*root).filePath(buildReportTempFileBaseName(baseName) + QStringLiteral(".pdf"));
    // Named, not a temporary of the awaited call: GCC 12 destroys such a lambda twice.
    auto write = [root = *root, path, bytes] {
        QDir().mkpath(root);
        // NewOnly makes the open fail if the name already exists, so an existing file is never
        // overwritten, and the permissions are applied as the file is created.
        QFile file(path);
        // The report is the patient's figures: only the station's user may read the copy.
        const bool opened =
            file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // QFile buffers its writes, so a full disk may show only at flush; a short write counts as
        // a failure too. Nothing is written if the open failed.
        if (!opened || file.write(bytes) != bytes.size() || !file.flush()) {
            throw StateError(QStringLiteral("无法写入 PDF 临时文件：") + file.errorString());
        }
    };
    co_await replay_detail::runFileWork(std::move(write));
    co_return path;
}

QCoro::Task<int> ReportMainController::removeStaleReportPdfTempCopies()
{
    const std::optional<QString> root = StoragePaths::getDownloadsRootDir();
    if (!root) {
        co_return 0;
    }
    // Only the export's own temporary names: a report the user saved into the folder stays.
    auto sweep = [root = *root] {
        // Anchored at both ends, so a name that merely contains such a part does not match.
        static const QRegularExpression tempName(
            QStringLiteral("^数据报告_\\d{8}_\\d{6}_\\d{3}_cache_\\d+_[0-9a-f]{5}\\.pdf$"));
        int removed = 0;
        const QDir dir(root);
        // The wildcard narrows the listing cheaply and the full pattern decides. Symbolic links
        // are skipped, and a file that cannot be removed is simply not counted.
        for (const QFileInfo& entry : dir.entryInfoList({QStringLiteral("*_cache_*.pdf")}, QDir::Files)) {
            if (!entry.isSymLink() && tempName.match(entry.fileName()).hasMatch()
                && QFile::remove(entry.absoluteFilePath())) {
                ++removed;
            }
        }
        return removed;
    };
    const int removed = co_await replay_detail::runFileWork(std::move(sweep));
    co_return removed;
}

QCoro::Task<> ReportMainController::deleteReportPdfTempCopy(std::optional<QString> path)
{
    if (!path || path->trimmed().isEmpty()) {
        co_return;
    }
    QFile::remove(*path); // a copy that will not go is left to the downloads folder
    // The state is cleared only if it still names this copy, so a path set for another one is
    // kept.
    if (m_state.pdfTempPath.get() == *path) {
        m_state.pdfTempPath.set(QString());
    }
}

QString ReportMainController::sha256OfBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// ---- integrity ----

QCoro::Task<OrderedJson> ReportMainController::buildReportPdfSaveVerificationDetails(std::int64_t byteCount,
                                                                                     QString pdfSha256,
                                                                                     std::optional<QString> savedPath)
{
    OrderedJson details = OrderedJson::object();
    if (!savedPath || savedPath->trimmed().isEmpty()) {
        details["saveVerificationResult"] = "notSaved";
        details["saveVerificationChecked"] = false;
        co_return details;
    }
    try {
        const QFileInfo info(*savedPath);
        if (!info.exists()) {
            details["saveVerificationResult"] = "failed";
            details["saveVerificationChecked"] = true;
            details["saveVerificationFailure"] = "missingSavedFile";
            co_return details;
        }
        const std::int64_t length = info.size();
        const std::optional<QString> digest = co_await sha256OfFileOnWorker(*savedPath);
        // Size and hash must both agree. If 1000 bytes were generated and the file holds 990, the
        // result is "failed" with savedFileBytes 990 and "savedFileMismatch". A file that could
        // not be hashed ends the same way, but without savedFileSha256.
        const bool passed = length == byteCount && digest && *digest == pdfSha256;
        details["saveVerificationResult"] = passed ? "passed" : "failed";
        details["saveVerificationChecked"] = true;
        details["savedFileBytes"] = length;
        if (digest) {
            details["savedFileSha256"] = utf8(*digest);
        }
        if (!passed) {
            details["saveVerificationFailure"] = "savedFileMismatch";
        }
    } catch (...) {
        // Starts again from an empty object so that no fields from the interrupted check are left
        // beside the error.
        details = OrderedJson::object();
        details["saveVerificationResult"] = "failed";
        details["saveVerificationChecked"] = true;
        details["saveVerificationFailure"] = "verificationError";
    }
    co_return details;
}

QString ReportMainController::sha256OfCanonicalStringMap(const std::map<QString, QString>& map)
{
    // std::map keeps the keys in ascending order; the encoder writes non-ASCII as it is.
    OrderedJson canonical = OrderedJson::object();
    // ordered_json keeps the order of insertion, so the map's sorted order reaches the text, and
    // dump() without arguments adds no spaces. Equal maps therefore give equal hashes, whatever
    // order their entries were added in.
    for (const auto& [key, value] : map) {
        canonical[utf8(key)] = utf8(value);
    }
    return sha256OfBytes(QByteArray::fromStdString(canonical.dump()));
}

// Joins the session id, or "report" when it is blank, the base name and the first 16 hex digits of
// the PDF's hash. The same bytes under the same name and session give the same id.
QString
ReportMainController::buildReportArtifactId(const QString& baseName, const QString& pdfSha256, const QString& sessionId)
{
    const QString prefix = sessionId.trimmed().isEmpty() ? QStringLiteral("report") : sessionId.trimmed();
    QString id = prefix + QLatin1Char('-') + baseName.trimmed() + QLatin1Char('-') + pdfSha256.left(16);
    // Only ASCII letters, digits, "_", "." and "-" stay; each other UTF-16 unit becomes one
    // underscore. A base name "数据报告_1" appears as "_____1", so the id cannot be turned back into
    // its parts.
    for (QChar& c : id) {
        const bool kept = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')
                          || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (!kept) {
            c = QLatin1Char('_');
        }
    }
    return id;
}

// The reason is written only when no hashes were recorded.
OrderedJson ReportMainController::buildReportPdfSourceValidationDetails(bool recorded, const QString& reason)
{
    OrderedJson details = OrderedJson::object();
    details["sourceValidationResult"] = recorded ? "hashesRecorded" : "unavailable";
    if (!recorded) {
        details["sourceValidationReason"] = utf8(reason);
    }
    return details;
}

// Checks the manifest's own hash before taking any file hashes from it. Each failure returns early
// with its reason and no source hashes; the hashes are moved into the result only at the end.
QCoro::Task<ReportMainController::ReportSourceHashDetails>
ReportMainController::readVerifiedReportManifestSourceHashes(QString manifestFile, QString expectedSha256)
{
    ReportSourceHashDetails result;
    result.manifestSha256 = expectedSha256;
    try {
        if (!QFileInfo(manifestFile).isFile()) {
            result.failureReason = QStringLiteral("missingManifestFile");
            co_return result;
        }
        const std::optional<QString> digest = co_await sha256OfFileOnWorker(manifestFile);
        if (!digest) {
            result.failureReason = QStringLiteral("manifestReadError");
            co_return result;
        }
        if (*digest != expectedSha256) {
            result.failureReason = QStringLiteral("manifestSha256Mismatch");
            co_return result;
        }
        QFile file(manifestFile);
        if (!file.open(QIODevice::ReadOnly)) {
            result.failureReason = QStringLiteral("manifestMalformed");
            co_return result;
        }
        // With exceptions turned off, bad JSON yields a discarded value, which is_object() rejects
        // together with arrays and plain values.
        const OrderedJson manifest = OrderedJson::parse(file.readAll().toStdString(), nullptr, false);
        if (!manifest.is_object()) {
            result.failureReason = QStringLiteral("manifestMalformed");
            co_return result;
        }
        std::map<QString, QString> hashes;
        hashes[QStringLiteral("manifest")] = expectedSha256;
        if (const auto finalDigest = manifest.find("finalSha256"); finalDigest != manifest.end()) {
            if (const std::optional<QString> digestText = expectedSha256FromJson(*finalDigest)) {
                hashes[QStringLiteral("final")] = *digestText;
            }
        }
        const ManifestValidationLoadResult entries = extractManifestValidationEntries(manifest);
        std::int64_t count = 0;
        for (const ManifestValidationEntry& entry : entries.entries) {
            // Entries without a plausible hash are left out without failing the manifest. Accepted
            // hashes are trimmed and lowered so that letter case does not change the summary hash.
            if (entry.sha256 && looksLikeSha256(*entry.sha256)) {
                hashes[entry.name] = entry.sha256->trimmed().toLower();
                ++count;
            }
        }
        result.sourceHashes = std::move(hashes);
        result.sourceManifestFileCount = count;
        result.manifestVerified = true;
    } catch (...) {
        // Drops whatever was gathered and sets the expected hash again, since the caller still
        // reports it.
        result = ReportSourceHashDetails{};
        result.manifestSha256 = expectedSha256;
        result.failureReason = QStringLiteral("manifestMalformed");
    }
    co_return result;
}

// Finds the session's folder and has its manifest checked. The tests run in a fixed order, so the
// reason names the first thing missing: the session, its expected hash, then the folder.
QCoro::Task<ReportMainController::ReportSourceHashDetails>
ReportMainController::buildReportSourceHashDetails(std::optional<StorageSessionModel> session)
{
    ReportSourceHashDetails result;
    const std::optional<QString> expected = session ? expectedSha256FromText(session->manifestSha256) : std::nullopt;
    // Stored before the checks so that the expected hash reaches the audit even when the folder or
    // manifest is missing.
    result.manifestSha256 = expected;
    if (!session || session->sessionId.trimmed().isEmpty()) {
        result.failureReason = QStringLiteral("missingSourceSession");
        co_return result;
    }
    if (!expected) {
        result.failureReason = QStringLiteral("missingManifestSha256");
        co_return result;
    }
    // Without a list of the session's files every encrypted copy is opened, the manifest among them.
    std::optional<std::vector<SessionDownloadUrlDto>> links;
    if (!m_state.downloadUrls.get().empty()) {
        links = m_state.downloadUrls.get();
    }
    const std::optional<QString> folder = co_await EcgReviewFileOps::resolveSessionDir(
        session->sessionId.trimmed(), std::move(links), sessionFolderHint(*session));
    if (!folder) {
        result.failureReason = QStringLiteral("missingSessionDirectory");
        co_return result;
    }
    co_return co_await readVerifiedReportManifestSourceHashes(QDir(*folder).filePath(QStringLiteral("manifest.json")),
                                                              *expected);
}

QCoro::Task<OrderedJson> ReportMainController::buildReportPdfIntegrityDetails(
    QByteArray bytes, QString baseName, QDateTime generatedAt, QString pdfSha256, OrderedJson saveVerification)
{
    // A copy, because the state may change while the source hashes are awaited below.
    const std::optional<StorageSessionModel> session = m_state.currentReplaySession.get();
    const QString sessionId = session ? session->sessionId.trimmed() : QString();
    OrderedJson details = OrderedJson::object();
    details["pdfSha256"] = utf8(pdfSha256);
    details["pdfSizeBytes"] = static_cast<std::int64_t>(bytes.size());
    // The pattern writes no zone, so the time is converted to UTC first and the "Z" is added by
    // hand.
    details["generatedAtUtc"] =
        utf8(generatedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z'));
    details["reportArtifactId"] = utf8(buildReportArtifactId(baseName, pdfSha256, sessionId));
    details["exportFileName"] = utf8(baseName.trimmed() + QStringLiteral(".pdf"));
    // The save check's fields are merged into the same level, not nested, so a key used in both
    // would take the later value.
    for (const auto& [key, value] : saveVerification.items()) {
        details[key] = value;
    }
    if (!sessionId.isEmpty()) {
        details["sourceSessionId"] = utf8(sessionId);
    }
    const ReportSourceHashDetails source = co_await buildReportSourceHashDetails(session);
    if (!source.sourceHashes.empty()) {
        OrderedJson hashes = OrderedJson::object();
        for (const auto& [name, digest] : source.sourceHashes) {
            hashes[utf8(name)] = utf8(digest);
        }
        details["sourceHashes"] = std::move(hashes);
        // One hash over all the name and hash pairs, so two exports can be compared by source
        // without going through the list.
        details["sourceHashSummarySha256"] = utf8(sha256OfCanonicalStringMap(source.sourceHashes));
    }
    if (source.manifestSha256) {
        details["manifestSha256"] = utf8(*source.manifestSha256);
    }
    if (source.manifestVerified) {
        details["sourceHashBasis"] = "verifiedManifest";
        details["sourceManifestVerified"] = true;
        details["sourceManifestFileCount"] = source.sourceManifestFileCount;
    }
    const bool recorded = !source.sourceHashes.empty() && !source.failureReason;
    // Kept in a named variable because items() refers to the object it is called on, which has to
    // outlive the loop.
    const OrderedJson validation =
        buildReportPdfSourceValidationDetails(recorded, source.failureReason.value_or(QString()));
    for (const auto& [key, value] : validation.items()) {
        details[key] = value;
    }
    co_return details;
}

// ---- audit ----

void ReportMainController::recordReportPdfExportAudit(bool success,
                                                      std::optional<std::int64_t> bytesLength,
                                                      std::optional<bool> saved,
                                                      const OrderedJson& integrityDetails,
                                                      const QString& errorMessage) const
{
    const std::optional<StorageSessionModel>& session = m_state.currentReplaySession.get();
    OrderedJson details = OrderedJson::object();
    if (session && !session->sessionId.trimmed().isEmpty()) {
        details["sessionId"] = utf8(session->sessionId.trimmed());
    }
    if (const std::optional<PatientModel>& patient = m_state.selectedPatient.get()) {
        details["patientId"] = patient->id;
    }
    if (bytesLength) {
        details["bytes"] = *bytesLength;
    }
    if (saved) {
        details["saved"] = *saved;
    }
    details["module"] = m_state.module_.get() == ReportModule::replay ? "replay" : "stagedReport";
    // The failure path passes a default JSON value, which is null and not an object, so there is
    // nothing to merge.
    if (integrityDetails.is_object()) {
        for (const auto& [key, value] : integrityDetails.items()) {
            details[key] = value;
        }
    }
    AuditLogAPI::recordClientEventBestEffort(QStringLiteral("Report.ExportPdf"),
                                             QStringLiteral("导出PDF报告"),
                                             std::move(details),
                                             success ? QString() : errorMessage,
                                             session ? session->sessionId : QString(),
                                             QStringLiteral("Report"),
                                             success);
}

// ---- export ----

QCoro::Task<> ReportMainController::exportReportPdf(QWidget* context)
{
    if (m_state.exportingPdf.get()) {
        co_return;
    }
    const QPointer<QWidget> ui(context);
    if (!ui) {
        co_return;
    }
    // One start time serves all the timing records of this run; it is empty when performance
    // logging is off.
    const std::optional<qint64> stamp =
        PerformanceLog::enabled() ? std::optional<qint64>(PerformanceLog::nowMicroseconds()) : std::nullopt;
    const QPointer<ReportMainController> self(this);
    // Set before the first co_await, so a second click during the wait meets the check at the top.
    m_state.exportingPdf.set(true);

    QString outcome = QStringLiteral("failed");
    bool generated = false;
    std::optional<QString> tempPath;
    std::exception_ptr failure;
    QString failureText;
    try {
        if (m_state.module_.get() != ReportModule::stagedReport) {
            m_state.module_.set(ReportModule::stagedReport);
        }
        const QByteArray bytes = co_await buildReportPdf();
        throwIfGone(self);
        if (stamp) {
            PerformanceLog::recordPdfGenerated(bytes.size(), *stamp);
        }
        // Separates a failure to generate from a later one: only the first is recorded as a failed
        // generation.
        generated = true;
        const QDateTime generatedAt = clock().now().toUtc().toQDateTime();
        // The name depends on the clock, so it is taken once and shared by the temporary copy, the
        // save dialog and the audit details.
        const QString baseName = buildReportFileBaseName();
        // A copy left by an export that never finished (the station was killed with the dialog
        // open) goes before the next one is written.
        co_await removeStaleReportPdfTempCopies();
        throwIfGone(self);
        // Assigned before the controller is tested, so the clean-up below knows the file even if
        // the controller went away during the write.
        tempPath = co_await persistReportPdfTempCopy(baseName, bytes);
        throwIfGone(self);
        m_state.pdfTempPath.set(tempPath.value_or(QString()));
        // A cancelled dialog leaves no path. That is not an error: the audit records success with
        // saved false, and the outcome is "cancelled".
        const std::optional<QString> savedPath =
            co_await saveFileAs(baseName, QStringLiteral("pdf"), QStringLiteral("application/pdf"), bytes);
        throwIfGone(self);
        m_state.pdfSavedPath.set(savedPath.value_or(QString()));
        // Hashed from the bytes in memory, which makes it the reference for the file read back
        // from disk.
        const QString pdfSha256 = sha256OfBytes(bytes);
        const OrderedJson verification =
            co_await buildReportPdfSaveVerificationDetails(bytes.size(), pdfSha256, savedPath);
        throwIfGone(self);
        const OrderedJson integrity =
            co_await buildReportPdfIntegrityDetails(bytes, baseName, generatedAt, pdfSha256, verification);
        throwIfGone(self);
        const bool saved = savedPath && !savedPath->trimmed().isEmpty();
        const std::string result = verification.value("saveVerificationResult", "");
        if (result == "failed") {
            // A file that does not hold the report must not pass for an export.
            const QString reason = QString::fromStdString(verification.value("saveVerificationFailure", ""));
            recordReportPdfExportAudit(
                false, bytes.size(), saved, integrity, QStringLiteral("save verification failed: ") + reason);
            if (ui) {
                ToastService::error(QStringLiteral("导出 PDF 失败：保存的文件校验未通过"), ui);
            }
            outcome = QStringLiteral("failed");
        } else {
            recordReportPdfExportAudit(true, bytes.size(), saved, integrity, QString());
            outcome = saved ? QStringLiteral("success") : QStringLiteral("cancelled");
            if (ui) {
                if (saved) {
                    ToastService::success(QStringLiteral("报告已导出为 PDF"), ui);
                } else if (tempPath) {
                    ToastService::info(QStringLiteral("PDF 已生成，已取消另存为"), ui);
                } else {
                    ToastService::info(QStringLiteral("PDF 已生成，已取消保存"), ui);
                }
            }
        }
    } catch (...) {
        // co_await is not allowed inside a handler, so the exception is only kept here and dealt
        // with after the block, where the clean-up can be awaited.
        failure = std::current_exception();
        failureText = exportFailureMessage(failure);
    }
    // With the controller gone no member may be touched, so the copy is removed directly instead
    // of through deleteReportPdfTempCopy, which uses m_state.
    if (!self) {
        if (tempPath) {
            QFile::remove(*tempPath);
        }
        co_return;
    }
    if (failure) {
        if (stamp && !generated) {
            PerformanceLog::recordPdfGenerationFailed(failureTypeName(failure), *stamp);
        }
        recordReportPdfExportAudit(false, std::nullopt, std::nullopt, OrderedJson(), failureText);
        if (ui) {
            ToastService::error(QStringLiteral("导出 PDF 失败：") + exportFailureUserText(failureText), ui);
        }
        outcome = QStringLiteral("failed");
    }
    // Reached after success, cancelling and failure alike. If saveFileAs throws, for example,
    // tempPath is already set and the copy is still removed.
    co_await deleteReportPdfTempCopy(tempPath);
    // Without this reset every later export would return at the first check; it comes last so that
    // no new run starts before the old copy is dealt with.
    m_state.exportingPdf.set(false);
    if (stamp) {
        PerformanceLog::recordPdfExportFinished(outcome, *stamp);
    }
}

} // namespace qv
