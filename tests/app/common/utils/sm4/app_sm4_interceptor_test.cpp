/*
 * Drives the client side of the SM4 encryption against an in-process model of the server, so that
 * what one end seals the other must open. A request goes through onRequest, which swaps in an
 * encrypted body and new headers and attaches a context; the server model opens it and seals a
 * reply for that context, which onResponse or onError turns back into plain JSON. Both ends share
 * one random master key and one faked time. The context returned by sealing must accompany the
 * reply, because the reply is authenticated against it. Later tests hold up or break single steps
 * to observe failure texts, threads and queue order.
 */
#include "common/utils/sm4/app_sm4_interceptor.h"
#include "common/utils/sm4/sm4_errors.h"
#include "fixtures/app_sm4_server_envelope.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/gate.h"

#include <QCoreApplication>
#include <QThread>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The path part matters: pathAndQuery is appended to it, so "/ping" is requested, and
// authenticated, as "/api/ping".
const QString baseUrl = QStringLiteral("https://api.example.test/api");
// Used both for the faked client clock and as the server's current time, so a slow run cannot push
// a timestamp out of the permitted window.
constexpr std::int64_t interceptorNowSeconds = 1'700'000'000;

// Runs a task without awaiting it and reports its end, so tests can start several together.
template <typename T>
void start(QCoro::Task<T> task, std::function<void(std::optional<T>)> done)
{
    // The lambda captures nothing on purpose. Its parameters are moved into the coroutine frame
    // and survive a suspension, while captures would live in this temporary closure and dangle
    // once start returns. The returned task is dropped; a QCoro coroutine keeps running without
    // it.
    [](QCoro::Task<T> inner, std::function<void(std::optional<T>)> report) -> QCoro::Task<> {
        std::optional<T> result;
        try {
            // Rethrows whatever the task threw, which leaves result empty; callers see a failure
            // as nullopt and lose the exception itself.
            result.emplace(co_await std::move(inner));
        } catch (...) {
        }
        // Stands outside the try block so that an exception from the callback is not taken for a
        // failure of the task.
        report(std::move(result));
    }(std::move(task), std::move(done));
}

// A null body gives a request without a body, while an empty but non-null one such as "" still
// counts as JSON. The content-type name is in lower case so that tests notice if sealing adds a
// second header instead of replacing this one.
qv::AppSm4Request jsonRequest(const QString& method, const QString& pathAndQuery, const QByteArray& body)
{
    qv::AppSm4Request request;
    request.method = method;
    request.url = QUrl(baseUrl + pathAndQuery);
    request.headers = {{"Authorization", "Bearer token"}, {"content-type", "application/json; charset=utf-8"}};
    request.bodyKind = body.isNull() ? qv::AppSm4BodyKind::None : qv::AppSm4BodyKind::Json;
    request.body = body;
    return request;
}

// A JSON text of exactly the given size in bytes.
QByteArray jsonOfSize(qsizetype size)
{
    // The two quotes count towards the size, so 10 gives eight x's between quotes. Sizes below 2
    // are not valid here.
    return '"' + QByteArray(size - 2, 'x') + '"';
}

// Holds one client and one server that share a key. The members depend on their order: the clock
// is installed before the interceptor is built, and the key exists before both ends that take it.
class AppSm4InterceptorTest : public ::testing::Test
{
protected:
    qv::AppSm4Request seal(qv::AppSm4Request request)
    {
        return qv::test::await(m_interceptor.onRequest(std::move(request)));
    }

    // What the server makes of the request, as it reads it off the wire.
    std::variant<qv::AppSm4OpenedRequest, qv::AppSm4ServerRejection> serverOpen(const qv::AppSm4Request& sealed)
    {
        // Leaves only the percent-encoded path and query, the form in which an HTTP request line
        // carries them. The target is part of what is authenticated, so a decoded or
        // fragment-bearing form would not match.
        const QString target = QString::fromLatin1(
            sealed.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment));
        return m_server.openRequest({sealed.method, target, sealed.headers, sealed.body}, interceptorNowSeconds);
    }

    // For tests that need a successful opening: a refusal becomes an exception carrying the
    // server's message, so the test fails with the reason instead of with a bad variant access.
    qv::AppSm4OpenedRequest serverOpenOk(const qv::AppSm4Request& sealed)
    {
        auto result = serverOpen(sealed);
        if (const auto* rejection = std::get_if<qv::AppSm4ServerRejection>(&result)) {
            throw std::runtime_error("server refused: " + rejection->message.toStdString());
        }
        return std::get<qv::AppSm4OpenedRequest>(std::move(result));
    }

    // The status is given twice, once to be authenticated by the seal and once as the status the
    // client sees. Tests that need them to differ change the returned reply afterwards.
    qv::AppSm4Reply sealedReply(const qv::AppSm4RequestContext& context, int status, const QByteArray& plaintext)
    {
        const qv::AppSm4ServerReply sealed = m_server.sealReply(context, status, plaintext);
        return qv::AppSm4Reply{status, sealed.headers, sealed.body, true};
    }

    // One microsecond short of the next second. The expected timestamp 1700000000 therefore holds
    // only if sealing cuts the fraction off; rounding would give 1700000001.
    qv::FakeClock m_clock{qv::DateTime::fromMicrosSinceEpoch(interceptorNowSeconds * 1'000'000 + 999'999, true)};
    qv::test::ScopedClock m_clockScope{m_clock};
    QByteArray m_masterKey = qv::AppSm4Crypto::randomBytes(16);
    // 32 random bytes in hex make 64 characters, inside the accepted length of 8 to 128.
    QString m_clientId = QString::fromLatin1(qv::AppSm4Crypto::randomBytes(32).toHex());
    int m_clientIdCalls = 0;
    // The provider is a coroutine that reads members through this, so the fixture must outlive any
    // request still being sealed.
    qv::AppSm4Interceptor m_interceptor{m_masterKey, QUrl(baseUrl), [this]() -> QCoro::Task<QString> {
                                            ++m_clientIdCalls;
                                            // The copy keeps m_clientId filled for later requests
                                            // and for the comparison with the sealed context.
                                            co_return QString(
                                                m_clientId); // QCoro 0.8 moves from an lvalue given to co_return
                                        }};
    qv::AppSm4ServerEnvelope m_server{m_masterKey};
};

} // namespace

TEST_F(AppSm4InterceptorTest, SealsARequestThatTheServerOpensAndOpensTheSealedReply)
{
    const QByteArray body = R"({"wardId":7,"name":"内科"})";
    // Lower-case method and a raw non-ASCII query are chosen so that the context shows both being
    // normalised: "post" becomes "POST" and 张 becomes its UTF-8 bytes %E5%BC%A0.
    const qv::AppSm4Request sealed = seal(jsonRequest("post", "/Ward/list?page=1&name=张", body));

    ASSERT_TRUE(sealed.appSm4RequestContext.has_value());
    const qv::AppSm4RequestContext& context = *sealed.appSm4RequestContext;
    EXPECT_EQ(context.clientId, m_clientId);
    // 16 bytes are 128 bits, and at 6 bits a character that takes 22 characters once the padding
    // is dropped.
    EXPECT_EQ(context.requestId.size(), 22);
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(context.requestId).size(), 16);
    EXPECT_EQ(context.timestamp, "1700000000");
    EXPECT_EQ(context.method, "POST");
    EXPECT_EQ(context.rawTarget, "/api/Ward/list?page=1&name=%E5%BC%A0");

    const auto header = [&](const char* name) { return qv::appSm4HeaderValues(sealed.headers, name); };
    // Header lookup ignores case, which this lower-case name exercises. Comparing with a
    // one-element list also proves that the header occurs once.
    EXPECT_EQ(header("x-qv-crypto-version"), QList<QByteArray>{"1"});
    EXPECT_EQ(header("X-QV-Key-Id"), QList<QByteArray>{"app-v1"});
    EXPECT_EQ(header("X-QV-Client-Id"), QList<QByteArray>{m_clientId.toLatin1()});
    EXPECT_EQ(header("X-QV-Request-Id"), QList<QByteArray>{context.requestId.toLatin1()});
    EXPECT_EQ(header("X-QV-Timestamp"), QList<QByteArray>{"1700000000"});
    // The request came in with a lower-case content-type; a single value here means it was
    // replaced, not joined by a second line.
    EXPECT_EQ(header("Content-Type"), QList<QByteArray>{"application/vnd.quorvin.sm4-gcm+json"});
    EXPECT_EQ(header("Authorization"), QList<QByteArray>{"Bearer token"});
    EXPECT_EQ(sealed.bodyKind, qv::AppSm4BodyKind::Json);
    EXPECT_FALSE(sealed.body.contains("wardId"));
    const auto envelope = qv::AppSm4Envelope::fromJson(sealed.body);
    // GCM does not pad, so the ciphertext has as many bytes as the plaintext; the tag travels in a
    // field of its own.
    EXPECT_EQ(qv::AppSm4Crypto::base64UrlDecodeNoPadding(envelope.ciphertext).size(), body.size());
    // Fixes the order of the envelope's keys, with nonce written first.
    EXPECT_TRUE(sealed.body.startsWith(R"({"nonce":")"));

    const qv::AppSm4OpenedRequest opened = serverOpenOk(sealed);
    EXPECT_EQ(opened.plaintext, body);
    // The server rebuilds the context from the method, target and headers it received. Equality
    // matters because both directions are authenticated with these values.
    EXPECT_EQ(opened.context, context);

    qv::AppSm4Reply reply = sealedReply(opened.context, 200, R"({"code":0,"data":["病区"]})");
    // Cleared so that the expectation below shows onResponse setting the flag itself, not passing
    // on the value it was given.
    reply.isBodyDecodedJson = false;
    const qv::AppSm4Reply plain = qv::test::await(m_interceptor.onResponse(reply, context));
    EXPECT_EQ(plain.body, R"({"code":0,"data":["病区"]})");
    EXPECT_TRUE(plain.isBodyDecodedJson);
    EXPECT_EQ(qv::appSm4HeaderValues(plain.headers, "Content-Type"), QList<QByteArray>{"application/json"});

    // Error replies open the same way on their own queue.
    const qv::AppSm4Reply error = sealedReply(opened.context, 500, R"({"msg":"失败"})");
    EXPECT_EQ(qv::test::await(m_interceptor.onError(error, context)).body, R"({"msg":"失败"})");

    // Every request gets its own id; the target is the one the request line will carry.
    const qv::AppSm4Request second = seal(jsonRequest("post", "/./Ward/list?#part", body));
    EXPECT_NE(second.appSm4RequestContext->requestId, context.requestId);
    EXPECT_EQ(second.appSm4RequestContext->rawTarget, "/api/Ward/list?");
}

TEST_F(AppSm4InterceptorTest, SealsAGetWithoutBodyAsNull)
{
    // A request without a body is still sealed, using the JSON text null as plaintext, so that
    // method, target and headers are authenticated too.
    const qv::AppSm4Request sealed = seal(jsonRequest("get", "/ping", QByteArray()));
    const auto envelope = qv::AppSm4Envelope::fromJson(sealed.body);
    // Unpadded base64url lengths: the 12-byte nonce takes 16 characters, the 4 bytes of "null"
    // take 6, and the 16-byte tag takes 22.
    EXPECT_EQ(envelope.nonce.size(), 16);
    EXPECT_EQ(envelope.ciphertext.size(), 6);
    EXPECT_EQ(envelope.tag.size(), 22);
    EXPECT_EQ(serverOpenOk(sealed).plaintext, "null");
    EXPECT_EQ(sealed.appSm4RequestContext->method, "GET");
}

TEST_F(AppSm4InterceptorTest, SealsOnlyJsonRequestsToTheApiOrigin)
{
    // The defaults describe a request that is sealed, so a row for that outcome need only give its
    // addresses and perhaps a body kind. Rows that expect no sealing must spell out the flags up
    // to the last field.
    struct Case
    {
        const char* name;
        const char* base;
        const char* url;
        qv::AppSm4BodyKind kind = qv::AppSm4BodyKind::Json;
        bool expectsJsonReply = true;
        bool disabled = false;
        bool sealed = true;
    };

    using Kind = qv::AppSm4BodyKind;
    // Origins are compared by scheme, host and effective port: letter case is ignored, and an
    // explicit 443 for https or 80 for http equals no port at all. A base without a scheme has no
    // origin to match, so nothing is sealed for it. The body kind decides next, and None is sealed
    // unless the caller expects something other than JSON back, as in the download row.
    const Case cases[] = {
        {"api origin", "https://api.example.test/api", "https://api.example.test/api/x"},
        {"host and scheme in other case", "https://api.example.test/api", "HTTPS://API.Example.Test/api/x"},
        {"explicit 443 in base", "https://api.example.test:443/api", "https://api.example.test/api/x"},
        {"explicit 443 in request", "https://api.example.test/api", "https://api.example.test:443/api/x"},
        {"explicit 80 for http", "http://api.example.test/api", "http://api.example.test:80/api/x"},
        {"text body", "https://api.example.test/api", "https://api.example.test/api/x", Kind::Text},
        {"no body", "https://api.example.test/api", "https://api.example.test/api/x", Kind::None},
        {"other host",
         "https://api.example.test/api",
         "https://storage.example.test/api/x",
         Kind::Json,
         true,
         false,
         false},
        {"other port",
         "https://api.example.test/api",
         "https://api.example.test:8443/api/x",
         Kind::Json,
         true,
         false,
         false},
        {"other scheme",
         "https://api.example.test/api",
         "http://api.example.test/api/x",
         Kind::Json,
         true,
         false,
         false},
        {"base without scheme",
         "api.example.test/api",
         "https://api.example.test/api/x",
         Kind::Json,
         true,
         false,
         false},
        {"download", "https://api.example.test/api", "https://api.example.test/api/x", Kind::None, false, false, false},
        {"disabled", "https://api.example.test/api", "https://api.example.test/api/x", Kind::Json, true, true, false},
        {"multipart",
         "https://api.example.test/api",
         "https://api.example.test/api/x",
         Kind::Multipart,
         true,
         false,
         false},
        {"raw bytes",
         "https://api.example.test/api",
         "https://api.example.test/api/x",
         Kind::Bytes,
         true,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row because the base address is fixed at construction.
        qv::AppSm4Interceptor interceptor(
            m_masterKey, QUrl(c.base), []() -> QCoro::Task<QString> { co_return QStringLiteral("station-client-id"); });
        qv::AppSm4Request request;
        request.method = "POST";
        request.url = QUrl(c.url);
        request.headers = {{"Content-Type", "application/json"}};
        request.bodyKind = c.kind;
        request.body = c.kind == Kind::None ? QByteArray() : QByteArray(R"({"a":1})");
        request.expectsJsonReply = c.expectsJsonReply;
        request.disableAppSm4Crypto = c.disabled;

        const qv::AppSm4Request result = qv::test::await(interceptor.onRequest(request));
        EXPECT_EQ(result.appSm4RequestContext.has_value(), c.sealed);
        if (!c.sealed) {
            // An unsealed request must leave exactly as it came, without even the envelope headers
            // added.
            EXPECT_EQ(result.body, request.body);
            EXPECT_EQ(result.headers, request.headers);
            // The reply to an unsealed request passes unchanged, envelope headers or not.
            const qv::AppSm4Reply reply{200, {{"Content-Type", "text/plain"}}, "plain", false};
            // The missing context is what marks the reply as belonging to an unsealed request.
            // With a context, the same plain reply would be refused as unencrypted.
            const qv::AppSm4Reply passed = qv::test::await(interceptor.onResponse(reply, std::nullopt));
            EXPECT_EQ(passed.body, "plain");
            EXPECT_EQ(passed.headers, reply.headers);
        }
    }
}

// Whether the id cannot be fetched, has a bad length, or the body is not JSON, the caller gets one
// StateError text and cannot tell the causes apart.
TEST_F(AppSm4InterceptorTest, EverySealingFailureGivesTheSameText)
{
    struct Case
    {
        const char* name;
        std::function<QCoro::Task<QString>()> provider;
        qv::AppSm4BodyKind kind;
        QByteArray body;
        bool sealed;
    };

    using Kind = qv::AppSm4BodyKind;
    // Builds a provider for a given id. The closure owns the id and the coroutine reads it from
    // there, so the closure has to stay alive until the coroutine ends.
    const auto fixed = [](QString id) { return [id]() -> QCoro::Task<QString> { co_return QString(id); }; };
    // The length limits are checked after trimming: "  12345678\n" passes with 8 characters left,
    // while " 1234567 " has 9 characters but fails with 7. Both ends of the range, 8 and 128, are
    // accepted, and 7 and 129 are not. A Text body is sealed if it parses as JSON, which an empty
    // one does not.
    const Case cases[] = {
        {"client id of 8", fixed("12345678"), Kind::Json, "{}", true},
        {"client id of 128", fixed(QString(128, 'c')), Kind::Json, "{}", true},
        {"client id trimmed to 8", fixed("  12345678\n"), Kind::Json, "{}", true},
        {"text body that is JSON", fixed("12345678"), Kind::Text, R"( {"a": [1, 2]} )", true},
        {"client id of 7", fixed("1234567"), Kind::Json, "{}", false},
        {"client id of 7 after trimming", fixed(" 1234567 "), Kind::Json, "{}", false},
        {"client id of 129", fixed(QString(129, 'c')), Kind::Json, "{}", false},
        {"client id unavailable",
         []() -> QCoro::Task<QString> {
             // The co_return after the throw is not reached, but it makes the lambda a coroutine.
             // The exception is thereby stored in the task and surfaces when the interceptor
             // awaits it, not at the call.
             throw std::runtime_error("install id store failed");
             co_return QString();
         },
         Kind::Json,
         "{}",
         false},
        {"text body that is not JSON", fixed("12345678"), Kind::Text, "name=张三", false},
        {"empty text body", fixed("12345678"), Kind::Text, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::AppSm4Interceptor interceptor(m_masterKey, QUrl(baseUrl), c.provider);
        qv::AppSm4Request request = jsonRequest("POST", "/x", c.body);
        // Overrides the kind that jsonRequest derived from the body, so the same text can be tried
        // as Json and as Text.
        request.bodyKind = c.kind;
        try {
            const qv::AppSm4Request sealed = qv::test::await(interceptor.onRequest(request));
            EXPECT_TRUE(c.sealed);
            if (c.kind == Kind::Text) {
                // Includes the outer spaces of the sample: the text is checked as JSON but not
                // reformatted.
                EXPECT_EQ(serverOpenOk(sealed).plaintext, c.body); // text is sealed unchanged
            }
        } catch (const qv::StateError& e) {
            // Only StateError is caught. Another exception type escaping from the provider would
            // end the test as a failure.
            EXPECT_FALSE(c.sealed) << e.what();
            EXPECT_STREQ(e.what(), "Bad state: App 请求加密失败");
        }
    }
}

TEST_F(AppSm4InterceptorTest, EachOpeningFailureHasItsCodeAndMessage)
{
    // One genuine exchange is the starting point, and the cases alter copies of its reply, so a
    // failure can be traced to the single change made.
    const qv::AppSm4Request sealed = seal(jsonRequest("PUT", "/Room/update?id=3", R"({"id":3})"));
    const qv::AppSm4RequestContext context = *sealed.appSm4RequestContext;
    const qv::AppSm4Reply good = sealedReply(context, 200, R"({"code":0})");

    const QString secondForm200 =
        "服务器未返回可验证的加密响应（HTTP 200），请检查服务器地址、加密配置及代理错误页或响应头转发。";
    const QString expiredForm401 = "服务器返回未加密错误（HTTP 401，未经加密认证）：App 加密请求已过期。"
                                   "请核对客户端与服务器时间，允许偏差默认为 5 分钟。";
    const QString authFailed = "服务器响应解密或认证校验失败，请核对两端密钥，并检查代理是否改写请求路径、HTTP "
                               "状态码或响应内容。";
    const QByteArray expiredBody = qv::AppSm4ServerEnvelope::rejectionBody("App 加密请求已过期");
    // The padding takes the body past the size up to which undecoded text is searched for a known
    // message. The same bytes appear in two cases: as text they give the general message, as
    // already decoded JSON they give the expiry hint.
    const QByteArray longExpiredBody = R"({"message":"App 加密请求已过期","pad":")" + QByteArray(4100, 'p') + "\"}";

    // Removes the lines with this name in any letter case, then adds the new value if there is
    // one; nullopt therefore means a missing header. The reply is taken by value, which leaves
    // good intact.
    const auto withHeader = [](qv::AppSm4Reply reply, const QByteArray& name, const std::optional<QByteArray>& value) {
        reply.headers.removeIf([&](const auto& line) { return line.first.compare(name, Qt::CaseInsensitive) == 0; });
        if (value) {
            reply.headers.append(qMakePair(name, *value));
        }
        return reply;
    };
    const auto withBody = [](qv::AppSm4Reply reply, const QByteArray& body) {
        reply.body = body;
        return reply;
    };
    const auto withStatus = [](qv::AppSm4Reply reply, std::optional<int> status) {
        reply.status = status;
        return reply;
    };
    // These three differ from the real context in one field each. The server seals with the
    // altered one and the client opens with the original; the request id is unchanged, so the
    // header checks pass and only authentication can fail.
    qv::AppSm4RequestContext otherMethod = context;
    otherMethod.method = "POST";
    qv::AppSm4RequestContext otherTarget = context;
    otherTarget.rawTarget = "/api/Room/update?id=4";
    qv::AppSm4RequestContext otherTimestamp = context;
    otherTimestamp.timestamp = "1700000001";
    const auto envelope = qv::AppSm4Envelope::fromJson(good.body);
    QByteArray flippedTag = qv::AppSm4Crypto::base64UrlDecodeNoPadding(envelope.tag);
    // Flips the lowest bit of the decoded first byte. Editing the bytes and encoding again keeps
    // the base64url well formed, so the envelope parses and the tag comparison is what rejects it.
    flippedTag[0] = static_cast<char>(flippedTag[0] ^ 1);

    struct Case
    {
        const char* name;
        qv::AppSm4Reply reply;
        bool viaError;
        const char* code;
        // Rows that repeat a code leave this empty, since the text was already compared in another
        // row with that code.
        QString message; // empty: the code's fixed message
    };

    // The codes reflect how far a reply gets. Without envelope headers it is unencrypted; then
    // version, key id and request id have codes of their own, followed by the envelope's form,
    // authentication, and the decrypted text. Authentication covers the HTTP status too: a reply
    // sealed for 200 does not open as 201 or without a status. Decrypted text must be UTF-8 JSON
    // without a byte-order mark.
    const Case cases[] = {
        {"no envelope headers",
         qv::AppSm4Reply{200, {}, R"({"code":0})", true},
         false,
         "unencrypted_response",
         secondForm200},
        {"no status",
         qv::AppSm4Reply{std::nullopt, {}, "", false},
         false,
         "unencrypted_response",
         "服务器未返回可验证的加密响应（HTTP 未知），请检查服务器地址、加密配置及代理错误页或响应头转发。"},
        {"server's own expiry error",
         qv::AppSm4Reply{401, {}, expiredBody, false},
         true,
         "unencrypted_response",
         expiredForm401},
        {"unknown server message",
         qv::AppSm4Reply{401, {}, R"({"message":"别的错误"})", false},
         true,
         "unencrypted_response",
         "服务器未返回可验证的加密响应（HTTP 401），请检查服务器地址、加密配置及代理错误页或响应头转发。"},
        {"long text body is not read for a hint",
         qv::AppSm4Reply{401, {}, longExpiredBody, false},
         true,
         "unencrypted_response",
         "服务器未返回可验证的加密响应（HTTP 401），请检查服务器地址、加密配置及代理错误页或响应头转发。"},
        {"long decoded body is read for a hint",
         qv::AppSm4Reply{401, {}, longExpiredBody, true},
         true,
         "unencrypted_response",
         expiredForm401},
        {"version 2",
         withHeader(good, "X-QV-Crypto-Version", "2"),
         false,
         "version_mismatch",
         "服务器响应的加密协议版本与客户端不一致，请核对两端版本。"},
        {"key id missing",
         withHeader(good, "X-QV-Key-Id", std::nullopt),
         false,
         "key_id_mismatch",
         "服务器响应的加密密钥标识缺失或不匹配，请核对两端加密配置。"},
        {"key id other", withHeader(good, "x-qv-key-id", "app-v2"), false, "key_id_mismatch", {}},
        {"request id missing",
         withHeader(good, "X-QV-Request-Id", std::nullopt),
         false,
         "request_id_mismatch",
         "服务器响应的请求编号缺失或不匹配，请检查代理或缓存配置。"},
        {"request id of another request",
         withHeader(good, "X-QV-Request-Id", "AAAAAAAAAAAAAAAAAAAAAA"),
         false,
         "request_id_mismatch",
         {}},
        {"fourth envelope key",
         withBody(good, good.body.chopped(1) + R"(,"extra":"x"})"),
         false,
         "invalid_envelope",
         "服务器加密响应格式无效，请检查服务端或代理返回内容。"},
        {"envelope that is not JSON", withBody(good, "<html>bad gateway</html>"), false, "invalid_envelope", {}},
        {"empty ciphertext",
         withBody(good, qv::AppSm4Envelope{envelope.nonce, "", envelope.tag}.toJson()),
         false,
         "response_auth_failed",
         authFailed},
        {"flipped tag bit",
         withBody(good,
                  qv::AppSm4Envelope{
                      envelope.nonce, envelope.ciphertext, qv::AppSm4Crypto::base64UrlEncodeNoPadding(flippedTag)}
                      .toJson()),
         false,
         "response_auth_failed",
         {}},
        {"another status", withStatus(good, 201), false, "response_auth_failed", {}},
        {"no status on a sealed reply", withStatus(good, std::nullopt), false, "response_auth_failed", {}},
        {"sealed for another method", sealedReply(otherMethod, 200, "{}"), false, "response_auth_failed", {}},
        {"sealed for another target", sealedReply(otherTarget, 200, "{}"), false, "response_auth_failed", {}},
        {"sealed for another timestamp", sealedReply(otherTimestamp, 200, "{}"), false, "response_auth_failed", {}},
        {"plaintext not JSON",
         sealedReply(context, 200, "not json"),
         false,
         "invalid_plaintext",
         "服务器响应已通过加密校验，但内容不是有效的 UTF-8 JSON，请检查服务端响应格式。"},
        {"plaintext not UTF-8", sealedReply(context, 200, "\"\xff\xfe\""), false, "invalid_plaintext", {}},
        {"plaintext with byte-order mark", sealedReply(context, 200, "\xEF\xBB\xBF{}"), false, "invalid_plaintext", {}},
        {"version header twice",
         [&] {
             // Appends by hand because withHeader would remove the existing line. The repeated
             // value is the right one, so it is the repetition itself that is refused.
             qv::AppSm4Reply reply = good;
             reply.headers.append(qMakePair(QByteArray("x-qv-crypto-version"), QByteArray("1")));
             return reply;
         }(),
         false,
         "response_processing_failed",
         "App 加密响应处理失败，请检查服务器响应格式和加密配置。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The conditional calls just one of the two methods; both take the same arguments and
            // raise the same exception type.
            const qv::AppSm4Reply opened = qv::test::await(c.viaError ? m_interceptor.onError(c.reply, context)
                                                                      : m_interceptor.onResponse(c.reply, context));
            ADD_FAILURE() << "opened: " << opened.body.toStdString();
        } catch (const qv::AppSm4ResponseException& e) {
            EXPECT_EQ(e.code(), c.code);
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
            // what() joins code and message into one line, so a log that prints only what() still
            // shows the code.
            EXPECT_EQ(QString::fromUtf8(e.what()), "App API 响应异常 [" + e.code() + "]：" + e.message());
        }
    }

    // The untouched reply still opens: each case above failed for its own reason.
    EXPECT_EQ(qv::test::await(m_interceptor.onResponse(good, context)).body, R"({"code":0})");
}

TEST_F(AppSm4InterceptorTest, BodiesOf64KiBAndMoreGoToAWorker)
{
    // Atomic because the probe may run on a worker thread while the test reads the counters on its
    // own.
    std::atomic<int> inlineRuns{0};
    std::atomic<int> workerRuns{0};
    QThread* const uiThread = QCoreApplication::instance()->thread();
    // The probe receives a call for each crypto run, on the thread that does the work, so
    // comparing threads tells the two paths apart.
    m_interceptor.setCryptoProbeForTesting(
        [&, uiThread](bool) { (QThread::currentThread() == uiThread ? inlineRuns : workerRuns)++; });

    struct Case
    {
        qsizetype size;
        bool inWorker;
    };

    // 65535 and 65536 lie on either side of the limit. The small body comes last to show that the
    // choice is made per call and does not stick after a worker was used.
    for (const Case c : {Case{65535, false}, Case{65536, true}, Case{200'000, true}, Case{10, false}}) {
        SCOPED_TRACE(c.size);
        const QByteArray body = jsonOfSize(c.size);
        inlineRuns = 0;
        workerRuns = 0;
        const qv::AppSm4Request sealed = seal(jsonRequest("POST", "/upload", body));
        // Checking both counters also proves that the sealing ran once, not once on each path.
        EXPECT_EQ(workerRuns.load(), c.inWorker ? 1 : 0);
        EXPECT_EQ(inlineRuns.load(), c.inWorker ? 0 : 1);
        // Either path's envelope is one the server opens.
        const qv::AppSm4OpenedRequest opened = serverOpenOk(sealed);
        EXPECT_EQ(opened.plaintext, body);

        inlineRuns = 0;
        workerRuns = 0;
        const qv::AppSm4Reply reply = sealedReply(opened.context, 200, body);
        // The limit does not apply to the envelope text: 65535 bytes become 87380 base64url
        // characters, and yet that reply must be opened inline.
        EXPECT_EQ(qv::test::await(m_interceptor.onResponse(reply, opened.context)).body, body);
        EXPECT_EQ(workerRuns.load(), c.inWorker ? 1 : 0);
        EXPECT_EQ(inlineRuns.load(), c.inWorker ? 0 : 1);
    }

    // A reply that fails to open in the worker fails like one opened inline.
    const qv::AppSm4Request sealed = seal(jsonRequest("POST", "/upload", "{}"));
    qv::AppSm4Reply big = sealedReply(*sealed.appSm4RequestContext, 200, jsonOfSize(70'000));
    // The reply was sealed for 200, so 299 breaks authentication. At 70000 bytes the failure
    // arises in the worker and has to be carried back to the awaiting caller.
    big.status = 299;
    try {
        (void)qv::test::await(m_interceptor.onResponse(big, *sealed.appSm4RequestContext));
        ADD_FAILURE() << "a reply with another status opened";
    } catch (const qv::AppSm4ResponseException& e) {
        EXPECT_EQ(e.code(), "response_auth_failed");
    }
}

TEST_F(AppSm4InterceptorTest, SealsOneRequestAtATimeInCallOrder)
{
    std::vector<QString> events;
    int calls = 0;
    // Logs the moment the id is asked for. This shows when a request's turn begins, not just when
    // it ends.
    qv::AppSm4Interceptor interceptor(m_masterKey, QUrl(baseUrl), [&]() -> QCoro::Task<QString> {
        const int call = calls++;
        events.push_back("id " + QString::number(call));
        if (call == 0) {
            co_await QCoro::sleepFor(30ms); // the first request is the slowest in every step
        }
        co_return QStringLiteral("station-client-id");
    });

    // The first body goes to a worker, the others are sealed inline: without the queue they would
    // finish first.
    const QByteArray bodies[] = {jsonOfSize(300'000), "{\"n\":1}", "{\"n\":2}"};
    std::vector<std::optional<qv::AppSm4Request>> results(3);
    for (int i = 0; i < 3; ++i) {
        // Returns at the first suspension, so the three requests overlap. The index is captured by
        // value because the loop goes on; the containers are captured by reference and must
        // outlive the callbacks.
        start<qv::AppSm4Request>(interceptor.onRequest(jsonRequest("POST", "/x", bodies[i])),
                                 [&, i](std::optional<qv::AppSm4Request> sealed) {
                                     events.push_back("sealed " + QString::number(i));
                                     results[i] = std::move(sealed);
                                 });
    }
    ASSERT_TRUE(qv::test::waitUntil([&] { return events.size() == 6; }));
    // "id 1" comes after "sealed 0": a waiting request does not even ask for its client id until
    // the one before it is done.
    const std::vector<QString> expected = {"id 0", "sealed 0", "id 1", "sealed 1", "id 2", "sealed 2"};
    EXPECT_EQ(events, expected);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i].has_value());
        EXPECT_EQ(serverOpenOk(*results[i]).plaintext, bodies[i]);
    }

    // Replies are opened one at a time in arrival order too; the first is the large one.
    std::vector<int> opened;
    for (int i = 0; i < 3; ++i) {
        const qv::AppSm4RequestContext context = *results[i]->appSm4RequestContext;
        // The first reply is opened in a worker and the two small ones inline, so the order 0, 1,
        // 2 can only come from queueing.
        start<qv::AppSm4Reply>(interceptor.onResponse(sealedReply(context, 200, bodies[i]), context),
                               [&, i](std::optional<qv::AppSm4Reply> reply) {
                                   EXPECT_TRUE(reply.has_value());
                                   opened.push_back(i);
                               });
    }
    ASSERT_TRUE(qv::test::waitUntil([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened, (std::vector<int>{0, 1, 2}));
}

TEST_F(AppSm4InterceptorTest, AFailedSealDoesNotStopTheQueueAndRepliesDoNotWaitForRequests)
{
    // Holds the first id lookup open for as long as the test needs, which is independent of
    // timing, unlike a sleep.
    qv::Gate release;
    int calls = 0;
    qv::AppSm4Interceptor interceptor(m_masterKey, QUrl(baseUrl), [&]() -> QCoro::Task<QString> {
        if (calls++ == 0) {
            co_await release.wait();
        }
        co_return QStringLiteral("station-client-id");
    });

    std::vector<QString> events;
    // Declared as Text so that its content is examined; "not json" then makes sealing fail once
    // the id has arrived.
    qv::AppSm4Request notJson = jsonRequest("POST", "/x", "not json");
    notJson.bodyKind = qv::AppSm4BodyKind::Text;
    start<qv::AppSm4Request>(interceptor.onRequest(notJson), [&](std::optional<qv::AppSm4Request> sealed) {
        events.push_back(sealed ? "sealed bad" : "failed bad");
    });
    start<qv::AppSm4Request>(
        interceptor.onRequest(jsonRequest("POST", "/x", "{}")),
        [&](std::optional<qv::AppSm4Request> sealed) { events.push_back(sealed ? "sealed good" : "failed good"); });

    // While the request queue is held, a reply still opens on its own queue.
    const qv::AppSm4Request other = seal(jsonRequest("GET", "/y", QByteArray()));
    const qv::AppSm4RequestContext context = *other.appSm4RequestContext;
    EXPECT_EQ(qv::test::await(m_interceptor.onResponse(sealedReply(context, 200, "[]"), context)).body, "[]");
    // The bad request has not failed yet either, so its body is judged only after the client id is
    // there.
    EXPECT_TRUE(events.empty());

    release.open();
    ASSERT_TRUE(qv::test::waitUntil([&] { return events.size() == 2; }));
    // The failed request goes first and passes the turn on; if a failure kept the queue occupied,
    // "sealed good" would not appear and the wait above would run out.
    EXPECT_EQ(events, (std::vector<QString>{"failed bad", "sealed good"}));
}
