#pragma once

#include "captured_errors.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"
#include "toolkit/gate.h"

#include <QCoroTask>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace qv::test {

// A fake process clock, the global error records caught in a list, and a gate that holds a long
// action until the test opens it.
class PressFixture : public ::testing::Test
{
protected:
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
    }

    // An action that counts its calls and waits for the gate of its call.
    auto heldAction()
    {
        return [this]() -> QCoro::Task<> {
            ++calls;
            auto gate = std::make_shared<qv::Gate>();
            gates.push_back(gate);
            co_await gate->wait();
        };
    }

    void releaseAll()
    {
        for (auto& gate : gates) {
            gate->open();
        }
    }

    qv::FakeClock clock;
    ScopedClock clockScope{clock};
    CapturedErrors errors;
    int calls = 0;
    std::vector<std::shared_ptr<qv::Gate>> gates;
};

} // namespace qv::test
