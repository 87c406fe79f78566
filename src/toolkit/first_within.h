#pragma once

#include "detach.h"
#include "gate.h"

#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

// Awaits the task for at most `limit`. Gives nullopt when the limit passes first; the task then
// runs on by itself and its late result or error is dropped. An error raised in time reaches the
// caller.
template <typename T>
QCoro::Task<std::optional<T>> firstWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    struct Race
    {
        Gate settled;
        QTimer timer;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    auto race = std::make_shared<Race>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Race> state) -> QCoro::Task<> {
        try {
            state->value.emplace(co_await std::move(inner));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        state->timer.stop();
        state->settled.open();
    };
    detach(runner(std::move(task), race));
    if (!race->done) {
        race->timer.setSingleShot(true);
        QObject::connect(&race->timer, &QTimer::timeout, [weak = std::weak_ptr<Race>(race)] {
            if (auto state = weak.lock()) {
                state->settled.open();
            }
        });
        race->timer.start(limit);
        co_await race->settled.wait();
    }
    if (!race->done) {
        co_return std::nullopt;
    }
    if (race->error) {
        std::rethrow_exception(race->error);
    }
    std::optional<T> result = std::move(race->value);
    co_return result;
}

} // namespace qv
