/*
 * Checks the certificate and key files of an MQTT connection by loading them through OpenSSL, and
 * turns a failed check into an exception that names the path. checkMqttTlsFiles drives the helpers
 * in order: the CA file, the client certificate, the private key, then whether the last two belong
 * together. The parsed objects serve the check alone; only the trimmed paths are handed back.
 */
#include "mqtt_tls_files.h"

#include "toolkit/exception.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace qv {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

[[noreturn]] void failTls(const QString& what)
{
    throw Exception(QStringLiteral("TLS context: ") + what);
}

QByteArray readWhole(const QString& path, const QString& kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failTls(kind + QStringLiteral(" unreadable: ") + path + QStringLiteral(" (") + file.errorString()
                + QStringLiteral(")"));
    }
    return file.readAll();
}

BioPtr memoryBio(const QByteArray& bytes)
{
    // The BIO reads straight from the array and makes no copy, so bytes has to outlive it.
    return BioPtr(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())), &BIO_free);
}

X509Ptr firstCertificate(const QByteArray& pem)
{
    auto bio = memoryBio(pem);
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, &refusePemPassword, nullptr), &X509_free);
    // OpenSSL's error queue belongs to the thread; an entry left by a failed read could be taken
    // for the failure of a later TLS call.
    ERR_clear_error();
    return certificate;
}

} // namespace

int refusePemPassword(char*, int, int, void*)
{
    return 0;
}

MqttTlsFiles checkMqttTlsFiles(const QString& caPath,
                               const QString& certificatePath,
                               const QString& privateKeyPath,
                               const std::optional<QByteArray>& privateKeyPem)
{
    MqttTlsFiles files{caPath.trimmed(), certificatePath.trimmed(), privateKeyPath.trimmed()};

    if (!files.caPath.isEmpty() && !firstCertificate(readWhole(files.caPath, QStringLiteral("CA file")))) {
        failTls(QStringLiteral("CA file holds no PEM certificate: ") + files.caPath);
    }

    // With neither file named there is no client certificate to check, and a key passed in
    // privateKeyPem is not looked at.
    if (files.certificatePath.isEmpty() && files.privateKeyPath.isEmpty()) {
        return files;
    }
    if (files.privateKeyPath.isEmpty()) {
        failTls(QStringLiteral("client certificate given without its private key: ") + files.certificatePath);
    }
    if (files.certificatePath.isEmpty()) {
        failTls(QStringLiteral("private key given without its client certificate: ") + files.privateKeyPath);
    }

    const auto certificate = firstCertificate(readWhole(files.certificatePath, QStringLiteral("client certificate")));
    if (!certificate) {
        failTls(QStringLiteral("client certificate holds no PEM certificate: ") + files.certificatePath);
    }
    // A privateKeyPem that is set but empty still counts as the key: the file is not read, and the
    // parse below fails.
    const QByteArray keyPem =
        privateKeyPem ? *privateKeyPem : readWhole(files.privateKeyPath, QStringLiteral("private key"));
    auto keyBio = memoryBio(keyPem);
    const KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, &refusePemPassword, nullptr), &EVP_PKEY_free);
    ERR_clear_error();
    if (!key) {
        failTls(QStringLiteral("private key is not an unencrypted PEM key: ") + files.privateKeyPath);
    }
    // Compares the public key in the certificate with that of the private key, so two valid files
    // from different pairs fail here.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        failTls(QStringLiteral("private key does not match the client certificate: ") + files.privateKeyPath);
    }
    return files;
}

} // namespace qv
