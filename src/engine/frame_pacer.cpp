#include "frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>

namespace qv::engine {

namespace {

// Qt posts a window's deferred paint request as a heap object, while repaint() sends its request
// at once as an object on the caller's stack, a few calls above this one (the stack grows down).
[[nodiscard]] bool isOnCallersStack(const void* object)
{
    constexpr std::uintptr_t reach = 256 * 1024;
    const volatile char marker = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&marker);
    const auto address = reinterpret_cast<std::uintptr_t>(object);
    return address > here && address - here < reach;
}

} // namespace

FramePacer::FramePacer(QWidget* window, std::chrono::milliseconds interval)
    : QObject(window)
    , m_window(window)
    , m_interval(interval)
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, &FramePacer::deliverHeldFrame);
    window->installEventFilter(this);
}

FramePacer::~FramePacer()
{
    if (m_window) {
        m_window->removeEventFilter(this);
    }
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_delivering) {
        return false;
    }
    const std::chrono::milliseconds elapsed(m_sinceLastFrame.isValid() ? m_sinceLastFrame.elapsed() : 0);
    if (!m_sinceLastFrame.isValid() || elapsed >= m_interval || isOnCallersStack(event)) {
        // This request paints everything dirty now, so a held one has nothing left to carry.
        m_holdTimer.stop();
        m_sinceLastFrame.restart();
        if (m_frameStarted) {
            m_frameStarted(false);
        }
        return false;
    }
    // Changes made until the interval is over join this frame.
    if (!m_holdTimer.isActive()) {
        m_holdTimer.start(m_interval - elapsed);
    }
    return true;
}

void FramePacer::deliverHeldFrame()
{
    if (!m_window) {
        return;
    }
    m_sinceLastFrame.restart();
    if (m_frameStarted) {
        m_frameStarted(true);
    }
    m_delivering = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_delivering = false;
}

} // namespace qv::engine
