/*
 * Tests the server model that the interceptor tests rely on, using one login request that the real
 * interceptor seals before each test. The first test alters one part of that request at a time and
 * expects a particular refusal, then opens the genuine request once and sees its repetition
 * refused. The second feeds the server's plain refusals back to the client and checks the text
 * shown to the user. Client and server share the master key, and the server's time is passed in
 * with each call.
 */
#include "common/utils/sm4/app_sm4_interceptor.h"
#include "common/utils/sm4/sm4_errors.h"
#include "fixtures/app_sm4_server_envelope.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The client seals at this instant, so offsets added to it in the cases are the exact clock
// difference between the two ends.
constexpr std::int64_t envelopeNowSeconds = 1'700'000'000;

class AppSm4ServerEnvelopeTest : public ::testing::Test
{
protected:
    // Runs after the members are built, so the faked clock is already in force when the timestamp
    // is taken.
    void SetUp() override
    {
        qv::AppSm4Request request;
        request.method = "post";
        request.url = QUrl("https://api.example.test/api/auth/login");
        request.bodyKind = qv::AppSm4BodyKind::Json;
        request.body = R"({"account":"nurse","password":"secret"})";
        m_sealed = qv::test::await(m_interceptor.onRequest(request));
    }

    // Returns a fresh copy, so a case can alter it freely. The target is written out by hand and
    // must equal the path of the URL sealed in SetUp, since it is authenticated.
    qv::AppSm4ServerRequest wireRequest() const
    {
        return {m_sealed.method, "/api/auth/login", m_sealed.headers, m_sealed.body};
    }

    qv::FakeClock m_clock{qv::DateTime::fromMicrosSinceEpoch(envelopeNowSeconds * 1'000'000, true)};
    qv::test::ScopedClock m_clockScope{m_clock};
    QByteArray m_masterKey = qv::AppSm4Crypto::randomBytes(16);
    qv::AppSm4Interceptor m_interceptor{m_masterKey,
                                        QUrl("https://api.example.test/api"),
                                        []() -> QCoro::Task<QString> { co_return QStringLiteral("0123456789abcdef"); }};
    qv::AppSm4ServerEnvelope m_server{m_masterKey};
    qv::AppSm4Request m_sealed;
};

} // namespace

TEST_F(AppSm4ServerEnvelopeTest, RefusesWhatItCannotAuthenticate)
{
    // Applies one change to an otherwise genuine request, which ties the refusal to that change.
    const auto edit = [this](const std::function<void(qv::AppSm4ServerRequest&)>& change) {
        qv::AppSm4ServerRequest request = wireRequest();
        change(request);
        return request;
    };
    // Returns the change as a function for edit. It captures the bare pointers, which is fine for
    // string literals because they live as long as the program.
    const auto setHeader = [](const char* name, const char* value) {
        return [=](qv::AppSm4ServerRequest& r) { qv::appSm4SetHeader(r.headers, name, value); };
    };

    struct Case
    {
        const char* name;
        qv::AppSm4ServerRequest request;
        std::int64_t now;
        int status;
        QString message;
    };

    // Some values are near misses. Twenty base64url characters decode to 15 bytes where 16 are
    // needed. "17e8" read as a floating-point number would be exactly the current time, yet only
    // plain digits count. The timestamp 1700000001 is well within the window and so fails in
    // decryption, not as expired.
    const Case cases[] = {
        {"no envelope",
         edit([](auto& r) { r.headers.clear(); }),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::requiresEncryption},
        {"version 2",
         edit(setHeader("X-QV-Crypto-Version", "2")),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::invalidHeaders},
        {"plain content type",
         edit(setHeader("Content-Type", "application/json")),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::invalidHeaders},
        {"short client id",
         edit(setHeader("X-QV-Client-Id", "short")),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::invalidHeaders},
        {"request id of 15 bytes",
         edit(setHeader("X-QV-Request-Id", "AAAAAAAAAAAAAAAAAAAA")),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::invalidRequestId},
        {"timestamp not decimal",
         edit(setHeader("X-QV-Timestamp", "17e8")),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::invalidTimestamp},
        {"clock 301 s ahead", wireRequest(), envelopeNowSeconds + 301, 401, qv::AppSm4ServerEnvelope::expired},
        {"clock 301 s behind", wireRequest(), envelopeNowSeconds - 301, 401, qv::AppSm4ServerEnvelope::expired},
        {"another path",
         edit([](auto& r) { r.rawTarget = "/api/auth/logout"; }),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::decryptionFailed},
        {"another method",
         edit([](auto& r) { r.method = "PUT"; }),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::decryptionFailed},
        {"another timestamp",
         edit(setHeader("X-QV-Timestamp", "1700000001")),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::decryptionFailed},
        {"body not an envelope",
         edit([](auto& r) { r.body = "{}"; }),
         envelopeNowSeconds,
         400,
         qv::AppSm4ServerEnvelope::decryptionFailed},
    };
    // The same server instance handles the whole list, so a request id wrongly recorded by any
    // refusal would show up in the check after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = m_server.openRequest(c.request, c.now);
        // Has to stop the test on failure, because std::get on the other alternative would throw.
        ASSERT_TRUE(std::holds_alternative<qv::AppSm4ServerRejection>(result));
        EXPECT_EQ(std::get<qv::AppSm4ServerRejection>(result).status, c.status);
        EXPECT_EQ(std::get<qv::AppSm4ServerRejection>(result).message, c.message);
    }

    // None of the refusals consumed the request id: the genuine request opens once, then is a replay.
    const auto first = m_server.openRequest(wireRequest(), envelopeNowSeconds + 300);
    ASSERT_TRUE(std::holds_alternative<qv::AppSm4OpenedRequest>(first));
    EXPECT_EQ(std::get<qv::AppSm4OpenedRequest>(first).plaintext, R"({"account":"nurse","password":"secret"})");
    // The time is back inside the window and the bytes are unchanged, so only the remembered
    // request id can cause this refusal.
    const auto replay = m_server.openRequest(wireRequest(), envelopeNowSeconds);
    ASSERT_TRUE(std::holds_alternative<qv::AppSm4ServerRejection>(replay));
    EXPECT_EQ(std::get<qv::AppSm4ServerRejection>(replay).message, qv::AppSm4ServerEnvelope::duplicateRequest);
}

TEST_F(AppSm4ServerEnvelopeTest, ItsUnsealedRefusalsReachTheStationWithTheirHints)
{
    struct Case
    {
        QString message;
        const char* hint;
    };

    // The client picks the hint by the refusal's text, so a change of wording on one side has to
    // be matched on the other.
    const Case cases[] = {
        {qv::AppSm4ServerEnvelope::requiresEncryption, "请检查客户端加密配置及代理请求头转发。"},
        {qv::AppSm4ServerEnvelope::invalidHeaders, "请核对两端加密协议版本、密钥标识及代理请求头转发。"},
        {qv::AppSm4ServerEnvelope::invalidRequestId, "请检查客户端请求标识及代理请求头转发。"},
        {"无效的请求标识或时间戳", "请检查客户端请求标识、时间戳及代理请求头转发。"},
        {qv::AppSm4ServerEnvelope::invalidTimestamp, "请检查客户端系统时间及请求时间戳。"},
        {qv::AppSm4ServerEnvelope::expired, "请核对客户端与服务器时间，允许偏差默认为 5 分钟。"},
        {qv::AppSm4ServerEnvelope::duplicateRequest, "请重新发起登录，并检查是否存在请求重放。"},
        {qv::AppSm4ServerEnvelope::decryptionFailed, "请核对两端密钥，并检查代理是否改写请求路径或内容。"},
        {qv::AppSm4ServerEnvelope::notConfigured, "请检查服务器是否启用 App 加密并配置密钥。"},
        {qv::AppSm4ServerEnvelope::responseTooLarge, "请检查服务端响应大小限制。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // One status, 403, serves for the whole list, although the server model uses 400 and 401
        // above; the hint therefore cannot depend on it. The body is passed as undecoded text,
        // which onError has to parse itself.
        const qv::AppSm4Reply reply{
            403, {{"Content-Type", "application/json"}}, qv::AppSm4ServerEnvelope::rejectionBody(c.message), false};
        try {
            (void)qv::test::await(m_interceptor.onError(reply, m_sealed.appSm4RequestContext));
            ADD_FAILURE() << "an unsealed refusal opened";
        } catch (const qv::AppSm4ResponseException& e) {
            EXPECT_EQ(e.code(), "unencrypted_response");
            // The message names the status, says that it was not authenticated, and then quotes
            // the server's text followed by the hint.
            EXPECT_EQ(e.message(),
                      "服务器返回未加密错误（HTTP 403，未经加密认证）：" + c.message + "。"
                          + QString::fromUtf8(c.hint));
        }
    }
}
