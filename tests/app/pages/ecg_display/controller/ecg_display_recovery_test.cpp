/*
 * Exercises how the preview gets a token, starts its source and recovers when either fails, when
 * frames stay away or when the connection drops. A connect attempt obtains a token first and
 * starts the source second; failures lead to a delayed retry, and the current stage is published
 * as a text in connectionStatus. Timers for renewal, missing frames and a reconnecting source run
 * beside that loop. The harness clock drives all of them, so the expectations can name the exact
 * second, and some even the millisecond, at which a step is due.
 */
#include "ecg_display_harness.h"
#include "test_support.h"
#include "toolkit/detach.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::PreviewHarness;

// Turns n request times into the n - 1 waits between them, cut to whole seconds. An empty list or
// a single time gives no gaps, since the loop starts at index 1.
std::vector<std::chrono::seconds> gaps(const std::vector<std::chrono::microseconds>& times)
{
    std::vector<std::chrono::seconds> out;
    for (std::size_t i = 1; i < times.size(); ++i) {
        out.push_back(std::chrono::duration_cast<std::chrono::seconds>(times[i] - times[i - 1]));
    }
    return out;
}

TEST(EcgDisplayRecovery, FailedAttemptsBackOffThenWaitThirtySecondsAfterTheRecoveryTimeout)
{
    PreviewHarness h;
    h.tokenFailure = std::make_exception_ptr(StateError(QStringLiteral("offline")));
    h.controller->onInit();
    test::settle();
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting_api_recovery"));

    // Eight steps of 30 s cover 240 s, more than the 124 s taken up by the nine expected gaps.
    for (int i = 0; i < 8; ++i) {
        h.advance(30s);
    }
    // The waits climb to 15 s and stay there, with attempts at 0, 1, 4, 9, 19, 34, 49 and 64 s.
    // The attempt at 64 s is the first to find the recovery time-out passed, so from then on the
    // wait is 30 s.
    const std::vector<std::chrono::seconds> expected{1s, 3s, 5s, 10s, 15s, 15s, 15s, 30s, 30s};
    const auto seen = gaps(h.tokenRequestTimes);
    // Without this stop, a shorter list would make the iterator arithmetic below run past the end
    // of seen.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector(seen.begin(), seen.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(h.status(), QStringLiteral("recovery_timeout"));
    EXPECT_EQ(h.source->starts, 0) << "without a token the source is never started";
}

TEST(EcgDisplayRecovery, AFrameResetsTheBackOffAndTheRecoveryStart)
{
    PreviewHarness h;
    // The first three starts fail, at 0, 1 and 4 s. The next is due 5 s later, at 9 s, and
    // succeeds.
    h.source->startFailures = {true, true, true};
    h.replyWithToken();
    h.controller->onInit();
    h.advance(1s);
    h.advance(3s);
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting_livekit_error"));
    EXPECT_EQ(h.controller->reconnectAttempt(), 3);
    h.advance(5s); // the fourth start succeeds
    EXPECT_EQ(h.status(), QStringLiteral("waiting_first_frame"));
    EXPECT_EQ(h.controller->reconnectAttempt(), 0) << "a started source resets the back-off";

    // The idle status schedules a first retry after 1 s. That start fails and schedules a second
    // one, which is why the attempt count reads 2.
    h.source->startFailures = {true};
    h.source->statusStream.add(QStringLiteral("idle"));
    h.advance(1s);
    EXPECT_EQ(h.controller->reconnectAttempt(), 2);
    // The frame arrives while a retry is still pending, and must clear the attempt count and the
    // missed-frame count all the same.
    h.source->frame(1);
    EXPECT_EQ(h.status(), QStringLiteral("connected"));
    EXPECT_EQ(h.controller->reconnectAttempt(), 0);
    EXPECT_EQ(h.controller->noFrameMisses(), 0);
    h.controller->pauseAutomaticReconnect();
    h.advance(60s); // frames keep the recovery clock cleared: a failure now is no time-out
    h.source->frame(2);
    h.source->statusStream.add(QStringLiteral("idle"));
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting_disconnected"));
    // Starts are compared with a count taken here, so the number of earlier attempts does not
    // matter.
    const int starts = h.source->starts;
    h.advance(1s);
    EXPECT_EQ(h.source->starts, starts + 1) << "the first wait after a frame is 1 s again";
}

TEST(EcgDisplayRecovery, TokenRepliesAreUsableOnlyWithTheNumberZeroATokenAndAPositiveExpiry)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        // The reply is built from an expiry because each case gets a new harness, whose clock is
        // read only inside the loop.
        std::function<nlohmann::ordered_json(std::int64_t expiry)> reply;
        bool usable;
        // Read for refused replies only; the usable cases leave it empty.
        const char* status;
    };

    const std::vector<Case> cases = {
        {"lower-case keys",
         [](auto e) {
             // The blanks around the token must be trimmed, since the expectation below is a bare
             // t for each usable reply.
             return nlohmann::ordered_json{{"code", 0}, {"data", {{"token", " t "}, {"expireAtUnix", e}}}};
         },
         true,
         ""},
        {"capitalised keys, expiry as text",
         [](auto e) {
             return nlohmann::ordered_json{{"code", 0},
                                           {"data", {{"Token", "t"}, {"ExpireAtUnix", std::to_string(e)}}}};
         },
         true,
         ""},
        {"expiry as a real is truncated",
         [](auto e) {
             // Adding 0.9 turns the expiry into a real number, and the stored value must still
             // equal the whole second e.
             return nlohmann::ordered_json{{"code", 0}, {"data", {{"token", "t"}, {"expireAtUnix", e + 0.9}}}};
         },
         true,
         ""},
        {"code as text",
         [](auto e) {
             // The text "0" is not accepted in place of the number, although the expiry may be
             // sent as text.
             return nlohmann::ordered_json{{"code", "0"}, {"data", {{"token", "t"}, {"expireAtUnix", e}}}};
         },
         false,
         "token_error"},
        {"empty token",
         [](auto e) {
             // A token of blanks only is empty after trimming and counts as missing.
             return nlohmann::ordered_json{{"code", 0}, {"data", {{"token", "  "}, {"expireAtUnix", e}}}};
         },
         false,
         "token_error"},
        {"expiry 0",
         [](auto) {
             return nlohmann::ordered_json{{"code", 0}, {"data", {{"token", "t"}, {"expireAtUnix", 0}}}};
         },
         false,
         "token_error"},
        {"expiry NaN",
         [nan](auto) {
             return nlohmann::ordered_json{{"code", 0}, {"data", {{"token", "t"}, {"expireAtUnix", nan}}}};
         },
         false,
         "token_error"},
        {"expiry beyond any integer",
         [](auto) {
             // 1e300 lies far outside the range of std::int64_t, and converting such a double to
             // an integer is undefined in C++, so it has to be refused before any cast.
             return nlohmann::ordered_json{{"code", 0}, {"data", {{"token", "t"}, {"expireAtUnix", 1e300}}}};
         },
         false,
         "token_error"},
        {"data not a map",
         [](auto) {
             return nlohmann::ordered_json{{"code", 0}, {"data", "t"}};
         },
         false,
         "token_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewHarness h;
        const std::int64_t expiry = h.nowUnix() + 600;
        h.tokenReply = c.reply(expiry);
        EXPECT_EQ(test::await(h.controller->getLivekitToken()), c.usable);
        if (c.usable) {
            EXPECT_EQ(h.controller->state().livekitToken, QStringLiteral("t"));
            EXPECT_EQ(h.controller->state().livekitTokenExpireAtUnix, expiry);
        } else {
            EXPECT_EQ(h.status(), QString::fromLatin1(c.status));
            EXPECT_TRUE(h.controller->state().livekitToken.isEmpty());
        }
        // One call makes one request, for the serial number of the previewed device, whether or
        // not the reply is usable.
        EXPECT_EQ(h.requestedSns, std::vector<QString>{QStringLiteral("SN-1")});
    }
}

TEST(EcgDisplayRecovery, AFailedOrSilentTokenRequestMeansTheApiIsOffline)
{
    PreviewHarness failing;
    failing.tokenFailure = std::make_exception_ptr(StateError(QStringLiteral("no route")));
    EXPECT_FALSE(test::await(failing.controller->getLivekitToken()));
    EXPECT_EQ(failing.status(), QStringLiteral("api_offline"));

    PreviewHarness silent;
    Completion<void> never;
    // The completion is never fulfilled, so this request neither answers nor throws and only the
    // controller's own time limit can end the wait.
    silent.controller->setTokenRequest([never](QString) -> QCoro::Task<nlohmann::ordered_json> {
        co_await never.wait();
        co_return nlohmann::ordered_json{};
    });
    // The optional keeps "no result yet" apart from a result of false. The detached coroutine
    // holds its own shared pointer, so the slot exists for as long as either side needs it.
    auto result = std::make_shared<std::optional<bool>>();
    detach([](EcgDisplayController* c, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await c->getLivekitToken();
    }(silent.controller.get(), result));
    // The limit is exactly 6 s: nothing is decided after 5999 ms, and one more millisecond gives
    // the failure.
    silent.advance(5999ms);
    EXPECT_FALSE(result->has_value());
    silent.advance(1ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(**result);
    EXPECT_EQ(silent.status(), QStringLiteral("api_offline"));
}

TEST(EcgDisplayRecovery, AnOfflineApiUsesAValidCachedTokenWithoutAskingTheServer)
{
    PreviewHarness h;
    h.apiOnline = false;
    h.controller->state().livekitToken = QStringLiteral("cached");
    // A cached token needs more than 30 s of life left. 31 s is enough here, while the second
    // harness below has 30 s and is turned down.
    h.controller->state().livekitTokenExpireAtUnix = h.nowUnix() + 31;
    std::vector<QString> statuses;
    // The cached-token status is replaced before startConnect() returns, so the values are
    // recorded as they pass instead of being read at the end.
    const auto sub = h.controller->state().connectionStatus.listen([&](const QString& s) { statuses.push_back(s); });
    test::await(h.controller->startConnect());
    EXPECT_EQ(h.tokenRequests, 0);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("api_offline_using_cached_token")),
              statuses.end());
    EXPECT_EQ(h.status(), QStringLiteral("waiting_first_frame"));

    PreviewHarness expiring; // 30 s left is not enough
    expiring.apiOnline = false;
    expiring.tokenFailure = std::make_exception_ptr(StateError(QStringLiteral("offline")));
    expiring.controller->state().livekitToken = QStringLiteral("cached");
    expiring.controller->state().livekitTokenExpireAtUnix = expiring.nowUnix() + 30;
    test::await(expiring.controller->startConnect());
    // With no usable cached token the server is asked even though the API counts as offline, and
    // the failed request leads to the recovery status.
    EXPECT_EQ(expiring.tokenRequests, 1);
    EXPECT_EQ(expiring.status(), QStringLiteral("reconnecting_api_recovery"));
}

// An offline device keeps the no-frame check from reconnecting, so only renewals fetch tokens.
TEST(EcgDisplayRecovery, TheTokenIsRenewedTwoMinutesBeforeItsExpiry)
{
    PreviewHarness h({}, test::previewDevice(QStringLiteral("SN-1"), false));
    h.replyWithToken(10min);
    h.controller->onInit();
    test::settle();
    ASSERT_EQ(h.tokenRequests, 1);
    // A 10 minute token is due for renewal at 8 minutes. One second earlier no second request may
    // have gone out.
    h.advance(8min - 1s);
    EXPECT_EQ(h.tokenRequests, 1);
    h.advance(1s);
    EXPECT_EQ(h.tokenRequests, 2);
    EXPECT_EQ(h.source->starts, 2) << "renewal restarts the source with the fresh token";
}

// The wait is half the remaining life, held between 1 s and 30 s: 100 s gives 50 and is cut to 30,
// 4 s gives 2, and 1.5 s gives 0.75 and is raised to 1.
TEST(EcgDisplayRecovery, RenewalRetriesWhileTheApiIsOfflineAtHalfTheRemainingTime)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds remaining;
        std::chrono::milliseconds wait;
        std::chrono::milliseconds pastWholeSecond; // expiries are whole seconds
    };

    const std::vector<Case> cases = {
        {"100 s left", 100s, 30s, 0ms},
        {"4 s left", 4s, 2s, 0ms},
        {"1.5 s left", 1500ms, 1s, 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewHarness h({}, test::previewDevice(QStringLiteral("SN-1"), false));
        h.timers.clock.advance(c.pastWholeSecond);
        h.apiOnline = false;
        const std::int64_t nowMs = h.timers.clock.now().msecsSinceEpoch();
        // The division drops fractions of a second. In the 1.5 s case the clock stands 500 ms past
        // a whole second, so 500 + 1500 makes a full 2000 ms and nothing is lost.
        const std::int64_t expiry = (nowMs + c.remaining.count()) / 1000;
        h.tokenReply = {{"code", 0}, {"data", {{"token", "t"}, {"expireAtUnix", expiry}}}};
        h.controller->onInit();
        test::settle();
        h.advance(0ms); // the renewal is due at once and finds the API offline
        // The server and the API recover before the clock moves on, so the next retry is certain
        // to ask for a token and its time can be read from the request count.
        h.replyWithToken(10min);
        h.apiOnline = true;
        const int before = h.tokenRequests;
        h.advance(c.wait - 1ms);
        EXPECT_EQ(h.tokenRequests, before);
        h.advance(1ms);
        EXPECT_EQ(h.tokenRequests, before + 1);
    }

    // With 1 s left the first renewal finds the API offline and waits the minimum of 1 s. By then
    // the token has run out, so the retry becomes a reconnect for an expired token.
    PreviewHarness expired;
    expired.apiOnline = false;
    expired.tokenReply = {{"code", 0}, {"data", {{"token", "t"}, {"expireAtUnix", expired.nowUnix() + 1}}}};
    expired.controller->onInit();
    test::settle();
    expired.advance(0ms);
    expired.advance(1s);
    EXPECT_EQ(expired.status(), QStringLiteral("reconnecting_token_expired"));
}

TEST(EcgDisplayRecovery, NoFramesFirstResendsStartPreviewThenReconnects)
{
    PreviewHarness h;
    h.replyWithToken();
    h.controller->onInit();
    test::settle();
    EXPECT_EQ(h.status(), QStringLiteral("waiting_first_frame"));
    h.advance(5s);
    EXPECT_EQ(h.port->count(QStringLiteral("startPreview")), 1);
    EXPECT_EQ(h.status(), QStringLiteral("waiting_first_frame"));
    // The second check without a frame comes at 10 s. The start command has already been sent
    // again at 5 s, so this time the connection itself is given up.
    h.advance(5s);
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting_no_frames_after_start_command"));
    EXPECT_EQ(h.source->starts, 1);
    // The reconnect follows the usual first wait of 1 s, which puts the second start at 11 s.
    h.advance(1s);
    EXPECT_EQ(h.source->starts, 2);
    EXPECT_EQ(h.port->count(QStringLiteral("startPreview")), 1) << "one re-send per 30 s at most";
}

TEST(EcgDisplayRecovery, TheStartPreviewResendIsVetoedByProtectionModeAndTheHost)
{
    // The host's veto stops the command at the first missed check, the point where it would
    // otherwise be sent.
    PreviewHarness vetoed({.canAutomaticallyRestartPreview = [] { return false; }});
    vetoed.replyWithToken();
    vetoed.controller->onInit();
    vetoed.advance(5s);
    EXPECT_EQ(vetoed.port->count(QStringLiteral("startPreview")), 0);

    DeviceModel protectedDevice = test::previewDevice();
    protectedDevice.deviceInfoMqtt = DeviceInfoMqtt{};
    protectedDevice.deviceInfoMqtt->deviceSn = QStringLiteral("SN-1");
    // The device reports protection mode through its cached information, which blocks the command
    // without any callback from the host.
    protectedDevice.deviceInfoMqtt->protectionModeStatus = 0x01;
    PreviewHarness inProtection({}, protectedDevice);
    inProtection.replyWithToken();
    inProtection.controller->onInit();
    inProtection.advance(5s);
    EXPECT_EQ(inProtection.port->count(QStringLiteral("startPreview")), 0);

    // A coordinator takes the place of the direct command: it runs once and the port sees no
    // startPreview.
    int coordinated = 0;
    PreviewHarness coordinator({.previewRestartCoordinator = [&]() -> QCoro::Task<> {
        ++coordinated;
        co_return;
    }});
    coordinator.replyWithToken();
    coordinator.controller->onInit();
    coordinator.advance(5s);
    EXPECT_EQ(coordinated, 1);
    EXPECT_EQ(coordinator.port->count(QStringLiteral("startPreview")), 0);
}

TEST(EcgDisplayRecovery, AnOfflineDeviceOnlyReArmsTheNoFrameCheck)
{
    PreviewHarness h({}, test::previewDevice(QStringLiteral("SN-1"), false));
    h.replyWithToken();
    h.controller->onInit();
    test::settle();
    // Four periods of 5 s pass. An online device would have had its command after the first and a
    // reconnect after the second.
    for (int i = 0; i < 4; ++i) {
        h.advance(5s);
    }
    EXPECT_EQ(h.port->count(QStringLiteral("startPreview")), 0);
    EXPECT_EQ(h.status(), QStringLiteral("waiting_first_frame"));
    EXPECT_EQ(h.source->starts, 1);
}

TEST(EcgDisplayRecovery, AnSdkReconnectStillDownAfterFiveSecondsReconnects)
{
    PreviewHarness h;
    h.replyWithToken();
    h.controller->onInit();
    test::settle();
    // The connection flag is lowered before the status is sent, so the check five seconds later
    // finds the source still down.
    h.source->connected = false;
    h.source->statusStream.add(QStringLiteral("reconnecting"));
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting"));
    h.advance(5s);
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting_livekit_reconnecting"));

    PreviewHarness back;
    back.replyWithToken();
    back.controller->onInit();
    test::settle();
    back.source->statusStream.add(QStringLiteral("reconnecting"));
    back.source->statusStream.add(QStringLiteral("connected"));
    // No frame has arrived yet, so a restored connection returns to waiting for the first one and
    // does not count as connected.
    EXPECT_EQ(back.status(), QStringLiteral("waiting_first_frame"));
    back.advance(5s);
    // Only the SDK reconnect reason is ruled out, because the separate no-frame check may also act
    // within these five seconds.
    EXPECT_NE(back.status(), QStringLiteral("reconnecting_livekit_reconnecting"));
}

TEST(EcgDisplayRecovery, PausedReconnectsSetTheStatusAndArmNothing)
{
    // The callback reads this variable by reference, so changing it later lifts the block on the
    // same controller.
    bool allowed = false;
    std::vector<QString> told;
    PreviewHarness h({.previewStatusListener = [&](const QString& s) { told.push_back(s); },
                      .canReconnectPreview = [&] { return allowed; }});
    h.replyWithToken();
    h.controller->onInit();
    test::settle();
    EXPECT_EQ(h.status(), QStringLiteral("reconnect_paused"));
    EXPECT_EQ(h.tokenRequests, 0);
    // A paused preview leaves no retry, renewal or no-frame timer behind.
    EXPECT_EQ(h.timers.pending(), 2u) << "only the processing timers run";

    allowed = true;
    test::await(h.controller->startConnect());
    h.controller->pauseAutomaticReconnect();
    h.source->statusStream.add(QStringLiteral("idle"));
    // The listener hears what the source reports. The controller's own texts, such as
    // reconnect_paused, went to connectionStatus and are absent here.
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("idle")});
    EXPECT_EQ(h.status(), QStringLiteral("reconnecting_disconnected")) << "a later status schedules again";
}

TEST(EcgDisplayRecovery, TheReceiverTokenNeverReachesTheStatus)
{
    PreviewHarness h;
    h.tokenReply = {{"code", 0}, {"data", {{"token", "secret-token"}, {"expireAtUnix", h.nowUnix() + 600}}}};
    std::vector<QString> statuses;
    const auto sub = h.controller->state().connectionStatus.listen([&](const QString& s) { statuses.push_back(s); });
    // A failing first start sends the controller through its error path while it holds the token;
    // the retry after 1 s then covers the successful path.
    h.source->startFailures = {true};
    h.controller->onInit();
    h.advance(1s);
    // Searching for a part of the token also catches a shortened copy of it in a status text.
    for (const QString& s : statuses) {
        EXPECT_FALSE(s.contains(QStringLiteral("secret"))) << s.toStdString();
    }
}

} // namespace
} // namespace qv
