/*
 * Keeps a stack of named routes and shows the top one's page in a QStackedWidget. Each navigation
 * becomes a Request in m_queue, and drain runs them one at a time, so one asked for by a binding,
 * page factory or observer waits until the current one is finished. open settles redirects before
 * it touches the stack, then closes replaced routes, binds and shows the new one and tells the
 * observers; pop returns to the route below. Whoever pushed a route awaits a PendingRouteResult,
 * which is settled when that route leaves the stack or fails to open.
 */
#include "router.h"

#include "argument_error.h"
#include "error_sink.h"
#include "exception.h"
#include "gate.h"

#include <QStackedWidget>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qv {

namespace detail {

// The link between a pushed route and the code awaiting its result, shared by the request, the
// stack entry and the awaiting coroutine.
struct PendingRouteResult
{
    Gate gate;
    QVariant value;

    void resolve(const QVariant& result)
    {
        // The first result wins; a later one is ignored.
        if (gate.isOpen()) {
            return;
        }
        // Stored before the gate opens, since awaitResult reads it as soon as its wait ends.
        value = result;
        gate.open();
    }
};

} // namespace detail

namespace {

// Enough for any sane chain of guards; more means two routes send each other back and forth.
constexpr int maxRedirects = 8;

// Process-wide, so that routers sharing one registry never share a route scope.
quint64 nextRouteId()
{
    static quint64 lastId = 0;
    return ++lastId;
}

// Takes the pointer by value so that the coroutine frame shares ownership: the stack entry is
// already gone when the waiter resumes on a later turn of the event loop.
QCoro::Task<QVariant> awaitResult(std::shared_ptr<detail::PendingRouteResult> pending)
{
    co_await pending->gate.wait();
    const QVariant result = pending->value;
    co_return result;
}

void resolveEmpty(const std::shared_ptr<detail::PendingRouteResult>& pending)
{
    // Only toNamed supplies a pending result; requests of the other kinds carry null.
    if (pending) {
        pending->resolve({});
    }
}

} // namespace

Router& Router::instance()
{
    // Never destroyed: closing the routes' controllers during static destruction, after the
    // application object is gone, would run their onClose against a dead Qt.
    static Router* const router = new Router(ServiceRegistry::instance());
    return *router;
}

Router::Router(ServiceRegistry& registry)
    : m_registry(registry)
{
}

Router::~Router()
{
    clearStack();
}

void Router::addRoute(RouteDefinition route)
{
    if (route.name.isEmpty()) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("A route needs a name"), route.name);
    }
    if (m_routes.contains(route.name)) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("Route defined twice"), route.name);
    }
    // Checked before the sort, which calls priority() on each middleware.
    if (std::ranges::any_of(route.middlewares, [](const auto& middleware) { return !middleware; })) {
        throw ArgumentError(QStringLiteral("middlewares"), QStringLiteral("Null middleware"), route.name);
    }
    // Lower priorities run first, and the stable sort keeps equal ones in the order given: A(5),
    // B(1), C(5) run as B, A, C.
    std::ranges::stable_sort(route.middlewares, {}, [](const auto& middleware) { return middleware->priority(); });
    // Copied out first, because the definition is moved from in the same call that needs the name
    // as its key.
    const QString name = route.name;
    m_routes.emplace(name, std::make_shared<const RouteDefinition>(std::move(route)));
}

bool Router::hasRoute(const QString& name) const
{
    return m_routes.contains(name);
}

void Router::setView(QStackedWidget* view)
{
    requireIdle(QStringLiteral("Changing the view"));
    if (m_view == view) {
        return;
    }
    // Set by hand so that navigations asked for while the new page is built are queued. The drain
    // at the end runs them and clears the flag, even when the queue is empty.
    m_navigating = true;
    // Needs the old m_view, from which discardPage removes the pages. Afterwards only the top page
    // is rebuilt; the ones below are made again when they come to the top.
    for (auto& entry : m_stack) {
        discardPage(entry);
    }
    m_view = view;
    showTop();
    // Nobody called for these navigations directly, so every failure is reported and none is
    // thrown out of setView.
    drain(false);
}

QStackedWidget* Router::view() const
{
    return m_view;
}

void Router::setErrorPageFactory(std::function<QWidget*()> factory)
{
    m_errorPageFactory = std::move(factory);
}

QCoro::Task<QVariant> Router::toNamed(const QString& name, const QVariantMap& arguments)
{
    auto pending = std::make_shared<detail::PendingRouteResult>();
    // toNamed is no coroutine itself, so an unknown name throws here at the call, not at the
    // caller's co_await.
    navigate(Request{Kind::Push, name, arguments, {}, pending});
    return awaitResult(std::move(pending));
}

void Router::offNamed(const QString& name, const QVariantMap& arguments)
{
    navigate(Request{Kind::Replace, name, arguments, {}, nullptr});
}

void Router::offAllNamed(const QString& name, const QVariantMap& arguments)
{
    navigate(Request{Kind::ReplaceAll, name, arguments, {}, nullptr});
}

void Router::back(const QVariant& result)
{
    navigate(Request{Kind::Pop, {}, {}, result, nullptr});
}

bool Router::canGoBack() const
{
    return m_stack.size() > 1;
}

QString Router::currentRoute() const
{
    return m_stack.empty() ? QString() : m_stack.back().info.name;
}

QVariantMap Router::currentArguments() const
{
    return m_stack.empty() ? QVariantMap() : m_stack.back().info.arguments;
}

QString Router::previousRoute() const
{
    return m_previousRoute;
}

QStringList Router::history() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_stack.size()));
    for (const auto& entry : m_stack) {
        names.append(entry.info.name);
    }
    return names;
}

std::vector<RouteInfo> Router::stack() const
{
    std::vector<RouteInfo> infos;
    infos.reserve(m_stack.size());
    for (const auto& entry : m_stack) {
        infos.push_back(entry.info);
    }
    return infos;
}

QWidget* Router::currentPage() const
{
    return m_stack.empty() ? nullptr : m_stack.back().page.data();
}

bool Router::isNavigating() const
{
    return m_navigating;
}

Subscription Router::observe(std::function<void(const RouteEvent&)> observer)
{
    return m_observers.listen(std::move(observer));
}

void Router::reset()
{
    requireIdle(QStringLiteral("Resetting the router"));
    m_observers = {};
    // Goes before m_view is cleared, because discardPage takes each page out of that view.
    clearStack();
    m_routes.clear();
    m_view = nullptr;
    m_errorPageFactory = {};
    m_previousRoute.clear();
}

Router::Definition Router::requireRoute(const QString& name) const
{
    const auto it = m_routes.find(name);
    if (it == m_routes.end()) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("No route named \"%1\"").arg(name), name);
    }
    return it->second;
}

// Follows redirects until a route's middlewares all let it through, and gives that route with its
// arguments. It changes no router state, so a throw here leaves the stack as it was.
std::pair<Router::Definition, QVariantMap> Router::applyMiddlewares(Definition definition, QVariantMap arguments) const
{
    const QString requested = definition->name;
    for (int redirects = 0;; ++redirects) {
        std::optional<RouteRedirect> redirect;
        for (const auto& middleware : definition->middlewares) {
            // The first middleware that redirects decides; those after it are not asked. The
            // target route's own middlewares are then run in the next round.
            redirect = middleware->redirect(definition->name);
            if (redirect) {
                break;
            }
        }
        if (!redirect) {
            return {std::move(definition), std::move(arguments)};
        }
        // Tested only when there is another redirect to follow, so eight are followed and the
        // ninth throws.
        if (redirects == maxRedirects) {
            throw StateError(QStringLiteral("Route \"%1\" redirects in a loop").arg(requested));
        }
        const auto next = m_routes.find(redirect->name);
        if (next == m_routes.end()) {
            throw StateError(QStringLiteral("Route \"%1\" redirected to unknown route \"%2\"")
                                 .arg(definition->name, redirect->name));
        }
        definition = next->second;
        // The redirect's arguments replace the requested ones; nothing is merged.
        arguments = std::move(redirect->arguments);
    }
}

void Router::navigate(Request request)
{
    if (request.kind != Kind::Pop) {
        // Checked before queueing, so an unknown name fails at the caller even while another
        // navigation is running and the request would only run later.
        requireRoute(request.name);
    }
    m_queue.push_back(std::move(request));
    // During a navigation the request just stays in the queue, and the drain already running picks
    // it up after the current one.
    if (!m_navigating) {
        m_navigating = true;
        drain(true);
    }
}

// Runs the queued navigations one after another; the caller has set m_navigating. The first
// request's own failure goes back to its caller, later ones (queued by code that ran inside a
// navigation) have no caller left and are reported.
void Router::drain(bool rethrowFirstError)
{
    // Kept until the queue is empty, so that a failing first request neither stops the later ones
    // nor leaves m_navigating set.
    std::exception_ptr firstError;
    bool isFirst = true;
    while (!m_queue.empty()) {
        // Moved out of the queue before it runs, since running it can append further requests.
        Request request = std::move(m_queue.front());
        m_queue.pop_front();
        try {
            if (request.kind == Kind::Pop) {
                pop(request.result);
            } else {
                open(request);
            }
        } catch (...) {
            // The route never opened or its opening broke off, so whoever awaits it gets an empty
            // value instead of waiting forever.
            resolveEmpty(request.pending);
            if (isFirst && rethrowFirstError) {
                firstError = std::current_exception();
            } else {
                reportError(std::current_exception());
            }
        }
        isFirst = false;
    }
    m_navigating = false;
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

void Router::open(const Request& request)
{
    auto [definition, arguments] = applyMiddlewares(requireRoute(request.name), request.arguments);
    // Nothing below throws: the stack changes completely or, above, not at all.

    std::optional<RouteInfo> shownBefore;
    if (!m_stack.empty()) {
        shownBefore = m_stack.back().info;
    }
    m_previousRoute = shownBefore ? shownBefore->name : QString();

    std::vector<Entry> removed; // top first
    // Replacing on an empty stack is a plain push, and is announced as one.
    const bool replacesTop = request.kind == Kind::Replace && !m_stack.empty();
    // With A, B, C on the stack, Replace takes only C, as removed is then no longer empty, while
    // ReplaceAll takes C, B and A.
    while (!m_stack.empty() && (request.kind == Kind::ReplaceAll || (replacesTop && removed.empty()))) {
        removed.push_back(std::move(m_stack.back()));
        m_stack.pop_back();
    }
    // The old routes' controllers go before the new binding runs, so a binding that registers the
    // same controller type lazily gets a fresh entry instead of one about to be removed.
    for (auto& entry : removed) {
        closeScope(entry);
    }

    Entry entry;
    entry.info.id = nextRouteId();
    entry.info.name = definition->name;
    entry.info.arguments = std::move(arguments);
    entry.definition = definition;
    // The id makes the scope unique to this opening, as in "home#7", so the same route opened
    // twice keeps two separate sets of controllers.
    entry.scope = QStringLiteral("%1#%2").arg(entry.info.name).arg(entry.info.id);
    entry.pending = request.pending;
    // On the stack before it is bound, so the binding and the page factory already see it as
    // currentRoute. The reference passed to bind stays valid because navigations from inside the
    // binding are only queued.
    m_stack.push_back(std::move(entry));
    bind(m_stack.back());
    showTop();

    // Old pages leave after the new one is current; removing the visible page first would make
    // QStackedWidget switch to some other page in between.
    for (auto& old : removed) {
        discardPage(old);
        resolveEmpty(old.pending);
    }

    const RouteInfo opened = m_stack.back().info;
    std::optional<RouteInfo> below;
    if (m_stack.size() > 1) {
        below = m_stack[m_stack.size() - 2].info;
    }
    if (replacesTop) {
        m_observers.deliver(RouteEvent{RouteChange::Replace, opened, below, removed.front().info});
        return;
    }
    // Replacing A, B, C by D sends Push D with C as the previous route, then Remove C above B,
    // Remove B above A, and Remove A with nothing below.
    m_observers.deliver(RouteEvent{RouteChange::Push, opened, shownBefore, std::nullopt});
    for (std::size_t i = 0; i < removed.size(); ++i) {
        std::optional<RouteInfo> removedBelow;
        if (i + 1 < removed.size()) {
            removedBelow = removed[i + 1].info;
        }
        m_observers.deliver(RouteEvent{RouteChange::Remove, removed[i].info, removedBelow, std::nullopt});
    }
}

void Router::pop(const QVariant& result)
{
    // The bottom route stays: going back from it does nothing and is no error.
    if (m_stack.size() < 2) {
        return;
    }
    Entry popped = std::move(m_stack.back());
    m_stack.pop_back();
    // After going back, the previous route is the one just left, not the one below the current.
    m_previousRoute = popped.info.name;
    closeScope(popped);
    showTop();
    discardPage(popped);
    if (popped.pending) {
        // The gate resumes the waiter through the event loop, so the observers below hear of the
        // pop before the awaiting code goes on.
        popped.pending->resolve(result);
    }
    m_observers.deliver(RouteEvent{RouteChange::Pop, popped.info, m_stack.back().info, std::nullopt});
}

void Router::bind(Entry& entry)
{
    if (!entry.definition->binding) {
        return;
    }
    // Opened under the entry's own scope name, the one makePage opens again for the page factory
    // and closeScope removes when the route leaves.
    const auto scope = m_registry.openRouteScope(entry.scope);
    try {
        entry.definition->binding();
    } catch (...) {
        // A failed binding does not undo the navigation: the route stays on the stack and makePage
        // gives it the error page.
        entry.bindingFailed = true;
        reportError(std::current_exception());
    }
}

void Router::showTop()
{
    if (!m_view || m_stack.empty()) {
        return;
    }
    Entry& top = m_stack.back();
    // Pages are made when their route first comes to the top, and again if setView discarded them.
    if (!top.page) {
        top.page = makePage(top);
        m_view->addWidget(top.page);
    }
    m_view->setCurrentWidget(top.page);
}

QWidget* Router::makePage(const Entry& entry)
{
    if (entry.bindingFailed) {
        return makeErrorPage(); // its page would only fail on the missing controllers
    }
    if (!entry.definition->page) {
        return new QWidget;
    }
    const auto scope = m_registry.openRouteScope(entry.scope);
    try {
        if (QWidget* page = entry.definition->page()) {
            return page;
        }
        // A factory that returns null is treated like one that throws: reported, then replaced by
        // the error page.
        reportError(std::make_exception_ptr(
            StateError(QStringLiteral("The page factory of route \"%1\" made no page").arg(entry.info.name))));
    } catch (...) {
        reportError(std::current_exception());
    }
    return makeErrorPage();
}

QWidget* Router::makeErrorPage()
{
    if (m_errorPageFactory) {
        try {
            if (QWidget* page = m_errorPageFactory()) {
                return page;
            }
        } catch (...) {
            reportError(std::current_exception());
        }
    }
    // Reached without a factory, or when it throws or returns null, so that showTop still has a
    // widget to add.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("routeErrorPage"));
    return page;
}

void Router::discardPage(Entry& entry)
{
    QWidget* page = entry.page.data();
    entry.page = nullptr;
    // The page is deleted on a later turn and its widgets hold references to the route's controllers,
    // so work they posted before leaving must still find those controllers: closed, but not freed.
    // The connection's functor goes with the page, after its children.
    auto closedScope = std::exchange(entry.closedScope, {});
    // A route that was never shown has no widgets that could still need its controllers, so
    // closedScope lets go of them on return.
    if (!page) {
        return;
    }
    if (!closedScope.empty()) {
        QObject::connect(page, &QObject::destroyed, page, [keep = std::move(closedScope)] {});
    }
    if (m_view) {
        m_view->removeWidget(page);
    }
    // removeWidget leaves the page a child of the view, so it is hidden until it is deleted.
    // Deletion is deferred because the navigation may come from a signal handler of this very
    // page.
    page->hide();
    page->deleteLater();
}

void Router::closeScope(Entry& entry)
{
    // A throwing onClose stops the registry's sweep after that controller has left it; sweeping
    // again closes the rest, so one faulty controller cannot keep the others alive.
    for (;;) {
        try {
            auto released = m_registry.removeRouteScope(entry.scope);
            entry.closedScope.insert(entry.closedScope.end(),
                                     std::make_move_iterator(released.begin()),
                                     std::make_move_iterator(released.end()));
            return;
        } catch (...) {
            reportError(std::current_exception());
        }
    }
}

void Router::clearStack()
{
    // Makes navigations requested by closing controllers queue up instead of running on a
    // half-emptied stack.
    m_navigating = true;
    while (!m_stack.empty()) {
        // Routes close from the top down, each taken off the stack before its controllers are
        // closed.
        Entry entry = std::move(m_stack.back());
        m_stack.pop_back();
        closeScope(entry);
        discardPage(entry);
        resolveEmpty(entry.pending);
    }
    // Navigations asked for by controllers closing now have no stack left to act on.
    for (const auto& request : m_queue) {
        resolveEmpty(request.pending);
    }
    m_queue.clear();
    m_navigating = false;
}

// Guards setView and reset, which would otherwise discard pages and entries that open or pop is
// still working on.
void Router::requireIdle(const QString& operation) const
{
    if (m_navigating) {
        throw StateError(QStringLiteral("%1 is not allowed during a navigation").arg(operation));
    }
}

} // namespace qv
