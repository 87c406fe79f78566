#include "phase_clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace qv::engine {

namespace {

using Clock = PhaseClock::Clock;

struct ThreadClock
{
    QPointer<PhaseClock> clock;

    ~ThreadClock()
    {
        delete clock.data();
    }
};

thread_local ThreadClock t_clock;

} // namespace

PhaseClock& PhaseClock::current()
{
    if (!t_clock.clock) {
        auto* clock = new PhaseClock;
        QCoreApplication* application = QCoreApplication::instance();
        if (application && application->thread() == QThread::currentThread()) {
            clock->setParent(application);
        }
        t_clock.clock = clock;
    }
    return *t_clock.clock;
}

PhaseClock::PhaseClock()
{
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &PhaseClock::runDue);
}

PhaseClock::~PhaseClock()
{
    for (const Wait& wait : m_waits) {
        wait.timer->m_active = false;
    }
}

Clock::time_point PhaseClock::tickAfter(std::chrono::milliseconds period, Clock::time_point time)
{
    const auto step = std::chrono::duration_cast<Clock::duration>(period);
    if (step <= Clock::duration::zero()) {
        return time;
    }
    // The line's origin is the steady clock's own, so every thread's line has the same ticks.
    return Clock::time_point((time.time_since_epoch() / step + 1) * step);
}

void PhaseClock::add(PhasedTimer* timer, Clock::time_point due)
{
    m_waits.push_back(Wait{due, timer->m_rank, m_nextOrder++, timer});
    arm();
}

void PhaseClock::remove(PhasedTimer* timer)
{
    std::erase_if(m_waits, [timer](const Wait& wait) { return wait.timer == timer; });
    arm();
}

void PhaseClock::arm()
{
    const auto first =
        std::min_element(m_waits.begin(), m_waits.end(), [](const Wait& a, const Wait& b) { return a.due < b.due; });
    if (first == m_waits.end()) {
        m_wake.stop();
        return;
    }
    if (m_wake.isActive() && m_wakeFor == first->due) {
        return;
    }
    // Qt's timers count whole milliseconds: rounded up, the wake-up never comes before the tick.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first->due - Clock::now());
    m_wakeFor = first->due;
    m_wake.start(std::max(wait, std::chrono::milliseconds(0)));
}

void PhaseClock::runDue()
{
    // Waits started while the due ones run end on a later tick, never in this pass.
    const Clock::time_point now = Clock::now();
    for (;;) {
        auto next = m_waits.end();
        for (auto wait = m_waits.begin(); wait != m_waits.end(); ++wait) {
            if (wait->due > now) {
                continue;
            }
            if (next == m_waits.end()
                || std::tie(wait->due, wait->rank, wait->order) < std::tie(next->due, next->rank, next->order)) {
                next = wait;
            }
        }
        if (next == m_waits.end()) {
            break;
        }
        PhasedTimer* timer = next->timer;
        m_waits.erase(next);
        // The wake-up for what is left stays set while the timeout runs: one that runs an event loop
        // of its own (a dialog, a wait) or ends in an exception must not stop every other timer of
        // the thread, the broker's reads among them. Set again before the pass ends, it costs no
        // further wake-up.
        arm();
        // A timeout may delete its timer or the clock's thread's application object.
        const QPointer<PhaseClock> self(this);
        timer->fire();
        if (!self) {
            return;
        }
    }
    arm();
}

PhasedTimer::PhasedTimer(int rank, QObject* parent)
    : QObject(parent)
    , m_rank(rank)
{
}

PhasedTimer::~PhasedTimer()
{
    stop();
}

void PhasedTimer::start(std::chrono::milliseconds period, std::chrono::milliseconds minimumWait)
{
    stop();
    m_period = period;
    const Clock::time_point now = Clock::now();
    Clock::time_point due = now;
    if (minimumWait > std::chrono::milliseconds(0)) {
        due = PhaseClock::tickAfter(period, now + minimumWait - Clock::duration(1));
    }
    if (due <= now) {
        // A zero period still waits for the next turn of the event loop.
        due = period > std::chrono::milliseconds(0) ? PhaseClock::tickAfter(period, now) : now + Clock::duration(1);
    }
    m_active = true;
    m_clock = &PhaseClock::current();
    m_clock->add(this, due);
}

void PhasedTimer::stop()
{
    if (!m_active) {
        return;
    }
    m_active = false;
    if (m_clock) {
        m_clock->remove(this);
    }
}

void PhasedTimer::fire()
{
    // Its wait has already left the clock.
    m_active = false;
    if (!m_singleShot) {
        start(m_period);
    }
    emit timeout();
}

} // namespace qv::engine
