/*
 * Checks how the sign-in reply is read from a JSON map, and how the reply and the request are
 * written as JSON text. Reading is forgiving about the days until expiry and about the kinds of
 * values inside the role list, but the other wrong types tried here make it throw.
 */
#include "common/entities/user/user_login_entities.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(UserLoginResponseEntity, ReadsProfileMapsByTheirRules)
{
    struct Case
    {
        const char* name;
        const char* json;
        // When this is set, days and roles are not looked at.
        bool fails;
        std::optional<qint64> days;
        QStringList roles;
    };

    // 7.9 is cut to 7, not rounded to 8, and the text "soon" counts as no value instead of an
    // error. wardId gets no such leniency: "3" as text fails the whole map.
    const std::vector<Case> cases = {
        {"days as text", R"({"passwordExpiresInDays":"7"})", false, 7, {}},
        {"days as fraction", R"({"passwordExpiresInDays":7.9})", false, 7, {}},
        {"days not numeric", R"({"passwordExpiresInDays":"soon"})", false, std::nullopt, {}},
        {"days null", R"({"passwordExpiresInDays":null})", false, std::nullopt, {}},
        {"roles of mixed kinds", R"({"roles":["Admin",7]})", false, std::nullopt, {"Admin", "7"}},
        {"ward id as text", R"({"wardId":"3"})", true, std::nullopt, {}},
        {"token not text", R"({"token":5})", true, std::nullopt, {}},
        {"roles not a list", R"({"roles":"Admin"})", true, std::nullopt, {}},
        {"not a map", R"([1])", true, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Json map = json::parse(c.json);
        if (c.fails) {
            EXPECT_THROW((void)UserLoginResponseEntity::fromMap(map), Exception);
            continue;
        }
        const UserLoginResponseEntity profile = UserLoginResponseEntity::fromMap(map);
        EXPECT_EQ(profile.passwordExpiresInDays, c.days);
        EXPECT_EQ(profile.roles, c.roles);
    }
}

TEST(UserLoginResponseEntity, MapFormKeepsKeyOrderAndRoundTrips)
{
    UserLoginResponseEntity profile;
    profile.token = QStringLiteral("t");
    profile.roles = {QStringLiteral("Admin")};
    profile.wardId = 2;
    profile.requireChangePassword = true;
    // The comparison is on the exact text, so key order and spacing count, and unset days must
    // appear as null.
    EXPECT_EQ(profile.toJson(),
              QStringLiteral(R"({"token":"t","nickName":"","phoneNumber":"","roles":["Admin"],"wardId":2,)"
                             R"("wardName":"","requireChangePassword":true,"passwordExpiryWarning":"",)"
                             R"("passwordExpiresInDays":null})"));
    EXPECT_EQ(UserLoginResponseEntity::fromJson(profile.toJson()), profile);
    EXPECT_EQ((UserLoginRequestEntity{QStringLiteral("nurse"), QStringLiteral("p w")}.toJson()),
              QStringLiteral(R"({"userName":"nurse","password":"p w"})"));
}

} // namespace
} // namespace qv
