/*
 * Runs tables of JSON reply texts through the reply helpers and compares the outcome. The ping
 * table puts each parsed reply through two entry points, so they cannot come to differ unnoticed.
 * The message table fixes which key supplies the server's text.
 */
#include "app/common/apis/api_reply.h"
#include "app/common/apis/user_api.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;

// The one judgement of a ping reply, used by the start-up reachability check and by the sign-in
// pages' server check alike.
TEST(ApiReplyPing, CountsOnlySuccessRepliesThatSayOkOrPong)
{
    // The code must be a number equal to zero: 0.0 passes, the text "0" and a missing code do not.
    // The word is trimmed and compared without regard to case, and an empty or null "data" leaves
    // the decision to the message.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"code":0,"data":"  PONG "})", true},
        {R"({"code":0,"data":"","msg":"ok"})", true},
        {R"({"code":0,"data":null,"msg":"ok"})", true},
        {R"({"code":0,"message":null,"msg":"ok"})", true}, // a null "message" counts as absent
        {R"({"code":0,"message":"","msg":"ok"})", false},  // a present "message" wins over "msg"
        {R"({"code":0,"message":"OK"})", true},
        {R"({"code":0.0,"data":"ok"})", true},
        {R"({"code":1,"data":"ok"})", false},
        {R"({"code":"0","data":"ok"})", false},
        {R"({"data":"ok"})", false},
        {R"({"code":0,"data":"up"})", false},
        {R"("ok")", false},
    };
    for (const auto& [text, active] : cases) {
        SCOPED_TRACE(text);
        const Json reply = json::parse(text);
        EXPECT_EQ(apireply::isPingActive(reply), active);
        EXPECT_EQ(UserAPI::serverAvailabilityFromResponse(reply),
                  active ? ServerAvailability::online : ServerAvailability::offline);
    }
}

TEST(ApiReplyMessage, ReadsTheFirstNonBlankServerText)
{
    // Rank decides, not position: "message" wins although "msg" is written first. Null and blank
    // values are passed over, and 42 becomes text.
    const std::vector<std::pair<const char*, std::optional<QString>>> cases = {
        {R"({"message":" 已保存 "})", QStringLiteral("已保存")},
        {R"({"message":null,"Message":"  ","msg":"ok"})", QStringLiteral("ok")},
        {R"({"msg":"second","message":"first"})", QStringLiteral("first")},
        {R"({"error":"坏了","detail":"细节"})", QStringLiteral("坏了")},
        {R"({"detail":42})", QStringLiteral("42")},
        {R"({"data":"x"})", std::nullopt},
        {R"("  文本  ")", QStringLiteral("文本")},
        {R"("  ")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(apireply::serverMessage(json::parse(text)), expected);
    }
    // The null "msg" leaves no gap in the joined text.
    EXPECT_EQ(apireply::allServerMessages(json::parse(R"({"message":"a","msg":null,"error":"b"})")),
              QStringLiteral("a b"));
}

} // namespace
} // namespace qv
