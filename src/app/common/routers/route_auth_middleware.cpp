/*
 * Guards routes by turning each refusal into a redirect to the sign-in page plus a delayed
 * warning. Emergency mode is tested before the login state, so it refuses even a signed-in user.
 */
#include "route_auth_middleware.h"

#include "app_routes.h"
#include "common/store/user_store.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QTimer>

namespace qv {

RouteAuthMiddleware::RouteAuthMiddleware()
    : RouteMiddleware(kPriority)
{
}

std::optional<RouteRedirect> RouteAuthMiddleware::redirect(const QString& routeName)
{
    Q_UNUSED(routeName); // every guarded route follows the same rule
    if (Global::isEmergencyMode()) {
        scheduleWarning(kEmergencyModeText);
        if (auto* store = registry().tryFind<UserStore>()) {
            // Not awaited: the sign-in page may open before the stored login keys are gone.
            detach(store->onLogout(false));
        }
        Global::exitEmergencyMode();
        return RouteRedirect{AppRoutes::signIn};
    }
    const auto* store = registry().tryFind<UserStore>();
    // A missing user store counts as signed out, so the guard refuses rather than lets through.
    if (store && store->isLogin.get()) {
        return std::nullopt;
    }
    scheduleWarning(kLoginExpiredText);
    return RouteRedirect{AppRoutes::signIn};
}

void RouteAuthMiddleware::scheduleWarning(const QString& text) const
{
    // The text is captured by value and this object is not, so the middleware may be gone when the
    // toast fires.
    QTimer::singleShot(m_toastDelay, QCoreApplication::instance(), [text] { ToastService::warning(text); });
}

} // namespace qv
