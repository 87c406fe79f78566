#pragma once

#include "../tests/support/task_outcome.h"

#include <QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qv::bench {

// Waits for the task as the tests do, but a step that outlives the limit ends the bench with its
// name instead of throwing into a benchmark loop.
template <typename T>
T finish(QCoro::Task<T> task, const char* step, std::chrono::milliseconds limit = std::chrono::minutes(10))
{
    test::TaskOutcome<T> outcome = test::runTask(std::move(task), limit);
    if (!outcome.done) {
        std::fprintf(stderr, "%s did not finish within %lld s\n", step, static_cast<long long>(limit.count() / 1000));
        std::exit(2);
    }
    return test::takeOutcome(std::move(outcome));
}

} // namespace qv::bench
