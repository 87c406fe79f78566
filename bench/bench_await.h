#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv::bench {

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

// Runs the event loop until the task completes and rethrows its failure. QCoro::waitFor never
// returns when the awaited task throws (its loop waits for a quit that the failure skips), which
// leaves a bench spinning an idle event loop for good: here a failure comes out as the exception,
// and a step that outlives the limit ends the bench with its name.
template <typename T>
T finish(QCoro::Task<T> task, const char* step, std::chrono::milliseconds limit = std::chrono::minutes(10))
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    QEventLoop loop;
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
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done) {
        std::fprintf(stderr, "%s did not finish within %lld s\n", step, static_cast<long long>(limit.count() / 1000));
        std::exit(2);
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

} // namespace qv::bench
