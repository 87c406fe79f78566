/*
 * Pins down who hears a value when listeners come, go, throw or destroy the stream while it is
 * being delivered. A delivery goes to the listeners present when add() was called, in the order
 * they subscribed, minus those cancelled before their turn. The listeners log into local vectors,
 * so one comparison checks both recipients and order. The observable adds a stored value on top
 * and notifies when that value changes or is refreshed.
 */
#include "captured_errors.h"
#include "toolkit/broadcast_stream.h"
#include "toolkit/observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

TEST(BroadcastStream, DeliversToListenersPresentAtAddInOrder)
{
    qv::BroadcastStream<int> stream;
    std::vector<std::pair<char, int>> seen;
    auto a = stream.listen([&](int v) { seen.emplace_back('a', v); });
    stream.add(1);
    auto b = stream.listen([&](int v) { seen.emplace_back('b', v); });
    stream.add(2);
    EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'a', 1}, {'a', 2}, {'b', 2}}));
}

TEST(BroadcastStream, CancelDuringDeliverySkipsTheCancelledListener)
{
    qv::BroadcastStream<int> stream;
    std::vector<char> seen;
    // Declared before the first listener, which cancels it through a reference although it is
    // assigned later.
    qv::Subscription second;
    auto first = stream.listen([&](int) {
        seen.push_back('a');
        second.cancel(); // a later listener cancelled by an earlier one gets nothing
    });
    second = stream.listen([&](int) { seen.push_back('b'); });
    qv::Subscription added;
    auto third = stream.listen([&](int) {
        seen.push_back('c');
        // Subscribes once; without the check, the second value would replace the handle with
        // another new listener.
        if (!added.isActive()) {
            added = stream.listen([&](int) { seen.push_back('d'); }); // starts with the next value
        }
    });
    stream.add(1);
    EXPECT_EQ(seen, (std::vector<char>{'a', 'c'}));
    stream.add(2);
    EXPECT_EQ(seen, (std::vector<char>{'a', 'c', 'a', 'c', 'd'}));
}

TEST(BroadcastStream, ListenersChangingTheListMidDeliveryLeaveThatDeliveryWhole)
{
    // Every listener cancels itself as it runs, the first also listens anew and the second adds a
    // value from inside the delivery: each listener hears one value, in order, the later ones the
    // value added inside, which the new listener hears too; the outer delivery skips them after.
    qv::BroadcastStream<int> stream;
    std::vector<std::pair<int, int>> seen;
    // Sized up front because each listener cancels its own slot by index while running.
    std::vector<qv::Subscription> subscriptions(4);
    qv::Subscription added;
    for (int i = 0; i < 4; ++i) {
        subscriptions[i] = stream.listen([&, i](int v) {
            seen.emplace_back(i, v);
            subscriptions[i].cancel();
            if (i == 0) {
                added = stream.listen([&](int later) { seen.emplace_back(9, later); });
            }
            if (i == 1) {
                // With v = 1 this nested add sends 11. Listeners 0 and 1 are already cancelled, so
                // 2, 3 and the new 9 hear it. Back in the outer delivery of 1, listeners 2 and 3
                // have cancelled themselves and 9 came too late, so nobody is left.
                stream.add(v + 10);
            }
        });
    }
    stream.add(1);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 11}, {3, 11}, {9, 11}}));
    EXPECT_EQ(stream.hasListeners(), true);
    seen.clear();
    stream.add(2);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{9, 2}}));
}

TEST(BroadcastStream, ListenerDroppingItsStreamMidDeliveryIsSafe)
{
    auto stream = std::make_unique<qv::BroadcastStream<int>>();
    std::vector<char> seen;
    auto dropping = stream->listen([&](int) {
        seen.push_back('a');
        // The stream object dies inside its own add(), yet the second listener still gets the
        // value, so a running delivery must not rely on the stream object.
        stream.reset();
    });
    auto later = stream->listen([&](int) { seen.push_back('b'); });
    stream->add(1);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(seen, (std::vector<char>{'a', 'b'}));
    later.cancel();
}

TEST(BroadcastStream, ListenerCancellingItselfAndSubscriptionOutlivingStream)
{
    // Lives outside the block so that the handle outlasts the stream.
    qv::Subscription self;
    int calls = 0;
    {
        qv::BroadcastStream<int> stream;
        self = stream.listen([&](int) {
            ++calls;
            self.cancel();
        });
        stream.add(1);
        stream.add(2);
    }
    EXPECT_EQ(calls, 1);
    self.cancel(); // the stream is gone: must not crash
}

TEST(BroadcastStream, ThrowingListenerIsRecordedAndOthersStillReceive)
{
    const qv::test::CapturedErrors errors;
    qv::BroadcastStream<int> stream;
    int received = 0;
    // Subscribed first, so the other listener receives 7 only if delivery goes on after the throw.
    auto bad = stream.listen([](int) { throw std::runtime_error("listener failed"); });
    auto good = stream.listen([&](int v) { received = v; });
    stream.add(7);
    EXPECT_EQ(received, 7);
    EXPECT_EQ(errors.texts(), QStringList{QStringLiteral("listener failed")});
}

TEST(BroadcastStream, ClosedStreamDropsValues)
{
    qv::BroadcastStream<int> stream;
    int calls = 0;
    auto sub = stream.listen([&](int) { ++calls; });
    stream.close();
    stream.add(1);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(stream.isClosed());
}

TEST(Observable, NotifiesOnChangeOnlyAndRefreshForces)
{
    qv::Observable<QString> value(QStringLiteral("a"));
    std::vector<QString> seen;
    auto sub = value.listen([&](const QString& v) { seen.push_back(v); });
    // Equal to the current value, so nobody is notified. The next set() gives "b", refresh()
    // repeats "b" without a change, and update() gives "bc".
    value.set(QStringLiteral("a"));
    value.set(QStringLiteral("b"));
    value.refresh();
    value.update([](QString& v) { v += QLatin1Char('c'); });
    EXPECT_EQ(seen, (std::vector<QString>{"b", "b", "bc"}));
    sub.cancel();
    // The value still changes after the cancel, but the count of three notifications stays.
    value.set(QStringLiteral("z"));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(value.get(), QStringLiteral("z"));
}

} // namespace
