#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace qv {

struct AppColorScheme
{
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor outline;
    QColor surface;
    QColor onSurface;
    QColor error;
    QColor onError;
};

struct AppBarStyle
{
    QColor background;
    double elevation = 0;
    bool centerTitle = true;
    QFont titleFont;
    QColor foreground;
    QColor iconColor;
};

struct BottomNavigationStyle
{
    QColor background;
    QColor selectedItem;
    QColor unselectedItem;
    QFont labelFont;
};

struct AppTextStyles
{
    QFont headlineLarge;
    QFont headlineMedium;
    QFont headlineSmall;
    QFont titleLarge;
    QFont titleMedium;
    QFont titleSmall;
    QFont bodyLarge;
    QFont bodyMedium;
    QFont bodySmall;
};

struct BorderSide
{
    double width = 0;
    QColor color;

    friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

struct AppCheckboxStyle
{
    [[nodiscard]] QColor fill(bool selected, bool enabled) const;
    [[nodiscard]] BorderSide border(bool selected, bool enabled) const;

    QColor selectedFill;
    QColor disabledSelectedFill;
    QColor unselectedFill;
    QColor checkColor;
};

struct AppThemeData
{
    QString fontFamily;
    AppColorScheme colors;
    QColor pageBackground;
    // Transparent: presses give no ink splash anywhere in the application.
    QColor splashColor;
    QColor highlightColor;
    AppBarStyle appBar;
    BottomNavigationStyle bottomNavigation;
    AppTextStyles text;
    AppCheckboxStyle checkbox;

    // The Qt palette carrying the same colours, for widgets that paint with the style.
    [[nodiscard]] QPalette palette() const;
};

// The application's only theme: light, SourceHanSans everywhere. Sizes are logical pixels before
// screen scaling.
class AppTheme
{
public:
    static inline const QColor kPrimaryColor{0x00, 0x7B, 0xC7};
    static inline const QColor kAccentColorColor{0x9D, 0x97, 0xE3};
    static inline const QColor kAppBgColor{0xFF, 0xFF, 0xFF};
    static inline const QColor kOutlineColor{0xDE, 0xE3, 0xFF};
    static inline const QString kFontFamily = QStringLiteral("SourceHanSans");

    [[nodiscard]] static AppThemeData buildLightTheme();

    // The theme every shared widget paints with; built on first use.
    [[nodiscard]] static const AppThemeData& current();

    // A SourceHanSans font of a pixel size and weight.
    [[nodiscard]] static QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);

    // Makes the theme the application's: palette and default font. Called once by the root view.
    static void apply();

    // The regular and the bold face of the station's own font, in its asset fonts folder.
    static inline const QString kRegularFontFile = QStringLiteral("SourceHanSansSC-Normal.ttf");
    static inline const QString kBoldFontFile = QStringLiteral("SourceHanSansSC-Bold.ttf");

    // Loads the two asset faces from a fonts folder, makes their family the one SourceHanSans
    // draws with and keeps the folder for assetFontPath; returns how many faces were loaded.
    // Missing files leave the fallback faces in place.
    static int registerAssetFonts(const QString& fontsDirectory);

    // The asset fonts folder: the one last registered, else "data/assets/fonts" beside the
    // program (where the build puts them).
    [[nodiscard]] static QString assetFontsDirectory();
    [[nodiscard]] static QString assetFontPath(const QString& fileName);

    // Adds one font file to the font database once per path and gives its family; empty when the
    // file is missing or holds no font.
    [[nodiscard]] static QString registerFontFile(const QString& path);
};

// The colour a share t of the way from a to b, alpha included.
[[nodiscard]] inline QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The same blend with the alpha left opaque, whatever the alphas of a and b.
[[nodiscard]] inline QColor mixOpaque(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The colour with its alpha set to the given share.
[[nodiscard]] inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace qv
