#pragma once

#include "error_sink.h"

#include <QCoroTask>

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

} // namespace qv
