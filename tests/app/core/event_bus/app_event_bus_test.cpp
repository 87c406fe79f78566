/*
 * Pins down how the shared event streams deliver: add calls the listeners before it returns, in
 * the order they subscribed, and a listener that throws is reported without stopping the others.
 */
#include "captured_errors.h"
#include "core/event_bus/app_event_bus.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AppEventBus, DeliversSynchronouslyInOrderWithoutReplay)
{
    AppEventBus::respStream.add(RespReplyMqtt{}); // nobody listens: nothing happens
    std::vector<int> order;
    const Subscription first = AppEventBus::hrStream.listen([&](const HrReplyMqtt&) { order.push_back(1); });
    Subscription second = AppEventBus::hrStream.listen([&](const HrReplyMqtt&) {
        order.push_back(2);
        second.cancel(); // takes effect for later items
    });
    AppEventBus::hrStream.add(HrReplyMqtt{});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    AppEventBus::hrStream.add(HrReplyMqtt{});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));

    int late = 0;
    // Subscribing must not call the handler by itself.
    const Subscription lateListener = AppEventBus::deviceDicStream.listen([&](const DirectoryResult&) { ++late; });
    EXPECT_EQ(late, 0);
}

TEST(AppEventBus, AThrowingListenerIsReportedAndTheOthersStillReceive)
{
    // The capture has to be in place before the item is added, because the error is reported
    // during delivery.
    const test::CapturedErrors reported;
    int received = 0;
    // The throwing listener subscribes first, so an exception that escaped the delivery would
    // leave received at 0.
    const Subscription bad =
        AppEventBus::clientBroadcastStream.listen([](const QVariantMap&) { throw std::runtime_error("bad handler"); });
    const Subscription good = AppEventBus::clientBroadcastStream.listen([&](const QVariantMap&) { ++received; });
    AppEventBus::clientBroadcastStream.add(QVariantMap{{QStringLiteral("type"), 1001}});
    EXPECT_EQ(received, 1);
    EXPECT_EQ(reported.size(), 1u);
}

} // namespace
} // namespace qv
