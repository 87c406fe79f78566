/*
 * Reads a private key as UTF-8 text, writes it through a temporary file that is renamed over the
 * target, and passes absolute paths to the native service for access protection. If a write fails
 * before the rename, an existing key file keeps its old content.
 */
#include "certificate_file_protection.h"

#include "common/services/windows_native_service.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// Takes the error as a value because the close and unlink done before the call can overwrite
// errno.
[[noreturn]] void failWrite(const QString& path, int error)
{
    throw Exception(
        QStringLiteral("cannot write private key %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

QCoro::Task<QString> CertificateFileProtection::readPrivateKeyPem(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("cannot read private key %1: %2").arg(path, file.errorString()));
    }
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<QByteArray> CertificateFileProtection::readPrivateKeyBytes(QString path)
{
    const QString pem = co_await readPrivateKeyPem(std::move(path));
    // Encodes the decoded text again, so bytes that were not valid UTF-8 in the file do not come
    // back unchanged.
    co_return pem.toUtf8();
}

QCoro::Task<> CertificateFileProtection::writePrivateKeyPem(QString path, QString pem)
{
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath())) {
        throw Exception(QStringLiteral("cannot create folder %1").arg(target.absolutePath()));
    }
    // mkstemp creates the file 0600 and exclusively: the key is never readable by others.
    QByteArray temporary =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    // Replaces the six X in the array with the name it chose; the later unlink and rename rely on
    // that changed array.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        failWrite(path, errno);
    }
    const QByteArray bytes = pem.toUtf8();
    qsizetype written = 0;
    // One write may take only part of the data. If 1000 of 1700 bytes go out, the next round
    // writes the remaining 700 from offset 1000.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            failWrite(path, error);
        }
        written += n;
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete key.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        failWrite(path, error);
    }
    // Replaces an existing file in one step. This works because the temporary file lies in the
    // same folder and so on the same file system.
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        failWrite(path, error);
    }
    co_return;
}

QCoro::Task<> CertificateFileProtection::protectWindowsFile(QString path)
{
    const QFileInfo info(path);
    // For a folder QDir also drops a trailing slash, so "/keys/" is passed on as "/keys".
    const QString absolute = info.isDir() ? QDir(path).absolutePath() : info.absoluteFilePath();
    co_await WindowsNativeService::protectPath(absolute, false);
}

QCoro::Task<> CertificateFileProtection::protectWindowsDirectory(QString path)
{
    const QFileInfo info(path);
    const QString absolute = info.isDir() ? QDir(path).absolutePath() : info.absoluteFilePath();
    co_await WindowsNativeService::protectPath(absolute, true);
}

} // namespace qv
