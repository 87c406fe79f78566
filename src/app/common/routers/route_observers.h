#pragma once

#include "toolkit/router.h"
#include "toolkit/subscription.h"

#include <QString>
#include <QStringList>

namespace qv {

// Keeps the names of the routes on the navigator stack, in stack order. Routes without a name are
// not recorded.
class RouteObservers
{
public:
    void didPush(const QString& routeName);
    void didPop(const QString& routeName);
    void didRemove(const QString& routeName);
    void didReplace(const QString& newRouteName, const QString& oldRouteName);

    [[nodiscard]] const QStringList& history() const
    {
        return m_history;
    }

    // Follows the router's navigations while the subscription lives.
    [[nodiscard]] Subscription attach(Router& router);

private:
    QStringList m_history;
};

} // namespace qv
