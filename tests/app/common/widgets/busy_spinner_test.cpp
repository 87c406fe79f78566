#include "common/widgets/busy_spinner.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The spinner keeps an animation timer only while it is wanted and its button can be seen: a
// hidden window full of loading buttons must not keep waking the UI thread.
TEST(BusySpinner, TurnsOnlyWhileWantedAndShown)
{
    QWidget window;
    auto* host = new QWidget(&window);
    auto* spinner = new qv::BusySpinner(host);

    spinner->setSpinning(true);
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_FALSE(spinner->isTurning()) << "not shown yet";

    window.show();
    EXPECT_TRUE(spinner->isTurning());

    window.hide();
    EXPECT_FALSE(spinner->isTurning()) << "hidden with its window";
    window.show();
    EXPECT_TRUE(spinner->isTurning());

    host->hide();
    EXPECT_FALSE(spinner->isTurning()) << "hidden itself";
    host->show();
    EXPECT_TRUE(spinner->isTurning());

    spinner->setSpinning(false);
    EXPECT_FALSE(spinner->isTurning());
    host->hide();
    host->show();
    EXPECT_FALSE(spinner->isTurning()) << "showing again does not restart an unwanted spinner";
}

} // namespace
