#pragma once

#include "ble_errors.h"
#include "toolkit/first_within.h"

#include <QString>
#include <QTimer>

#include <QCoroTask>
#include <QCoroTimer>

#include <chrono>
#include <utility>

namespace qv {

// Awaits the task for at most `limit`; afterwards BleTimeoutError(message, limit). The task runs on
// by itself and its late result is dropped.
template <typename T>
QCoro::Task<T> bleWithTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString message)
{
    std::optional<T> result = co_await firstWithin(std::move(task), limit);
    if (!result) {
        throw BleTimeoutError(message, limit);
    }
    T value = std::move(*result);
    co_return value;
}

inline QCoro::Task<> bleWithTimeout(QCoro::Task<> task, std::chrono::milliseconds limit, QString message)
{
    auto asBool = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    auto wrapped = asBool(std::move(task));
    co_await bleWithTimeout(std::move(wrapped), limit, std::move(message));
}

// Waits at least `duration`: a coarse timer may fire a little early, and these pauses are minimums
// the radio or the peripheral needs.
inline QCoro::Task<> blePause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace qv
