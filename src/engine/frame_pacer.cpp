#include "frame_pacer.h"

#include "frame_animation_driver.h"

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
    connect(&m_holdTimer, &PhasedTimer::timeout, this, &FramePacer::deliverHeldFrame);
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
    const auto now = PhaseClock::Clock::now();
    const auto elapsed = m_lastFrame ? now - *m_lastFrame : PhaseClock::Clock::duration::max();
    // A request made on a tick (by the data or animations that ran on it) is the frame of that
    // tick; any other request within the interval waits for the next tick.
    const auto sinceTick = now - (PhaseClock::tickAfter(m_interval, now) - m_interval);
    const bool onTick = elapsed >= m_interval - slack() && sinceTick < slack();
    if (elapsed >= m_interval || onTick || isOnCallersStack(event)) {
        // This request paints everything dirty now, so a held one has nothing left to carry.
        m_holdTimer.stop();
        m_lastFrame = now;
        return false;
    }
    // Changes made until then join this frame.
    if (!m_holdTimer.isActive()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_interval - slack() - elapsed);
        m_holdTimer.start(m_interval, wait);
    }
    return true;
}

void FramePacer::deliverHeldFrame()
{
    if (!m_window) {
        return;
    }
    m_lastFrame = PhaseClock::Clock::now();
    m_delivering = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_delivering = false;
}

void paceStationFrames(QWidget* window)
{
    constexpr std::chrono::milliseconds interval(40);
    new FramePacer(window, interval);
    new FrameAnimationDriver(interval, window);
}

} // namespace qv::engine
