#include "common/apis/app_update_api.h"
#include "common/services/app_update_status_service.h"
#include "common/services/windows_app_update_service.h"
#include "fixtures/fake_release_routes.h"
#include "fixtures/release_signing.h"
#include "http_fixture.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using json::Json;
using test::await;

const QByteArray packageBytes = QByteArray("PK\x03\x04") + QByteArray(200000, 'x');

test::FakeRequest lastRequestTo(const test::FakeBackend& backend, const QString& path)
{
    test::FakeRequest found;
    for (const test::FakeRequest& request : backend.requests()) {
        if (request.path == path) {
            found = request;
        }
    }
    return found;
}

class AppUpdateStatusTest : public test::HttpFixture
{
protected:
    AppUpdateStatusTest()
        : m_routes(m_backend)
    {
        auto updateService = std::make_unique<WindowsAppUpdateService>(UpdateProcessHooks{
            .installDir = [this] { return m_install.path(); },
            .tempDir = [this] { return m_install.path(); },
            .processId = [] { return qint64(4242); },
            .startDetached = [](const QString&, const QStringList&) { return false; },
            .exit = {},
        });
        updateService->setPackageInfoSource([] {
            return AppPackageInfo{QStringLiteral("1.2.3"), QStringLiteral("45")};
        });
        updateService->setVerifierFactory([this] {
            return ReleaseManifestVerifier(ReleaseManifestVerifier::loadPublicKeys(m_key.keySetJson(m_draft.keyId), {}),
                                           RollbackIndexStore{
                                               .read = [this](const QString& key) -> std::optional<std::int64_t> {
                                                   const auto found = m_rollback.find(key);
                                                   return found == m_rollback.end() ? std::nullopt
                                                                                    : std::optional(found->second);
                                               },
                                               .write = [this](QString key, std::int64_t value) -> QCoro::Task<bool> {
                                                   m_rollback[key] = value;
                                                   co_return true;
                                               },
                                           });
        });
        m_service = std::make_unique<AppUpdateStatusService>(std::move(updateService));
        AppUpdateStatusService::setToastSink([this](UpdateToastKind kind, const QString& text) {
            static const char* names[] = {"info: ", "warning: ", "error: "};
            m_toasts << QString::fromLatin1(names[static_cast<int>(kind)]) + text;
        });
        m_draft.package = packageBytes;
        m_draft.downloadUrl = m_routes.packageUrl(m_draft.fileName);
        m_routes.setPackage(m_draft.fileName, packageBytes);
    }

    ~AppUpdateStatusTest() override
    {
        AppUpdateStatusService::setToastSink({});
    }

    void publish(const Json& data)
    {
        m_routes.setLatest(data);
    }

    Json signedRelease() const
    {
        return test::signedReleaseData(m_draft, m_key);
    }

    AppReleaseInfo releaseOf(const Json& data) const
    {
        return *AppReleaseInfo::fromMap(data);
    }

    QString downloadsDir() const
    {
        return QDir(m_install.path()).filePath(QStringLiteral("updates/downloads"));
    }

    QTemporaryDir m_install;
    test::FakeReleaseRoutes m_routes;
    test::ReleaseSigningKey m_key;
    test::ReleaseDraft m_draft;
    std::map<QString, std::int64_t> m_rollback;
    std::unique_ptr<AppUpdateStatusService> m_service;
    QStringList m_toasts;
};

TEST(AppReleaseInfoRecord, ReadsTheReleaseLeniently)
{
    const auto info = AppReleaseInfo::fromMap(Json{{"version", " V2.0.1 "},
                                                   {"DownloadUrl", " https://example.org/a.zip "},
                                                   {"fileSize", "1024"},
                                                   {"checksum", nullptr},
                                                   {"Checksum", "ABC"},
                                                   {"isMandatory", "1"}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, QStringLiteral("2.0.1"));
    EXPECT_EQ(info->downloadUrl, QStringLiteral("https://example.org/a.zip"));
    EXPECT_EQ(info->fileSize, 1024);
    EXPECT_EQ(info->checksum, QStringLiteral("ABC"));
    EXPECT_TRUE(info->isMandatory);
    EXPECT_FALSE(AppReleaseInfo::fromMap(Json{{"Version", "2.0.1"}}));
    EXPECT_FALSE(AppReleaseInfo::fromMap(Json{{"version", Json::object()}}));
    EXPECT_FALSE(AppReleaseInfo::fromMap(Json::array()));
}

TEST(AppUpdateApiWording, RecognisesEveryNoPublishedReleaseWording)
{
    struct Case
    {
        int code;
        const char* message;
        bool expected;
    };

    const std::vector<Case> cases = {
        {400, "未找到已发布版本", true},
        {400, "未找到可用版本", true},
        {400, "产品没有已发布版本", true},
        {400, "未找到该产品的版本", true},
        {400, "No Published Release", true},
        {400, "Published release not found", true},
        {400, "   ", false},
        {404, "未找到已发布版本", false},
        {400, "参数错误", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(AppUpdateAPI::isNoPublishedReleaseError(c.code, QString::fromUtf8(c.message)), c.expected);
    }
}

TEST(AppUpdateVersions, ComparesNumericPartsAndBuildNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };

    const std::vector<Case> cases = {
        {"1.2.3", "1.2.3+45", 0},
        {"1.2.3+46", "1.2.3+45", 1},
        {"1.2.10", "1.2.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.3-beta", "1.2.3", 0},
        {"v2.0.0", "1.9.9", 1},
        {"1.0.0", "1.0.1", -1},
        {"release", "0", 0},
        {"1.2a.3", "1.2.3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = AppUpdateServiceBase::compareVersionText(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(AppUpdateUrls, TakeOnePlainFileNameOnly)
{
    struct Case
    {
        const char* url;
        const char* name;
    };

    const std::vector<Case> cases = {
        {"https://cdn.example.org/releases/app_2.0.0.zip", "app_2.0.0.zip"},
        {"https://cdn.example.org/releases/app%20new.zip/", "app%20new.zip"},
        {"https://cdn.example.org", ""},
        {"https://cdn.example.org/releases/.", ""},
        {"https://cdn.example.org/releases/..", ""},
        {"https://cdn.example.org/releases/..%5Cevil.zip", "..%5Cevil.zip"},
        {"https://cdn.example.org/a\\..\\..\\evil.zip", ""},
        {"https://cdn.example.org/c:evil.zip", ""},
        {"http://[::1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(AppUpdateServiceBase::fileNameFromUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.name));
    }
    EXPECT_TRUE(AppUpdateServiceBase::isSecureDownloadUrl(QStringLiteral(" HTTPS://cdn.example.org/a.zip ")));
    EXPECT_FALSE(AppUpdateServiceBase::isSecureDownloadUrl(QStringLiteral("http://cdn.example.org/a.zip")));
    EXPECT_FALSE(AppUpdateServiceBase::isSecureDownloadUrl(QStringLiteral("https:///a.zip")));
    EXPECT_EQ(AppUpdateServiceBase::normalizeChecksum(QStringLiteral(" AB cd\tEF ")), QStringLiteral("abcdef"));
}

TEST_F(AppUpdateStatusTest, ChecksTheLatestReleaseSilentlyOnThePlainRoute)
{
    Json data = signedRelease();
    data["version"] = " V2.0.1 ";
    publish(data);
    await(m_service->checkLatestVersion(false));
    EXPECT_EQ(m_service->currentVersion.get(), QStringLiteral("1.2.3+45"));
    EXPECT_EQ(m_service->latestVersion.get(), QStringLiteral("2.0.1"));
    EXPECT_TRUE(m_service->hasUpdate.get());
    EXPECT_FALSE(m_service->checking.get());
    EXPECT_EQ(m_toasts, QStringList{QStringLiteral("info: 发现新版本 2.0.1")});
    const auto requests = m_backend.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, QStringLiteral("/app/VersionRelease/latest"));
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("productType")), QStringLiteral("2"));
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("productCode")), QStringLiteral("APP_WINDOWS"));
    EXPECT_TRUE(toasts().isEmpty()) << "the client's own error toast stays silent";

    data["version"] = "1.2.3";
    publish(data);
    await(m_service->checkLatestVersion(false));
    EXPECT_FALSE(m_service->hasUpdate.get());
    EXPECT_EQ(m_toasts.last(), QStringLiteral("info: 当前已是最新版本"));
}

TEST_F(AppUpdateStatusTest, ReportsAMissingVersionAndNoPublishedRelease)
{
    publish(Json{{"Version", "2.0.1"}});
    await(m_service->checkLatestVersion(false));
    const QString failure = QStringLiteral("获取最新应用版本失败: Exception: 接口返回中缺少必要的版本信息");
    EXPECT_EQ(m_service->errorText.get(), QStringLiteral("Exception: ") + failure);
    EXPECT_EQ(m_toasts, QStringList{QStringLiteral("error: 检查更新失败：Exception: ") + failure});
    EXPECT_FALSE(m_service->hasUpdate.get());

    m_routes.setLatest(std::nullopt);
    await(m_service->checkLatestVersion(false));
    EXPECT_EQ(m_service->latestVersion.get(), QString());
    EXPECT_FALSE(m_service->hasUpdate.get());
    EXPECT_EQ(m_service->errorText.get(), QString());
    EXPECT_EQ(m_toasts.last(), QStringLiteral("info: 暂无更新版本"));
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(AppUpdateStatusTest, RunsTheSilentCheckOncePerRun)
{
    publish(signedRelease());
    await(m_service->checkLatestVersionOnce());
    await(m_service->checkLatestVersionOnce());
    EXPECT_EQ(m_backend.requests().size(), 1);
    EXPECT_TRUE(m_service->hasUpdate.get());
    EXPECT_TRUE(m_toasts.isEmpty());
}

TEST_F(AppUpdateStatusTest, DownloadsAndVerifiesOverHttps)
{
    publish(signedRelease());
    const auto release = await(m_service->resolveAvailableRelease());
    ASSERT_TRUE(release);
    std::vector<double> progress;
    const Subscription subscription = m_service->progress.listen([&](double value) { progress.push_back(value); });
    EXPECT_TRUE(await(m_service->downloadRelease(*release)));
    const QString expected = QDir(downloadsDir()).filePath(m_draft.fileName);
    EXPECT_EQ(m_service->downloadedPackage(), expected);
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), packageBytes);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_EQ(m_rollback[QStringLiteral("release_manifest_max_rollback_index_APP_WINDOWS")], 2);
    EXPECT_FALSE(m_service->downloading.get());
    const test::FakeRequest download = lastRequestTo(m_backend, QStringLiteral("/files/app_windows_2.0.0.zip"));
    EXPECT_TRUE(download.bearerToken().isEmpty()) << "packages go without sign-in headers";
}

TEST_F(AppUpdateStatusTest, RefusesPackagesThatFailACheck)
{
    test::ReleaseSigningKey otherKey;

    struct Case
    {
        const char* name;
        std::function<Json(Json)> change;
        const char* shown;
    };

    const std::vector<Case> cases = {
        {"http URL",
         [](Json d) {
             d["downloadUrl"] = "http://127.0.0.1:1/files/a.zip";
             return d;
         },
         "更新包下载地址必须使用 HTTPS"},
        {"no URL",
         [](Json d) {
             d["downloadUrl"] = " ";
             return d;
         },
         "最新版本缺少下载地址，请重新发布版本"},
        {"size",
         [](Json d) {
             d["fileSize"] = packageBytes.size() + 1;
             return d;
         },
         "安装包下载不完整，请重新下载"},
        {"digest",
         [](Json d) {
             d["checksum"] = std::string(64, '0');
             return d;
         },
         "安装包校验失败，请重新下载"},
        {"manifest signed by another key",
         [&](Json d) {
             d["manifestSignature"] =
                 toUtf8(otherKey.sign(QByteArray::fromStdString(d["manifestJson"].get<std::string>())));
             return d;
         },
         "release manifest 签名校验失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_toasts.clear();
        EXPECT_FALSE(await(m_service->downloadRelease(releaseOf(c.change(signedRelease())))));
        EXPECT_EQ(m_service->errorText.get(), QString::fromUtf8(c.shown));
        EXPECT_EQ(m_toasts, QStringList{QStringLiteral("error: 下载更新失败：") + QString::fromUtf8(c.shown)});
        EXPECT_FALSE(m_service->downloadedPackage());
        EXPECT_FALSE(m_service->downloading.get());
    }
    EXPECT_TRUE(m_rollback.empty()) << "nothing is remembered from a refused package";
}

TEST_F(AppUpdateStatusTest, RefusesASecondDownloadWhileOneRuns)
{
    const AppReleaseInfo release = releaseOf(signedRelease());
    QCoro::Task<bool> first = m_service->downloadRelease(release);
    ASSERT_TRUE(m_service->downloading.get());
    EXPECT_FALSE(await(m_service->downloadRelease(release)));
    EXPECT_TRUE(m_service->downloading.get());
    EXPECT_TRUE(await(std::move(first)));
}

TEST_F(AppUpdateStatusTest, AWithdrawnOrChangedReleaseDeletesThePackage)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        const char* warning;
    };

    const std::vector<Case> cases = {
        {"withdrawn", [this] { m_routes.setByVersion(std::nullopt); }, "未找到已发布版本"},
        {"checksum changed",
         [this] {
             Json changed = signedRelease();
             changed["checksum"] = std::string(64, 'f');
             m_routes.setByVersion(changed);
         },
         "该更新包已失效，请重新检查更新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_routes.setByVersion(signedRelease());
        ASSERT_TRUE(await(m_service->downloadRelease(releaseOf(signedRelease()))));
        const QString package = *m_service->downloadedPackage();
        c.arrange();
        m_toasts.clear();
        await(m_service->startDownloadedUpdate());
        EXPECT_FALSE(QFile::exists(package));
        EXPECT_FALSE(m_service->downloadedPackage());
        EXPECT_FALSE(m_service->installing.get());
        EXPECT_EQ(m_service->errorText.get(), QString::fromUtf8(c.warning));
        EXPECT_EQ(m_toasts, QStringList{QStringLiteral("warning: ") + QString::fromUtf8(c.warning)});
    }
    const auto byVersion = lastRequestTo(m_backend, QStringLiteral("/app/VersionRelease/by-version"));
    EXPECT_EQ(byVersion.queryValue(QStringLiteral("productType")), QStringLiteral("app"));
    EXPECT_EQ(byVersion.queryValue(QStringLiteral("version")), QStringLiteral("2.0.0"));
}

TEST_F(AppUpdateStatusTest, StartWithoutPackageOrUpdaterSaysWhy)
{
    await(m_service->startDownloadedUpdate());
    EXPECT_EQ(m_toasts, QStringList{QStringLiteral("warning: 安装包尚未下载完成")});

    m_routes.setByVersion(signedRelease());
    ASSERT_TRUE(await(m_service->downloadRelease(releaseOf(signedRelease()))));
    m_toasts.clear();
    await(m_service->startDownloadedUpdate());
    EXPECT_EQ(m_toasts, QStringList{QStringLiteral("error: 启动更新失败：未找到更新程序，请重新安装客户端")});
    EXPECT_FALSE(m_service->installing.get());
    EXPECT_TRUE(m_service->downloadedPackage()) << "a failed start keeps the package";
}

} // namespace
} // namespace qv
