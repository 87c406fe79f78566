/*
 * Sends requests through the HTTP client to a fake back-end and checks what the application's
 * hooks do around them. Before a request they add headers from the user store, or refuse it in
 * emergency mode. After a failure they take down the busy overlay and, depending on the reply, the
 * request and the current route, show a toast, sign the user out or stay quiet. Router, toast
 * settings, busy state and global mode are shared by the process, so the fixture sets them up in
 * its constructor and puts them back in its destructor.
 */
#include "app/common/routers/app_hooks.h"
#include "app/common/routers/app_routes.h"
#include "app/common/routers/http_failure_reaction.h"
#include "app/common/store/busy_state.h"
#include "app/common/store/user_store.h"
#include "app/common/widgets/toast_service.h"
#include "app/global/global.h"
#include "http_fixture.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

// The HTTP client against the fake back-end with the station's own hooks: the real user store,
// emergency mode, a headless router that knows the sign-in and home routes, and a window that
// collects the toasts.
class AppHttpHooksTest : public test::HttpFixture
{
protected:
    AppHttpHooksTest()
    {
        installAppHooks();
        m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
        // The router is shared, so whatever an earlier test left in it is cleared before the two
        // routes are added.
        router().reset();
        for (const QString& name : {AppRoutes::signIn, AppRoutes::application}) {
            router().addRoute(RouteDefinition{.name = name});
        }
        // The starting route matters: on the sign-in page most failures are kept quiet, and the
        // toast checks would then find nothing.
        router().offAllNamed(AppRoutes::application);
        m_window.resize(800, 600);
        ToastService::setHost(&m_window);
        // No animation and a display time of one minute keep timing out of the tests: a toast
        // cannot expire before it is read.
        ToastService::setAnimationDuration(std::chrono::milliseconds(0));
        ToastService::setDisplayDuration(std::chrono::minutes(1));
    }

    ~AppHttpHooksTest() override
    {
        // m_window is destroyed only after this body has run, so the toast service has to let go
        // of it first.
        ToastService::setHost(nullptr);
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        router().reset();
        BusyState::dismiss();
        Global::resetRuntimeStateForTesting();
    }

    void signInStore()
    {
        // The store is put into the signed-in state directly, without a sign-in request. Waiting
        // here makes sure the token is in place before the first call needs it.
        test::await(m_store->setToken(m_backend.issueToken(QStringLiteral("nurse"))));
        m_store->isLogin.set(true);
    }

    // Texts of the toasts on the window (their kind in front: "error: ...").
    QStringList shownToasts() const
    {
        QStringList texts;
        for (QWidget* toast : m_window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            // Both object names must match those of the toast widgets. Otherwise the list comes
            // back empty, and the checks for no toast would pass for the wrong reason.
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << toast->property("kind").toString() + QStringLiteral(": ") + label->text();
            }
        }
        return texts;
    }

    // The mapped failure of a GET of the path, or nullopt when it succeeded.
    std::optional<ErrorEntity> failureOf(const QString& path, HttpRequestOptions options = {})
    {
        try {
            (void)test::await(m_http->get(path, {}, std::move(options)));
        } catch (const HttpFailure& failure) {
            // Only HttpFailure is mapped; another exception, such as the StateError of emergency
            // mode, passes through to the test. Callers use the result without checking it, so the
            // path must be set up to fail.
            return createErrorEntity(failure);
        }
        return std::nullopt;
    }

    test::RegisteredStorage m_storage;
    UserStore* m_store = nullptr;
    QWidget m_window;
};

TEST_F(AppHttpHooksTest, EmergencyModeRefusesAndSignInHeadersComeFromTheStore)
{
    // Signed out, a header given by the caller goes out as it is. Signed in, the store's token
    // takes its place, as the second call shows.
    EXPECT_EQ(authorizationSeenWith(QStringLiteral("Bearer forged")), "Bearer forged");

    signInStore();
    EXPECT_EQ(authorizationSeenWith(QStringLiteral("Bearer forged")), ("Bearer " + m_store->token()).toStdString());
    const FakeRequest seen = m_backend.requests().last();
    EXPECT_EQ(seen.header("X-DeviceType"), "windows");
    EXPECT_EQ(seen.header("X-DeviceName"), Global::clientKey().toUtf8());

    // Counted before the mode is entered: an unchanged count afterwards proves that the refusal
    // comes before anything is sent.
    const qsizetype sent = m_backend.requests().size();
    Global::enterEmergencyMode();
    EXPECT_THROW((void)test::await(m_http->get(QStringLiteral("/echo"))), StateError);
    // Asked directly and while the mode is still on, because no request gets out that could show
    // its headers.
    EXPECT_FALSE(
        appAuthHeaders().contains(qMakePair(QByteArray("Authorization"), "Bearer " + m_store->token().toUtf8())));
    Global::exitEmergencyMode();
    EXPECT_EQ(m_backend.requests().size(), sent);
    EXPECT_TRUE(shownToasts().isEmpty());
}

TEST_F(AppHttpHooksTest, AFailureDismissesTheBusyOverlayAndShowsItsText)
{
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/broken"), [](const FakeRequest&) {
        return FakeReply::json(500, {{"code", 500}, {"message", "数据库故障"}});
    });
    // Raised by hand, so that its disappearance can only come from handling the failure.
    BusyState::show();
    EXPECT_EQ(failureOf(QStringLiteral("/broken"))->code(), 500);
    EXPECT_FALSE(BusyState::showing().get());
    // The text is the message from the reply's body, not one made up from the status 500.
    EXPECT_EQ(shownToasts(), QStringList({QStringLiteral("error: 数据库故障")}));
}

TEST_F(AppHttpHooksTest, ConcurrentUnauthorizedRepliesSignOutOnceWithoutToast)
{
    signInStore();
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/Ward/list"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}, {"message", "token expired"}});
    });
    int replaceAll = 0;
    QVariantMap arguments;
    // Counts arrivals at the sign-in route, so a second sign-out would show as 2.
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
            // Each caller still gets its own failure, even though the sign-out they cause together
            // runs once. It is caught here because nobody awaits a detached task.
            ++failures;
        }
    };
    // Started without waiting, so the three requests overlap. Awaited one after another, they
    // would not show that several 401 replies share one sign-out.
    detach(call());
    detach(call());
    detach(call());
    // Both conditions are needed: the callers may have their failures before the sign-out is
    // finished, and the checks below read the state it leaves behind.
    ASSERT_TRUE(
        test::waitUntil([&] { return failures == 3 && !HttpFailureReaction::instance().isSessionExpiryRunning(); }));
    EXPECT_FALSE(m_store->isLogin.get());
    EXPECT_TRUE(m_store->token().isEmpty());
    EXPECT_EQ(replaceAll, 1);
    EXPECT_EQ(router().currentRoute(), QStringLiteral("/sign_in"));
    EXPECT_EQ(arguments.value(QStringLiteral("recheckServer")), QVariant(true));
    EXPECT_TRUE(shownToasts().isEmpty());
}

TEST_F(AppHttpHooksTest, UnauthorizedAskingForPasswordChangeOnlyToastsAndSilentRequestsDoNothing)
{
    signInStore();
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/needs-change"), [](const FakeRequest&) {
        // Status and code are the same as for an expired session; the message makes the difference
        // and keeps the user signed in. Its outer spaces are gone in the toast.
        return FakeReply::json(401, {{"code", 401}, {"message", " 请先修改密码 "}});
    });
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/expired"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}});
    });
    EXPECT_EQ(failureOf(QStringLiteral("/needs-change"))->code(), 401);
    HttpRequestOptions silent;
    // This holds back more than the toast: the 401 does not start a sign-out either, so the user
    // is still signed in below.
    silent.silentErrorToast = true;
    EXPECT_EQ(failureOf(QStringLiteral("/expired"), silent)->code(), 401);
    EXPECT_FALSE(HttpFailureReaction::instance().isSessionExpiryRunning());
    EXPECT_TRUE(m_store->isLogin.get());
    EXPECT_EQ(shownToasts(), QStringList({QStringLiteral("error: 请先修改密码")}));
}

TEST_F(AppHttpHooksTest, OnTheSignInPageOnlyTheSignInRequestsRefusalsShow)
{
    // Both replies are a 403 with a message, so it is the request, not the reply, that decides
    // which one is shown on this page.
    router().offAllNamed(QStringLiteral("/sign_in"));
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/forbidden"), [](const FakeRequest&) {
        return FakeReply::json(403, {{"code", 403}, {"message", "禁止"}});
    });
    m_backend.onJson(QStringLiteral("POST"), QStringLiteral("/app/auth/login"), [](const FakeRequest&) {
        return FakeReply::json(403, {{"code", 403}, {"message", "账号已锁定"}});
    });
    EXPECT_EQ(failureOf(QStringLiteral("/forbidden"))->code(), 403);
    // failureOf sends a GET, so the sign-in POST is awaited directly.
    EXPECT_THROW((void)test::await(m_http->post(QStringLiteral("/app/auth/login"), Json::object())), HttpFailure);
    EXPECT_EQ(shownToasts(), QStringList({QStringLiteral("error: 账号已锁定")}));
}

} // namespace
} // namespace qv
