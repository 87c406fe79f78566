/*
 * Builds the light theme and makes the application's font faces known to Qt. current builds the
 * theme on first use, and apply hands its palette and body font to QApplication. Fonts are
 * requested by the name kFontFamily, so the substitution list of that name decides which face is
 * drawn when no such family is installed. registerAssetFonts loads the font files through
 * registerFontFile and puts their families at the head of that list.
 */
#include "app_theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include <map>
#include <mutex>

namespace qv {

namespace {

const QColor white{0xFF, 0xFF, 0xFF};
const QColor black{0x00, 0x00, 0x00};
const QColor darkText{0x33, 0x33, 0x33};
const QColor disabledGrey{0xE5, 0xE7, 0xEB};

// The asset faces register under their own family name; when they are not installed the CJK face
// of the system stands in, so Chinese text never falls back to empty boxes.
void installFontSubstitutes()
{
    // The static initialiser runs once even with several threads, so font and registerAssetFonts
    // can both call this freely.
    static const bool installed = [] {
        QFont::insertSubstitutions(AppTheme::kFontFamily,
                                   {QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Micro Hei")});
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// An unselected box has the same fill whether enabled or not; its disabled state shows only in the
// border.
QColor AppCheckboxStyle::fill(bool selected, bool enabled) const
{
    if (!selected) {
        return unselectedFill;
    }
    return enabled ? selectedFill : disabledSelectedFill;
}

// Disabled outranks selected, so both disabled states share one border. When enabled, the colour
// is the same and only the width differs: 2.0 selected, 1.5 unselected.
BorderSide AppCheckboxStyle::border(bool selected, bool enabled) const
{
    if (!enabled) {
        return {1.5, disabledSelectedFill};
    }
    return selected ? BorderSide{2.0, selectedFill} : BorderSide{1.5, selectedFill};
}

QPalette AppThemeData::palette() const
{
    QPalette palette;
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::WindowText, colors.onSurface);
    palette.setColor(QPalette::Base, colors.surface);
    palette.setColor(QPalette::AlternateBase, colors.surface);
    palette.setColor(QPalette::Text, colors.onSurface);
    palette.setColor(QPalette::Button, colors.surface);
    palette.setColor(QPalette::ButtonText, colors.onSurface);
    palette.setColor(QPalette::Highlight, colors.primary);
    palette.setColor(QPalette::HighlightedText, colors.onPrimary);
    palette.setColor(QPalette::Link, colors.primary);
    palette.setColor(QPalette::ToolTipBase, colors.surface);
    palette.setColor(QPalette::ToolTipText, colors.onSurface);
    palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    // The calls above set a colour for all groups at once, so the disabled variants must come
    // after them or they would be overwritten.
    QColor disabledText = colors.onSurface;
    disabledText.setAlphaF(0.38F);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

QFont AppTheme::font(double pixelSize, QFont::Weight weight)
{
    installFontSubstitutes();
    QFont font(kFontFamily);
    // QFont does not accept a pixel size of zero or less, so the rounded size is held at 1 or
    // more: 13.5 gives 14, and 0.3 rounds to 0 and becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    return font;
}

AppThemeData AppTheme::buildLightTheme()
{
    AppThemeData theme;
    theme.fontFamily = kFontFamily;
    // Designated initialisers have to follow the order in which the members are declared, here and
    // in the blocks below.
    theme.colors = AppColorScheme{
        .primary = kPrimaryColor,
        .onPrimary = white,
        .secondary = kAccentColorColor,
        .onSecondary = white,
        .outline = kOutlineColor,
        .surface = white,
        .onSurface = black,
        .error = QColor(0xD3, 0x2F, 0x2F),
        .onError = white,
    };
    theme.pageBackground = kAppBgColor;
    theme.splashColor = Qt::transparent;
    theme.highlightColor = Qt::transparent;
    theme.appBar = AppBarStyle{
        .background = white,
        .elevation = 0,
        .centerTitle = true,
        .titleFont = font(20, QFont::Bold),
        .foreground = darkText,
        .iconColor = darkText,
    };
    theme.bottomNavigation = BottomNavigationStyle{
        .background = white,
        .selectedItem = QColor(0x5C, 0x78, 0xFF),
        .unselectedItem = QColor(0xA2, 0xA5, 0xB9),
        .labelFont = font(12),
    };
    // Title sizes are the toolkit's defaults (22, 16, 14), only their weight is the theme's.
    theme.text = AppTextStyles{
        .headlineLarge = font(18, QFont::Bold),
        .headlineMedium = font(14, QFont::Bold),
        .headlineSmall = font(10, QFont::Bold),
        .titleLarge = font(22, QFont::Bold),
        .titleMedium = font(16, QFont::Bold),
        .titleSmall = font(14, QFont::Bold),
        .bodyLarge = font(14),
        .bodyMedium = font(12),
        .bodySmall = font(10),
    };
    theme.checkbox = AppCheckboxStyle{
        .selectedFill = kAccentColorColor,
        .disabledSelectedFill = disabledGrey,
        .unselectedFill = white,
        .checkColor = white,
    };
    return theme;
}

const AppThemeData& AppTheme::current()
{
    // Kept until the process ends, so callers may hold on to the returned reference.
    static const AppThemeData theme = buildLightTheme();
    return theme;
}

void AppTheme::apply()
{
    const auto& theme = current();
    QApplication::setPalette(theme.palette());
    // The 14 pixel body font becomes the default for widgets that set none of their own.
    QApplication::setFont(theme.text.bodyLarge);
}

namespace {

// Empty until registerAssetFonts sets it; assetFontsDirectory then answers with the folder beside
// the executable.
QString& assetFontsDirectorySetting()
{
    static QString directory;
    return directory;
}

} // namespace

QString AppTheme::registerFontFile(const QString& path)
{
    static std::mutex mutex;
    static std::map<QString, QString> families;
    // Held across both lookup and loading, so two callers with the same path cannot register the
    // file twice.
    const std::lock_guard lock(mutex);
    if (const auto it = families.find(path); it != families.end()) {
        return it->second;
    }
    // addApplicationFont also reports failure as -1, so a missing file and one that Qt cannot load
    // take the same way out.
    const int id = QFileInfo(path).isFile() ? QFontDatabase::addApplicationFont(path) : -1;
    const QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (names.isEmpty()) {
        return {}; // not kept: a file that appears later is tried again
    }
    // The key is the path exactly as passed; another spelling of the same file would be registered
    // separately.
    families[path] = names.first();
    return names.first();
}

int AppTheme::registerAssetFonts(const QString& fontsDirectory)
{
    // Stored before any loading, so assetFontPath uses this folder even when neither font file can
    // be registered.
    assetFontsDirectorySetting() = fontsDirectory;
    int loaded = 0;
    QStringList families;
    // loaded counts files while families holds distinct names: a regular and a bold file of one
    // family give 2 and a single entry.
    for (const QString& name : {kRegularFontFile, kBoldFontFile}) {
        const QString family = registerFontFile(QDir(fontsDirectory).filePath(name));
        if (family.isEmpty()) {
            continue;
        }
        ++loaded;
        if (!families.contains(family)) {
            families << family;
        }
    }
    installFontSubstitutes();
    if (!families.isEmpty()) {
        // The asset family first, the system's faces after it for what it does not cover.
        const QStringList fallbacks = QFont::substitutes(kFontFamily);
        // insertSubstitutions adds to an existing list, so without this removal the asset families
        // would end up behind the system's faces. With asset family X and substitutes A and B, the
        // new list is X, A, B; a substitute already among the asset families is not repeated.
        QFont::removeSubstitutions(kFontFamily);
        for (const QString& fallback : fallbacks) {
            if (!families.contains(fallback)) {
                families << fallback;
            }
        }
        QFont::insertSubstitutions(kFontFamily, families);
    }
    return loaded;
}

QString AppTheme::assetFontsDirectory()
{
    if (!assetFontsDirectorySetting().isEmpty()) {
        return assetFontsDirectorySetting();
    }
    // applicationDirPath needs the application object to exist, so this fallback must not be used
    // before then.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/assets/fonts"));
}

QString AppTheme::assetFontPath(const QString& fileName)
{
    return QDir(assetFontsDirectory()).filePath(fileName);
}

} // namespace qv
