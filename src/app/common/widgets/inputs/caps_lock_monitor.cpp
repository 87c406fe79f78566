#include "caps_lock_monitor.h"

#include "caps_lock_probe.h"
#include "channel_caps_lock_probe.h"
#include "toolkit/detach.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <utility>

namespace qv {

namespace {

bool isApplicationActive()
{
    // Without a GUI application there is no lifecycle to follow; count it as active.
    return !qGuiApp || QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

CapsLockMonitor& CapsLockMonitor::instance()
{
    static QPointer<CapsLockMonitor> monitor;
    if (!monitor) {
        monitor = new CapsLockMonitor(nullptr, QCoreApplication::instance());
    }
    return *monitor;
}

CapsLockMonitor::CapsLockMonitor(std::shared_ptr<CapsLockProbe> probe, QObject* parent)
    : QObject(parent)
    , m_probe(probe ? std::move(probe) : std::make_shared<ChannelCapsLockProbe>())
{
    connect(&m_pollTimer, &QTimer::timeout, this, &CapsLockMonitor::refresh);
}

void CapsLockMonitor::setProbe(std::shared_ptr<CapsLockProbe> probe)
{
    m_probe = probe ? std::move(probe) : std::make_shared<ChannelCapsLockProbe>();
}

void CapsLockMonitor::acquire()
{
    if (m_holders++ > 0) {
        return;
    }
    ++m_generation;
    m_appActive = isApplicationActive();
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
    if (qGuiApp) {
        m_focusConnection = connect(qGuiApp, &QGuiApplication::focusObjectChanged, this, &CapsLockMonitor::refresh);
        m_lifecycleConnection = connect(
            qGuiApp, &QGuiApplication::applicationStateChanged, this, &CapsLockMonitor::didChangeAppLifecycleState);
    }
    startTimer();
    refresh();
}

void CapsLockMonitor::release()
{
    Q_ASSERT(m_holders > 0);
    if (m_holders <= 0 || m_holders-- != 1) {
        return;
    }
    ++m_generation; // a read still running is ignored when it ends
    m_readInFlight = false;
    m_pollTimer.stop();
    if (auto* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
    disconnect(m_focusConnection);
    disconnect(m_lifecycleConnection);
}

void CapsLockMonitor::refresh()
{
    if (m_holders <= 0 || !m_appActive || m_readInFlight) {
        return;
    }
    m_readInFlight = true;
    auto settled = std::make_shared<bool>(false);
    detach(readState(m_generation, settled));
    if (*settled) {
        return; // answered at once
    }
    QTimer::singleShot(readTimeout, this, [this, generation = m_generation, settled] {
        if (*settled) {
            return;
        }
        *settled = true;
        finishRead(generation, std::nullopt);
    });
}

void CapsLockMonitor::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    m_appActive = state == Qt::ApplicationActive;
    startTimer();
    if (m_appActive) {
        refresh();
    }
}

bool CapsLockMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // Caps lock itself is a key; the event still goes on to its receiver.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

void CapsLockMonitor::startTimer()
{
    m_pollTimer.stop();
    if (m_holders > 0 && m_appActive) {
        m_pollTimer.start(pollInterval);
    }
}

QCoro::Task<> CapsLockMonitor::readState(std::uint64_t generation, std::shared_ptr<bool> settled)
{
    const QPointer<CapsLockMonitor> self(this);
    // Kept alive here: the probe may be replaced while this read runs.
    const std::shared_ptr<CapsLockProbe> probe = m_probe;
    // An unreadable state leaves the value as it was.
    const std::optional<bool> state = co_await ignoreFailure(probe->readCapsLockState());
    if (!self || *settled) {
        co_return; // the monitor is gone, or the read timed out and its answer no longer counts
    }
    *settled = true;
    finishRead(generation, state);
}

void CapsLockMonitor::finishRead(std::uint64_t generation, std::optional<bool> state)
{
    if (generation != m_generation) {
        return;
    }
    if (m_holders > 0 && m_appActive && state) {
        m_value.set(*state);
    }
    m_readInFlight = false;
}

} // namespace qv
