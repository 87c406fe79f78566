#pragma once

#include "error_sink.h"

#include <QPromise>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <utility>

namespace qv {

// Runs a task without awaiting it; an error escaping it becomes one global error record.
template <typename T>
void detach(QCoro::Task<T> task)
{
    [](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            reportError(std::current_exception());
        }
    }(std::move(task));
}

// Awaits a task whose failure the caller has decided is harmless: already reported elsewhere (a
// failed request has had the HTTP client's toast, so a list reads as empty), or of no consequence
// beyond keeping what was there (a best-effort clean-up during logout, an unreadable key state).
// Gives the task's value, or the empty value when it fails, and records no error. Only
// std::exception counts as such a failure: anything else is no known outcome of the task and still
// reaches the caller, and through detach the error record.
template <typename T>
QCoro::Task<T> ignoreFailure(QCoro::Task<T> task)
{
    try {
        T result = co_await std::move(task);
        co_return result;
    } catch (const std::exception&) {
        co_return T{};
    }
}

// A task that is done as soon as it is awaited: the job a queue runs in place of one whose owner
// has gone.
inline QCoro::Task<> finishedTask()
{
    co_return;
}

// Hands a task's outcome, value or error, to a promise, so that a job run on another thread's loop
// is awaited through the promise's future on the caller's.
template <typename T>
QCoro::Task<> fulfilPromise(std::shared_ptr<QPromise<T>> promise, QCoro::Task<T> task)
{
    try {
        T result = co_await std::move(task);
        promise->addResult(std::move(result));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

inline QCoro::Task<> ignoreFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
        // harmless by the caller's decision, as above
    }
}

} // namespace qv
