#pragma once

#include <QCoroTask>

#include <concepts>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace qv {

namespace detail {

template <typename T>
struct IsStdFunction : std::false_type
{
};

template <typename R, typename... Args>
struct IsStdFunction<std::function<R(Args...)>> : std::true_type
{
};

} // namespace detail

// The action of a press control: a plain callback or a coroutine the control awaits. Either way it
// is called as a task; a plain callback completes at once.
class TapAction
{
public:
    TapAction() = default;

    TapAction(std::nullptr_t) {}

    template <typename F>

    requires(std::invocable<F&> && !std::same_as<std::remove_cvref_t<F>, TapAction>) TapAction(F f)
    {
        if constexpr (detail::IsStdFunction<F>::value || std::is_pointer_v<F>) {
            if (!static_cast<bool>(f)) {
                return; // an empty function is no action at all
            }
        }
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            // QCoro tasks start eagerly, so the callback has run before this returns.
            m_run = [f = std::move(f)]() mutable -> QCoro::Task<> {
                f();
                co_return;
            };
        } else {
            static_assert(std::is_same_v<std::invoke_result_t<F&>, QCoro::Task<>>,
                          "an action returns nothing or QCoro::Task<>");
            m_run = std::move(f);
        }
    }

    [[nodiscard]] explicit operator bool() const
    {
        return static_cast<bool>(m_run);
    }

    // Calls the action. The caller keeps this object alive until the task completes.
    [[nodiscard]] QCoro::Task<> operator()() const
    {
        return m_run();
    }

private:
    std::function<QCoro::Task<>()> m_run;
};

} // namespace qv
