#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Kept free of GoogleTest so the benches, which do not link it, wait for tasks the same way.
namespace qv::test {

template <typename T>
struct TaskOutcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template <>
struct TaskOutcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

// Runs the event loop until the task completes or the time-out passes. QCoro::waitFor is not used:
// it never returns when the awaited task throws, here the failure comes back in the outcome.
template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<TaskOutcome<T>> out, QEventLoop* quitLoop) -> QCoro::Task<> {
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
    return std::move(*outcome);
}

// The task's value, or its failure rethrown; only for a finished outcome.
template <typename T>
T takeOutcome(TaskOutcome<T>&& outcome)
{
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

} // namespace qv::test
