/*
 * Drives the router through navigations and compares the resulting stack, the controllers closed,
 * the observer events, the pages and the results handed back to whoever opened a route. A route's
 * binding registers its controller in a service registry, and the controller logs its name when it
 * closes, so the log shows which routes left and in what order. Many tests are tables: each row
 * starts from a known stack, performs one navigation and checks the state after it. Results and
 * page deletions arrive on a later event loop turn, so the tests wait for those.
 */
#include "captured_errors.h"
#include "test_support.h"
#include "toolkit/argument_error.h"
#include "toolkit/router.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure output for texts and lists of texts.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Shared by all tracked controllers and filled in closing order. It outlives a single test, so it
// is cleared before each one, and again per row where a table compares it.
std::vector<QString> routerLifecycle;

// Controller that logs its name when it closes. The optional callback runs inside the close, which
// lets a test navigate from there.
class RouterTracked : public qv::Controller
{
    Q_OBJECT

public:
    explicit RouterTracked(QString name, std::function<void()> onClosed = {})
        : m_name(std::move(name))
        , m_onClosed(std::move(onClosed))
    {
    }

    void onClose() override
    {
        // Logged before the callback, so the log already holds this controller when the callback
        // runs.
        routerLifecycle.push_back(m_name);
        if (m_onClosed) {
            m_onClosed();
        }
    }

private:
    QString m_name;
    std::function<void()> m_onClosed;
};

// Lets a test give a middleware's decision as a function; std::nullopt lets the navigation pass, a
// redirect sends it elsewhere.
class FnMiddleware : public qv::RouteMiddleware
{
public:
    FnMiddleware(int priority, std::function<std::optional<qv::RouteRedirect>(const QString&)> fn)
        : RouteMiddleware(priority)
        , m_fn(std::move(fn))
    {
    }

    std::optional<qv::RouteRedirect> redirect(const QString& routeName) override
    {
        return m_fn(routeName);
    }

private:
    std::function<std::optional<qv::RouteRedirect>(const QString&)> m_fn;
};

std::shared_ptr<qv::RouteMiddleware> redirectTo(QString target, QVariantMap arguments = {}, int priority = 0)
{
    // Target and arguments are copied into the function because the middleware outlives this call.
    // The asked route name is ignored: the redirect is unconditional.
    return std::make_shared<FnMiddleware>(priority, [target, arguments](const QString&) {
        return std::optional<qv::RouteRedirect>(qv::RouteRedirect{target, arguments});
    });
}

// Each route's binding registers, lazily, a controller tagged with the route name.
qv::RouteDefinition trackedRoute(qv::ServiceRegistry& registry, const QString& name)
{
    qv::RouteDefinition route;
    route.name = name;
    // The registry is held by reference and must outlive the route. The name serves both as the
    // tag to find the controller by and as the text it logs. As the registration is lazy, a route
    // whose controller was never looked up has nothing to close and leaves no log entry.
    route.binding = [&registry, name] {
        registry.lazyPut<RouterTracked>([name] { return std::make_shared<RouterTracked>(name); }, name);
    };
    return route;
}

// Renders an event as one line, for example "replace /c old=/b below=/a now=/c". The "now" part is
// read from the router while the observer runs, so it shows that the stack had already changed by
// then.
QString describe(const qv::RouteEvent& event, const qv::Router& router)
{
    // Indexed by the numeric value of the change, so the order must match the enumeration's.
    static const char* const kinds[] = {"push", "pop", "remove", "replace"};
    QString text = QString::fromLatin1(kinds[static_cast<int>(event.change)]) + QLatin1Char(' ') + event.route.name;
    if (event.oldRoute) {
        text += QStringLiteral(" old=") + event.oldRoute->name;
    }
    // A dash means that no route lies below.
    text += QStringLiteral(" below=") + (event.previousRoute ? event.previousRoute->name : QStringLiteral("-"));
    return text + QStringLiteral(" now=") + router.currentRoute();
}

// Collects a navigation result without blocking, so a test can see whether it arrived yet.
std::shared_ptr<std::optional<QVariant>> collect(QCoro::Task<QVariant> task)
{
    // The outer optional tells "not arrived" from "arrived without a value", which is an invalid
    // QVariant.
    auto out = std::make_shared<std::optional<QVariant>>();
    // Task and target are parameters, not captures: the lambda is a temporary and dies while the
    // coroutine may still wait. The coroutine shares ownership of the target, so a late result has
    // somewhere to go even if the test has let go of it.
    [](QCoro::Task<QVariant> inner, std::shared_ptr<std::optional<QVariant>> target) -> QCoro::Task<> {
        const QVariant value = co_await std::move(inner);
        *target = value;
    }(std::move(task), out);
    return out;
}

class RouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        routerLifecycle.clear();
    }

    // Declared before the router: the router closes its routes' controllers in this registry.
    qv::ServiceRegistry registry;
    // Collects reported errors for the whole test, so a test can count those the router reports
    // instead of throwing.
    qv::test::CapturedErrors errors;
};

TEST_F(RouterTest, NavigationsShapeTheStackAndCloseOnlyTheLeavingRoutesControllers)
{
    struct Case
    {
        const char* name;
        std::function<void(qv::Router&)> navigate;
        QStringList history;
        // The route shown before, not the one below: after going back from "/b" to "/a" it is
        // "/b", although that has left the stack.
        QString previous;
        std::vector<QString> closed; // in closing order
        QVariantMap arguments;
    };

    const QVariantMap args{{QStringLiteral("k"), 1}};
    const std::vector<Case> cases = {
        {"push", [&](qv::Router& r) { r.toNamed(QStringLiteral("/c"), args); }, {"/a", "/b", "/c"}, "/b", {}, args},
        {"back", [](qv::Router& r) { r.back(); }, {"/a"}, "/b", {"/b"}, {}},
        {"back never pops the last route",
         [](qv::Router& r) {
             // The first call pops "/b"; the second finds "/a" alone and changes nothing, so the
             // previous route stays "/b" as well.
             r.back();
             r.back();
         },
         {"/a"},
         "/b",
         {"/b"},
         {}},
        {"replace top",
         [&](qv::Router& r) { r.offNamed(QStringLiteral("/c"), args); },
         {"/a", "/c"},
         "/b",
         {"/b"},
         args},
        {"replace top by the same route",
         [](qv::Router& r) { r.offNamed(QStringLiteral("/b")); },
         {"/a", "/b"},
         "/b",
         {"/b"},
         {}},
        {"replace all",
         [&](qv::Router& r) { r.offAllNamed(QStringLiteral("/c"), args); },
         {"/c"},
         "/b",
         {"/b", "/a"},
         args},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looking up and resetting controllers in the preceding row may have logged closings that
        // do not belong to this one.
        routerLifecycle.clear();
        qv::Router router(registry);
        for (const char* name : {"/a", "/b", "/c"}) {
            router.addRoute(trackedRoute(registry, QString::fromLatin1(name)));
        }
        // Belongs to no route's binding, so no navigation may remove it.
        registry.put(std::make_shared<RouterTracked>(QStringLiteral("keeper")), QStringLiteral("keeper"), true);
        router.offAllNamed(QStringLiteral("/a"));
        router.toNamed(QStringLiteral("/b"));
        // The lookups create the lazy controllers. Without them nothing would exist to be closed
        // and the log would stay empty. They are made bottom first, while replacing the whole
        // stack closes "/b" before "/a".
        registry.find<RouterTracked>(QStringLiteral("/a"));
        registry.find<RouterTracked>(QStringLiteral("/b"));

        c.navigate(router);

        EXPECT_EQ(router.history(), c.history);
        EXPECT_EQ(router.currentRoute(), c.history.back());
        EXPECT_EQ(router.previousRoute(), c.previous);
        EXPECT_EQ(router.currentArguments(), c.arguments);
        EXPECT_EQ(routerLifecycle, c.closed);
        EXPECT_TRUE(registry.isRegistered<RouterTracked>(QStringLiteral("keeper")));
        // For the row that replaces "/b" by "/b", the log shows that the old controller closed,
        // and this lookup must yield a new one, not the closed one.
        for (const QString& route : c.history) {
            // Every route on the stack has a working controller, also one that replaced itself.
            EXPECT_FALSE(registry.find<RouterTracked>(route).isClosed()) << route.toStdString();
        }
        // The registry is shared by all rows, so it is emptied to keep one row's controllers out
        // of the next.
        registry.reset();
    }
}

TEST_F(RouterTest, PushedRouteResultArrivesOnALaterTurnWhenTheRouteGoes)
{
    struct Case
    {
        const char* name;
        std::function<void(qv::Router&)> navigate;
        std::optional<QVariant> result; // empty: still pending
    };

    const std::vector<Case> cases = {
        {"popped with a result",
         [](qv::Router& r) { r.back(QStringLiteral("done")); },
         QVariant(QStringLiteral("done"))},
        {"popped without one", [](qv::Router& r) { r.back(); }, QVariant()},
        {"replaced", [](qv::Router& r) { r.offNamed(QStringLiteral("/a")); }, QVariant()},
        {"removed with the whole stack", [](qv::Router& r) { r.offAllNamed(QStringLiteral("/a")); }, QVariant()},
        {"router reset", [](qv::Router& r) { r.reset(); }, QVariant()},
        {"a route above it popped",
         [](qv::Router& r) {
             r.toNamed(QStringLiteral("/a"));
             // This result belongs to the "/a" opened just above, whose own task is dropped; the
             // "/b" below is still on the stack, so its result must stay pending.
             r.back(QStringLiteral("not mine"));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::Router router(registry);
        router.addRoute(trackedRoute(registry, QStringLiteral("/a")));
        router.addRoute(trackedRoute(registry, QStringLiteral("/b")));
        router.offAllNamed(QStringLiteral("/a"));
        // The tested result is that of this push: it arrives once this "/b" leaves the stack, by
        // whatever kind of navigation.
        const auto result = collect(router.toNamed(QStringLiteral("/b")));

        c.navigate(router);

        // Never inside the navigation: the awaiting code must not run while the stack changes.
        EXPECT_FALSE(result->has_value());
        if (c.result) {
            ASSERT_TRUE(qv::test::waitUntil([&] { return result->has_value(); }));
            // The first dereference reaches the shared slot, the second the value in it.
            EXPECT_EQ(**result, *c.result);
        } else {
            // Gives a result delivered by mistake the chance to arrive before the check that none
            // did.
            QCoreApplication::processEvents();
            EXPECT_FALSE(result->has_value());
        }
        router.reset();
        registry.reset();
    }
}

TEST_F(RouterTest, MiddlewaresRedirectBeforeAnythingOfTheRouteRuns)
{
    std::vector<QString> asked;
    bool signedIn = false;
    // Logs each time it is asked and reads the sign-in flag at that moment, so one set of routes
    // serves signed-in and signed-out rows alike.
    const auto guard = std::make_shared<FnMiddleware>(1, [&](const QString& name) -> std::optional<qv::RouteRedirect> {
        asked.push_back(name);
        if (signedIn) {
            return std::nullopt;
        }
        return qv::RouteRedirect{QStringLiteral("/sign_in"), {{QStringLiteral("recheckServer"), true}}};
    });
    const auto throwing = std::make_shared<FnMiddleware>(0, [](const QString&) -> std::optional<qv::RouteRedirect> {
        throw qv::Exception(QStringLiteral("guard failed"));
    });

    qv::Router router(registry);
    for (const char* name : {"/home", "/sign_in", "/x", "/y"}) {
        router.addRoute(trackedRoute(registry, QString::fromLatin1(name)));
    }
    auto guarded = trackedRoute(registry, QStringLiteral("/guarded"));
    guarded.middlewares = {guard};
    router.addRoute(guarded);
    auto hop = trackedRoute(registry, QStringLiteral("/hop"));
    // The argument given here does not show up at the end: the guard of "/guarded" redirects
    // again, and its own arguments replace these.
    hop.middlewares = {redirectTo(QStringLiteral("/guarded"), {{QStringLiteral("from"), QStringLiteral("hop")}})};
    router.addRoute(hop);
    auto ordered = trackedRoute(registry, QStringLiteral("/ordered"));
    // The higher number is listed first on purpose. If the listing order decided, "/x" would open;
    // priority 1 runs before 2, so it is "/y".
    ordered.middlewares = {redirectTo(QStringLiteral("/x"), {}, 2), redirectTo(QStringLiteral("/y"), {}, 1)};
    router.addRoute(ordered);
    auto loop1 = trackedRoute(registry, QStringLiteral("/loop1"));
    loop1.middlewares = {redirectTo(QStringLiteral("/loop2"))};
    router.addRoute(loop1);
    auto loop2 = trackedRoute(registry, QStringLiteral("/loop2"));
    // Closes the circle: "/loop1" leads to "/loop2" and back, so without loop detection the
    // navigation would never settle.
    loop2.middlewares = {redirectTo(QStringLiteral("/loop1"))};
    router.addRoute(loop2);
    auto broken = trackedRoute(registry, QStringLiteral("/broken"));
    // An unknown target named by a redirect is a StateError, whereas an unknown route named by the
    // caller is an ArgumentError.
    broken.middlewares = {redirectTo(QStringLiteral("/nowhere"))};
    router.addRoute(broken);
    auto failing = trackedRoute(registry, QStringLiteral("/failing"));
    failing.middlewares = {throwing};
    router.addRoute(failing);

    enum class Error
    {
        None,
        Argument,
        State,
        General,
    };

    struct Case
    {
        const char* name;
        bool signedIn;
        std::function<void()> navigate;
        QStringList history;
        QVariantMap arguments;
        // Names the guard was asked about, in order. A redirect to "/sign_in" does not ask it
        // again, since that route has no middleware.
        std::vector<QString> asked;
        Error error = Error::None;
    };

    const QVariantMap recheck{{QStringLiteral("recheckServer"), true}};
    const std::vector<Case> cases = {
        {"signed in opens the guarded route",
         true,
         [&] {
             router.toNamed(QStringLiteral("/guarded"), {{QStringLiteral("a"), 1}});
         },
         {"/home", "/guarded"},
         {{QStringLiteral("a"), 1}},
         {"/guarded"}},
        {"signed out is sent to sign in with the redirect's arguments",
         false,
         [&] {
             router.toNamed(QStringLiteral("/guarded"), {{QStringLiteral("a"), 1}});
         },
         {"/home", "/sign_in"},
         recheck,
         {"/guarded"}},
        {"a redirect keeps the kind of navigation",
         false,
         [&] { router.offAllNamed(QStringLiteral("/guarded")); },
         {"/sign_in"},
         recheck,
         {"/guarded"}},
        {"the redirect target's own middlewares run",
         false,
         [&] { router.toNamed(QStringLiteral("/hop")); },
         {"/home", "/sign_in"},
         recheck,
         {"/guarded"}},
        {"lower priority decides first", true, [&] { router.offNamed(QStringLiteral("/ordered")); }, {"/y"}, {}, {}},
        {"unknown route",
         true,
         [&] { router.toNamed(QStringLiteral("/missing")); },
         {"/home"},
         {},
         {},
         Error::Argument},
        {"redirect loop", true, [&] { router.offAllNamed(QStringLiteral("/loop1")); }, {"/home"}, {}, {}, Error::State},
        {"redirect to an unknown route",
         true,
         [&] { router.offNamed(QStringLiteral("/broken")); },
         {"/home"},
         {},
         {},
         Error::State},
        {"a failing middleware",
         true,
         [&] { router.toNamed(QStringLiteral("/failing")); },
         {"/home"},
         {},
         {},
         Error::General},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the shared router back to one route without arguments. It also removes a
        // "/guarded" opened by an earlier row, which the registration check at the end relies on.
        router.offAllNamed(QStringLiteral("/home"));
        std::vector<QString> events;
        // Subscribed after the return to "/home", so that step is not among the row's events.
        const auto observing = router.observe([&](const qv::RouteEvent& e) { events.push_back(describe(e, router)); });
        signedIn = c.signedIn;
        // Cleared last before the navigation, so it holds nothing but this row's questions.
        asked.clear();
        switch (c.error) {
        case Error::None:
            c.navigate();
            break;
        case Error::Argument:
            EXPECT_THROW(c.navigate(), qv::ArgumentError);
            break;
        case Error::State:
            EXPECT_THROW(c.navigate(), qv::StateError);
            break;
        case Error::General:
            EXPECT_THROW(c.navigate(), qv::Exception);
            break;
        }
        EXPECT_EQ(router.history(), c.history);
        EXPECT_EQ(router.currentArguments(), c.arguments);
        EXPECT_EQ(asked, c.asked);
        // A navigation that throws must leave no trace: the stack is still "/home" and observers
        // hear nothing.
        if (c.error != Error::None) {
            EXPECT_TRUE(events.empty());
        }
        // A route turned away never ran its binding.
        if (!router.history().contains(QStringLiteral("/guarded"))) {
            EXPECT_FALSE(registry.isRegistered<RouterTracked>(QStringLiteral("/guarded")));
        }
    }
}

TEST_F(RouterTest, ObserversSeeEachChangeInOrderOnAConsistentStack)
{
    qv::Router router(registry);
    for (const char* name : {"/a", "/b", "/c", "/d", "/e"}) {
        router.addRoute(trackedRoute(registry, QString::fromLatin1(name)));
    }
    std::vector<QString> events;
    QVariantMap lastArguments;
    // Subscribed ahead of the recording observer, so the recorded events prove that a throw does
    // not cut off the observers after it.
    const auto failing =
        router.observe([](const qv::RouteEvent&) { throw qv::StateError(QStringLiteral("observer")); });
    const auto observing = router.observe([&](const qv::RouteEvent& event) {
        events.push_back(describe(event, router));
        // Overwritten by each event, so it ends up with the arguments of the last event's route,
        // not of the current route.
        lastArguments = event.route.arguments;
    });

    router.offAllNamed(QStringLiteral("/a"));
    router.toNamed(QStringLiteral("/b"));
    router.offNamed(QStringLiteral("/c"));
    router.toNamed(QStringLiteral("/d"));
    router.back();
    router.offAllNamed(QStringLiteral("/e"), {{QStringLiteral("k"), QStringLiteral("v")}});

    // Replacing the whole stack first pushes the new route and then removes the old ones from the
    // top down. Observers therefore see "/e" above "/c" for a moment, and the current route is
    // already "/e" during both removals.
    const std::vector<QString> expected = {
        "push /a below=- now=/a",
        "push /b below=/a now=/b",
        "replace /c old=/b below=/a now=/c",
        "push /d below=/c now=/d",
        "pop /d below=/c now=/c",
        "push /e below=/c now=/e",
        "remove /c below=/a now=/e",
        "remove /a below=- now=/e",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(lastArguments, QVariantMap()); // the removed /a carried none
    EXPECT_EQ(router.currentArguments().value(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(errors.size(), expected.size()); // the throwing observer is reported and skipped
}

// A navigation requested while another is running is put off until that one is complete. The three
// rows ask from a binding, a middleware and a closing controller; each expects the events of the
// first navigation in full before those of the second.
TEST_F(RouterTest, NavigationAskedForInsideANavigationRunsRightAfterIt)
{
    struct Case
    {
        const char* name;
        QString route; // opened with toNamed from "/a"
        // The third row needs a second step, since its controller asks for "/b" when "/closer" is
        // popped and not when it is opened.
        bool thenBack;
        QStringList history;
        std::vector<QString> events;
    };

    const std::vector<Case> cases = {
        {"from a binding",
         "/bounce",
         false,
         {"/a", "/b"},
         {"push /bounce below=/a now=/bounce", "replace /b old=/bounce below=/a now=/b"}},
        {"from a middleware",
         "/watched",
         false,
         {"/b"},
         {"push /watched below=/a now=/watched",
          "push /b below=/watched now=/b",
          "remove /watched below=/a now=/b",
          "remove /a below=- now=/b"}},
        {"from a closing controller",
         "/closer",
         true,
         {"/a", "/b"},
         {"push /closer below=/a now=/closer", "pop /closer below=/a now=/a", "push /b below=/a now=/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::Router router(registry);
        QStringList seenInside;
        router.addRoute(trackedRoute(registry, QStringLiteral("/a")));
        router.addRoute(trackedRoute(registry, QStringLiteral("/b")));
        router.addRoute({.name = QStringLiteral("/bounce"), .binding = [&] {
                             router.offNamed(QStringLiteral("/b"));
                             // Read straight after the request, while the outer navigation is
                             // still running, to show that "/b" is not on the stack yet.
                             seenInside = router.history();
                         }});
        router.addRoute(
            {.name = QStringLiteral("/watched"),
             .middlewares = {std::make_shared<FnMiddleware>(0, [&](const QString&) -> std::optional<qv::RouteRedirect> {
                 // Asked before "/watched" is even on the stack. Since the middleware then lets it
                 // pass, "/watched" is pushed first and removed again by this request.
                 router.offAllNamed(QStringLiteral("/b"));
                 seenInside = router.history();
                 return std::nullopt;
             })}});
        router.addRoute({.name = QStringLiteral("/closer"), .binding = [&] {
                             // Registered as a ready object, not lazily, so it exists without a
                             // lookup and its callback runs when the route is popped.
                             registry.put(std::make_shared<RouterTracked>(QStringLiteral("closer"), [&] {
                                 router.toNamed(QStringLiteral("/b"));
                                 seenInside = router.history();
                             }));
                         }});
        router.offAllNamed(QStringLiteral("/a"));
        std::vector<QString> events;
        // Subscribed after "/a" is open, so the events start with the tested route.
        const auto observing = router.observe([&](const qv::RouteEvent& e) { events.push_back(describe(e, router)); });

        router.toNamed(c.route);
        if (c.thenBack) {
            router.back();
        }

        EXPECT_EQ(router.history(), c.history);
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(seenInside.contains(QStringLiteral("/b"))); // not applied halfway
        // The put-off navigation has run by the time the outer call returns; no event loop turn is
        // needed.
        EXPECT_FALSE(router.isNavigating());
        registry.reset();
    }
}

TEST_F(RouterTest, PagesFollowTheStackAndLeavingPagesAreDeleted)
{
    // Declared before the router so that it is destroyed after it.
    QStackedWidget view;
    qv::Router router(registry);
    router.setView(&view);
    auto page = [&](const QString& name) {
        // Builds a page factory. The name is copied because the factory runs long after this call,
        // while the router is held by reference and outlives its routes.
        return [&router, name] {
            auto* widget = new QWidget;
            widget->setObjectName(name);
            // Keeps the arguments seen during construction, so the test can check later that they
            // were already those of the new route.
            widget->setProperty("n", router.currentArguments().value(QStringLiteral("n")));
            return widget;
        };
    };
    router.addRoute({.name = QStringLiteral("/a"), .page = page(QStringLiteral("aPage"))});
    router.addRoute({.name = QStringLiteral("/b"), .page = page(QStringLiteral("bPage"))});
    router.addRoute({.name = QStringLiteral("/c"), .page = page(QStringLiteral("cPage"))});
    router.addRoute({.name = QStringLiteral("/broken"),
                     .page = []() -> QWidget* { throw qv::StateError(QStringLiteral("no page")); }});
    // Has a working page factory, but its binding throws. Such a route shows the error page too,
    // not its own page.
    router.addRoute({.name = QStringLiteral("/unbound"), .page = page(QStringLiteral("unboundPage")), .binding = [] {
                         throw qv::StateError(QStringLiteral("no binding"));
                     }});

    router.offAllNamed(QStringLiteral("/a"));
    // A QPointer turns null when its widget is destroyed, which makes the later deletion visible.
    const QPointer<QWidget> aPage = view.currentWidget();
    router.toNamed(QStringLiteral("/b"), {{QStringLiteral("n"), 7}});
    const QPointer<QWidget> bPage = view.currentWidget();
    ASSERT_TRUE(aPage && bPage);
    EXPECT_EQ(bPage->objectName(), QStringLiteral("bPage"));
    EXPECT_EQ(bPage->property("n"), QVariant(7)); // the new route's arguments while its page is made
    EXPECT_EQ(router.currentPage(), bPage.data());

    router.back();
    EXPECT_EQ(view.currentWidget(), aPage.data());
    // The leaving page is out of the view at once, although the widget itself is deleted on a
    // later turn.
    EXPECT_EQ(view.count(), 1);
    EXPECT_TRUE(qv::test::waitUntil([&] { return bPage.isNull(); }));

    router.offAllNamed(QStringLiteral("/c"));
    EXPECT_EQ(view.currentWidget()->objectName(), QStringLiteral("cPage"));
    EXPECT_TRUE(qv::test::waitUntil([&] { return aPage.isNull(); }));

    // A page that cannot be built shows the error page; the navigation itself stands.
    router.setErrorPageFactory([] {
        auto* widget = new QWidget;
        widget->setObjectName(QStringLiteral("errorPage"));
        return widget;
    });
    for (const char* failing : {"/broken", "/unbound"}) {
        SCOPED_TRACE(failing);
        // Each route must report exactly one error, so those of the previous one are dropped
        // first.
        errors.clear();
        router.toNamed(QString::fromLatin1(failing));
        EXPECT_EQ(router.currentRoute(), QString::fromLatin1(failing));
        EXPECT_EQ(view.currentWidget()->objectName(), QStringLiteral("errorPage"));
        EXPECT_EQ(errors.size(), 1u);
        // The error page leaves like an ordinary page and uncovers "/c", whose page was kept.
        router.back();
        EXPECT_EQ(view.currentWidget()->objectName(), QStringLiteral("cPage"));
    }
}

// A leaving page is deleted on a later turn; until then work its widgets posted must still find the
// route's controllers, closed but not freed.
TEST_F(RouterTest, LeavingRoutesControllersAreClosedAtOnceAndFreedWithTheirPage)
{
    QStackedWidget view;
    qv::Router router(registry);
    router.setView(&view);
    auto a = trackedRoute(registry, QStringLiteral("/a"));
    a.page = [] { return new QWidget; };
    router.addRoute(a);
    router.addRoute(trackedRoute(registry, QStringLiteral("/b")));

    router.offAllNamed(QStringLiteral("/a"));
    const QPointer<QWidget> aPage = view.currentWidget();
    // The lookup creates the controller. Holding it weakly matters: a shared pointer here would
    // keep it alive and hide when the router frees it.
    const std::weak_ptr<RouterTracked> aController = registry.findShared<RouterTracked>(QStringLiteral("/a"));
    ASSERT_TRUE(aPage);
    ASSERT_FALSE(aController.expired());
    bool postedSawController = false;
    // Queued on the page before the navigation, so it is handled ahead of the page's later
    // deletion. Qt drops queued calls whose receiver is destroyed, so the flag would stay false if
    // the page went at once.
    QMetaObject::invokeMethod(
        aPage.data(),
        [&] {
            const auto controller = aController.lock();
            postedSawController = controller && controller->isClosed();
        },
        Qt::QueuedConnection);

    router.offAllNamed(QStringLiteral("/b"));
    // Closing and unregistering happen inside the navigation; just the freeing waits for the page.
    EXPECT_EQ(routerLifecycle, std::vector<QString>{QStringLiteral("/a")});
    EXPECT_FALSE(registry.isRegistered<RouterTracked>(QStringLiteral("/a")));
    EXPECT_TRUE(qv::test::waitUntil([&] { return aPage.isNull(); }));
    EXPECT_TRUE(postedSawController);
    EXPECT_TRUE(aController.expired());

    // A route without a page frees its controllers right away.
    router.setView(nullptr);
    // Without a view "/a" and "/b" have no pages to wait for, so this pointer must have expired as
    // soon as the navigation returns.
    const std::weak_ptr<RouterTracked> bController = registry.findShared<RouterTracked>(QStringLiteral("/b"));
    router.offAllNamed(QStringLiteral("/a"));
    EXPECT_TRUE(bController.expired());
}

TEST_F(RouterTest, HeadlessRoutesGetTheirPagesOnceAViewIsAttached)
{
    // Counts the pages built, to show that none is made before it is needed.
    int made = 0;
    qv::Router router(registry);
    for (const char* name : {"/a", "/b"}) {
        auto route = trackedRoute(registry, QString::fromLatin1(name));
        // Captures the plain name pointer, which stays valid after the loop because it points to a
        // string literal.
        route.page = [&made, name] {
            ++made;
            auto* widget = new QWidget;
            widget->setObjectName(QString::fromLatin1(name));
            return widget;
        };
        router.addRoute(route);
    }
    router.offAllNamed(QStringLiteral("/a"));
    router.toNamed(QStringLiteral("/b"));
    EXPECT_EQ(made, 0);
    EXPECT_EQ(router.currentPage(), nullptr);
    EXPECT_TRUE(registry.isRegistered<RouterTracked>(QStringLiteral("/b"))); // bindings run headless too

    auto view = std::make_unique<QStackedWidget>();
    router.setView(view.get());
    EXPECT_EQ(made, 1); // only the route that shows
    EXPECT_EQ(view->currentWidget()->objectName(), QStringLiteral("/b"));
    // The page of "/a" is built now, on its first showing, although the route was opened before
    // the view existed.
    router.back();
    EXPECT_EQ(view->currentWidget()->objectName(), QStringLiteral("/a"));

    // The window may close first; the router then goes on headless.
    view.reset();
    router.toNamed(QStringLiteral("/b"));
    EXPECT_EQ(router.currentRoute(), QStringLiteral("/b"));
    EXPECT_EQ(router.currentPage(), nullptr);
}

TEST_F(RouterTest, AppWideInstanceResetsToAnEmptyRouter)
{
    // One instance serves the whole process, so what this test adds must be gone by its end or it
    // would leak into other tests.
    qv::Router& router = qv::router();
    EXPECT_EQ(&router, &qv::Router::instance());
    router.addRoute(trackedRoute(qv::registry(), QStringLiteral("/a")));
    router.addRoute(trackedRoute(qv::registry(), QStringLiteral("/b")));
    EXPECT_THROW(router.addRoute({.name = QStringLiteral("/a")}), qv::ArgumentError);
    router.offAllNamed(QStringLiteral("/a"));
    const auto result = collect(router.toNamed(QStringLiteral("/b")));
    // Creates the controller of "/b" alone. That of "/a" is never looked up, so the reset logs a
    // single closing.
    qv::registry().find<RouterTracked>(QStringLiteral("/b"));

    router.reset();

    EXPECT_EQ(router.currentRoute(), QString());
    // The reset drops the route definitions too, not just the stack.
    EXPECT_FALSE(router.hasRoute(QStringLiteral("/a")));
    EXPECT_EQ(routerLifecycle, std::vector<QString>{"/b"});
    // The pending result of "/b" is still delivered after the reset, so code awaiting it does not
    // hang.
    EXPECT_TRUE(qv::test::waitUntil([&] { return result->has_value(); }));
    qv::registry().reset();
}

} // namespace

#include "router_test.moc"
