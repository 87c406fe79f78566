/*
 * Pins down the look of the app theme: checkbox colours by state, the light theme's colours and
 * text styles, and the fonts loaded from the asset folder. The first two tests only compare
 * values, whereas the font test registers real files and asks Qt which face it would draw with, so
 * it depends on the assets lying beside the test program.
 */
#include "common/style/app_theme.h"

#include <QFontInfo>
#include <QTemporaryDir>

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
    // Border colour depends on enabled alone, and an empty box is white in both states. Only the
    // enabled, ticked box gets the wider 2.0 border.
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
    // Alpha 0 makes the splash fully transparent, whatever its colour.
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

// The station's font comes from its own assets: both faces load, and SourceHanSans draws with the
// regular face and, for bold text, the real bold face (not the regular one thickened).
TEST(AppTheme, TheAssetFacesDrawTheStationFamilyInBothWeights)
{
    // The folder exists but holds nothing, so the result 0 comes from the missing files.
    QTemporaryDir empty;
    EXPECT_EQ(qv::AppTheme::registerAssetFonts(empty.path()), 0) << "missing files load nothing";

    const QString fonts = QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets/fonts");
    // Stops the test here on failure, since the checks below mean nothing unless both faces are
    // loaded.
    ASSERT_EQ(qv::AppTheme::registerAssetFonts(fonts), 2) << fonts.toStdString();
    EXPECT_EQ(qv::AppTheme::assetFontPath(qv::AppTheme::kBoldFontFile),
              fonts + QStringLiteral("/SourceHanSansSC-Bold.ttf"));
    for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
        SCOPED_TRACE(weight == QFont::Bold ? "bold" : "regular");
        // QFontInfo describes the font Qt actually matched, not the one requested. That is why the
        // family is the name stored in the font files, and why the style name can tell a real bold
        // face from a thickened regular one.
        const QFontInfo drawn(qv::AppTheme::font(14, weight));
        EXPECT_EQ(drawn.family(), QStringLiteral("Noto Sans CJK SC TT"));
        EXPECT_EQ(drawn.styleName(), weight == QFont::Bold ? QStringLiteral("Bold") : QStringLiteral("Regular"));
    }
}

} // namespace
