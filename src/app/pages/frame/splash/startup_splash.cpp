#include "startup_splash.h"

namespace qv {

StartupSplashTransition& StartupSplashTransition::instance()
{
    static StartupSplashTransition* transition = new StartupSplashTransition;
    return *transition;
}

void StartupSplashTransition::reveal()
{
    if (m_revealed) {
        return;
    }
    m_revealed = true;
    emit finished();
}

StartupSplashObserver::StartupSplashObserver(StartupSplashTransition& transition, QObject* parent)
    : QObject(parent)
    , m_transition(&transition)
{
}

void StartupSplashObserver::didPush(const QString& route)
{
    if (!m_disposed && !m_transition->targetRoute().isEmpty() && route == m_transition->targetRoute()) {
        m_transition->reveal();
    }
}

void StartupSplashObserver::didPop()
{
    if (!m_disposed) {
        m_transition->reveal();
    }
}

void StartupSplashObserver::dispose()
{
    m_disposed = true;
}

StartupSplashHost::StartupSplashHost(StartupSplashTransition& transition, QWidget* child, QWidget* parent)
    : WrapperLayer(QStringLiteral("startupSplashHost"), child, parent)
{
    Q_UNUSED(transition);
}

} // namespace qv
