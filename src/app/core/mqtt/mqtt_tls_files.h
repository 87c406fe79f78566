#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// The TLS files of one MQTT connection after their check; an empty path means the file is not used.
struct MqttTlsFiles
{
    QString caPath;
    QString certificatePath;
    QString privateKeyPath;

    [[nodiscard]] bool hasClientCertificate() const
    {
        return !certificatePath.isEmpty();
    }
};

// Reads and checks the CA file, the client certificate and its private key before a connect
// attempt, so that a broken file fails the attempt with a text naming it instead of a bare TLS
// error. Blank paths mean "not used"; a certificate without its key (or a key without its
// certificate) fails, because connecting with server authentication only would hide the fault
// until the broker refuses the client. Throws qv::Exception; every text starts with "TLS context: ".
// privateKeyPem: the key as already read from privateKeyPath; nullopt reads the file here.
[[nodiscard]] MqttTlsFiles checkMqttTlsFiles(const QString& caPath,
                                             const QString& certificatePath,
                                             const QString& privateKeyPath,
                                             const std::optional<QByteArray>& privateKeyPem = std::nullopt);

// The password callback of every PEM read of the MQTT files: the station's keys are never
// encrypted, and an encrypted one must fail the read rather than make OpenSSL prompt on the terminal.
int refusePemPassword(char* buffer, int size, int rwflag, void* userData);

} // namespace qv
