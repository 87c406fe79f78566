#pragma once

#include "common/widgets/inputs/caps_lock_probe.h"

#include <QTimer>

#include <QCoroSignal>

#include <deque>
#include <memory>
#include <optional>

namespace qv::test {

// Answers with `state` at once or, while answers are held, each held read with the answer the
// test gives it, oldest first.
class FakeCapsLockProbe : public CapsLockProbe
{
public:
    std::optional<bool> state = false;
    bool holdAnswers = false;
    int reads = 0;
    int answered = 0;

    QCoro::Task<std::optional<bool>> readCapsLockState() override
    {
        ++reads;
        std::optional<bool> answer = state;
        if (holdAnswers) {
            auto held = std::make_shared<Held>();
            held->gate.setSingleShot(true);
            m_held.push_back(held);
            co_await qCoro(&held->gate, &QTimer::timeout);
            answer = held->answer;
        }
        ++answered;
        co_return answer;
    }

    [[nodiscard]] std::size_t heldReads() const
    {
        return m_held.size();
    }

    // The oldest held read answers on the next turn of the event loop.
    void answerOldestRead(std::optional<bool> answer)
    {
        const auto held = m_held.front();
        m_held.pop_front();
        held->answer = answer;
        held->gate.start(0);
    }

private:
    struct Held
    {
        QTimer gate;
        std::optional<bool> answer;
    };

    std::deque<std::shared_ptr<Held>> m_held;
};

} // namespace qv::test
