/*
 * Runs coroutine helpers on a live Qt event loop and checks where their results and failures end
 * up. The sample tasks suspend on a short timer first, so their outcome comes from the loop and
 * not from the starting call; await() and waitUntil() turn that loop. Failures take one of three
 * paths: to the awaiting caller, to the error sink when the task is detached, or into an empty
 * value through ignoreFailure().
 */
#include "captured_errors.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"
#include "toolkit/serial_queue.h"

#include <QTimer>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> failAfterSuspending()
{
    co_await QCoro::sleepFor(1ms);
    throw qv::StateError(QStringLiteral("escaped"));
}

TEST(Detach, ErrorEscapingADetachedTaskEndsInOneRecord)
{
    const qv::test::CapturedErrors records;
    qv::detach(failAfterSuspending());
    EXPECT_TRUE(records.isEmpty()); // the task is still suspended
    EXPECT_TRUE(qv::test::waitUntil([&] { return !records.isEmpty(); }));
    EXPECT_EQ(records.typedTexts(), QStringList{QStringLiteral("qv::StateError: Bad state: escaped")});
}

QCoro::Task<std::vector<int>> listAfterSuspending(bool fail)
{
    co_await QCoro::sleepFor(1ms);
    if (fail) {
        throw qv::Exception(QStringLiteral("request failed"));
    }
    co_return std::vector<int>{1, 2};
}

TEST(IgnoreFailure, GivesTheValueOrTheEmptyValueAndRecordsNothing)
{
    std::vector<QString> records;
    // The sink refers to the local vector, so it has to be replaced before the test returns.
    qv::setErrorSink([&](std::exception_ptr error, const QString&) { records.push_back(qv::errorText(error)); });

    EXPECT_EQ(qv::test::await(qv::ignoreFailure(listAfterSuspending(false))), (std::vector<int>{1, 2}));
    EXPECT_EQ(qv::test::await(qv::ignoreFailure(listAfterSuspending(true))), std::vector<int>{});
    EXPECT_NO_THROW(qv::test::await(qv::ignoreFailure(failAfterSuspending())));

    // Detached, a swallowed failure must not reach the error record either.
    bool finished = false;
    // The flag comes in as a parameter because this lambda is a temporary: it is gone after the
    // statement while its coroutine is still suspended, and a capture would dangle.
    qv::detach([](bool& done) -> QCoro::Task<> {
        co_await qv::ignoreFailure(failAfterSuspending());
        done = true;
    }(finished));
    EXPECT_TRUE(qv::test::waitUntil([&] { return finished; }));

    qv::setErrorSink({});
    EXPECT_TRUE(records.empty());
}

TEST(IgnoreFailure, LetsWhatIsNoStdExceptionThrough)
{
    const auto throwsInt = []() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(1ms);
        throw 7;
    };
    // ignoreFailure() swallows exceptions derived from std::exception; an int is none, so it
    // reaches the caller.
    EXPECT_THROW((void)qv::test::await(qv::ignoreFailure(throwsInt())), int);
}

TEST(ExceptionTexts, CarryTheirPrefixes)
{
    EXPECT_STREQ(qv::Exception(QStringLiteral("x")).what(), "Exception: x");
    EXPECT_STREQ(qv::StateError(QStringLiteral("y")).what(), "Bad state: y");
    EXPECT_EQ(qv::StateError(QStringLiteral("y")).message(), QStringLiteral("y"));
}

TEST(SerialQueue, RunsJobsOneAtATimeInSubmitOrderAndSurvivesFailures)
{
    qv::SerialQueue queue;
    std::vector<QString> events;
    int running = 0;
    int maxRunning = 0;
    auto job = [&](QString name, std::chrono::milliseconds delay, bool fail) {
        // Name, delay and fail are copied since the factory has returned by the time the queue
        // starts the job. The coroutine reads them from this callable, which must live until the
        // job ends.
        return [&, name, delay, fail]() -> QCoro::Task<QString> {
            ++running;
            maxRunning = std::max(maxRunning, running);
            events.push_back(name + QStringLiteral(" start"));
            co_await QCoro::sleepFor(delay);
            // Counted down before the throw, so the failing job does not stay in the count.
            --running;
            events.push_back(name + QStringLiteral(" end"));
            if (fail) {
                throw qv::Exception(name);
            }
            co_return name;
        };
    };
    // The first job is the slowest: a queue that does not wait would finish "b" first.
    auto a = queue.run<QString>(job(QStringLiteral("a"), 20ms, false));
    auto b = queue.run<QString>(job(QStringLiteral("b"), 1ms, true));
    auto c = queue.run<QString>(job(QStringLiteral("c"), 1ms, false));
    EXPECT_EQ(qv::test::await(std::move(a)), QStringLiteral("a"));
    // The failure of "b" reaches its own caller, and "c" still runs afterwards.
    EXPECT_THROW(qv::test::await(std::move(b)), qv::Exception);
    EXPECT_EQ(qv::test::await(std::move(c)), QStringLiteral("c"));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(events, (std::vector<QString>{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_EQ(queue.pending(), 0);
}

TEST(TestAwait, HungTaskFailsWithTimeout)
{
    auto gate = std::make_shared<qv::Gate>(); // never opened
    // The gate is passed by shared pointer so the suspended coroutine co-owns what it waits on.
    auto never = [](std::shared_ptr<qv::Gate> g) -> QCoro::Task<> { co_await g->wait(); };
    EXPECT_THROW(qv::test::await(never(gate), 20ms), qv::test::AwaitTimeout);
}

} // namespace
