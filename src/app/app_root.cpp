/*
 * Builds the root widget and ties it to the shared router. The constructor sets scale, theme and
 * translations first, then nests the wrappers and subscribes to the router, and only at the end
 * hands over the page stack and opens the first route, so the observers are in place for it.
 * Resizing refreshes the scale. The destructor takes back the subscriptions, the router's view and
 * the translators.
 */
#include "app_root.h"

#include "common/langs/translation_service.h"
#include "common/routers/app_pages.h"
#include "common/store/config_store.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/alarm_status_overlay.h"
#include "common/widgets/busy_overlay.h"
#include "common/widgets/error_view.h"
#include "common/widgets/popup/popup_panel.h"
#include "common/widgets/session_idle_timeout_guard.h"
#include "common/widgets/toast_service.h"
#include "engine/app_host.h"
#include "global/global.h"
#include "global/global_error_log.h"
#include "pages/frame/splash/startup_splash.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

#include <memory>

namespace qv {

MyApp::MyApp(QWidget* parent)
    : QWidget(parent)
    , m_pageStack(new QStackedWidget)
    , m_splashObserver(new StartupSplashObserver(StartupSplashTransition::instance(), this))
{
    setObjectName(QStringLiteral("appRoot"));
    setWindowTitle(Global::appDisplayName());
    // The first pages are built before the window gives this view its size: take the host's.
    engine::AppHost* host = Global::host();
    // Without a host, or while the host has no view, the widget's own size is used.
    AppScale::setScreenSize(QSizeF(host && host->view() ? host->view()->size() : size()));
    m_pageStack->setObjectName(QStringLiteral("pageStack"));
    AppTheme::apply();
    WindowToolTips::install();
    installTranslations();

    // Built from the inside out: each wrapper is given the one made before it, and only the
    // outermost goes into the layout.
    auto* busyHost = new BusyOverlayHost(m_pageStack);
    auto* alarmOverlay = new AlarmStatusOverlay(busyHost);
    auto* idleGuard = new SessionIdleTimeoutGuard(alarmOverlay);
    auto* splashHost = new StartupSplashHost(StartupSplashTransition::instance(), idleGuard);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splashHost);
    ToastService::setHost(this);

    Router& appRouter = router();
    // The router is not owned by this widget and may already hold the routes, so they are
    // registered only when the welcome route is absent.
    if (!appRouter.hasRoute(AppRoutes::welcome)) {
        AppPages::registerRoutes(appRouter);
    }
    appRouter.setErrorPageFactory([] { return new ErrorView; });
    m_historySubscription = AppPages::observer().attach(appRouter);
    // The route name for error reports is refreshed on every change, including Remove, which the
    // splash observer is not told about. The callback captures this, so the subscription must end
    // before the widget does.
    m_routeSubscription = appRouter.observe([this](const RouteEvent& event) {
        setCurrentRouteNameForErrors(router().currentRoute());
        switch (event.change) {
        case RouteChange::Push:
        case RouteChange::Replace:
            m_splashObserver->didPush(event.route.name);
            break;
        case RouteChange::Pop:
            m_splashObserver->didPop();
            break;
        case RouteChange::Remove:
            break;
        }
    });
    // The stack has to be set before the first navigation, which needs somewhere to show its page.
    appRouter.setView(m_pageStack);
    appRouter.offAllNamed(AppRoutes::welcome);
}

void MyApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Every page lays itself out in design pixels scaled to the window.
    AppScale::setScreenSize(QSizeF(size()));
}

MyApp::~MyApp()
{
    m_splashObserver->dispose();
    m_routeSubscription.cancel();
    m_historySubscription.cancel();
    // The pages go with the page stack; the router must not keep showing into it.
    if (!router().isNavigating() && router().view() == m_pageStack) {
        // Reached only while the router still points at this stack; a view that someone else has
        // set since then is left in place.
        router().setView(nullptr);
    }
    // The application object can already be gone when the widget is destroyed, and then there is
    // nothing to remove the translators from.
    if (auto* app = QCoreApplication::instance()) {
        app->removeTranslator(m_translations);
        if (m_controlTranslations) {
            app->removeTranslator(m_controlTranslations);
        }
    }
}

// Has to run before the wrappers and pages are built, so that texts they look up while being built
// are already translated. With no ConfigStore registered, the locale falls back to US English.
void MyApp::installTranslations()
{
    const auto* config = registry().tryFind<ConfigStore>();
    const QLocale locale = config ? config->locale() : QLocale(QLocale::English, QLocale::UnitedStates);
    QLocale::setDefault(locale);

    m_translations = new TranslationService(this);
    m_translations->setLocale(locale);
    QCoreApplication::installTranslator(m_translations);

    // Qt's own texts of the standard controls (dialog buttons, context menus), where installed.
    auto controls = std::make_unique<QTranslator>();
    // When no matching file loads, the unique_ptr deletes the translator and m_controlTranslations
    // stays null, which the destructor checks for.
    if (controls->load(locale,
                       QStringLiteral("qtbase"),
                       QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        controls->setParent(this);
        m_controlTranslations = controls.release();
        // Qt asks the translator installed last first, so this one is searched before
        // m_translations.
        QCoreApplication::installTranslator(m_controlTranslations);
    }
}

} // namespace qv
