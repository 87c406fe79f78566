#pragma once

#include "listener_list.h"
#include "service_registry.h"
#include "subscription.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QWidget;

namespace qv {

namespace detail {
struct PendingRouteResult;
} // namespace detail

// One route on the stack. The id tells apart two instances of the same named route.
struct RouteInfo
{
    quint64 id = 0;
    QString name;
    QVariantMap arguments;
};

// Where a middleware sends a navigation instead of the route it was asked about.
struct RouteRedirect
{
    QString name;
    QVariantMap arguments = {};
};

// Runs before a route opens and may send the navigation elsewhere. Middlewares of one route run in
// ascending priority; the first redirect wins, and the redirect target's own middlewares run next.
class RouteMiddleware
{
public:
    explicit RouteMiddleware(int priority = 0)
        : m_priority(priority)
    {
    }

    virtual ~RouteMiddleware() = default;

    [[nodiscard]] int priority() const
    {
        return m_priority;
    }

    // Empty: the route may open.
    virtual std::optional<RouteRedirect> redirect(const QString& routeName) = 0;

private:
    int m_priority;
};

// A named page of the route table. The binding registers the route's controllers; it and the page
// factory run inside the route's registry scope, so what they register goes with the route unless
// registered as permanent. A new page is made each time the route opens; no factory gives an empty
// page.
struct RouteDefinition
{
    QString name;
    std::function<QWidget*()> page = {};
    std::function<void()> binding = {};
    std::vector<std::shared_ptr<RouteMiddleware>> middlewares = {};
};

enum class RouteChange
{
    Push,
    Pop,
    Remove,
    Replace,
};

// Told to observers once the stack, the pages and the current route are consistent again.
struct RouteEvent
{
    RouteChange change;
    RouteInfo route; // pushed, popped, removed, or the new route of a replacement
    // push, pop, remove, replace: the route below `route` at that moment, if any. offAllNamed tells
    // the push first, while the old routes are still below, then removes them from the top down.
    std::optional<RouteInfo> previousRoute;
    std::optional<RouteInfo> oldRoute; // replace: the route that was replaced
};

// A stack of named routes shown in a QStackedWidget, or kept headless (no view: bindings run, pages
// are not made) so that logic tests can check which route would show.
//
// Navigation requested while another one runs (from a middleware, a binding, a page factory, a
// controller's onClose or an observer) is queued and runs right after it, so the stack is never
// changed halfway; its errors are reported as uncaught errors, its caller being gone by then.
// Errors of bindings and page factories are reported too and the route shows the error page;
// errors of controllers' onClose are reported and the removal goes on.
class Router
{
public:
    static Router& instance();

    explicit Router(ServiceRegistry& registry = ServiceRegistry::instance());
    ~Router();

    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Throws ArgumentError for an empty or already known name, or a null middleware.
    void addRoute(RouteDefinition route);
    [[nodiscard]] bool hasRoute(const QString& name) const;

    // Shows the routes in `view`; null goes headless and deletes the pages. A route's page is made
    // when the route first shows, so a route below the top gets its page when it comes back on
    // top. The router owns the pages it adds to the view.
    void setView(QStackedWidget* view);
    [[nodiscard]] QStackedWidget* view() const;

    // The page shown in place of one whose binding or factory failed; a plain widget by default.
    void setErrorPageFactory(std::function<QWidget*()> factory);

    // Pushes the route. The task gives the value passed to back() when this route is popped, or an
    // empty value when the route is removed in any other way. The push happens before this returns;
    // the task need not be awaited.
    // Throws ArgumentError for an unknown route, StateError for a redirect to an unknown route or
    // a redirect loop; the stack is then unchanged.
    QCoro::Task<QVariant> toNamed(const QString& name, const QVariantMap& arguments = {});
    // Replaces the top route (pushes on an empty stack). Throws as toNamed.
    void offNamed(const QString& name, const QVariantMap& arguments = {});
    // Replaces the whole stack. Throws as toNamed.
    void offAllNamed(const QString& name, const QVariantMap& arguments = {});
    // Pops the top route with a result; the last route stays, a station has nothing behind it.
    void back(const QVariant& result = {});
    [[nodiscard]] bool canGoBack() const;

    // Name of the top route; empty before the first navigation.
    [[nodiscard]] QString currentRoute() const;
    [[nodiscard]] QVariantMap currentArguments() const;
    // Name of the route that was on top before the last navigation.
    [[nodiscard]] QString previousRoute() const;
    // Names of the routes on the stack, bottom first.
    [[nodiscard]] QStringList history() const;
    [[nodiscard]] std::vector<RouteInfo> stack() const;
    // The top route's page; null when headless.
    [[nodiscard]] QWidget* currentPage() const;
    [[nodiscard]] bool isNavigating() const;

    Subscription observe(std::function<void(const RouteEvent&)> observer);

    // Back to the freshly made state: stack cleared (controllers closed, pending results resolved
    // empty, pages deleted), routes, observers, view and error page forgotten. Not during a
    // navigation (StateError).
    void reset();

private:
    enum class Kind
    {
        Push,
        Replace,
        ReplaceAll,
        Pop,
    };

    struct Request
    {
        Kind kind;
        QString name;
        QVariantMap arguments;
        QVariant result;
        std::shared_ptr<detail::PendingRouteResult> pending;
    };

    struct Entry
    {
        RouteInfo info;
        std::shared_ptr<const RouteDefinition> definition;
        QString scope;
        QPointer<QWidget> page;
        std::shared_ptr<detail::PendingRouteResult> pending;
        bool bindingFailed = false;
        // The route's controllers once its scope is closed, freed together with its page.
        std::vector<std::shared_ptr<void>> closedScope;
    };

    using Definition = std::shared_ptr<const RouteDefinition>;

    Definition requireRoute(const QString& name) const;
    std::pair<Definition, QVariantMap> applyMiddlewares(Definition definition, QVariantMap arguments) const;
    void navigate(Request request);
    void drain(bool rethrowFirstError);
    void open(const Request& request);
    void pop(const QVariant& result);
    void bind(Entry& entry);
    void showTop();
    QWidget* makePage(const Entry& entry);
    QWidget* makeErrorPage();
    void discardPage(Entry& entry);
    void closeScope(Entry& entry);
    void clearStack();
    void requireIdle(const QString& operation) const;

    ServiceRegistry& m_registry;
    std::map<QString, Definition> m_routes;
    std::vector<Entry> m_stack;
    std::deque<Request> m_queue;
    bool m_navigating = false;
    QString m_previousRoute;
    QPointer<QStackedWidget> m_view; // the window may go before the router
    std::function<QWidget*()> m_errorPageFactory;
    detail::ListenerList<RouteEvent> m_observers;
};

// The app-wide router.
inline Router& router()
{
    return Router::instance();
}

} // namespace qv
