/*
 * Checks the root window over the shared router: the page it shows for a route, the view that
 * stands in for a page that cannot be built, and the theme and texts it sets. The fixture builds a
 * new MyApp for each test on a station where nobody has signed in, and the tests read the page
 * from the window's page stack. The last test needs no window and looks up texts through
 * TranslationService alone.
 */
#include "app_root.h"
#include "common/langs/translation_service.h"
#include "common/style/app_theme.h"
#include "signed_in_station.h"
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

// The root view over the real app router; the theme and locale it sets app-wide are put back.
class AppRootRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = std::make_unique<MyApp>();
        m_root->resize(1000, 700);
        m_root->show();
    }

    void TearDown() override
    {
        // The window goes first, so it is no longer there to react when palette and font change
        // back.
        m_root.reset();
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        QLocale::setDefault(m_locale);
    }

    [[nodiscard]] QWidget* shownPage() const
    {
        return m_root->pageStack()->currentWidget();
    }

    test::SignedInStation m_station;
    // These three members are filled when the fixture is constructed, before SetUp creates the
    // window, so they hold the values from before MyApp changed them.
    const QPalette m_palette = QApplication::palette();
    const QFont m_font = QApplication::font();
    // A default-constructed QLocale takes the default locale of that moment.
    const QLocale m_locale;
    std::unique_ptr<MyApp> m_root;
};

TEST_F(AppRootRoutesTest, StartsOnTheWelcomePageWithTheLightThemeAndTheTranslations)
{
    EXPECT_EQ(router().currentRoute(), QStringLiteral("/welcome"));
    ASSERT_NE(shownPage(), nullptr);
    EXPECT_EQ(shownPage()->objectName(), QStringLiteral("welcomePage"));
    EXPECT_TRUE(m_root->findChild<QWidget*>(QStringLiteral("sessionIdleTimeoutGuard")));
    EXPECT_EQ(AppPages::history().last(), QStringLiteral("/welcome"));

    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::kAppBgColor);
    EXPECT_EQ(QApplication::font().family(), AppTheme::kFontFamily);
    // The context "any" is arbitrary: the text is found by its key alone.
    EXPECT_EQ(QCoreApplication::translate("any", "login"), QStringLiteral("Sign in"));
}

TEST_F(AppRootRoutesTest, GuardedRouteShowsTheSignInPage)
{
    router().toNamed(QStringLiteral("/application"));

    EXPECT_EQ(router().currentRoute(), QStringLiteral("/sign_in"));
    ASSERT_NE(shownPage(), nullptr);
    EXPECT_EQ(shownPage()->objectName(), QStringLiteral("sign-in-page"));
    // Only the last two names are compared, so entries from earlier navigation do not matter.
    EXPECT_EQ(AppPages::history().mid(AppPages::history().size() - 2), QStringList({"/welcome", "/sign_in"}));
}

TEST_F(AppRootRoutesTest, APageThatFailsToBuildShowsTheErrorView)
{
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void, which does not fit a page builder.
    router().addRoute({QStringLiteral("/broken"), []() -> QWidget* { throw std::runtime_error("no page"); }});
    router().toNamed(QStringLiteral("/broken"));

    ASSERT_NE(shownPage(), nullptr);
    EXPECT_EQ(shownPage()->objectName(), QStringLiteral("errorView"));
    EXPECT_EQ(shownPage()->findChild<QLabel*>()->text(), QStringLiteral("出了一点小问题，请稍后再试~"));
}

TEST(TranslationService, LooksKeysUpInTheLocalesTableWithEnglishAsFallback)
{
    struct Case
    {
        const char* name;
        QLocale locale;
        QString table;
        QString login;
    };

    // Traditional Chinese from Taiwan shares the zh_HK table with Hong Kong, and French, which has
    // no table, falls back to en_US.
    const std::vector<Case> cases = {
        {"simplified", QLocale(QLocale::Chinese, QLocale::China), "zh_Hans", "登录"},
        {"hong kong", QLocale(QLocale::Chinese, QLocale::HongKong), "zh_HK", "登入"},
        {"traditional script",
         QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
         "zh_HK",
         "登入"},
        {"english", QLocale(QLocale::English, QLocale::UnitedStates), "en_US", "Sign in"},
        {"other language", QLocale(QLocale::French, QLocale::France), "en_US", "Sign in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranslationService translations;
        translations.setLocale(c.locale);
        // Qt asks the translator installed last first, so this one answers ahead of others still
        // installed.
        QCoreApplication::installTranslator(&translations);
        EXPECT_EQ(translations.currentTable(), c.table);
        EXPECT_EQ(QCoreApplication::translate("any", "login"), c.login);
        // Qt returns the source text when no translator knows it, so a missing key shows up as
        // itself.
        EXPECT_EQ(QCoreApplication::translate("any", "unknown key"), QStringLiteral("unknown key"));
        QCoreApplication::removeTranslator(&translations);
    }
    for (const auto& [table, texts] : TranslationService::keys()) {
        SCOPED_TRACE(table.toStdString());
        // Keeps the tables in step: a new text has to go into each of them, and this count has to
        // rise with it.
        EXPECT_EQ(texts.size(), 2u);
        EXPECT_TRUE(texts.contains(QStringLiteral("title")) && texts.contains(QStringLiteral("login")));
    }
}

} // namespace
} // namespace qv
