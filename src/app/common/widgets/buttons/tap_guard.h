#pragma once

#include "tap_action.h"

#include <QObject>

#include <chrono>
#include <optional>

namespace qv {

class Clock;

// How a press control protects its action against double activation.
enum class TapGuardRule
{
    // Refused while the action runs and until the lock time after the last accepted press.
    LockAndBusy,
    // Refused while the action runs and within the minimum interval after the last accepted press.
    IntervalAndBusy,
    // Refused within the throttle time after the last accepted tap; how long the action takes is
    // not watched.
    Throttle,
};

// The guard state of one press control. Time is read from the monotonic clock, so a change of the
// system time never blocks a control for longer than its window. Refused presses are dropped
// silently. An action's failure is not caught here: busy is reset and the failure travels on to
// qv::detach's global error record.
class TapGuard : public QObject
{
    Q_OBJECT

public:
    TapGuard(TapGuardRule rule, std::chrono::milliseconds window, QObject* parent = nullptr);

    [[nodiscard]] TapGuardRule rule() const
    {
        return m_rule;
    }

    [[nodiscard]] std::chrono::milliseconds window() const
    {
        return m_window;
    }

    void setWindow(std::chrono::milliseconds window)
    {
        m_window = window;
    }

    // nullptr: the process clock (qv::clock()).
    void setClock(const Clock* clock)
    {
        m_clock = clock;
    }

    [[nodiscard]] bool isBusy() const
    {
        return m_busy;
    }

    // Whether a press now would pass the rule (an action being present aside).
    [[nodiscard]] bool admitsPress() const;

    // Runs the action when the press passes the rule; returns whether it was accepted. An action
    // that completes at once has also finished when this returns.
    bool press(const TapAction& action);

signals:
    void busyChanged(bool busy);

private:
    [[nodiscard]] bool watchesBusy() const
    {
        return m_rule != TapGuardRule::Throttle;
    }

    [[nodiscard]] std::chrono::microseconds now() const;
    void setBusy(bool busy);
    QCoro::Task<> runWatched(TapAction action);

    TapGuardRule m_rule;
    std::chrono::milliseconds m_window;
    const Clock* m_clock = nullptr;
    std::optional<std::chrono::microseconds> m_lastAccepted;
    bool m_busy = false;
};

} // namespace qv
