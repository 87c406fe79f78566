/*
 * Checks that the overlay in a BusyOverlayHost follows the shared BusyState, both when the host is
 * built while busy and on later changes, and that destroying the host ends the listening.
 */
#include "app/common/store/busy_state.h"
#include "app/common/widgets/busy_overlay.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

TEST(BusyOverlayHost, FollowsTheBusyStateAndStopsListeningWhenGone)
{
    BusyState::show();
    auto host = std::make_unique<BusyOverlayHost>(new QWidget);
    host->resize(200, 100);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    auto* overlay = host->findChild<QWidget*>(QStringLiteral("busyOverlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible()) << "an overlay made while busy shows at once";

    BusyState::dismiss();
    EXPECT_FALSE(overlay->isVisible());
    BusyState::show();
    EXPECT_TRUE(overlay->isVisible());

    host.reset();
    // Leaves the shared state idle for later tests too.
    BusyState::dismiss(); // must not reach the deleted overlay
    EXPECT_FALSE(BusyState::showing().get());
}

} // namespace
} // namespace qv
