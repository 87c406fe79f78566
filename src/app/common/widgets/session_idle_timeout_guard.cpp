/*
 * Ties the idle timeout service to this widget's lifetime: the constructor starts it and the
 * destructor stops it. In between, an event filter on the application object sees events before
 * their receivers do, and those isActivity() accepts are recorded with the service.
 */
#include "session_idle_timeout_guard.h"

#include "common/services/session_idle_timeout_service.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTabletEvent>

namespace qv {

SessionIdleTimeoutGuard::SessionIdleTimeoutGuard(QWidget* child, QWidget* parent)
    : WrapperLayer(QStringLiteral("sessionIdleTimeoutGuard"), child, parent)
    , m_service(SessionIdleTimeoutService::ensureRegisteredShared())
{
    m_service->start();
    QCoreApplication::instance()->installEventFilter(this);
}

SessionIdleTimeoutGuard::~SessionIdleTimeoutGuard()
{
    // The application object may already be gone when the widget is destroyed during shutdown.
    if (auto* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
    m_service->stop();
}

bool SessionIdleTimeoutGuard::isActivity(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    case QEvent::MouseMove:
    case QEvent::TabletMove:
        // Mouse and tablet events both derive from QSinglePointEvent, so one cast serves both.
        return static_cast<const QSinglePointEvent&>(event).buttons() != Qt::NoButton;
    default:
        return false;
    }
}

bool SessionIdleTimeoutGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event && isActivity(*event)) {
        m_service->recordActivity();
    }
    // Recording does not affect the result; the base class alone decides whether the event goes
    // on.
    return WrapperLayer::eventFilter(watched, event);
}

} // namespace qv
