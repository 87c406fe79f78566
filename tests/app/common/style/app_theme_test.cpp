#include "common/style/app_theme.h"

#include <gtest/gtest.h>

namespace {

TEST(AppTheme, CheckboxFillAndBorderFollowSelectionAndEnabled)
{
    struct Case
    {
        const char* name;
        bool selected;
        bool enabled;
        QColor fill;
        qv::BorderSide border;
    };

    const QColor violet(0x9D, 0x97, 0xE3);
    const QColor grey(0xE5, 0xE7, 0xEB);
    const std::vector<Case> cases = {
        {"enabled, ticked", true, true, violet, {2.0, violet}},
        {"enabled, empty", false, true, Qt::white, {1.5, violet}},
        {"disabled, ticked", true, false, grey, {1.5, grey}},
        {"disabled, empty", false, false, Qt::white, {1.5, grey}},
    };
    const auto& checkbox = qv::AppTheme::current().checkbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkbox.fill(c.selected, c.enabled), c.fill);
        EXPECT_EQ(checkbox.border(c.selected, c.enabled), c.border);
    }
}

TEST(AppTheme, LightThemeCarriesTheStationColoursAndFonts)
{
    const auto theme = qv::AppTheme::buildLightTheme();
    EXPECT_EQ(theme.colors.primary, QColor(0x00, 0x7B, 0xC7));
    EXPECT_EQ(theme.colors.secondary, QColor(0x9D, 0x97, 0xE3));
    EXPECT_EQ(theme.colors.outline, QColor(0xDE, 0xE3, 0xFF));
    EXPECT_EQ(theme.splashColor.alpha(), 0);
    EXPECT_EQ(theme.bottomNavigation.selectedItem, QColor(0x5C, 0x78, 0xFF));
    EXPECT_EQ(theme.appBar.titleFont.pixelSize(), 20);
    EXPECT_EQ(theme.appBar.titleFont.weight(), QFont::Bold);
    EXPECT_EQ(theme.text.headlineLarge.pixelSize(), 18);
    EXPECT_EQ(theme.text.bodySmall.weight(), QFont::Normal);
    EXPECT_EQ(theme.text.bodyMedium.family(), QStringLiteral("SourceHanSans"));
    EXPECT_EQ(theme.palette().color(QPalette::Window), Qt::white);
    EXPECT_EQ(theme.palette().color(QPalette::Highlight), QColor(0x00, 0x7B, 0xC7));
}

} // namespace
