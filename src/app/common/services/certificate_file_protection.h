#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace qv {

// Reads and writes the client's private key and restricts access to the certificate folder and
// files through the runner's protectPath. Failures (files, native channel) propagate.
class CertificateFileProtection
{
public:
    CertificateFileProtection() = delete;

    // The file's text. Throws qv::Exception when it cannot be read.
    static QCoro::Task<QString> readPrivateKeyPem(QString path);
    // The UTF-8 bytes of that text, as a new array.
    static QCoro::Task<QByteArray> readPrivateKeyBytes(QString path);

    // Creates the parent folder with its ancestors when missing and writes the text, flushed to
    // disk. The key is written owner-only (0600) under a temporary name in the same folder and
    // renamed into place, so no other account can read it at any moment.
    static QCoro::Task<> writePrivateKeyPem(QString path, QString pem);

    // Restricts access to the file / the folder and its contents (protectPath of the runner).
    static QCoro::Task<> protectWindowsFile(QString path);
    static QCoro::Task<> protectWindowsDirectory(QString path);
};

} // namespace qv
