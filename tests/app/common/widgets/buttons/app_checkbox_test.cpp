/*
 * Checks that AppCheckbox reports the value a click asks for without changing its own, and that
 * the compact flag and the scale set its tap target and drawn box. The owner has to answer a
 * report with setValue, and a checkbox without a callback is disabled.
 */
#include "common/widgets/buttons/app_checkbox.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(AppCheckbox, ClickReportsTheOppositeValueAndLeavesTheValueToItsOwner)
{
    std::vector<bool> reported;
    qv::AppCheckboxOptions options;
    options.value = true;
    options.onChanged = [&](bool value) { reported.push_back(value); };
    qv::AppCheckbox checkbox(options);
    checkbox.show();

    QTest::mouseClick(&checkbox, Qt::LeftButton);
    EXPECT_EQ(reported, std::vector<bool>{false});
    EXPECT_TRUE(checkbox.value());
    checkbox.setValue(false);
    QTest::mouseClick(&checkbox, Qt::LeftButton);
    // The second click reports true because the owner has set the value to false. Two entries in
    // all also show that setValue itself reports nothing.
    EXPECT_EQ(reported, (std::vector<bool>{false, true}));

    checkbox.setOnChanged({});
    EXPECT_FALSE(checkbox.isEnabled());
    QTest::mouseClick(&checkbox, Qt::LeftButton);
    EXPECT_EQ(reported.size(), 2U);
}

TEST(AppCheckbox, ScaleAndTapTargetDecideTheDrawnBox)
{
    struct Case
    {
        const char* name;
        bool compact;
        double scale;
        int side;
        double box;
    };

    // The scale changes only the 18 pixel box, 18 * 0.9 = 16.2, while the tap side stays 32 when
    // compact and 40 otherwise.
    const std::vector<Case> cases = {
        {"defaults", false, 1, 40, 18},
        {"compact", true, 1, 32, 18},
        {"upload task tree", true, 0.9, 32, 16.2},
        {"firmware device list", false, 0.92, 40, 16.56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::AppCheckboxOptions options;
        options.compact = c.compact;
        options.scale = c.scale;
        qv::AppCheckbox checkbox(options);
        checkbox.resize(checkbox.sizeHint());
        EXPECT_EQ(checkbox.tapTargetSide(), c.side);
        const QRectF box = checkbox.boxRect();
        EXPECT_DOUBLE_EQ(box.width(), c.box);
        EXPECT_EQ(box.center(), QRectF(checkbox.rect()).center()) << "scaled about its centre";
    }
}

} // namespace
