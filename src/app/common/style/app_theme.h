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

    // Loads "SourceHanSansSC-Normal.ttf" and "SourceHanSansSC-Bold.ttf" from a fonts folder;
    // returns how many were loaded. Missing files leave the fallback faces in place.
    static int registerAssetFonts(const QString& fontsDirectory);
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
