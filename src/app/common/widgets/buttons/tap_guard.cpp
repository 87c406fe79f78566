#include "tap_guard.h"

#include "toolkit/clock.h"
#include "toolkit/detach.h"

#include <QPointer>

#include <exception>

namespace qv {

namespace {

// Keeps its own copy of the action: the control may be given a new one while this one runs.
QCoro::Task<> runUnwatched(TapAction action)
{
    co_await action();
}

} // namespace

TapGuard::TapGuard(TapGuardRule rule, std::chrono::milliseconds window, QObject* parent)
    : QObject(parent)
    , m_rule(rule)
    , m_window(window)
{
}

std::chrono::microseconds TapGuard::now() const
{
    return (m_clock != nullptr ? *m_clock : clock()).monotonic();
}

bool TapGuard::admitsPress() const
{
    if (watchesBusy() && m_busy) {
        return false;
    }
    // Exactly the window after the last accepted press is accepted again.
    return !m_lastAccepted || now() - *m_lastAccepted >= m_window;
}

bool TapGuard::press(const TapAction& action)
{
    if (!action || !admitsPress()) {
        return false;
    }
    m_lastAccepted = now();
    if (!watchesBusy()) {
        detach(runUnwatched(action));
        return true;
    }
    setBusy(true);
    detach(runWatched(action));
    return true;
}

QCoro::Task<> TapGuard::runWatched(TapAction action)
{
    const QPointer<TapGuard> self(this);
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // A control that left the screen meanwhile is not touched again.
    if (self) {
        self->setBusy(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TapGuard::setBusy(bool busy)
{
    if (m_busy == busy) {
        return;
    }
    m_busy = busy;
    emit busyChanged(busy);
}

} // namespace qv
