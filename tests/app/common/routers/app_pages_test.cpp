/*
 * Checks which routes the application offers, who may open them, and how the list of visited route
 * names follows navigation. Working pages share one guard, which sends signed-out users, and
 * anyone in emergency mode, to the sign-in page and lets a toast follow after a delay. The tests
 * of the guard navigate the application's shared router with a SignedInStation in place. The tests
 * of RouteObservers use a router of their own, or call the observer directly.
 */
#include "common/routers/app_pages.h"
#include "common/routers/route_auth_middleware.h"
#include "signed_in_station.h"
#include "test_support.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace qv {
namespace {

// The order counts, because the names of the route table are compared with this list as a whole.
const QStringList allRoutes = {"/welcome",
                               "/sign_in",
                               "/application",
                               "/bluetooth_preview",
                               "/setting_main",
                               "/ward_list",
                               "/room_list",
                               "/user_list",
                               "/patient_list",
                               "/mqtt_test"};
// The routes without a guard; those in allRoutes but not here are expected to carry it.
const QStringList openRoutes = {"/welcome", "/sign_in", "/bluetooth_preview"};

// Lets every toast scheduled so far come due, so that a missing toast is a real absence.
void passToastDelay()
{
    bool passed = false;
    // Twice the delay leaves a margin for a toast that was scheduled just before this call.
    QTimer::singleShot(test::SignedInStation::toastDelay * 2, [&] { passed = true; });
    // A failed ASSERT leaves only this function; the calling test carries on with its next check.
    ASSERT_TRUE(test::waitUntil([&] { return passed; }));
}

TEST(AppPagesTable, ListsEveryRouteInOrderWithOneSharedGuardOnTheWorkingPages)
{
    const auto routes = AppPages::routes();
    QStringList names;
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name.toStdString());
        names << route.name;
        // Only the presence of a page builder is checked; no page is built here.
        EXPECT_TRUE(route.page);
        if (openRoutes.contains(route.name)) {
            EXPECT_TRUE(route.middlewares.empty());
            continue;
        }
        ASSERT_EQ(route.middlewares.size(), 1u);
        // The guard has to be the very one authMiddleware returns, not a second one of the same
        // type.
        EXPECT_EQ(route.middlewares.front(), AppPages::authMiddleware());
        EXPECT_EQ(route.middlewares.front()->priority(), 1);
    }
    EXPECT_EQ(names, allRoutes);
}

TEST(AppPagesTable, SignedInUserReachesEveryRouteAndSignedOutOnlyTheOpenOnes)
{
    test::SignedInStation station;
    for (const bool signedIn : {true, false}) {
        if (signedIn) {
            station.signIn();
        } else {
            // Only the flag is cleared, and that alone is enough for the guard to turn the user
            // away.
            station.store->isLogin.set(false);
        }
        for (const QString& route : allRoutes) {
            SCOPED_TRACE((route + (signedIn ? " signed in" : " signed out")).toStdString());
            // Replacing the whole stack keeps the route of the previous round from playing a part.
            router().offAllNamed(route);
            const bool opens = signedIn || openRoutes.contains(route);
            EXPECT_EQ(router().currentRoute(), opens ? route : QStringLiteral("/sign_in"));
        }
    }
}

TEST(RouteAuthMiddleware, RedirectsSignedOutUsersAndEndsEmergencyModeWithALocalLogout)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        bool emergency;
        QString route;
        QString expectedRoute;
        QString expectedToast; // empty: none
    };

    const QString expired = RouteAuthMiddleware::kLoginExpiredText;
    const QString emergency = RouteAuthMiddleware::kEmergencyModeText;
    // Emergency mode outranks the sign-in: a guarded page is refused even to a signed-in user, and
    // the toast then names the emergency, not an expired sign-in. Open pages leave both the mode
    // and the sign-in as they were.
    const std::vector<Case> cases = {
        {"signed in, guarded", true, false, "/setting_main", "/setting_main", {}},
        {"signed in, open", true, false, "/bluetooth_preview", "/bluetooth_preview", {}},
        {"signed out, guarded", false, false, "/application", "/sign_in", expired},
        {"signed out, open", false, false, "/bluetooth_preview", "/bluetooth_preview", {}},
        {"emergency signed out, guarded", false, true, "/setting_main", "/sign_in", emergency},
        {"emergency signed out, open", false, true, "/bluetooth_preview", "/bluetooth_preview", {}},
        {"emergency signed in, guarded", true, true, "/application", "/sign_in", emergency},
        {"emergency signed in, open", true, true, "/sign_in", "/sign_in", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new station for each case, so its count of server logouts starts again from zero.
        test::SignedInStation station;
        router().offAllNamed(QStringLiteral("/welcome"));
        if (c.signedIn) {
            station.signIn();
        }
        if (c.emergency) {
            Global::enterEmergencyMode();
        }

        // Pushed on top of /welcome rather than replacing it, so the history below also shows that
        // a refused page leaves no entry behind.
        router().toNamed(c.route);

        EXPECT_EQ(router().currentRoute(), c.expectedRoute);
        EXPECT_EQ(router().history(), QStringList({"/welcome", c.expectedRoute}));
        // True only when the guard stepped in during emergency mode. In the last case /sign_in is
        // both asked for and reached, so this is false and the mode has to stay on.
        const bool guardedInEmergency = c.emergency && c.expectedRoute != c.route;
        EXPECT_EQ(Global::isEmergencyMode(), c.emergency && !guardedInEmergency);
        // The logout is local and started, not awaited: the flag drops at once, the keys follow.
        EXPECT_EQ(station.store->isLogin.get(), c.signedIn && !guardedInEmergency);
        if (guardedInEmergency && c.signedIn) {
            EXPECT_TRUE(test::waitUntil([&] { return !station.hasStoredToken(); }));
        }
        EXPECT_TRUE(station.toastTexts().isEmpty()) << "the toast waits for the sign-in page";
        passToastDelay();
        EXPECT_EQ(station.toastTexts(), c.expectedToast.isEmpty() ? QStringList() : QStringList{c.expectedToast});
        // Read after the wait, so a logout request sent late would still be counted. The guard's
        // logout stays on the station and does not call the server.
        EXPECT_EQ(station.serverLogouts, 0);
    }
}

TEST(RouteObservers, KeepTheStackOfRouteNamesThroughEveryKindOfNavigation)
{
    struct Case
    {
        const char* name;
        std::function<void(Router&)> navigate;
        QStringList expected;
    };

    // Each case starts with /a already on the stack, so /a heads the expected list unless the case
    // replaces it.
    const std::vector<Case> cases = {
        {"first route replaced", [](Router& r) { r.offNamed("/b"); }, {"/b"}},
        {"push and pop",
         [](Router& r) {
             r.toNamed("/b");
             r.toNamed("/c");
             r.back();
         },
         {"/a", "/b"}},
        {"top replaced",
         [](Router& r) {
             r.toNamed("/b");
             r.offNamed("/c");
         },
         {"/a", "/c"}},
        {"all replaced",
         [](Router& r) {
             r.toNamed("/b");
             r.toNamed("/c");
             // The new /a stands alone: the earlier one goes with the rest of the stack, which
             // leaves one entry, not two.
             r.offAllNamed("/a");
         },
         {"/a"}},
        {"all replaced by a new name",
         [](Router& r) {
             r.toNamed("/b");
             r.offAllNamed("/c");
         },
         {"/c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A router of its own hides the shared router() for this block, so the application's
        // routes and guard take no part. The registry is declared first and so outlives the router
        // built on it.
        ServiceRegistry registry;
        Router router(registry);
        for (const char* name : {"/a", "/b", "/c"}) {
            router.addRoute({QString::fromLatin1(name)});
        }
        RouteObservers observers;
        // Attached before the first navigation, or the observer would miss /a and its list would
        // start too late.
        const Subscription subscription = observers.attach(router);
        router.offAllNamed("/a");
        c.navigate(router);
        EXPECT_EQ(observers.history(), c.expected);
        // The observer keeps its own list, which has to agree with the router's at the end of each
        // case.
        EXPECT_EQ(observers.history(), router.history());
    }
}

TEST(RouteObservers, IgnoreNamelessRoutesAndAppendAReplacementOfAnUnknownRoute)
{
    RouteObservers observers;
    // Step by step: the nameless push adds nothing, /a is added, and /b is appended because
    // /missing is not in the list. The nameless replacement then leaves /a where it is. In
    // didReplace the new name comes first and the old one second.
    observers.didPush({});
    observers.didPush("/a");
    observers.didReplace("/b", "/missing");
    observers.didReplace({}, "/a");
    EXPECT_EQ(observers.history(), QStringList({"/a", "/b"}));
    // Removing an unknown name changes nothing. The pop goes by name, not by position: /a leaves
    // although /b is the last entry.
    observers.didRemove("/missing");
    observers.didPop("/a");
    EXPECT_EQ(observers.history(), QStringList({"/b"}));
}

} // namespace
} // namespace qv
