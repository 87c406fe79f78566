/*
 * Mirrors router events into a list of route names. The subscription from attach turns each event
 * into one of four handlers, which edit the shared list by name.
 */
#include "route_observers.h"

namespace qv {

void RouteObservers::didPush(const QString& routeName)
{
    if (!routeName.isEmpty()) {
        m_history.append(routeName);
    }
}

void RouteObservers::didPop(const QString& routeName)
{
    // A name that was never recorded, such as an empty one, matches nothing and leaves the list
    // alone.
    m_history.removeOne(routeName);
}

void RouteObservers::didRemove(const QString& routeName)
{
    m_history.removeOne(routeName);
}

void RouteObservers::didReplace(const QString& newRouteName, const QString& oldRouteName)
{
    if (newRouteName.isEmpty()) {
        return;
    }
    const qsizetype index = m_history.indexOf(oldRouteName);
    if (index < 0) {
        m_history.append(newRouteName);
        return;
    }
    // Overwritten in place to keep its position: replacing b by d in [a, b, c] gives [a, d, c].
    m_history[index] = newRouteName;
}

Subscription RouteObservers::attach(Router& router)
{
    // The callback holds a bare this, so this object must outlive the subscription.
    return router.observe([this](const RouteEvent& event) {
        switch (event.change) {
        case RouteChange::Push:
            didPush(event.route.name);
            return;
        case RouteChange::Pop:
            didPop(event.route.name);
            return;
        case RouteChange::Remove:
            didRemove(event.route.name);
            return;
        case RouteChange::Replace:
            didReplace(event.route.name, event.oldRoute ? event.oldRoute->name : QString());
            return;
        }
    });
}

} // namespace qv
