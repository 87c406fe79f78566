#pragma once

#include "toolkit/date_time.h"

#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

// Proves a watched Bluetooth LE link alive: a heartbeat request 10 s after the previous attempt
// ended, each with a 4 s limit; three failures in a row while nothing was received for 30 s give
// the link up. Only one request is in flight; a generation ends the chain of a stopped heartbeat.
class BleLinkHeartbeat
{
public:
    struct Settings
    {
        std::chrono::milliseconds interval{10000};
        std::chrono::milliseconds requestLimit{4000};
        int failureLimit = 3;
        std::chrono::milliseconds offlineGrace{30000};
    };

    struct Hooks
    {
        std::function<QCoro::Task<>(std::chrono::milliseconds limit)> request;
        std::function<bool()> mayRun;
        std::function<QCoro::Task<>()> onTimeout;
        std::function<void(const QString& status)> onStatus; // heartbeat_ok, _degraded, _timeout
    };

    explicit BleLinkHeartbeat(Hooks hooks);

    Settings settings;

    void start();
    void stop();
    // Anything received from the device counts as seen.
    void markSeen(DateTime at);

    [[nodiscard]] bool isRunning() const
    {
        return m_isRunning;
    }

    [[nodiscard]] std::optional<DateTime> lastSuccessAt() const
    {
        return m_lastSuccess;
    }

    [[nodiscard]] int consecutiveFailures() const
    {
        return m_failures;
    }

private:
    void schedule(quint64 generation);
    QCoro::Task<> tick(quint64 generation);

    Hooks m_hooks;
    bool m_isRunning = false;
    bool m_isRequestInFlight = false;
    quint64 m_generation = 0;
    int m_failures = 0;
    std::optional<DateTime> m_lastSuccess;
    std::optional<DateTime> m_lastSeen;
    QTimer m_timer;
    // Lets a tick that outlives the heartbeat see that it is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace qv
