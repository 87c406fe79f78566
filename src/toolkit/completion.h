#pragma once

#include "gate.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv {

namespace detail {

template <typename T>
struct CompletionState
{
    Gate gate;
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct CompletionState<void>
{
    Gate gate;
    std::exception_ptr error;
};

} // namespace detail

// A result that any number of coroutines can await, settled once from outside: the shared form of
// a task, for "return the load already in flight" and "fulfil the waiter". Copies share one state.
// Awaiters resume on a later turn of the event loop; settling a second time does nothing.
template <typename T>
class Completion
{
public:
    Completion()
        : m_state(std::make_shared<detail::CompletionState<T>>())
    {
    }

    template <typename U = T>

    requires(!std::is_void_v<U>) void complete(U value) const
    {
        if (isDone()) {
            return;
        }
        m_state->value.emplace(std::move(value));
        m_state->gate.open();
    }

    template <typename U = T>
    requires std::is_void_v<U>

    void complete() const
    {
        m_state->gate.open(); // a second call finds the gate open and does nothing
    }

    void fail(std::exception_ptr error) const
    {
        if (isDone()) {
            return;
        }
        m_state->error = std::move(error);
        m_state->gate.open();
    }

    [[nodiscard]] bool isDone() const
    {
        return m_state->gate.isOpen();
    }

    // The value (a copy, so every awaiter gets its own) or the failure.
    QCoro::Task<T> wait() const
    {
        const auto state = m_state;
        co_await state->gate.wait();
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            T copy = *state->value;
            co_return copy;
        }
    }

    // Whether two handles share one state.
    friend bool operator==(const Completion& a, const Completion& b)
    {
        return a.m_state == b.m_state;
    }

private:
    std::shared_ptr<detail::CompletionState<T>> m_state;
};

// Runs the task and settles the completion with its outcome.
template <typename T>
QCoro::Task<> settleWith(Completion<T> completion, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completion.complete();
        } else {
            T value = co_await std::move(task);
            completion.complete(std::move(value));
        }
    } catch (...) {
        completion.fail(std::current_exception());
    }
}

} // namespace qv
