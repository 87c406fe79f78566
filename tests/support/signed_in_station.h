#pragma once

#include "common/apis/http_util.h"
#include "common/apis/user_api.h"
#include "common/routers/app_hooks.h"
#include "common/routers/app_pages.h"
#include "common/routers/route_auth_middleware.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/store/user_store.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/router.h"

#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

namespace qv::test {

// The parts a route guard or an idle logout acts on, all real: the station's start-up hooks,
// storage, the user store (its server logout only counted), the app router headless with the
// station's route table, and a window that shows toasts. The guard's toast delay is short.
class SignedInStation
{
public:
    static constexpr std::chrono::milliseconds toastDelay{20};

    SignedInStation()
    {
        Global::resetRuntimeStateForTesting();
        installAppHooks();
        store = &registry().put(std::make_shared<UserStore>(), {}, true);
        store->setServerLogout([this]() -> QCoro::Task<> {
            ++serverLogouts;
            co_return;
        });
        router().reset();
        AppPages::registerRoutes(router());
        AppPages::authMiddleware()->setToastDelay(toastDelay);
        host.resize(800, 600);
        host.show();
        ToastService::setHost(&host);
        ToastService::setDisplayDuration(std::chrono::minutes(1));
        ToastService::setAnimationDuration(std::chrono::milliseconds(1));
    }

    ~SignedInStation()
    {
        // Warnings the guard scheduled come due here, not on the next test's window.
        bool passed = false;
        QTimer::singleShot(toastDelay * 2, [&] { passed = true; });
        waitUntil([&] { return passed; });
        ToastService::setHost(nullptr);
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        AppPages::authMiddleware()->setToastDelay(RouteAuthMiddleware::kDefaultToastDelay);
        router().reset();
        SessionIdleTimeoutService::setDefaultCollaborators({});
        UserAPI::setHooks({});
        HttpUtil::setHooks({});
        Global::resetRuntimeStateForTesting();
    }

    SignedInStation(const SignedInStation&) = delete;
    SignedInStation& operator=(const SignedInStation&) = delete;

    void signIn()
    {
        store->isLogin.set(true);
        await(store->setToken(QStringLiteral("tok")));
    }

    [[nodiscard]] bool hasStoredToken() const
    {
        return storage.secure->values.contains(QStringLiteral("user_token"));
    }

    [[nodiscard]] QStringList toastTexts() const
    {
        QStringList texts;
        for (const QWidget* toast : host.findChildren<QWidget*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            texts << toast->findChild<QLabel*>(QStringLiteral("toastText"))->text();
        }
        return texts;
    }

    RegisteredStorage storage;
    UserStore* store = nullptr;
    int serverLogouts = 0;
    QWidget host;
};

} // namespace qv::test
