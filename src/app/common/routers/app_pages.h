#pragma once

#include "app_routes.h"
#include "route_observers.h"
#include "toolkit/router.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv {

class RouteAuthMiddleware;

// The station's route table, its route guard and the root view's route observer.
class AppPages
{
public:
    AppPages() = delete;

    // The table in its fixed order. Every route but "/welcome", "/sign_in" and "/bluetooth_preview"
    // carries the shared guard; a page is made anew each time its route opens.
    [[nodiscard]] static std::vector<RouteDefinition> routes();

    // Adds the whole table to the router.
    static void registerRoutes(Router& router);

    // The one guard that all guarded routes share; made at first use.
    [[nodiscard]] static const std::shared_ptr<RouteAuthMiddleware>& authMiddleware();

    // The observer of the root view and the route names it keeps.
    [[nodiscard]] static RouteObservers& observer();
    [[nodiscard]] static const QStringList& history();
};

} // namespace qv
