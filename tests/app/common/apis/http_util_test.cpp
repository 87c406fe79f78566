#include "http_fixture.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

class HttpUtilTest : public test::HttpFixture
{
protected:
    // The mapped failure of a GET of the path, or nullopt when it succeeded.
    std::optional<ErrorEntity> failureOf(const QString& path, HttpRequestOptions options = {})
    {
        try {
            (void)test::await(m_http->get(path, {}, std::move(options)));
        } catch (const HttpFailure& failure) {
            return HttpUtil::createErrorEntity(failure);
        }
        return std::nullopt;
    }
};

TEST_F(HttpUtilTest, EmergencyModeRefusesEverythingBeforeSending)
{
    Global::enterEmergencyMode();
    try {
        (void)test::await(m_http->get(QStringLiteral("/Ward/list")));
        FAIL() << "expected the refusal";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("紧急模式下不允许访问 API：/Ward/list"));
    }
    const QString url = m_backend.baseUrl() + QStringLiteral("/files/a.bin");
    try {
        (void)test::await(m_http->download(url, QStringLiteral("/tmp/never")));
        FAIL() << "expected the refusal";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("紧急模式下不允许访问 API：") + url);
    }
    Global::exitEmergencyMode();
    EXPECT_TRUE(m_backend.requests().isEmpty());
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(HttpUtilTest, SignInHeadersReplaceTheCallersAndTravelSealed)
{
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/echo"), [](const FakeRequest& request) {
        return FakeReply::json(200, {{"code", 0}, {"data", request.header("Authorization").toStdString()}});
    });
    HttpRequestOptions options;
    options.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer forged")));
    // Not signed in: the caller's own header goes through untouched.
    EXPECT_EQ(test::await(m_http->get(QStringLiteral("/echo"), {}, options))["data"], "Bearer forged");

    signIn();
    const Json reply = test::await(m_http->get(QStringLiteral("/echo"), {}, options));
    EXPECT_EQ(reply["data"], ("Bearer " + m_store->token()).toStdString());
    const FakeRequest seen = m_backend.requests().last();
    EXPECT_TRUE(seen.wasSealed);
    EXPECT_EQ(seen.header("X-DeviceType"), "windows");
    EXPECT_EQ(seen.header("X-DeviceName"), Global::clientKey().toUtf8());
}

TEST_F(HttpUtilTest, MapsStatusesToUserTexts)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        std::optional<int> code; // nullopt: a reply, not a failure
        QString message;
    };

    const std::vector<Case> cases = {
        {"404 is a reply", FakeReply::json(404, {{"code", 404}}), std::nullopt, {}},
        {"409 is a reply", FakeReply::json(409, {{"code", 409}}), std::nullopt, {}},
        {"blank msg, error text",
         FakeReply::json(500, {{"msg", "  "}, {"error", " 数据库故障 "}}),
         500,
         QStringLiteral("数据库故障")},
        {"500 without body", FakeReply::json(500, nullptr), 500, QStringLiteral("服务器内部错误")},
        {"400 text body", FakeReply::json(400, " 参数错误 "), 400, QStringLiteral("参数错误")},
        {"418 reason phrase",
         FakeReply::json(418, nullptr).withReasonPhrase("I'm a teapot"),
         418,
         QStringLiteral("I'm a teapot")},
        {"418 without reason", FakeReply::json(418, nullptr).withReasonPhrase(""), 418, QStringLiteral("未知错误")},
        {"403 default", FakeReply::json(403, Json::object()), 403, QStringLiteral("权限不足，无法执行当前操作")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.onJson(
            QStringLiteral("GET"), QStringLiteral("/status"), [reply = c.reply](const FakeRequest&) { return reply; });
        const std::optional<ErrorEntity> failure = failureOf(QStringLiteral("/status"));
        ASSERT_EQ(failure.has_value(), c.code.has_value());
        if (failure) {
            EXPECT_EQ(failure->code(), *c.code);
            EXPECT_EQ(failure->entityMessage(), c.message);
        }
    }
    // A proxy's unsealed error page cannot be trusted: the envelope's own failure is shown.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/status"), [](const FakeRequest&) {
        return FakeReply::text(502, "<html>Bad Gateway</html>", "text/html");
    });
    const std::optional<ErrorEntity> proxy = failureOf(QStringLiteral("/status"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->code(), -1);
    EXPECT_TRUE(proxy->entityMessage().contains(QStringLiteral("502"))) << proxy->entityMessage().toStdString();

    // Every failure above was shown.
    EXPECT_EQ(toasts().size(), 7);
    EXPECT_TRUE(toasts().contains(QStringLiteral("error: 数据库故障")));
}

TEST_F(HttpUtilTest, MapsTransportFailures)
{
    // A port nobody listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    HttpUtil refused(QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(closedPort)),
                     m_masterKey,
                     []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('c')); });
    try {
        (void)test::await(refused.get(QStringLiteral("/ping")));
        FAIL();
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
        EXPECT_EQ(HttpUtil::createErrorEntity(failure).entityMessage(),
                  QStringLiteral("服务器未响应连接，请确认服务是否已启动"));
    }

    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/slow"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}}).delayedBy(std::chrono::milliseconds(500));
    });
    m_http->setReceiveTimeout(std::chrono::milliseconds(100));
    const std::optional<ErrorEntity> timeout = failureOf(QStringLiteral("/slow"));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->code(), -1);
    EXPECT_EQ(timeout->entityMessage(), QStringLiteral("响应超时"));

    const QUrl url(QStringLiteral("https://x/api/a"));

    struct Case
    {
        HttpFailureKind kind;
        QString message;
        QString expected;
    };

    const std::vector<Case> cases = {
        {HttpFailureKind::connectionError,
         QStringLiteral("FAILED HOST LOOKUP: 'x'"),
         QStringLiteral("无法解析服务器地址，请检查网络或服务器配置")},
        {HttpFailureKind::unknown, QString(), QStringLiteral("网络请求失败，请稍后重试")},
        {HttpFailureKind::unknown,
         QStringLiteral("No route to host"),
         QStringLiteral("无法连接到服务器，请确认设备与服务器网络连通")},
        {HttpFailureKind::unknown, QStringLiteral("disk full"), QStringLiteral("disk full")},
        {HttpFailureKind::connectionTimeout, QString(), QStringLiteral("连接超时")},
        {HttpFailureKind::cancel, QString(), QStringLiteral("请求取消")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtil::createErrorEntity(HttpFailure(c.kind, c.message, url, {})).entityMessage(), c.expected)
            << c.message.toStdString();
    }
    EXPECT_EQ(QString::fromUtf8(ErrorEntity(500, QStringLiteral("坏了")).what()),
              QStringLiteral("Exception: code 500, 坏了"));
    EXPECT_EQ(QString::fromUtf8(ErrorEntity(-1, QString()).what()), QStringLiteral("Exception"));
}

TEST_F(HttpUtilTest, ConcurrentUnauthorizedRepliesSignOutOnceWithoutToast)
{
    signIn();
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/Ward/list"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}, {"message", "token expired"}});
    });
    int replaceAll = 0;
    QVariantMap arguments;
    const Subscription watch = router().observe([&](const RouteEvent& event) {
        if (event.route.name == QStringLiteral("/sign_in")) {
            ++replaceAll;
            arguments = event.route.arguments;
        }
    });
    int failures = 0;
    auto call = [&]() -> QCoro::Task<> {
        try {
            co_await m_http->get(QStringLiteral("/Ward/list"));
        } catch (const HttpFailure&) {
            ++failures;
        }
    };
    detach(call());
    detach(call());
    detach(call());
    ASSERT_TRUE(test::waitUntil([&] { return failures == 3 && !m_http->isSessionExpiryRunning(); }));
    EXPECT_FALSE(m_store->isLogin.get());
    EXPECT_TRUE(m_store->token().isEmpty());
    EXPECT_EQ(replaceAll, 1);
    EXPECT_EQ(router().currentRoute(), QStringLiteral("/sign_in"));
    EXPECT_EQ(arguments.value(QStringLiteral("recheckServer")), QVariant(true));
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(HttpUtilTest, UnauthorizedAskingForPasswordChangeOnlyToastsAndSilentRequestsDoNothing)
{
    signIn();
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/needs-change"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}, {"message", " 请先修改密码 "}});
    });
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/expired"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}});
    });
    EXPECT_EQ(failureOf(QStringLiteral("/needs-change"))->code(), 401);
    HttpRequestOptions silent;
    silent.silentErrorToast = true;
    EXPECT_EQ(failureOf(QStringLiteral("/expired"), silent)->code(), 401);
    EXPECT_FALSE(m_http->isSessionExpiryRunning());
    EXPECT_TRUE(m_store->isLogin.get());
    EXPECT_EQ(toasts(), QStringList({QStringLiteral("error: 请先修改密码")}));
}

TEST_F(HttpUtilTest, OnTheSignInPageOnlyTheSignInRequestsRefusalsShow)
{
    router().offAllNamed(QStringLiteral("/sign_in"));
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/forbidden"), [](const FakeRequest&) {
        return FakeReply::json(403, {{"code", 403}, {"message", "禁止"}});
    });
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/app/auth/login"), [](const FakeRequest&) {
        return FakeReply::json(403, {{"code", 403}, {"message", "账号已锁定"}});
    });
    EXPECT_EQ(failureOf(QStringLiteral("/forbidden"))->code(), 403);
    EXPECT_THROW((void)test::await(m_http->post(QStringLiteral("/app/auth/login"), Json::object())), HttpFailure);
    EXPECT_EQ(toasts(), QStringList({QStringLiteral("error: 账号已锁定")}));
}

TEST_F(HttpUtilTest, DownloadsWriteWholeFilesOnlyOverHttps)
{
    signIn();
    QTemporaryDir dir;
    const QByteArray payload(200000, 'x');
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/ok.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload);
    });
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/broken.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload).truncatedAfter(1000);
    });
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/missing.bin"), [](const FakeRequest&) {
        return FakeReply::plainJson(404, {{"code", 404}});
    });

    qint64 lastReceived = 0;
    const QString okPath = dir.filePath(QStringLiteral("ok.bin"));
    const HttpResponse response = test::await(m_http->download(
        m_backend.baseUrl() + QStringLiteral("/files/ok.bin"), okPath, nullptr, [&](qint64 received, qint64) {
            lastReceived = received;
        }));
    EXPECT_EQ(response.status, 200);
    QFile ok(okPath);
    ASSERT_TRUE(ok.open(QIODevice::ReadOnly));
    EXPECT_EQ(ok.readAll(), payload);
    EXPECT_EQ(lastReceived, payload.size());
    const FakeRequest seen = m_backend.requests().last();
    for (const char* header : {"Authorization", "X-DeviceType", "X-DeviceName", "Content-Type"}) {
        EXPECT_TRUE(seen.header(header).isEmpty()) << header;
    }

    for (const QString& name : {QStringLiteral("broken.bin"), QStringLiteral("missing.bin")}) {
        const QString path = dir.filePath(name);
        EXPECT_THROW((void)test::await(m_http->download(m_backend.baseUrl() + QStringLiteral("/files/") + name, path)),
                     HttpFailure)
            << name.toStdString();
        EXPECT_FALSE(QFile::exists(path)) << name.toStdString();
    }
    const QString plainPath = dir.filePath(QStringLiteral("plain.bin"));
    const QString plainUrl = QString(m_backend.baseUrl()).replace(QStringLiteral("https:"), QStringLiteral("http:"));
    EXPECT_THROW((void)test::await(m_http->download(plainUrl + QStringLiteral("/files/ok.bin"), plainPath)),
                 HttpFailure);
    EXPECT_FALSE(QFile::exists(plainPath));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("ok.bin")}));
}

TEST(HttpUtilObjectStorage, RecognisesTheDomainAndItsSubdomains)
{
    const QString domain = QStringLiteral("storage.local");
    EXPECT_TRUE(isObjectStorageUrl(QStringLiteral("https://storage.local/a"), domain));
    EXPECT_TRUE(isObjectStorageUrl(QStringLiteral("https://Bucket.STORAGE.local/a"), domain));
    EXPECT_FALSE(isObjectStorageUrl(QStringLiteral("https://evilstorage.local/a"), domain));
    EXPECT_FALSE(isObjectStorageUrl(QStringLiteral("storage.local/a"), domain));
}

} // namespace
} // namespace qv
