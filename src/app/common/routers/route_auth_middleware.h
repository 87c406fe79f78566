#pragma once

#include "toolkit/router.h"

#include <QString>

#include <chrono>
#include <optional>

namespace qv {

// Keeps signed-out users and emergency mode away from the working pages. It never fails a
// navigation: every refusal is a redirect to "/sign_in", with a warning toast a moment later so that
// it lands on the sign-in page rather than on the page being left.
class RouteAuthMiddleware : public RouteMiddleware
{
public:
    static constexpr int kPriority = 1;
    static constexpr std::chrono::milliseconds kDefaultToastDelay{1000};

    inline static const QString kEmergencyModeText = QStringLiteral("当前为紧急模式，请先退出紧急访问");
    inline static const QString kLoginExpiredText = QStringLiteral("登录过期,请重新登录");

    RouteAuthMiddleware();

    // Emergency mode on: ends it with a local logout. Otherwise a signed-in user passes.
    std::optional<RouteRedirect> redirect(const QString& routeName) override;

    void setToastDelay(std::chrono::milliseconds delay)
    {
        m_toastDelay = delay;
    }

private:
    void scheduleWarning(const QString& text) const;

    std::chrono::milliseconds m_toastDelay = kDefaultToastDelay;
};

} // namespace qv
