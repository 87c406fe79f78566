#include "common/apis/user_api.h"
#include "http_fixture.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

class UserApiTest : public test::HttpFixture
{
};

TEST_F(UserApiTest, SignInGivesTheProfileOrAWarningAndTheEmptyProfile)
{
    const UserLoginResponseEntity profile =
        test::await(UserAPI::login({QStringLiteral("nurse"), QStringLiteral("Pass@1234")}));
    EXPECT_FALSE(profile.token.isEmpty());
    EXPECT_EQ(profile.nickName, QStringLiteral("护士甲"));
    EXPECT_EQ(profile.wardId, 3);
    EXPECT_EQ(m_backend.userForToken(profile.token)->userName, QStringLiteral("nurse"));

    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/app/auth/login"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 1}, {"message", "  "}});
    });
    EXPECT_EQ(test::await(UserAPI::login({QStringLiteral("nurse"), QStringLiteral("x")})), UserLoginResponseEntity{});
    EXPECT_EQ(toasts(), QStringList({QStringLiteral("warning: 用户名或密码错误")}));
}

TEST_F(UserApiTest, TokenCheckClassifiesRepliesAndFailuresSilently)
{
    struct Case
    {
        const char* name;
        std::optional<FakeReply> reply; // nullopt: the built-in route with the signed-in token
        TokenValidationStatus expected;
    };

    const std::vector<Case> cases = {
        {"valid token", std::nullopt, TokenValidationStatus::valid},
        {"401", FakeReply::json(401, {{"code", 401}}), TokenValidationStatus::invalid},
        {"500 token expired", FakeReply::json(500, {{"message", "Token Expired"}}), TokenValidationStatus::invalid},
        {"500 other", FakeReply::json(500, {{"message", "db down"}}), TokenValidationStatus::networkFailed},
        {"non-zero code", FakeReply::json(200, {{"code", 7}}), TokenValidationStatus::invalid},
        {"list as data",
         FakeReply::json(200, {{"code", 0}, {"data", Json::array()}}),
         TokenValidationStatus::networkFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        m_store->profile.set(UserLoginResponseEntity{});
        if (c.reply) {
            m_backend.onJson(QStringLiteral("GET"),
                             QStringLiteral("/auth/validate-token"),
                             [reply = *c.reply](const FakeRequest&) { return reply; });
        }
        EXPECT_EQ(test::await(UserAPI::validateToken()), c.expected);
        EXPECT_EQ(m_store->profile.get().nickName.isEmpty(), c.expected != TokenValidationStatus::valid);
        EXPECT_TRUE(m_store->isLogin.get()); // a silent request never signs out
    }
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(UserApiTest, PingCountsOnlyAcceptedActiveReplies)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        ServerAvailability expected;
    };

    const std::vector<Case> cases = {
        {"pong any case", FakeReply::json(200, {{"code", 0}, {"data", " PONG "}}), ServerAvailability::online},
        {"msg ok", FakeReply::json(200, {{"code", 0}, {"data", nullptr}, {"msg", "ok"}}), ServerAvailability::online},
        {"other data", FakeReply::json(200, {{"code", 0}, {"data", "up"}}), ServerAvailability::offline},
        {"code as text", FakeReply::json(200, {{"code", "0"}, {"data", "ok"}}), ServerAvailability::offline},
        {"503 with ok body", FakeReply::json(503, {{"code", 0}, {"message", "ok"}}), ServerAvailability::offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.onJson(
            QStringLiteral("GET"), QStringLiteral("/ping"), [reply = c.reply](const FakeRequest&) { return reply; });
        EXPECT_EQ(test::await(UserAPI::checkServer()), c.expected);
    }
    Global::enterEmergencyMode();
    EXPECT_EQ(test::await(UserAPI::checkServer()), ServerAvailability::offline);
    Global::exitEmergencyMode();
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(UserApiTest, PasswordChangeAndStatus)
{
    signIn();
    EXPECT_FALSE(test::await(UserAPI::requireChangePassword()));
    const Json reply = test::await(UserAPI::changePassword(QStringLiteral("Pass@1234"), QStringLiteral("New@12345")));
    EXPECT_EQ(reply.value("code", -1), 0);
    EXPECT_EQ(m_backend.user(QStringLiteral("nurse"))->password, QStringLiteral("New@12345"));

    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/auth/password-status"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"data", {{"requireChangePassword", true}}}});
    });
    EXPECT_TRUE(test::await(UserAPI::requireChangePassword()));
}

} // namespace
} // namespace qv
