#include "http_failure_reaction.h"

#include "app_routes.h"
#include "common/store/busy_state.h"
#include "common/store/user_store.h"
#include "common/widgets/toast_service.h"
#include "toolkit/detach.h"
#include "toolkit/first_within.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

namespace qv {

namespace {

QCoro::Task<bool> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The session is over either way: a failed local logout must not keep the user here.
    }
    co_return true;
}

} // namespace

HttpFailureReaction& HttpFailureReaction::instance()
{
    static HttpFailureReaction reaction;
    return reaction;
}

void HttpFailureReaction::setSessionExpiryLogoutLimit(std::chrono::milliseconds limit)
{
    m_sessionExpiryLogoutLimit = limit;
}

void HttpFailureReaction::onFailure(const HttpFailureNotice& notice)
{
    BusyState::dismiss();
    switch (notice.reaction) {
    case HttpFailureNotice::Reaction::quiet:
        return;
    case HttpFailureNotice::Reaction::sessionExpired:
        scheduleSessionExpiryHandling();
        return;
    case HttpFailureNotice::Reaction::showError:
        break;
    }
    if (notice.hiddenOnSignInPage && router().currentRoute() == AppRoutes::signIn) {
        return;
    }
    ToastService::error(notice.text);
}

void HttpFailureReaction::scheduleSessionExpiryHandling()
{
    if (m_sessionExpiryRunning) {
        return;
    }
    m_sessionExpiryRunning = true;
    detach(handleSessionExpired());
}

QCoro::Task<> HttpFailureReaction::handleSessionExpired()
{
    if (UserStore* store = registry().tryFind<UserStore>()) {
        // Waited at most for the limit; after it the sign-out goes on by itself.
        (void)co_await firstWithin(ignoringFailure(store->onLogout(false)), m_sessionExpiryLogoutLimit);
    }
    if (router().currentRoute() != AppRoutes::signIn) {
        try {
            router().offAllNamed(AppRoutes::signIn, QVariantMap{{QStringLiteral("recheckServer"), true}});
        } catch (...) {
            // A failed navigation leaves the user where they are; the session is closed anyway.
        }
    }
    m_sessionExpiryRunning = false;
}

} // namespace qv
