/*
 * Tests the fake HTTPS server that other tests lean on, by talking to it over a real network
 * connection. A request is built, normally sealed by the client interceptor with the key the
 * server also holds, sent, and returned as raw wire data; opening the reply is a separate step
 * that needs the context of the very request that was sealed. Keeping these steps apart lets a
 * test skip the sealing, alter a sealed request, send it twice, or look at a reply before it is
 * opened. The cases cover routing, sessions, clear replies, broken downloads, rejections, TLS
 * trust and time-outs.
 */
#include "common/utils/sm4/app_sm4_interceptor.h"
#include "common/utils/sm4/sm4_errors.h"
#include "fixtures/app_sm4_server_envelope.h"
#include "fixtures/fake_backend.h"
#include "test_support.h"
#include "toolkit/utf8.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using qv::json::Json;
using qv::test::FakeBackend;
using qv::test::FakeReply;
using qv::test::FakeRequest;

// What came back over the wire, before any opening.
struct WireReply
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP status arrived, for example after a failed TLS handshake.
    int status = 0;
    QByteArray reasonPhrase;
    qv::AppSm4Headers headers;
    QByteArray body;
};

// The only account of the backend. The flag requireChangePassword starts as true so that the
// session test can watch it turn false, and no password expiry is set, which the same test relies
// on.
qv::test::FakeUser nurse()
{
    qv::test::FakeUser user;
    user.userName = "nurse";
    user.password = "Pass@1234";
    user.nickName = "护士甲";
    user.wardId = 3;
    user.wardName = "心内科";
    user.roles = {"Nurse"};
    user.requireChangePassword = true;
    return user;
}

// Builds a request in clear; callers that want it sealed pass it through onRequest themselves.
qv::AppSm4Request getRequest(const QUrl& url)
{
    qv::AppSm4Request request;
    request.method = "GET";
    request.url = url;
    return request;
}

// Hands the bytes over with their length, so no terminator is needed and nothing is copied first.
Json parse(const QByteArray& text)
{
    return qv::json::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

// Holds both ends of the connection. The helpers build on each other: call() uses exchange() and
// open(), and exchange() uses send(). A test picks the level at which it needs to interfere.
class FakeBackendTest : public ::testing::Test
{
protected:
    // Must stay the first member: members are initialised in declaration order, and both the
    // backend and the client below take this key. SM4 keys have 16 bytes.
    QByteArray m_masterKey = qv::AppSm4Crypto::randomBytes(16);
    FakeBackend m_backend{m_masterKey, {nurse()}};
    // Declared after the backend because it needs the backend's base URL. The coroutine supplies
    // the client id that the server later sees in X-QV-Client-Id; it captures nothing, so it has
    // no captured state that could expire while it is suspended.
    qv::AppSm4Interceptor m_client{m_masterKey, QUrl(m_backend.baseUrl()), []() -> QCoro::Task<QString> {
                                       co_return QStringLiteral("station-0001");
                                   }};
    QNetworkAccessManager m_network;

    // Sends the request exactly as given, without sealing it, and waits for the end of the
    // exchange, good or bad. The TLS settings are a parameter so that a test can play a client
    // that does not trust the server.
    WireReply send(const qv::AppSm4Request& request,
                   const QSslConfiguration& tls,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        QNetworkRequest wire(request.url);
        wire.setSslConfiguration(tls);
        // Qt aborts a transfer that makes no progress for this many milliseconds, and the reply
        // then finishes with an error.
        wire.setTransferTimeout(static_cast<int>(timeout.count()));
        for (const auto& [name, value] : request.headers) {
            wire.setRawHeader(name, value);
        }
        std::unique_ptr<QNetworkReply> reply(
            m_network.sendCustomRequest(wire, request.method.toLatin1(), request.body));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(qv::test::waitUntil([&] { return reply->isFinished(); }));
        WireReply result;
        // Qt also reports HTTP statuses such as 404 or 503 as errors, so an error here does not
        // mean that no reply came.
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            result.headers.append({name, value});
        }
        // An aborted reply may already be closed and can no longer be read; its body then stays
        // empty.
        if (reply->isOpen()) {
            result.body = reply->readAll();
        }
        return result;
    }

    // Seals as the station does (unless told not to), sends and returns the reply as received.
    WireReply exchange(const QString& method,
                       const QString& path,
                       const std::optional<Json>& body = std::nullopt,
                       const QByteArray& token = {},
                       qv::AppSm4Request* sealedOut = nullptr,
                       bool seal = true)
    {
        qv::AppSm4Request request;
        request.method = method;
        request.url = QUrl(m_backend.baseUrl() + path);
        // A body that is given, even an empty object, makes this a JSON request; without one the
        // body kind keeps its default.
        if (body) {
            request.bodyKind = qv::AppSm4BodyKind::Json;
            request.body = QByteArray::fromStdString(qv::json::dump(*body));
            qv::appSm4SetHeader(request.headers, "Content-Type", "application/json; charset=utf-8");
        }
        if (!token.isEmpty()) {
            qv::appSm4SetHeader(request.headers, "Authorization", "Bearer " + token);
        }
        // Sealing comes last because onRequest works on the finished request: method, URL, headers
        // and body must all be in place.
        if (seal) {
            request = qv::test::await(m_client.onRequest(request));
        }
        // Passes out the request in the form in which it is sent, with the context that open()
        // needs. The rejection test also uses it to send the same envelope again.
        if (sealedOut != nullptr) {
            *sealedOut = request;
        }
        return send(request, m_backend.sslConfiguration());
    }

    // The JSON the station reads after opening the reply to its sealed request.
    Json open(const WireReply& reply, const qv::AppSm4Request& sealed)
    {
        // The context must belong to the request that this reply answers, so pass the sealedOut
        // value of the same exchange.
        const qv::AppSm4Reply received{reply.status, reply.headers, reply.body, false};
        return parse(qv::test::await(m_client.onResponse(received, sealed.appSm4RequestContext)).body);
    }

    // The full round trip: seal, send, open, parse. The reply is opened whatever its HTTP status,
    // so sealed 401 and 404 replies can be read too; the status is handed out only on request.
    Json call(const QString& method,
              const QString& path,
              const std::optional<Json>& body = std::nullopt,
              const QByteArray& token = {},
              int* status = nullptr)
    {
        qv::AppSm4Request sealed;
        const WireReply reply = exchange(method, path, body, token, &sealed);
        if (status != nullptr) {
            *status = reply.status;
        }
        return open(reply, sealed);
    }
};

} // namespace

TEST_F(FakeBackendTest, SealedRouteAddedWithOneCallRoundTrips)
{
    // The handler echoes one value from the path, one from the query and one from the body, so the
    // reply proves that all three reached it after the opening.
    m_backend.onJson("POST", "/Ward/{action}", [](const FakeRequest& request) {
        return FakeReply::json(200,
                               {{"code", 0},
                                {"data",
                                 {{"action", qv::toUtf8(request.pathParams.value("action"))},
                                  {"wardId", qv::toUtf8(request.queryValue("wardId").value_or("-"))},
                                  {"name", request.json.at("name")}}}});
    });

    int status = 0;
    const Json reply =
        call("POST", "/Ward/save?wardId=3&name=%E4%B8%80", Json{{"id", 0}, {"name", "一病区"}}, {}, &status);

    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply, (Json{{"code", 0}, {"data", {{"action", "save"}, {"wardId", "3"}, {"name", "一病区"}}}}));
    const QList<FakeRequest> log = m_backend.requests();
    // Guards the log[0] accesses below.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].wasSealed);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/Ward/save");
    // The raw target keeps the /api prefix and the percent escapes, while path has lost the prefix
    // and queryValue is decoded: %E4%B8%80 is the UTF-8 form of 一.
    EXPECT_EQ(log[0].rawTarget, "/api/Ward/save?wardId=3&name=%E4%B8%80");
    EXPECT_EQ(log[0].queryValue("name"), QString("一"));
    // The log holds the opened JSON although the body travelled sealed.
    EXPECT_EQ(log[0].json, (Json{{"id", 0}, {"name", "一病区"}}));
    EXPECT_EQ(log[0].header("X-QV-Client-Id"), "station-0001");
}

// The steps share one token and build on each other: sign in, read the profile, change the
// password, sign out, then use the ended token. They cannot be reordered freely.
TEST_F(FakeBackendTest, AuthenticationRoutesServeOneSession)
{
    EXPECT_EQ(call("GET", "/ping"), (Json{{"code", 0}, {"message", "ok"}, {"data", "pong"}}));

    const Json refused = call("POST", "/app/auth/login", Json{{"userName", "nurse"}, {"password", "wrong"}});
    EXPECT_EQ(refused.at("code"), 1);
    EXPECT_EQ(refused.at("message"), "用户名或密码错误");

    const Json signedIn = call("POST", "/app/auth/login", Json{{"userName", "nurse"}, {"password", "Pass@1234"}});
    // Everything after this needs the token, so a failed sign-in ends the test.
    ASSERT_EQ(signedIn.at("code"), 0);
    // A reference into signedIn, which lives until the end of the test.
    const Json& profile = signedIn.at("data");
    const QByteArray token = QByteArray::fromStdString(profile.at("token").get<std::string>());
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(profile.at("nickName"), "护士甲");
    EXPECT_EQ(profile.at("wardId"), 3);
    EXPECT_EQ(profile.at("roles"), Json::array({"Nurse"}));
    EXPECT_EQ(profile.at("requireChangePassword"), true);
    EXPECT_FALSE(profile.contains("passwordExpiresInDays")) << "absent values are left out, not sent as null";

    // Compares the whole profile while requireChangePassword is still true, as it was at sign-in.
    EXPECT_EQ(call("GET", "/auth/validate-token", std::nullopt, token).at("data"), profile);
    EXPECT_EQ(call("GET", "/auth/password-status", std::nullopt, token).at("data"),
              (Json{{"requireChangePassword", true}}));

    // A wrong current password is a business error with code 1; the change that follows still
    // succeeds with the old password.
    const Json wrongCurrent =
        call("POST", "/auth/ChangePassword", Json{{"CurrentPassword", "nope"}, {"NewPassword", "New@12345"}}, token);
    EXPECT_EQ(wrongCurrent.at("code"), 1);
    EXPECT_EQ(
        call(
            "POST", "/auth/ChangePassword", Json{{"CurrentPassword", "Pass@1234"}, {"NewPassword", "New@12345"}}, token)
            .at("code"),
        0);
    EXPECT_EQ(m_backend.user("nurse")->password, "New@12345");
    // The token from before the change still works, and the flag is now cleared.
    EXPECT_EQ(call("GET", "/auth/password-status", std::nullopt, token).at("data"),
              (Json{{"requireChangePassword", false}}));

    EXPECT_EQ(call("POST", "/auth/logout", std::nullopt, token).at("code"), 0);
    int status = 0;
    const Json afterLogout = call("GET", "/auth/validate-token", std::nullopt, token, &status);
    EXPECT_EQ(status, 401) << "an ended session is refused with a sealed 401";
    EXPECT_EQ(afterLogout.at("message"), "登录状态已失效，请重新登录");
    EXPECT_FALSE(m_backend.userForToken(QString::fromUtf8(token)));
}

TEST_F(FakeBackendTest, UnsealedRepliesCarryTheirStatusReasonAndContentType)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        int status;
        QByteArray reasonPhrase;
        QByteArray contentType;
    };

    const Case cases[] = {
        {"plain JSON error",
         FakeReply::plainJson(503, {{"message", "维护中"}}),
         503,
         "Service Unavailable",
         "application/json"},
        {"own reason phrase",
         FakeReply::text(502, "<html>bad gateway</html>", "text/html").withReasonPhrase("Proxy Down"),
         502,
         "Proxy Down",
         "text/html"},
        {"no reason phrase", FakeReply::text(418, "", "").withReasonPhrase(""), 418, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the case instead of copying it and stays registered after the
        // loop. That holds because cases outlives the loop and this test sends nothing afterwards.
        m_backend.onJson("GET", "/Setting/probe", [&c](const FakeRequest&) { return c.reply; });

        qv::AppSm4Request sealed;
        // The request is sealed properly, so the missing envelope in the reply is the handler's
        // choice and not a rejection.
        const WireReply reply = exchange("GET", "/Setting/probe", std::nullopt, {}, &sealed);

        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.reasonPhrase, c.reasonPhrase);
        EXPECT_EQ(reply.body, c.reply.body);
        // No version header marks the reply as clear; the attempt to open it below must therefore
        // fail.
        EXPECT_TRUE(qv::appSm4HeaderValues(reply.headers, "X-QV-Crypto-Version").isEmpty());
        const QList<QByteArray> contentTypes = qv::appSm4HeaderValues(reply.headers, "Content-Type");
        // Matches the beginning only, which leaves room for a charset parameter. The case without
        // a type demands that the header is absent, not empty.
        EXPECT_TRUE(c.contentType.isEmpty() ? contentTypes.isEmpty() : contentTypes.value(0).startsWith(c.contentType));
        try {
            // The result is of no interest, since the call is expected to throw; the cast discards
            // it openly.
            static_cast<void>(qv::test::await(m_client.onError(
                qv::AppSm4Reply{reply.status, reply.headers, reply.body, false}, sealed.appSm4RequestContext)));
            ADD_FAILURE() << "an unsealed reply must not open";
        } catch (const qv::AppSm4ResponseException& e) {
            EXPECT_EQ(e.code(), "unencrypted_response");
        }
    }
}

TEST_F(FakeBackendTest, RawDownloadsArriveWholeOrBroken)
{
    // Far larger than the cut at 1,000 bytes, so a broken download falls clearly short. Random
    // content makes a misplaced piece show in the comparison.
    const QByteArray data = qv::AppSm4Crypto::randomBytes(200'000);

    struct Case
    {
        const char* name;
        FakeReply reply;
        bool isBroken;
        bool hasLength;
    };

    const Case cases[] = {
        {"whole", FakeReply::bytes(data), false, true},
        {"without length", FakeReply::bytes(data).withoutContentLength(), false, false},
        {"cut after 1000 bytes", FakeReply::bytes(data).truncatedAfter(1000), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.onRaw("GET", "/files/{name}", [&c](const FakeRequest& request) {
            return request.pathParams.value("name") == "a.bin" ? c.reply : FakeReply::text(404, "");
        });

        // The last argument turns sealing off: raw routes serve requests in clear.
        const WireReply reply = exchange("GET", "/files/a.bin", std::nullopt, {}, nullptr, false);

        const QList<QByteArray> lengths = qv::appSm4HeaderValues(reply.headers, "Content-Length");
        EXPECT_EQ(lengths.isEmpty(), !c.hasLength);
        if (c.hasLength) {
            // The cut reply announces all 200,000 bytes as well. This is how the client can tell
            // that the connection ended too early.
            EXPECT_EQ(lengths.value(0), QByteArray::number(data.size()));
        }
        if (c.isBroken) {
            EXPECT_NE(reply.error, QNetworkReply::NoError);
            // Asks only for less than the whole, not for exactly 1,000 bytes.
            EXPECT_LT(reply.body.size(), data.size());
        } else {
            EXPECT_EQ(reply.error, QNetworkReply::NoError);
            EXPECT_EQ(reply.body, data);
        }
    }
    EXPECT_FALSE(m_backend.requests().value(0).wasSealed);
}

TEST_F(FakeBackendTest, UnknownRouteAnswers404LikeTheServer)
{
    int status = 0;
    // A sealed request gets a sealed 404, which call() can open; the code in the body repeats the
    // HTTP status.
    EXPECT_EQ(call("GET", "/Nothing/here", std::nullopt, {}, &status).at("code"), 404);
    EXPECT_EQ(status, 404);

    const WireReply plain = exchange("GET", "/Nothing/here", std::nullopt, {}, nullptr, false);
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(parse(plain.body).at("code"), 404) << "a request without envelope is answered in clear";
}

TEST_F(FakeBackendTest, RequestsThatDoNotOpenGetTheServerHalfsRejection)
{
    qv::AppSm4Request sealed;
    // This first sending has to be accepted, because the last case repeats the same envelope and
    // expects to be refused as a duplicate.
    ASSERT_EQ(exchange("GET", "/ping", std::nullopt, {}, &sealed).status, 200);

    // Sealed anew for the same URL, so that it fails because of the changed ciphertext and not as
    // a repeat of the request above.
    qv::AppSm4Request tampered = qv::test::await(m_client.onRequest(getRequest(sealed.url)));
    // Puts two characters in front of the ciphertext and leaves the JSON around it well formed, so
    // the refusal comes from the decryption and not from parsing.
    tampered.body.replace(R"("ciphertext":")", R"("ciphertext":"AA)");
    const qv::AppSm4Request unsealed = getRequest(sealed.url);

    struct Case
    {
        const char* name;
        qv::AppSm4Request request;
        int status;
        QString message;
    };

    const Case cases[] = {
        {"not sealed", unsealed, 400, qv::AppSm4ServerEnvelope::requiresEncryption},
        {"ciphertext changed", tampered, 400, qv::AppSm4ServerEnvelope::decryptionFailed},
        {"sent again", sealed, 401, qv::AppSm4ServerEnvelope::duplicateRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WireReply reply = send(c.request, m_backend.sslConfiguration());
        EXPECT_EQ(reply.status, c.status);
        // Rejections are compared byte for byte and come in clear, as the missing version header
        // confirms.
        EXPECT_EQ(reply.body, qv::AppSm4ServerEnvelope::rejectionBody(c.message));
        EXPECT_TRUE(qv::appSm4HeaderValues(reply.headers, "X-QV-Crypto-Version").isEmpty());
    }

    // Moves the server's clock one hour ahead, so a request sealed now looks 3,600 s old. This
    // comes last because the shifted clock would affect the cases above.
    m_backend.setServerTime(QDateTime::currentSecsSinceEpoch() + 3600);
    const WireReply late = exchange("GET", "/ping");
    EXPECT_EQ(late.status, 401);
    EXPECT_EQ(late.body, qv::AppSm4ServerEnvelope::rejectionBody(qv::AppSm4ServerEnvelope::expired));
}

TEST_F(FakeBackendTest, ServerIsTrustedOnlyThroughItsCa)
{
    // Qt shares HTTP connections per thread by host and port, whatever the TLS settings: the
    // untrusting client names the server by its other name so it gets a connection of its own.
    QUrl strangerUrl(m_backend.baseUrl() + "/ping");
    strangerUrl.setHost("localhost");
    // The default settings do not know the test CA, so the handshake fails. The request needs no
    // sealing, as it never gets as far as HTTP.
    EXPECT_EQ(send(getRequest(strangerUrl), QSslConfiguration::defaultConfiguration()).error,
              QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(m_backend.requests().isEmpty());

    // Starts from the same default settings and changes nothing but the CA list, so the success
    // below is due to that CA alone.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates(QSslCertificate::fromPath(m_backend.caCertificatePath()));
    const qv::AppSm4Request request =
        qv::test::await(m_client.onRequest(getRequest(QUrl(m_backend.baseUrl() + "/ping"))));
    EXPECT_EQ(send(request, trusting).status, 200);
}

TEST_F(FakeBackendTest, DelayedReplyOutlastsTheClientTimeOut)
{
    m_backend.onJson("GET", "/slow", [](const FakeRequest&) {
        // One minute is 40 times the client's limit of 1,500 ms below, so the reply cannot win the
        // race.
        return FakeReply::json(200, {{"code", 0}}).delayedBy(std::chrono::minutes(1));
    });
    const qv::AppSm4Request request =
        qv::test::await(m_client.onRequest(getRequest(QUrl(m_backend.baseUrl() + "/slow"))));

    // Long enough for the request to arrive on a loaded machine, far shorter than the delay.
    const WireReply reply = send(request, m_backend.sslConfiguration(), std::chrono::milliseconds(1500));

    // Qt reports its own transfer time-out as a cancelled operation.
    EXPECT_EQ(reply.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(m_backend.requests().size(), 1) << "the request arrived; only the reply was late";
    // The fixture's destructor ends the waiting server thread instead of letting it sit out the minute.
}
