/*
 * Checks the UserAPI calls for signing in, validating a token, probing the server and changing a
 * password. Sign-in, token check and probe turn refusals or failures into a value, an empty
 * profile or a status, so the tests compare results instead of catching exceptions. The two tables
 * install a reply for each case on one route and call again. Where a call should change or use the
 * server's own records, the test looks into the backend's users as well.
 */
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
    // Looking the token up in the backend proves that it belongs to this user, not just that some
    // text came back.
    EXPECT_EQ(m_backend.userForToken(profile.token)->userName, QStringLiteral("nurse"));

    // The message is blank, so the warning must fall back on its fixed text. The caller sees the
    // refusal as a default-constructed profile.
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

    // A 500 is split by its text: "Token Expired" means a bad token, while "db down" says nothing
    // about the token and counts as networkFailed. A list where the profile should be is also
    // networkFailed, so a garbled reply does not condemn the token. The nullopt case stands first
    // because the loop installs handlers without taking them away again.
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
        // Cleared after signIn, so that the count below covers just what the token check saved.
        m_savedProfiles.clear();
        if (c.reply) {
            // The reply is copied into the handler, which therefore does not depend on the case it
            // came from.
            m_backend.onJson(QStringLiteral("GET"),
                             QStringLiteral("/auth/validate-token"),
                             [reply = *c.reply](const FakeRequest&) { return reply; });
        }
        EXPECT_EQ(test::await(UserAPI::validateToken()), c.expected);
        // A profile is saved for a valid token alone. The other outcomes must leave the stored one
        // untouched.
        EXPECT_EQ(m_savedProfiles.size(), c.expected == TokenValidationStatus::valid ? 1u : 0u);
        if (!m_savedProfiles.empty()) {
            EXPECT_EQ(m_savedProfiles[0].nickName, QStringLiteral("护士甲"));
        }
    }
    // A silent request neither shows its failure nor ends the session.
    for (const HttpFailureNotice& notice : m_notices) {
        EXPECT_EQ(notice.reaction, HttpFailureNotice::Reaction::quiet);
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

    // The answer is compared without regard to case or outer blanks, and a null "message" or
    // "data" lets "msg" decide. The code must be the number 0: the text "0" counts as offline even
    // with "ok" as data. A 503 is offline whatever its body says.
    const std::vector<Case> cases = {
        {"pong any case", FakeReply::json(200, {{"code", 0}, {"data", " PONG "}}), ServerAvailability::online},
        {"msg ok", FakeReply::json(200, {{"code", 0}, {"data", nullptr}, {"msg", "ok"}}), ServerAvailability::online},
        {"null message, msg ok",
         FakeReply::json(200, {{"code", 0}, {"message", nullptr}, {"msg", "ok"}}),
         ServerAvailability::online},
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
    // With this flag set, the probe must still return offline instead of throwing.
    m_refusing = true;
    EXPECT_EQ(test::await(UserAPI::checkServer()), ServerAvailability::offline);
    m_refusing = false;
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(UserApiTest, PasswordChangeAndStatus)
{
    signIn();
    EXPECT_FALSE(test::await(UserAPI::requireChangePassword()));
    const Json reply = test::await(UserAPI::changePassword(QStringLiteral("Pass@1234"), QStringLiteral("New@12345")));
    // The fallback of -1 makes a reply without a code fail the check.
    EXPECT_EQ(reply.value("code", -1), 0);
    EXPECT_EQ(m_backend.user(QStringLiteral("nurse"))->password, QStringLiteral("New@12345"));

    // The built-in route said false above. Replacing it shows that the result follows the server's
    // flag.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/auth/password-status"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}, {"data", {{"requireChangePassword", true}}}});
    });
    EXPECT_TRUE(test::await(UserAPI::requireChangePassword()));
}

} // namespace
} // namespace qv
