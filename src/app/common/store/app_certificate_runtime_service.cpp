/*
 * Decides whether the stored client certificate can still be used and otherwise enrols for a new
 * one, leaving PEM files and a metadata record in one folder. ensureClientCertificate drives the
 * flow: it reads the metadata, asks the server for the certificate's status, then either returns
 * the stored files or goes on to the key, the certificate request and the issue call. A revoked
 * certificate, or an issue call refused for want of approval, goes through finishApproval; both
 * routes store their result with persist. Metadata links one run to the next: createKey removes it
 * once a new key is written, and persist writes it after the certificate and chain.
 */
#include "app_certificate_runtime_service.h"

#include "common/apis/certificate_api.h"
#include "common/entities/record_json.h"
#include "common/services/certificate_file_protection.h"
#include "common/utils/date_util.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "toolkit/clock.h"
#include "toolkit/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroFuture>

namespace qv {

using records::Json;

namespace {

// RSA modulus length for new keys. loadOrCreateKey keeps a stored key without comparing its size
// with this value, so a change here does not replace existing keys.
constexpr int keyBits = 2048;

struct CertificateMetadata
{
    QString fingerprint;
    // Empty when the record holds no end date; hasPassed then does not count the certificate as
    // expired.
    std::optional<DateTime> notAfter;
};

// Missing, unreadable, not JSON or not an object: no metadata, so the stored certificate is not
// reused.
std::optional<CertificateMetadata> readMetadata(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Json map;
    try {
        map = json::parse(file.readAll().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!map.is_object()) {
        return std::nullopt;
    }
    CertificateMetadata metadata;
    metadata.fingerprint = json::textForm(json::member(map, "fingerprint"));
    const Json* notAfter = json::member(map, "notAfter");
    // persist writes null for a certificate without an end date, so null and a missing member both
    // leave notAfter empty.
    if (notAfter && !notAfter->is_null()) {
        metadata.notAfter = dateutil::formatIso2Time(json::textForm(notAfter), false);
    }
    return metadata;
}

// Drops whitespace and colons and upper-cases the rest, so "ab:cd 12" and "ABCD12" compare as
// equal in mayReuse.
QString normalisedFingerprint(const QString& fingerprint)
{
    static const QRegularExpression separators(QStringLiteral("[\\s:]"));
    QString text = fingerprint;
    return text.remove(separators).toUpper();
}

// An absent time counts as not passed. The comparison is strict, so at exactly the stored
// microsecond the time has not passed yet.
bool hasPassed(const std::optional<DateTime>& time)
{
    return time && clock().now().microsSinceEpoch() > time->microsSinceEpoch();
}

// The test for a present status must stay first, because the later operands dereference it. The
// local and the server's end date are both checked, so the earlier of the two ends the reuse.
bool mayReuse(const std::optional<AppCertificateStatusResponse>& status,
              const AppCertificateRuntimeFiles& files,
              const QString& appSn)
{
    return status && status->isActive() && !hasPassed(files.notAfter) && !hasPassed(status->notAfter)
           && status->appSn == appSn
           && normalisedFingerprint(status->fingerprint) == normalisedFingerprint(files.fingerprint);
}

// A typed API error answers for itself. Other exceptions are judged by their text, which must
// contain both the word for revocation and the word for approval; with only one of them the
// failure counts as an ordinary one and ensureClientCertificate rethrows it.
bool requiresApproval(const std::exception& error)
{
    if (const auto* api = dynamic_cast<const AppCertificateApiException*>(&error)) {
        return api->requiresApproval();
    }
    const QString text = QString::fromUtf8(error.what());
    return text.contains(QStringLiteral("吊销")) && text.contains(QStringLiteral("审批"));
}

// Written and flushed to disk, then renamed into place.
void writeText(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // A short write counts as a failure. Without a successful commit, QSaveFile leaves a file
    // already at this path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw Exception(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
}

// Each element ends in one newline and the join adds another, so a blank line separates the
// blocks: "A" and "B" become "A\n\nB\n". An empty list gives an empty file.
QByteArray chainText(const QStringList& chain)
{
    QStringList blocks;
    for (const QString& element : chain) {
        blocks << element.trimmed() + QLatin1Char('\n');
    }
    return blocks.join(QLatin1Char('\n')).toUtf8();
}

// Converted to UTC so that the stored text does not depend on the machine's time zone.
Json timeJson(const std::optional<DateTime>& time)
{
    return time ? Json(toUtf8(dateutil::toUtcIsoString(time->toUtc()))) : Json(nullptr);
}

} // namespace

AppCertificateRuntimeService::Operations AppCertificateRuntimeService::Operations::defaults()
{
    // Matched to the members by position: issue, status, apply, fetchApproved, generateRsaKey. A
    // reordering of the struct has to be repeated here.
    return {&CertificateAPI::issueClientCertificate,
            &CertificateAPI::getClientCertificateStatus,
            &CertificateAPI::applyClientCertificate,
            &CertificateAPI::getApprovedAppCertificate,
            &clientcert::generateRsaKey};
}

AppCertificateRuntimeService::AppCertificateRuntimeService(AppSnService appSn, Operations operations)
    : m_appSn(std::move(appSn))
    , m_operations(std::move(operations))
{
}

QString AppCertificateRuntimeService::defaultCertificateDirectory()
{
    // ProgramData is one folder for all accounts of a Windows machine, while the fallback below
    // belongs to the current user.
    const QString programData = qEnvironmentVariable("ProgramData");
    if (!programData.trimmed().isEmpty()) {
        return QDir(programData).filePath(QStringLiteral("Quorvin/certs"));
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("certs"));
}

QString AppCertificateRuntimeService::errorText(const std::exception& error)
{
    if (const auto* api = dynamic_cast<const AppCertificateApiException*>(&error)) {
        if (!api->message().trimmed().isEmpty()) {
            return api->message();
        }
    }
    return QString::fromUtf8(error.what());
}

QCoro::Task<AppCertificateRuntimeFiles> AppCertificateRuntimeService::ensureClientCertificate(bool forceReissue)
{
    // Taken once, so that the status query, the reuse check and the certificate request all use
    // the same cn.
    const AppSnSnapshot snapshot = co_await m_appSn.snapshot();

    const QString folder = defaultCertificateDirectory();
    if (!QDir().mkpath(folder)) {
        throw Exception(QStringLiteral("cannot create certificate folder %1").arg(folder));
    }
    // Done before the key and certificate are written, so that they are created in a folder
    // already protected.
    co_await CertificateFileProtection::protectWindowsDirectory(folder);

    AppCertificateRuntimeFiles files;
    files.appSn = snapshot.cn;
    files.platform = snapshot.platform;
    files.installId = snapshot.installId;
    const QDir dir(folder);
    files.keyPath = QFileInfo(dir.filePath(QStringLiteral("client.key.pem"))).absoluteFilePath();
    files.certPath = QFileInfo(dir.filePath(QStringLiteral("client.crt.pem"))).absoluteFilePath();
    files.caChainPath = QFileInfo(dir.filePath(QStringLiteral("ca-chain.pem"))).absoluteFilePath();
    // Without metadata the fingerprint stays empty, which skips the status query below and leads
    // to a new request.
    if (const auto metadata = readMetadata(files.metadataPath())) {
        files.fingerprint = metadata->fingerprint;
        files.notAfter = metadata->notAfter;
    }

    std::optional<AppCertificateStatusResponse> status;
    // The server is asked even for a forced reissue, because its answer also shows whether the old
    // certificate is revoked. An exception from this query leaves the function; it does not fall
    // through to issuing.
    if (files.hasCertificateFiles() && !files.fingerprint.trimmed().isEmpty()) {
        status = co_await m_operations.status(snapshot.cn, files.fingerprint);
        if (!forceReissue && mayReuse(status, files, snapshot.cn)) {
            co_return files;
        }
    }
    // False as well when the server was not asked or gave no status; the plain issue call is then
    // tried first.
    const bool revoked = status && status->isRevoked();

    // An expired certificate that is neither revoked nor force-reissued gets its successor on the
    // existing key, provided that key can be read.
    const QByteArray keyPem = co_await loadOrCreateKey(files.keyPath, forceReissue || revoked);
    AppCertificateIssueRequest request{
        snapshot.cn, snapshot.platform, snapshot.installId, clientcert::certificateRequestPem(keyPem, snapshot.cn)};

    if (revoked) {
        co_return co_await finishApproval(files, request);
    }
    std::optional<AppCertificateIssueResponse> issued;
    // C++ forbids co_await inside a catch handler, so the handler only records that approval is
    // needed and finishApproval is awaited after it.
    bool approvalNeeded = false;
    try {
        issued = co_await m_operations.issue(request);
    } catch (const std::exception& error) {
        if (!requiresApproval(error)) {
            throw;
        }
        approvalNeeded = true;
    }
    if (approvalNeeded) {
        co_return co_await finishApproval(files, request);
    }
    // issued holds a value here, since the paths that leave it empty have thrown or returned
    // above.
    co_return co_await persist(files, *issued);
}

QCoro::Task<QByteArray> AppCertificateRuntimeService::loadOrCreateKey(QString keyPath, bool forceNew)
{
    if (!forceNew && QFileInfo(keyPath).isFile()) {
        try {
            const QByteArray pem = co_await CertificateFileProtection::readPrivateKeyBytes(keyPath);
            // Text that can be read but is not an RSA private key falls through to createKey, just
            // as an unreadable file does.
            if (clientcert::isRsaPrivateKeyPem(pem)) {
                co_return pem;
            }
        } catch (const Exception&) {
            // An unreadable key is replaced by a new one below.
        }
    }
    co_return co_await createKey(keyPath);
}

QCoro::Task<QByteArray> AppCertificateRuntimeService::createKey(QString keyPath)
{
    // Off the event loop: RSA generation takes long enough to freeze the window.
    // The future is named: a lambda made inside a co_await expression is destroyed twice by GCC 12,
    // releasing what it captured once too often.
    const auto generate = m_operations.generateRsaKey;
    // The lambda holds its own copy of the generator, so the worker does not reach into this
    // object.
    QFuture<clientcert::RsaKeyTexts> generating = runInBackground([generate] { return generate(keyBits); });
    const clientcert::RsaKeyTexts texts = co_await generating;
    const QByteArray pem = clientcert::rsaPrivateKeyPem(texts);
    // Written before the metadata is removed, so an exception here leaves the record of the stored
    // certificate in place.
    co_await CertificateFileProtection::writePrivateKeyPem(keyPath, QString::fromUtf8(pem));
    // A stored certificate belongs to the previous key: it must never be reused with this one.
    QFile::remove(QFileInfo(keyPath).dir().filePath(QStringLiteral("cert_meta.json")));
    co_await CertificateFileProtection::protectWindowsFile(keyPath);
    LoggerFile::startup(QStringLiteral("[CERT] new client key created"));
    co_return pem;
}

// Applies once and does not wait: an application still pending ends in a StateError that names its
// id and status. After a revocation createKey has already removed the metadata, so the next
// ensureClientCertificate call has no fingerprint to query and tries the plain issue call first,
// with the key just stored.
QCoro::Task<AppCertificateRuntimeFiles> AppCertificateRuntimeService::finishApproval(AppCertificateRuntimeFiles files,
                                                                                     AppCertificateIssueRequest request)
{
    const AppCertificateApplyResponse applied = co_await m_operations.apply(request);
    const QString prefix =
        QStringLiteral("App certificate reissue request %1 is %2").arg(applied.id).arg(applied.status);
    // Either sign is enough: the status "approved", whatever its case and surrounding blanks, or a
    // certificate id already assigned. " Approved " passes, while "pending" without an id does
    // not.
    const bool canFetch =
        applied.status.trimmed().toLower() == QLatin1String("approved") || applied.clientCertificateId.has_value();
    if (!canFetch) {
        throw StateError(prefix);
    }
    // persist runs inside the try as well, so a failed file write is also reported with the
    // request's id and status in front.
    QString failure;
    try {
        const AppCertificateIssueResponse issued = co_await m_operations.fetchApproved(applied.id, request);
        co_return co_await persist(files, issued);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    throw StateError(prefix + QStringLiteral("; approved certificate unavailable: ") + failure);
}

QCoro::Task<AppCertificateRuntimeFiles> AppCertificateRuntimeService::persist(AppCertificateRuntimeFiles files,
                                                                              AppCertificateIssueResponse issued)
{
    const QString certificate = issued.clientCertificate.trimmed();
    // Checked before the first write, so an empty answer leaves the stored files untouched.
    if (certificate.isEmpty()) {
        throw StateError(QStringLiteral("clientCertificate is empty"));
    }
    // Both PEM files come before the metadata, so a failure on the way never records the new
    // fingerprint.
    writeText(files.certPath, (certificate + QLatin1Char('\n')).toUtf8());
    writeText(files.caChainPath, chainText(issued.caChain));
    co_await CertificateFileProtection::protectWindowsFile(files.certPath);
    co_await CertificateFileProtection::protectWindowsFile(files.caChainPath);

    // readMetadata takes back only fingerprint and notAfter; the other members play no part in the
    // reuse decision.
    Json metadata = Json::object();
    metadata["appSn"] = toUtf8(files.appSn);
    metadata["platform"] = toUtf8(files.platform);
    metadata["installId"] = toUtf8(files.installId);
    metadata["serial"] = toUtf8(issued.serial);
    metadata["fingerprint"] = toUtf8(issued.fingerprint);
    metadata["clientCertificateId"] = issued.clientCertificateId;
    metadata["notBefore"] = timeJson(issued.notBefore);
    metadata["notAfter"] = timeJson(issued.notAfter);
    metadata["privateKeyProtection"] = "windows-acl";
    const QString metadataPath = files.metadataPath();
    writeText(metadataPath, QByteArray::fromStdString(json::dump(metadata)));
    co_await CertificateFileProtection::protectWindowsFile(metadataPath);

    // Replaces the values read from the old metadata, so the caller receives those of the
    // certificate just stored.
    files.fingerprint = issued.fingerprint;
    files.notAfter = issued.notAfter;
    LoggerFile::startup(QStringLiteral("[CERT] client certificate stored, fingerprint=%1")
                            .arg(LogRedaction::sanitizeText(issued.fingerprint)));
    co_return files;
}

} // namespace qv
