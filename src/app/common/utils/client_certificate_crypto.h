#pragma once

#include <QByteArray>
#include <QString>

namespace qv::clientcert {

// An RSA key as decimal texts, the form the key-generation worker hands back.
struct RsaKeyTexts
{
    QString modulus;
    QString privateExponent;
    QString p;
    QString q;
};

// A new RSA key pair with public exponent 65537 from the secure random source. Pure: runs in a
// worker. Throws qv::Exception when the generator fails.
[[nodiscard]] RsaKeyTexts generateRsaKey(int bits);

// The private key rebuilt from its texts (public exponent derived from them), as PKCS#1 PEM
// ("RSA PRIVATE KEY"). Throws qv::Exception for texts that do not form a key.
[[nodiscard]] QByteArray rsaPrivateKeyPem(const RsaKeyTexts& texts);

// Whether the PEM text holds an unencrypted RSA private key.
[[nodiscard]] bool isRsaPrivateKeyPem(const QByteArray& pem);

// A PKCS#10 request (version 0) signed with SHA-256 with RSA: subject CN = appSn then O = "Quorvin",
// each a UTF8String in its own RDN; one requested extension, subjectAltName DNS "app-sn-" + appSn.
// PEM with the Base64 body in 64-character lines joined by CR LF and nothing after the footer.
// Throws qv::Exception when the key does not read or signing fails.
[[nodiscard]] QString certificateRequestPem(const QByteArray& privateKeyPem, const QString& appSn);

} // namespace qv::clientcert
