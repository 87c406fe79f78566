/*
 * Checks Global's edition and name rules, its client key, the MQTT accessor without a client, and
 * the reachability check. The first tests call functions whose result follows from their
 * arguments. Reachability keeps its ping request, time limit, last result and emergency mode in
 * static state, so its fixture resets them after the test.
 */
#include "global/global.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalEdition, ResolvesEditionAndDisplayName)
{
    EXPECT_EQ(qv::Global::resolveEdition(QStringLiteral("SIMPLE")), qv::AppEdition::simple);
    EXPECT_EQ(qv::Global::resolveEdition(QStringLiteral("full")), qv::AppEdition::full);
    // Text that names no known edition falls back to full, and upper case is accepted.
    EXPECT_EQ(qv::Global::resolveEdition(QStringLiteral("anything")), qv::AppEdition::full);
    EXPECT_EQ(qv::Global::resolveDisplayName(QStringLiteral("  "), qv::AppEdition::full), QStringLiteral("Korlith"));
    EXPECT_EQ(qv::Global::resolveDisplayName(QString(), qv::AppEdition::simple), QStringLiteral("Tavrin"));
    EXPECT_EQ(qv::Global::resolveDisplayName(QStringLiteral(" Ward A "), qv::AppEdition::simple),
              QStringLiteral("Ward A"));
}

TEST(GlobalClientKey, BuildsFromTheDeviceNameOrFromTimeAndRandomBytes)
{
    const QByteArray random = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The name is trimmed, then characters other than letters, digits, dot, underscore and hyphen
    // become one hyphen each: the blank and the # before the 3 give two in a row.
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral(" Ward PC #3 "), 1, random),
              QStringLiteral("windows-Ward-PC--3"));
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral("a.b_c-D"), 1, random), QStringLiteral("windows-a.b_c-D"));
    // The name part is cut to 96 characters behind the 8 of "windows-".
    EXPECT_EQ(qv::Global::buildClientKey(QString(200, QLatin1Char('x')), 1, random).size(), 8 + 96);
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral("   "), 1700000000000, random),
              QStringLiteral("windows-1700000000000-00112233445566778899aabbccddeeff"));
    // Both characters are replaced, so a key of hyphens comes out; the fallback to time and random
    // bytes is for blank names.
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral("病房"), 1, random), QStringLiteral("windows---"));
}

TEST(GlobalMqtt, WithoutAClientTheAccessorFailsWithTheUserText)
{
    try {
        qv::Global::mqtt();
        FAIL() << "expected a state error";
    } catch (const qv::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("MQTT 服务正在连接或暂不可用"));
    }
}

} // namespace

namespace qv {
namespace {

// TearDown puts back the default ping, a limit of 3500 ms and the runtime state, as the test
// changes all three for the whole process.
class GlobalReachability : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Global::setApiPingRequest({});
        Global::setApiCheckLimit(std::chrono::milliseconds(3500));
        Global::resetRuntimeStateForTesting();
    }
};

json::Json reply(std::string_view text)
{
    return json::parse(text);
}

TEST_F(GlobalReachability, CheckIsSingleFlightCappedAndNeverFails)
{
    Gate answer;
    int pings = 0;
    Global::setApiPingRequest([&]() -> QCoro::Task<json::Json> {
        // Counted before the wait, so a ping that gets no answer is counted too.
        ++pings;
        co_await answer.wait();
        co_return reply(R"({"code":0,"data":"pong"})");
    });
    Global::setApiCheckLimit(std::chrono::milliseconds(50));

    // A ping that does not answer within the cap gives false; a second caller meanwhile gets the
    // previous result at once without another ping.
    bool firstResult = true;
    bool firstDone = false;
    // The coroutine reaches its captures through this lambda object, so it needs a name and must
    // live until the coroutine is done.
    auto first = [&]() -> QCoro::Task<> {
        firstResult = co_await Global::refreshApiConnectivity();
        firstDone = true;
    };
    // Runs up to the first suspension, so the check is already in flight when the next line asks
    // again.
    detach(first());
    EXPECT_FALSE(test::await(Global::refreshApiConnectivity()));
    EXPECT_EQ(pings, 1);
    test::waitUntil([&] { return firstDone; });
    EXPECT_FALSE(firstResult);
    EXPECT_FALSE(Global::isApiOnline());

    answer.open();
    EXPECT_TRUE(test::await(Global::refreshApiConnectivity()));
    EXPECT_TRUE(Global::isApiOnline());

    // Emergency mode overrides the successful check just made: the API counts as offline while it
    // lasts.
    Global::enterEmergencyMode();
    EXPECT_FALSE(Global::isApiOnline());
    EXPECT_TRUE(Global::isEmergencyMode());
    Global::exitEmergencyMode();

    Global::setApiPingRequest([]() -> QCoro::Task<json::Json> {
        throw Exception(QStringLiteral("connection refused"));
        // This statement is not reached, but it makes the lambda a coroutine, so the exception
        // arises when the task is awaited and not at the call.
        co_return json::Json();
    });
    EXPECT_FALSE(test::await(Global::refreshApiConnectivity()));
}

} // namespace
} // namespace qv
