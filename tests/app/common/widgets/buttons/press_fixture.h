#pragma once

#include "toolkit/clock.h"
#include "toolkit/error_sink.h"
#include "toolkit/gate.h"

#include <QStringList>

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
    void SetUp() override
    {
        qv::setClock(&clock);
        qv::setErrorSink([this](std::exception_ptr error, const QString&) { errors.push_back(qv::errorText(error)); });
    }

    void TearDown() override
    {
        qv::setErrorSink({});
        qv::setClock(nullptr);
    }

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
    QStringList errors;
    int calls = 0;
    std::vector<std::shared_ptr<qv::Gate>> gates;
};

} // namespace qv::test
