#include "common/services/certificate_file_protection.h"
#include "common/services/windows_native_service.h"
#include "common/store/app_certificate_runtime_service.h"
#include "core/mqtt/mqtt_service.h"
#include "engine/messenger.h"
#include "file_bytes.h"
#include "fixtures/fake_certificate_authority.h"
#include "fixtures/mosquitto_broker.h"
#include "http_fixture.h"
#include "posix_native_channel.h"
#include "registered_storage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>

namespace qv {
namespace {

AppSnService::TextProvider certificateFixed(QString text)
{
    return [text]() -> QCoro::Task<QString> { co_return text; };
}

void certificateWriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

int certificateModeOf(const QString& path)
{
    struct stat info
    {
    };

    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Enrolment against the fake back-end over HTTPS, with the runner's Linux stand-in answering
// protectPath on the real files, and the broker's CA signing the requests.
class AppCertificateRuntimeServiceTest : public test::HttpFixture
{
public:
    AppCertificateRuntimeServiceTest()
        : m_ca(m_backend, m_pki)
    {
        m_nativeChannel.install(m_messenger);
        WindowsNativeService::setMessenger(&m_messenger);
        qputenv("ProgramData", QFile::encodeName(m_programData.path()));
        m_folder = QDir(m_programData.path()).filePath("Quorvin/certs");
    }

    ~AppCertificateRuntimeServiceTest() override
    {
        WindowsNativeService::setMessenger(nullptr);
        qunsetenv("ProgramData");
    }

    AppCertificateRuntimeService service()
    {
        auto operations = AppCertificateRuntimeService::Operations::defaults();
        // The token makes the generator own something: every copy of it must release it once.
        operations.generateRsaKey = [this, token = m_keyGeneratorToken](int bits) {
            ++m_keysMade;
            m_keyThreadWasMain = m_keyThreadWasMain || QThread::currentThread() == qApp->thread();
            return clientcert::generateRsaKey(bits);
        };
        return AppCertificateRuntimeService(AppSnService(certificateFixed("windows"), certificateFixed("PC-1")),
                                            operations);
    }

    AppCertificateRuntimeFiles ensure(bool forceReissue = false)
    {
        return test::await(service().ensureClientCertificate(forceReissue), std::chrono::seconds(60));
    }

    // The text of the failure of an enrolment; empty when it succeeded.
    QString failureOf(bool forceReissue = false)
    {
        try {
            ensure(forceReissue);
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    [[nodiscard]] QStringList pathsRequested() const
    {
        QStringList paths;
        for (const auto& request : m_backend.requests()) {
            if (request.path.startsWith("/app/certificates/")) {
                paths << request.path;
            }
        }
        return paths;
    }

    QString path(const char* name) const
    {
        return QDir(m_folder).filePath(QString::fromLatin1(name));
    }

    void failFetchOfApprovedWith(const json::Json& reply)
    {
        m_backend.onJson("POST", "/app/certificates/app/requests/{id}/issued", [reply](const test::FakeRequest&) {
            return test::FakeReply::json(200, reply);
        });
    }

    void rewriteMetadata(const std::function<void(json::Json&)>& change)
    {
        json::Json metadata = json::parse(test::readFileBytes(path("cert_meta.json")).toStdString());
        change(metadata);
        certificateWriteAll(path("cert_meta.json"), QByteArray::fromStdString(json::dump(metadata)));
    }

    test::RegisteredStorage m_storage;
    test::TestPki m_pki;
    test::FakeCertificateAuthority m_ca;
    engine::BinaryMessenger m_messenger;
    runner::PosixNativeChannel m_nativeChannel;
    QTemporaryDir m_programData;
    QString m_folder;
    std::atomic<int> m_keysMade{0};
    std::shared_ptr<int> m_keyGeneratorToken = std::make_shared<int>(0);
    std::atomic<bool> m_keyThreadWasMain{false};
};

TEST_F(AppCertificateRuntimeServiceTest, FirstStartMakesAProtectedKeyAndStoresTheIssuedCertificate)
{
    const AppCertificateRuntimeFiles files = ensure();

    EXPECT_EQ(pathsRequested(), QStringList{"/app/certificates/app/issue"}) << "no status query without files";
    EXPECT_EQ(m_keysMade, 1);
    EXPECT_FALSE(m_keyThreadWasMain) << "RSA generation must run off the UI thread";
    EXPECT_EQ(m_keyGeneratorToken.use_count(), 1) << "the generator handed to the worker is released exactly once";
    EXPECT_EQ(files.keyPath, path("client.key.pem"));
    EXPECT_EQ(files.fingerprint, m_ca.issuedFingerprints().value(0));
    ASSERT_TRUE(files.notAfter.has_value());
    EXPECT_TRUE(files.hasCertificateFiles());
    EXPECT_EQ(files.appSn, AppSnService::computeCn("windows", "PC-1", files.installId));

    EXPECT_EQ(certificateModeOf(m_folder), 0700);
    for (const char* name : {"client.key.pem", "client.crt.pem", "ca-chain.pem", "cert_meta.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(certificateModeOf(path(name)), 0600);
    }
    EXPECT_TRUE(test::readFileBytes(path("client.key.pem")).startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
    const QByteArray certificate = test::readFileBytes(path("client.crt.pem"));
    EXPECT_TRUE(certificate.endsWith("-----END CERTIFICATE-----\n"));
    EXPECT_EQ(test::readFileBytes(path("ca-chain.pem")), m_pki.caCertificatePem().trimmed() + "\n");

    const json::Json metadata = json::parse(test::readFileBytes(path("cert_meta.json")).toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : metadata.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"appSn",
                                        "platform",
                                        "installId",
                                        "serial",
                                        "fingerprint",
                                        "clientCertificateId",
                                        "notBefore",
                                        "notAfter",
                                        "privateKeyProtection"}));
    EXPECT_EQ(metadata["privateKeyProtection"], "windows-acl");
    EXPECT_EQ(metadata["clientCertificateId"], 100);
    EXPECT_TRUE(QString::fromStdString(metadata["notAfter"].get<std::string>()).endsWith(".000Z"));
}

TEST_F(AppCertificateRuntimeServiceTest, EnrolmentTakesThePathTheStoredFilesAndTheServerCallFor)
{
    const QString approval = QStringLiteral("证书已吊销，请提交审批");

    struct Case
    {
        const char* name;
        std::function<void(AppCertificateRuntimeServiceTest&)> prepare; // after a first enrolment
        bool forceReissue = false;
        QStringList requests; // certificate requests of the second enrolment
        bool keyChanges = false;
        QString failure; // empty: succeeds
    };

    const auto sameFingerprintWritten = [](const QString& form) {
        return [form](AppCertificateRuntimeServiceTest& t) {
            t.rewriteMetadata([&](json::Json& m) {
                QString fingerprint = QString::fromStdString(m["fingerprint"].get<std::string>()).toLower();
                // "ab:cd ef" form: lower case, colons and blanks between the digits.
                QString spaced;
                for (qsizetype i = 0; i < fingerprint.size(); i += 2) {
                    spaced += fingerprint.mid(i, 2) + (i % 4 == 0 ? form : QStringLiteral(" "));
                }
                m["fingerprint"] = spaced.toStdString();
            });
        };
    };
    const QString status = "/app/certificates/app/status";
    const QString issue = "/app/certificates/app/issue";
    const QString apply = "/app/certificates/app/apply";
    const QString fetched = "/app/certificates/app/requests/7/issued";

    const std::vector<Case> cases = {
        {"active and unexpired: reused", {}, false, {status}},
        {"fingerprint stored as \"ab:cd ef\" matches \"ABCDEF\"", sameFingerprintWritten(":"), false, {status}},
        {"expired metadata: issued again for the stored key",
         [](AppCertificateRuntimeServiceTest& t) {
             t.rewriteMetadata([](json::Json& m) { m["notAfter"] = "2001-01-01T00:00:00.000Z"; });
         },
         false,
         {status, issue}},
        {"metadata not JSON: issued again without a status query",
         [](AppCertificateRuntimeServiceTest& t) { certificateWriteAll(t.path("cert_meta.json"), "{broken"); },
         false,
         {issue}},
        {"revoked: apply, then fetch of the approved one with a new key",
         [](AppCertificateRuntimeServiceTest& t) {
             t.m_ca.setStatus(t.m_ca.issuedFingerprints().constLast(), "revoked");
         },
         false,
         {status, apply, fetched},
         true},
        {"forceReissue: issued again with a new key", {}, true, {status, issue}, true},
        {"issue refused with 吊销 and 审批: approval path",
         [approval](AppCertificateRuntimeServiceTest& t) {
             t.m_ca.setIssueRefusal(approval);
             certificateWriteAll(t.path("cert_meta.json"), "");
         },
         false,
         {issue, apply, fetched}},
        {"issue refused with only 吊销: the error reaches the caller",
         [](AppCertificateRuntimeServiceTest& t) {
             t.m_ca.setIssueRefusal(QStringLiteral("证书已吊销"));
             certificateWriteAll(t.path("cert_meta.json"), "");
         },
         false,
         {issue},
         false,
         "AppCertificateApiException(500, 证书已吊销)"},
        {"approval pending without a certificate id",
         [approval](AppCertificateRuntimeServiceTest& t) {
             t.m_ca.setIssueRefusal(approval);
             t.m_ca.setApplyAnswer("pending_approval", false);
             certificateWriteAll(t.path("cert_meta.json"), "");
         },
         false,
         {issue, apply},
         false,
         "Bad state: App certificate reissue request 7 is pending_approval"},
        {"unreadable key: replaced by a new one",
         [](AppCertificateRuntimeServiceTest& t) {
             certificateWriteAll(t.path("client.key.pem"), "not a key");
             certificateWriteAll(t.path("cert_meta.json"), "");
         },
         false,
         {issue},
         true},
        // Last: it replaces the service's fetch route.
        {"approved but the fetch fails",
         [approval](AppCertificateRuntimeServiceTest& t) {
             t.m_ca.setIssueRefusal(approval);
             certificateWriteAll(t.path("cert_meta.json"), "");
             t.failFetchOfApprovedWith({{"code", 9}, {"msg", "审批记录不存在"}});
         },
         false,
         {issue, apply, fetched},
         false,
         "Bad state: App certificate reissue request 7 is approved; approved certificate unavailable: 审批记录不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder).removeRecursively();
        m_ca.setIssueRefusal(std::nullopt);
        m_ca.setApplyAnswer("approved", false);
        const AppCertificateRuntimeFiles first = ensure();
        const QByteArray firstKey = test::readFileBytes(first.keyPath);
        if (c.prepare) {
            c.prepare(*this);
        }
        m_backend.clearRequests();

        EXPECT_EQ(failureOf(c.forceReissue), c.failure);
        EXPECT_EQ(pathsRequested(), c.requests);
        EXPECT_EQ(test::readFileBytes(first.keyPath) != firstKey, c.keyChanges);
        EXPECT_EQ(certificateModeOf(first.keyPath), 0600);
    }
}

TEST_F(AppCertificateRuntimeServiceTest, ChainGivenAsOneTextIsStoredAsBlocksWithAnEmptyLineBetween)
{
    m_ca.setChainAsOneText(true);
    ensure();
    const QByteArray ca = m_pki.caCertificatePem().trimmed();
    EXPECT_EQ(test::readFileBytes(path("ca-chain.pem")), ca + "\n\n" + ca + "\n");
}

TEST_F(AppCertificateRuntimeServiceTest, BlankProgramDataUsesTheApplicationSupportFolder)
{
    qputenv("ProgramData", "   ");
    QStandardPaths::setTestModeEnabled(true);
    const QString expected = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("certs");
    EXPECT_EQ(AppCertificateRuntimeService::defaultCertificateDirectory(), expected);
    const AppCertificateRuntimeFiles files = ensure();
    EXPECT_EQ(files.keyPath, QDir(expected).filePath("client.key.pem"));
    QDir(expected).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
}

TEST_F(AppCertificateRuntimeServiceTest, TheRequestIsAValidPkcs10WithTheSubjectAndNameOfTheAppSn)
{
    const AppCertificateRuntimeFiles files = ensure();
    const QByteArray request = m_ca.lastRequestPem();
    EXPECT_TRUE(request.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
    EXPECT_TRUE(request.endsWith("\n-----END CERTIFICATE REQUEST-----"));
    const QByteArray header = "-----BEGIN CERTIFICATE REQUEST-----\n";
    const QByteArray footer = "\n-----END CERTIFICATE REQUEST-----";
    const QByteArray body = request.mid(header.size(), request.size() - header.size() - footer.size());
    EXPECT_EQ(body.count('\n'), body.count("\r\n")) << "the Base64 lines are joined by CR LF only";
    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        EXPECT_EQ(lines[i].size(), last ? lines[i].size() : 65) << "line " << i; // 64 and the CR
        EXPECT_LE(lines[i].size(), last ? 64 : 65);
    }

    const auto openssl = [&](const QStringList& arguments) {
        QProcess process;
        process.start("openssl", arguments);
        process.write(request);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    };
    const QString text = openssl({"req", "-verify", "-noout", "-text"});
    EXPECT_TRUE(text.contains("verify OK")) << text.toStdString();
    EXPECT_TRUE(text.contains("Subject: CN = " + files.appSn + ", O = Quorvin")) << text.toStdString();
    EXPECT_TRUE(text.contains("DNS:app-sn-" + files.appSn)) << text.toStdString();
    EXPECT_TRUE(text.contains("sha256WithRSAEncryption")) << text.toStdString();
    EXPECT_TRUE(text.contains("Public-Key: (2048 bit)")) << text.toStdString();
    const QString asn1 = openssl({"asn1parse"});
    EXPECT_EQ(asn1.count("UTF8STRING"), 2) << asn1.toStdString();
    EXPECT_FALSE(asn1.contains("PRINTABLESTRING")) << asn1.toStdString();
}

// The broker fixture's CA signs the requests: the enrolled certificate and the key read through
// the key protection connect the station.
TEST_F(AppCertificateRuntimeServiceTest, IssuedCertificateConnectsTheStationToTheBroker)
{
    test::MosquittoBroker broker;
    test::FakeCertificateAuthority brokerCa(m_backend, broker.pki());
    const AppCertificateRuntimeFiles files = ensure();

    std::atomic<int> keyReads{0};
    MqttService::setPrivateKeyReader([&keyReads](QString keyPath) {
        ++keyReads;
        return CertificateFileProtection::readPrivateKeyBytes(std::move(keyPath));
    });
    MqttService service(MqttServiceOptions{.host = broker.host(),
                                           .port = broker.port(),
                                           .clientId = "station-" + files.appSn.left(16),
                                           .caPath = broker.caPath(),
                                           .certificatePath = files.certPath,
                                           .privateKeyPath = files.keyPath});
    test::await(service.connect(), std::chrono::seconds(20));
    EXPECT_EQ(service.status().get(), MqttConnectionStatus::connected);
    EXPECT_EQ(keyReads, 1);
    service.dispose();
    MqttService::setPrivateKeyReader({});
}

} // namespace
} // namespace qv
