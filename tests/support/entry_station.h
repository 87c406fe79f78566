#pragma once

#include "app_root.h"
#include "application_frame_stand_ins.h"
#include "common/routers/app_hooks.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/utils/login_performance_trace.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "http_fixture.h"
#include "pages/frame/entry_hooks.h"
#include "pages/frame/splash/startup_splash.h"
#include "registered_storage.h"
#include "splash_played.h"
#include "test_support.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QWidget>

#include <memory>

namespace qv::test {

// The entry road of the station against the fake back-end over HTTPS: the station's own request
// hooks, storage, the real user store, and the real root view (MyApp) over the app router. The
// splash counts as played, so no splash covers the pages; its state is fresh for every test.
class EntryStation : public HttpFixture
{
protected:
    EntryStation()
    {
        Global::resetRuntimeStateForTesting();
        installAppHooks();
        store = &registry().put(std::make_shared<UserStore>(), {}, true);
        router().reset();
        EntryPageHooks::setHooks({
            .startRuntimeInitialization =
                [this](bool restartAutoLogoutTimer, std::optional<int> loginTraceId) {
                    entryCalls << QStringLiteral("startRuntimeInitialization restart=%1 trace=%2")
                                      .arg(restartAutoLogoutTimer ? QStringLiteral("true") : QStringLiteral("false"),
                                           loginTraceId ? QString::number(*loginTraceId) : QStringLiteral("none"));
                },
            .flushPendingEmergencyAudit = [this] { entryCalls << QStringLiteral("flushPendingEmergencyAudit"); },
            .markReadyAfterFirstFrame =
                [this](const QString& route) { entryCalls << QStringLiteral("markReadyAfterFirstFrame ") + route; },
        });
        LoginPerformanceTrace::resetForTesting();
        treatStartupSplashAsPlayed();
        ToastService::setAnimationDuration(std::chrono::milliseconds(0));
        ToastService::setDisplayDuration(std::chrono::minutes(1));
    }

    ~EntryStation() override
    {
        root.reset();
        EntryPageHooks::setHooks({});
        router().reset();
        ToastService::setHost(nullptr);
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        AppScale::setScreenSize(std::nullopt);
        StartupSplashTransition::instance().resetForTesting();
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        QLocale::setDefault(m_locale);
        Global::resetRuntimeStateForTesting();
    }

    // The root view at a window size, shown, then on the route.
    void openRoot(QSize size, const QString& route, const QVariantMap& arguments = {})
    {
        root = std::make_unique<MyApp>();
        root->resize(size);
        root->show();
        router().offAllNamed(route, arguments);
    }

    [[nodiscard]] QWidget* page() const
    {
        return root->pageStack()->currentWidget();
    }

    template <typename T>
    [[nodiscard]] T* find(const QString& key) const
    {
        return root->findChild<T*>(key);
    }

    // The toasts on the window, their kind in front: "warning: ...".
    [[nodiscard]] QStringList shownToasts() const
    {
        QStringList texts;
        for (QWidget* toast : root->findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << toast->property("kind").toString() + QStringLiteral(": ") + label->text();
            }
        }
        return texts;
    }

    [[nodiscard]] QStringList requestedPaths() const
    {
        QStringList paths;
        for (const FakeRequest& request : m_backend.requests()) {
            paths << request.path;
        }
        return paths;
    }

    [[nodiscard]] QList<FakeRequest> requestsTo(const QString& path) const
    {
        QList<FakeRequest> matching;
        for (const FakeRequest& request : m_backend.requests()) {
            if (request.path == path) {
                matching << request;
            }
        }
        return matching;
    }

    RegisteredStorage storage;
    UserStore* store = nullptr;
    // What the entry pages started on their way in, oldest first.
    QStringList entryCalls;
    // The road ends in the application frame, whose pages are not the entry's to test.
    ApplicationFrameStandIns frame;
    std::unique_ptr<MyApp> root;

private:
    const QPalette m_palette = QApplication::palette();
    const QFont m_font = QApplication::font();
    const QLocale m_locale;
};

} // namespace qv::test
