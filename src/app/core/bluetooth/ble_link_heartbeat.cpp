/*
 * Keeps a chain of single-shot timers going: each expiry sends a request or skips its turn, and
 * only then is the next expiry armed. start() and stop() both advance the generation, so a tick or
 * an awaited request from an earlier run finds itself stale and ends. Results leave through the
 * hooks as status texts.
 */
#include "ble_link_heartbeat.h"

#include "toolkit/clock.h"
#include "toolkit/detach.h"

namespace qv {

BleLinkHeartbeat::BleLinkHeartbeat(Hooks hooks)
    : m_hooks(std::move(hooks))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
}

void BleLinkHeartbeat::start()
{
    if (m_isRunning) {
        return;
    }
    m_isRunning = true;
    m_failures = 0;
    schedule(++m_generation);
}

void BleLinkHeartbeat::stop()
{
    m_isRunning = false;
    ++m_generation;
    m_timer.stop();
}

void BleLinkHeartbeat::markSeen(DateTime at)
{
    m_lastSeen = at;
}

void BleLinkHeartbeat::schedule(quint64 generation)
{
    m_timer.stop();
    QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
    // The next request comes one interval after the previous attempt ended, not at a fixed rate.
    QObject::connect(&m_timer, &QTimer::timeout, [this, generation] { detach(tick(generation)); });
    m_timer.start(settings.interval);
}

QCoro::Task<> BleLinkHeartbeat::tick(quint64 generation)
{
    if (!m_isRunning || generation != m_generation) {
        co_return;
    }
    // A skipped turn counts neither as success nor as failure. The flag can still be set by a
    // request of an earlier run after a quick stop() and start().
    if (m_isRequestInFlight || !m_hooks.mayRun()) {
        schedule(generation);
        co_return;
    }
    m_isRequestInFlight = true;
    const std::weak_ptr<int> alive = m_alive;
    bool isSuccess = true;
    try {
        co_await m_hooks.request(settings.requestLimit);
    } catch (const std::exception&) {
        isSuccess = false; // a failed heartbeat only changes the link's status
    }
    if (alive.expired()) {
        co_return;
    }
    if (!m_isRunning || generation != m_generation) {
        m_isRequestInFlight = false;
        co_return;
    }
    const DateTime now = clock().now();
    if (isSuccess) {
        m_failures = 0;
        m_lastSuccess = now;
        m_lastSeen = now;
        m_hooks.onStatus(QStringLiteral("heartbeat_ok"));
        m_isRequestInFlight = false;
        schedule(generation);
        co_return;
    }
    ++m_failures;
    m_hooks.onStatus(QStringLiteral("heartbeat_degraded"));
    const auto graceMicros = std::chrono::duration_cast<std::chrono::microseconds>(settings.offlineGrace).count();
    // With the default settings and the device last seen at 0 s, failures at 14, 28 and 42 s give
    // the link up at the third, as 42 s reach the 30 s grace.
    const bool isUnseen = !m_lastSeen || now.microsSinceEpoch() - m_lastSeen->microsSinceEpoch() >= graceMicros;
    if (m_failures >= settings.failureLimit && isUnseen) {
        m_hooks.onStatus(QStringLiteral("heartbeat_timeout"));
        // Stopped before the hook is awaited, so a start() made meanwhile opens a new run that
        // this tick leaves alone.
        stop();
        co_await m_hooks.onTimeout();
        if (!alive.expired()) {
            m_isRequestInFlight = false;
        }
        co_return;
    }
    m_isRequestInFlight = false;
    schedule(generation);
}

} // namespace qv
