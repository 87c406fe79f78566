/*
 * Checks that an install id is created once, kept in secure storage and found again by a separate
 * service object, and that a snapshot cleans its inputs before digesting them. Platform and device
 * texts come from coroutine providers, while the service reaches the storage without being handed
 * it, so each test builds its RegisteredStorage first.
 */
#include "common/store/app_sn_service.h"
#include "registered_storage.h"
#include "test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qv {
namespace {

AppSnService::TextProvider snFixed(QString text)
{
    // Capturing by value gives the provider its own copy, but the coroutine reads it through the
    // lambda object, which must live until the task ends.
    return [text]() -> QCoro::Task<QString> { co_return text; };
}

TEST(AppSnService, InstallIdIsMadeOnceAndKept)
{
    test::RegisteredStorage storage;
    AppSnService service(snFixed(QStringLiteral("windows")), snFixed(QStringLiteral("dev")));
    const QString first = test::await(service.ensureInstallId());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(test::await(AppSnService().ensureInstallId()), first);
    EXPECT_EQ(storage.secure->values.at(QStringLiteral("app_install_id")), first);
}

TEST(AppSnService, SnapshotDigestsPlatformDeviceAndInstallId)
{
    const QString installId(64, QLatin1Char('a'));

    struct Case
    {
        const char* name;
        QString platform;
        QString deviceId;
        QString expectedPlatform;
        QString cn;
    };

    const std::vector<Case> cases = {
        {"normalised platform",
         QStringLiteral(" Windows "),
         QStringLiteral(" PC-1 "),
         QStringLiteral("windows"),
         QStringLiteral("119534b46b04d1eb375dd25b86f9dd31f1c13c0652a2a956ebf7ebb592c3ceae")},
        {"empty platform is digested empty",
         QString(),
         QStringLiteral("PC-1"),
         QStringLiteral("unknown"),
         QStringLiteral("ee797deadfbdf7a5e7ef455a3c01e519a967b39ec28e411ce2626c5c07e7eda7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seeded id has a leading space and the expected one has none, so stored ids are
        // trimmed too.
        test::RegisteredStorage storage(
            std::map<QString, QString>{{QStringLiteral("app_install_id"), QStringLiteral(" ") + installId}});
        // The temporary service lives to the end of the full expression, which includes the await.
        const AppSnSnapshot snapshot = test::await(AppSnService(snFixed(c.platform), snFixed(c.deviceId)).snapshot());
        EXPECT_EQ(snapshot.platform, c.expectedPlatform);
        EXPECT_EQ(snapshot.installId, installId);
        EXPECT_EQ(snapshot.cn, c.cn);
    }
}

} // namespace
} // namespace qv
