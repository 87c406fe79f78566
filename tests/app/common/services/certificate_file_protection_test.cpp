#include "common/services/certificate_file_protection.h"
#include "common/services/windows_native_service.h"
#include "engine/messenger.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qv {
namespace {

TEST(CertificateFileProtection, KeyIsWrittenOwnerOnlyWhateverTheUmaskAndReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvin/certs/client.key.pem");
    const mode_t previous = ::umask(0);
    test::await(CertificateFileProtection::writePrivateKeyPem(path, "-----BEGIN RSA PRIVATE KEY-----\n密\n"));
    ::umask(previous);

    struct stat info
    {
    };

    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.filePath("Quorvin/certs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"client.key.pem"})
        << "no temporary file stays behind";
    EXPECT_EQ(test::await(CertificateFileProtection::readPrivateKeyBytes(path)),
              QByteArray("-----BEGIN RSA PRIVATE KEY-----\n密\n"));
    EXPECT_THROW(test::await(CertificateFileProtection::readPrivateKeyPem(dir.filePath("missing.pem"))), Exception);
}

TEST(CertificateFileProtection, RestrictionAsksTheRunnerWithTheAbsolutePathAndPassesItsFailureOn)
{
    engine::BinaryMessenger messenger;
    engine::MethodChannel runner(messenger, WindowsNativeService::channelName);
    std::vector<engine::EncodableValue> calls;
    runner.setMethodCallHandler([&calls](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
        calls.push_back(call.arguments);
        if (*engine::findKey(call.arguments, "isDirectory") == engine::EncodableValue(true)) {
            result->error("windows_error", std::string("access denied"), engine::EncodableValue(5));
        } else {
            result->success();
        }
    });
    WindowsNativeService::setMessenger(&messenger);
    QTemporaryDir dir;
    const QString relative = QDir::current().relativeFilePath(dir.filePath("a.pem"));

    test::await(CertificateFileProtection::protectWindowsFile(relative));
    EXPECT_THROW(test::await(CertificateFileProtection::protectWindowsDirectory(dir.path())), NativeChannelException);
    WindowsNativeService::setMessenger(nullptr);

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(*engine::findKey(calls[0], "path"), engine::EncodableValue(toUtf8(dir.filePath("a.pem"))));
    EXPECT_EQ(*engine::findKey(calls[1], "path"), engine::EncodableValue(toUtf8(dir.path())));
}

} // namespace
} // namespace qv
