/*
 * Runs checkMqttTlsFiles over a table of CA, certificate and key paths and compares the outcome
 * with an expected error text. The PEM files are written into a temporary directory from two
 * separate test PKIs, so matching and mismatching pairs can be combined. Each table row calls the
 * function once: a return is right for a row without an error, an exception for a row with one.
 */
#include "core/mqtt/mqtt_tls_files.h"
#include "fixtures/test_pki.h"
#include "toolkit/exception.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::TestPki;

TEST(MqttTlsFiles, AcceptsMatchingPairsAndNamesEveryBrokenFile)
{
    QTemporaryDir dir;
    const TestPki pki;
    // Both PKIs issue a client named "station", so the mismatch case differs in the key pair and
    // not in the client name.
    const TestPki otherPki(QStringLiteral("Other CA"));
    const auto path = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    TestPki::writePemFile(path("ca.pem"), pki.caCertificatePem());
    TestPki::writePemFile(path("not-pem.pem"), "just text");
    const auto client = pki.issueClient(QStringLiteral("station"));
    const auto other = otherPki.issueClient(QStringLiteral("station"));
    TestPki::writePemFile(path("client.crt.pem"), client.certificatePem);
    TestPki::writePemFile(path("client.key.pem"), client.privateKeyPem);
    TestPki::writePemFile(path("other.key.pem"), other.privateKeyPem);

    struct Case
    {
        const char* name;
        QString ca;
        QString certificate;
        QString key;
        QString error; // empty: the files must pass
    };

    // A path of blanks counts as not given, like an empty one: a blank certificate with no key
    // passes as server authentication only, while a real certificate with a blank key is refused
    // as incomplete.
    const std::vector<Case> cases = {
        {"mutual TLS", path("ca.pem"), path("client.crt.pem"), path("client.key.pem"), {}},
        {"server authentication only", path("ca.pem"), QStringLiteral("  "), QString(), {}},
        {"system roots only", QString(), QString(), QString(), {}},
        {"certificate without key",
         path("ca.pem"),
         path("client.crt.pem"),
         QStringLiteral(" "),
         QStringLiteral("TLS context: client certificate given without its private key")},
        {"key without certificate",
         path("ca.pem"),
         QString(),
         path("client.key.pem"),
         QStringLiteral("TLS context: private key given without its client certificate")},
        {"key of another certificate",
         path("ca.pem"),
         path("client.crt.pem"),
         path("other.key.pem"),
         QStringLiteral("TLS context: private key does not match the client certificate")},
        {"missing CA file",
         path("absent.pem"),
         QString(),
         QString(),
         QStringLiteral("TLS context: CA file unreadable")},
        {"CA file without certificate",
         path("not-pem.pem"),
         QString(),
         QString(),
         QStringLiteral("TLS context: CA file holds no PEM certificate")},
        {"key file that is not a key",
         path("ca.pem"),
         path("client.crt.pem"),
         path("not-pem.pem"),
         QStringLiteral("TLS context: private key is not an unencrypted PEM key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto files = checkMqttTlsFiles(c.ca, c.certificate, c.key);
            // Reached only when the call returned, so a row that expects an error fails here.
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_EQ(files.hasClientCertificate(), !c.certificate.trimmed().isEmpty());
        } catch (const Exception& e) {
            // The emptiness check is needed because each message starts with an empty string;
            // without it, an unexpected exception in a passing row would go unnoticed. Comparing
            // the start leaves room for details after the fixed text.
            EXPECT_TRUE(!c.error.isEmpty() && e.message().startsWith(c.error)) << e.what();
        }
    }
}

} // namespace
} // namespace qv
