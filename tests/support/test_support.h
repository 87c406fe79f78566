#pragma once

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

namespace detail {

template <typename T>
struct Outcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template <>
struct Outcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

} // namespace detail

// Runs the event loop until the task completes; rethrows its error; throws AwaitTimeout after the
// time-out.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto runner =
        [](QCoro::Task<T> inner, std::shared_ptr<detail::Outcome<T>> out, QEventLoop* quitLoop) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                out->value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
        quitLoop->quit();
    };
    runner(std::move(task), outcome, &loop);
    if (!outcome->done) {
        timer.start(timeout);
        loop.exec();
    }
    if (!outcome->done) {
        throw AwaitTimeout();
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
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
