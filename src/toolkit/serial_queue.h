#pragma once

#include "gate.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace qv {

// Runs asynchronous jobs one at a time, in the order they were submitted. A failing job fails its
// own caller only; the next job still runs.
class SerialQueue
{
public:
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job)
    {
        auto previous = m_tail;
        auto mine = std::make_shared<Gate>();
        m_tail = mine;
        ++m_pending;
        if (previous && !previous->isOpen()) {
            co_await previous->wait();
        }

        struct Release
        {
            SerialQueue* queue;
            std::shared_ptr<Gate> gate;

            ~Release()
            {
                --queue->m_pending;
                gate->open();
            }
        } release{this, mine};

        co_return co_await job();
    }

    [[nodiscard]] int pending() const
    {
        return m_pending;
    }

private:
    std::shared_ptr<Gate> m_tail;
    int m_pending = 0;
};

} // namespace qv
