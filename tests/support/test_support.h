#pragma once

#include "task_outcome.h"

#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qv::test {

// Thrown by await() when the task did not finish in time, so a hung await fails the test.
class AwaitTimeout : public std::runtime_error
{
public:
    AwaitTimeout()
        : std::runtime_error("task did not finish within the test time-out")
    {
    }
};

// Runs the event loop until the task completes; rethrows its error; throws AwaitTimeout after the
// time-out.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    TaskOutcome<T> outcome = runTask(std::move(task), timeout);
    if (!outcome.done) {
        throw AwaitTimeout();
    }
    return takeOutcome(std::move(outcome));
}

// Processes events until the predicate holds or the time-out passes; returns the predicate.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate()) {
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (predicate()) {
        return true;
    }
    poll.start(1);
    deadline.start(timeout);
    loop.exec();
    return predicate();
}

} // namespace qv::test
