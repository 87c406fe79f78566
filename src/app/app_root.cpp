#include "app_root.h"

#include "common/widgets/alarm_status_overlay.h"
#include "common/widgets/busy_overlay.h"
#include "common/widgets/session_idle_timeout_guard.h"
#include "common/widgets/toast_service.h"
#include "global/global_error_log.h"
#include "pages/frame/splash/startup_splash.h"
#include "pages/frame/welcome/welcome_page.h"

#include <QVBoxLayout>

namespace qv {

MyApp::MyApp(QWidget* parent)
    : QWidget(parent)
    , m_pageStack(new QStackedWidget)
    , m_splashObserver(new StartupSplashObserver(StartupSplashTransition::instance(), this))
{
    setObjectName(QStringLiteral("appRoot"));
    m_pageStack->setObjectName(QStringLiteral("pageStack"));

    auto* busyHost = new BusyOverlayHost(m_pageStack);
    auto* alarmOverlay = new AlarmStatusOverlay(busyHost);
    auto* idleGuard = new SessionIdleTimeoutGuard(alarmOverlay);
    auto* splashHost = new StartupSplashHost(StartupSplashTransition::instance(), idleGuard);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splashHost);
    ToastService::setHost(this);

    auto* welcome = new WelcomePage;
    m_pageStack->addWidget(welcome);
    m_pageStack->setCurrentWidget(welcome);
    setCurrentRouteNameForErrors(QStringLiteral("/welcome"));
    m_splashObserver->didPush(QStringLiteral("/welcome"));
}

MyApp::~MyApp()
{
    m_splashObserver->dispose();
}

} // namespace qv
