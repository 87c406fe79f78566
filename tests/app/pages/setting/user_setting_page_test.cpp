/*
 * Drives the settings page inside the fixture's window as users of different roles, and checks
 * what each of them sees. Page tests sign in first, because the sections and editing controls they
 * assert differ by role, then open the page, choose a section by tap or through the controller,
 * wait for the loads and look widgets up by object name or type. Loads and rebuilds finish later
 * than the call that starts them, hence the polling before most lookups. Other tests build one
 * section widget straight on a controller, and the last one checks label and version texts with no
 * widget at all.
 */
#include "common/services/app_update_status_service.h"
#include "common/store/config_store.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "pages/setting/user_setting_page.h"
#include "pages/setting/widgets/setting_card.h"
#include "pages/setting/widgets/setting_info_widgets.h"
#include "pages/setting/widgets/setting_system_cards.h"
#include "save_picture.h"
#include "setting_station.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace qv {

namespace {

// Owns the page of one test. menuKeys and tapMenu go through m_page, which is null until openPage
// has run, so openPage has to come first.
class UserSettingPageTest : public test::SettingStation
{
protected:
    // The page becomes a plain child of the station's window, with no layout to size it, so it
    // takes the window's size by hand. Resize the window before this call, as the scrolling test
    // does. Call it once per test: a second call would overwrite m_page and leave the first page
    // sitting in the window.
    UserSettingPage& openPage()
    {
        m_page = new UserSettingPage(&window);
        m_page->resize(window.size());
        m_page->show();
        return *m_page;
    }

    // Runs before the base class destroys its members, so the page goes while the window it sits
    // in still exists. Deleting a child also takes it off its parent's list, so the window does
    // not delete it again. Tests that never open a page delete a null pointer, which does nothing.
    ~UserSettingPageTest() override
    {
        delete m_page;
    }

    // Filters by type as well as by name, since the update badge's name starts with the same
    // prefix. The keys come in widget tree order, which lets a caller check the order of the menu
    // too.
    [[nodiscard]] QStringList menuKeys() const
    {
        QStringList keys;
        for (auto* entry : m_page->findChildren<DebouncedInkWell*>()) {
            if (entry->objectName().startsWith(QStringLiteral("user-setting-menu-"))) {
                keys << entry->objectName();
            }
        }
        return keys;
    }

    // Sends a real mouse click, so the tap passes through the entry's own debouncing. The ASSERT
    // leaves only this helper: after a missing entry the test is marked failed but its body goes
    // on.
    void tapMenu(const QString& key)
    {
        auto* entry = m_page->findChild<DebouncedInkWell*>(key);
        ASSERT_NE(entry, nullptr) << key.toStdString();
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    }

    // Only polls, it starts no load, so the system section must be selected beforehand. Two
    // settings have to report that they came from the server, and the threshold and cache loads
    // have to be over. Cards looked up after this are less likely to be replaced under the caller.
    void settleSystemSection(UserSettingController& controller)
    {
        ASSERT_TRUE(test::waitUntil([&] {
            const UserSettingState& s = controller.state;
            return s.autoLogoutSetting.get().loadedFromServer && s.passwordLifecycleSetting.get().loadedFromServer
                   && !s.vitalSignAlarmThresholdLoading.get() && !s.cacheLoading.get();
        }));
    }

    UserSettingPage* m_page = nullptr;
};

TEST_F(UserSettingPageTest, AdministratorsSeeSevenSectionsWithTheUpdateBadge)
{
    signInAs(QStringLiteral("admin"));
    // Set before the page exists, so the badge has to pick up the value already there and not just
    // a later change.
    AppUpdateStatusService::ensureRegistered().hasUpdate.set(true);
    UserSettingPage& page = openPage();
    // Compared as an ordered list, so a moved entry fails as well as a missing one. The extra
    // parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(menuKeys(),
              (QStringList{QStringLiteral("user-setting-menu-account"),
                           QStringLiteral("user-setting-menu-bluetooth"),
                           QStringLiteral("user-setting-menu-firmware"),
                           QStringLiteral("user-setting-menu-logs"),
                           QStringLiteral("user-setting-menu-audit"),
                           QStringLiteral("user-setting-menu-system"),
                           QStringLiteral("user-setting-menu-about")}));
    // This pointer is read again after the section changes below, so the menu has to survive them
    // without being rebuilt.
    auto* badge = page.findChild<QWidget*>(QStringLiteral("user-setting-menu-about-update-badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    // Nothing has been tapped yet: the account section is the one a fresh page starts with.
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("user-setting-section-account-boundary")), nullptr);

    tapMenu(QStringLiteral("user-setting-menu-logs"));
    EXPECT_EQ(page.controller().state.selectedSection.get(), UserSettingSection::logs);
    // The selection changes at once, but the section's widgets may follow later, so their presence
    // is polled.
    ASSERT_TRUE(test::waitUntil(
        [&] { return page.findChild<QWidget*>(QStringLiteral("user-setting-section-logs-boundary")) != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return page.controller().state.todayExceptionCount.get().has_value(); }));
    // The label is looked up anew in each round, because it may not exist yet or may still show an
    // earlier text.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* value = page.findChild<QLabel*>(QStringLiteral("todayAffectedDeviceCountValue"));
        return value != nullptr && value->text() == QStringLiteral("2 台");
    }));
    // The previous section has to be gone before the picture is taken, or both could be in it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return page.findChild<QWidget*>(QStringLiteral("user-setting-section-account-boundary")) == nullptr; }));
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("setting_menu_logs.png")));

    // A second tap on the same entry within 200 ms is dropped.
    tapMenu(QStringLiteral("user-setting-menu-about"));
    // Moving the selection back by hand makes the dropped tap visible: had the second tap got
    // through, the selection would be the about section again.
    page.controller().state.selectedSection.set(UserSettingSection::account);
    tapMenu(QStringLiteral("user-setting-menu-about"));
    EXPECT_EQ(page.controller().state.selectedSection.get(), UserSettingSection::account);
    EXPECT_TRUE(badge->isVisible());
    // The page stays open here, so the badge must follow the service without a rebuild.
    AppUpdateStatusService::ensureRegistered().hasUpdate.set(false);
    EXPECT_FALSE(badge->isVisible());
}

TEST_F(UserSettingPageTest, TheAboutSectionOffersAPublishedUpdate)
{
    signInAs(QStringLiteral("staff"));
    AppUpdateStatusService& updates = AppUpdateStatusService::ensureRegistered();
    UserSettingPage& page = openPage();
    tapMenu(QStringLiteral("user-setting-menu-about"));
    // Declared outside the lambda so that the successful poll leaves the found button behind for
    // the checks below.
    QPushButton* button = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        button = page.findChild<QPushButton*>(QStringLiteral("setting-about-app-update-button"));
        return button != nullptr;
    }));
    auto* newVersion = page.findChild<QLabel*>(QStringLiteral("setting-about-app-version-new"));
    ASSERT_NE(newVersion, nullptr);
    // The section checks for a release as it opens; what it found is replaced below.
    ASSERT_TRUE(test::waitUntil([&] { return !updates.checking.get(); }));
    // The wait above matters: a check still running could finish later and overwrite the values
    // set from here on.
    updates.hasUpdate.set(false);
    EXPECT_EQ(button->text(), QStringLiteral("检查更新"));
    EXPECT_FALSE(newVersion->isVisible());

    // Version first, flag second, so the number is already in place when the offer appears.
    updates.latestVersion.set(QStringLiteral("9.9.9"));
    updates.hasUpdate.set(true);
    EXPECT_EQ(button->text(), QStringLiteral("更新"));
    EXPECT_TRUE(newVersion->isVisible());
    EXPECT_EQ(newVersion->text(), QStringLiteral(" (有新版本9.9.9)"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return page.findChild<QWidget*>(QStringLiteral("user-setting-section-account-boundary")) == nullptr; }));
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("setting_about_update_offered.png")));
    // Withdraws the offer, so that whoever reads the service next does not find release 9.9.9.
    updates.hasUpdate.set(false);
    updates.latestVersion.set(QString());
}

TEST_F(UserSettingPageTest, SystemSectionLoadsItsCardsAndOffersEditingToAdministrators)
{
    signInAs(QStringLiteral("admin"));
    UserSettingPage& page = openPage();
    UserSettingController& controller = page.controller();
    controller.selectSection(UserSettingSection::system);
    settleSystemSection(controller);
    auto* autoLogout = page.findChild<SettingAutoLogoutWidget*>();
    ASSERT_NE(autoLogout, nullptr);
    // The card exists before its field does; the field is polled for and then used through the
    // pointer lookup below.
    ASSERT_TRUE(test::waitUntil(
        [&] { return autoLogout->findChild<QWidget*>(QStringLiteral("autoLogoutMinutesField")) != nullptr; }));
    EXPECT_NE(autoLogout->findChild<TableActionIconButton*>(QStringLiteral("settingHistoryButton")), nullptr);
    // The object name belongs to a wrapper widget, and the line edit that takes the keys lies
    // inside it.
    auto* minutes = autoLogout->findChild<QWidget*>(QStringLiteral("autoLogoutMinutesField"))->findChild<QLineEdit*>();
    EXPECT_EQ(minutes->text(), QStringLiteral("30"));
    // Digits only.
    minutes->clear();
    // Typed key by key so that each character meets the input filter: the minus sign and the point
    // are refused, 4 and 5 stay, which gives 45. Setting the text from code would bypass a line
    // edit's validator.
    QTest::keyClicks(minutes, QStringLiteral("-4.5"));
    EXPECT_EQ(minutes->text(), QStringLiteral("45"));
    // The field writes through to the controller's text while typing, with no save needed.
    EXPECT_EQ(controller.autoLogoutMinutesController.get(), QStringLiteral("45"));
    auto* limits = page.findChild<SettingVitalSignAlarmThresholdWidget*>();
    ASSERT_TRUE(test::waitUntil([&] { return limits->height() > 100; })); // cards shown after a rebuild
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("setting_system_admin.png")));
}

TEST_F(UserSettingPageTest, TheListStaysWhereItWasWhileACardChangesUnderTheUser)
{
    // The account needs a ward and the Admin role together, so it is made here. It has to be in
    // the backend before signInAs looks it up.
    test::FakeUser wardAdmin;
    wardAdmin.userName = QStringLiteral("wardadmin");
    wardAdmin.password = QStringLiteral("Admin@1234");
    wardAdmin.nickName = QStringLiteral("赵主任");
    wardAdmin.wardId = 3;
    wardAdmin.wardName = QStringLiteral("心内科");
    wardAdmin.roles = {QStringLiteral("Admin")};
    m_backend.addUser(wardAdmin);
    signInAs(wardAdmin.userName);
    // Registered before the page is built. The reference is good only while the registry holds the
    // store, and the steps below read through it, so the removal comes last.
    auto& config = registry().put(std::make_shared<ConfigStore>());
    window.resize(1280, 420); // the list scrolls and its lower cards lie below the view
    // Lets widgets take keyboard focus as they would for a user, since a moving focus is one of
    // the things that can make a scroll area jump.
    QApplication::setActiveWindow(&window);
    UserSettingPage& page = openPage();
    UserSettingController& controller = page.controller();
    controller.selectSection(UserSettingSection::system);
    settleSystemSection(controller);
    auto* limits = page.findChild<SettingVitalSignAlarmThresholdWidget*>();
    ASSERT_NE(limits, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return limits->findChild<QCheckBox*>(QStringLiteral("useGlobalThresholdsCheckBox")) != nullptr; }));
    QScrollArea* list = nullptr;
    // The page may hold several scroll areas. The one wanted is the one whose content contains the
    // threshold card; if areas are nested, the last match stands.
    for (auto* scroll : page.findChildren<QScrollArea*>()) {
        if (scroll->widget() != nullptr && scroll->widget()->isAncestorOf(limits)) {
            list = scroll;
        }
    }
    ASSERT_NE(list, nullptr);

    // The control is a function and not a pointer, because a change may rebuild the card and
    // replace the widget between the click and the check.
    struct Step
    {
        const char* name;
        std::function<QAbstractButton*()> control;
        std::function<bool()> settled;
    };

    // Each step switches something from off to on. The switch waits for the value as well as for
    // the end of saving, because the saving flag alone could be down before the save has begun.
    const std::vector<Step> steps = {
        {"auto-scaling switch",
         [&] { return page.findChild<QAbstractButton*>(QStringLiteral("pvdf-auto-scale-switch")); },
         [&] { return !config.isSavingPvdfAutoScale.get() && config.pvdfAutoScale.get(); }},
        {"use-global check box",
         [&] {
             // A replaced card can stay in the tree until its deferred deletion, so the box found
             // last is taken.
             const auto boxes = limits->findChildren<QCheckBox*>(QStringLiteral("useGlobalThresholdsCheckBox"));
             return boxes.isEmpty() ? nullptr : boxes.last();
         },
         [&] { return controller.state.vitalSignUseGlobalThresholds.get(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QAbstractButton* control = step.control();
        ASSERT_NE(control, nullptr);
        // Puts the control 40 px below the top of the view: one at y = 700 in the content asks for
        // position 660.
        list->verticalScrollBar()->setValue(control->mapTo(list->widget(), QPoint()).y() - 40);
        QCoreApplication::processEvents();
        // Read back and not computed, as the scroll bar limits the requested value to its range.
        const int before = list->verticalScrollBar()->value();
        // At position 0 a jump back to the top could not be noticed, so the test insists on a
        // scrolled list.
        ASSERT_GT(before, 0);
        ASSERT_TRUE(control->isEnabled());
        // On the box or the knob itself: a check box reacts only over its mark and its text.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2));
        ASSERT_TRUE(test::waitUntil(step.settled));
        QCoreApplication::processEvents();
        // processEvents leaves deferred deletions alone, so they are sent here. Replaced cards are
        // then really gone when the position is compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(list->verticalScrollBar()->value(), before) << "the next click lands where the user aims";
        // Looked up again, because the control that was clicked may have been deleted just above.
        EXPECT_TRUE(step.control()->isChecked());
    }
    registry().remove<ConfigStore>();
}

TEST_F(UserSettingPageTest, DisplayModeMenuIsDrawnInsideTheWindow)
{
    signInAs(QStringLiteral("admin"));
    registry().put(std::make_shared<ConfigStore>());
    UserSettingPage& page = openPage();
    page.controller().selectSection(UserSettingSection::system);
    settleSystemSection(page.controller());
    auto* mode = page.findChild<AppDropdown*>(QStringLiteral("ecgDisplayModeDropdown"));
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return mode->isVisible() && mode->isEnable(); }));
    mode->openMenu();
    DropdownMenu* menu = mode->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    // As a child of the window the menu is also part of the window's own grab, which the pixel
    // check below relies on.
    EXPECT_FALSE(menu->isWindow()) << "no top-level pop-up that needs a compositor";
    EXPECT_EQ(menu->rowCount(), 2);
    QCoreApplication::processEvents();
    const QImage picture = window.grab().toImage();
    // The menu's corner is mapped to window coordinates to find it in the picture. This equals
    // image pixels at a device pixel ratio of 1.
    const QRect shown(menu->mapTo(&window, QPoint()), menu->size());
    // Grey runs from 0 for black to 255 for white, so above 200 means a light background, while an
    // unpainted black area would give 0.
    EXPECT_GT(qGray(picture.pixelColor(shown.center()).rgb()), 200) << "the rows are painted, not a black box";
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("setting_display_mode_menu.png")));
    mode->closeMenu();
    registry().remove<ConfigStore>();
}

TEST_F(UserSettingPageTest, StaffSeeThreeSectionsAndReadOnlyCards)
{
    signInAs(QStringLiteral("staff"));
    UserSettingPage& page = openPage();
    EXPECT_EQ(menuKeys().size(), 3);
    UserSettingController& controller = page.controller();
    tapMenu(QStringLiteral("user-setting-menu-system"));
    settleSystemSection(controller);
    EXPECT_FALSE(controller.canEditAutoLogoutSetting());
    // The explicit list type brings three different card types to one pointer type, so the same
    // checks run on each.
    for (QWidget* card : std::initializer_list<QWidget*>{page.findChild<SettingAutoLogoutWidget*>(),
                                                         page.findChild<SettingPasswordLifecycleWidget*>(),
                                                         page.findChild<SettingVitalSignAlarmThresholdWidget*>()}) {
        ASSERT_NE(card, nullptr);
        // Read-only means that the fields and buttons are absent, not merely disabled.
        EXPECT_EQ(card->findChild<QLineEdit*>(), nullptr);
        EXPECT_EQ(card->findChild<TableActionIconButton*>(QStringLiteral("settingHistoryButton")), nullptr);
        EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("settingSaveButton")), nullptr);
    }
    auto* limits = page.findChild<SettingVitalSignAlarmThresholdWidget*>();
    // A card that has not been laid out is still low, so the picture waits for its height; on a
    // time-out the message prints the height reached.
    ASSERT_TRUE(test::waitUntil([&] { return limits->height() > 100; })) << limits->height();
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("setting_system_staff.png")));

    // The account section names the user, the roles and the ward.
    tapMenu(QStringLiteral("user-setting-menu-account"));
    ASSERT_TRUE(
        test::waitUntil([&] { return page.findChild<QLabel*>(QStringLiteral("accountWardValue")) != nullptr; }));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("accountWardValue"))->text(), QStringLiteral("心内科"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("accountName"))->text(), QStringLiteral("李护士"));
}

TEST_F(UserSettingPageTest, AccountTextsFallBackWhenTheProfileIsBare)
{
    struct Case
    {
        const char* name;
        QStringList roles;
        QString ward;
    };

    // A missing ward reads differently by role: a super admin gets a dash, while staff and users
    // without roles are told that no ward is configured.
    const std::vector<Case> cases = {
        {"super admin without ward", {QStringLiteral("SuperAdmin")}, QStringLiteral("-")},
        {"staff without ward", {QStringLiteral("Staff")}, QStringLiteral("未配置科室")},
        {"no roles", {}, QStringLiteral("未配置科室")},
    };
    UserSettingController& controller = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh profile in each round, with the name left blank, so all three cases also expect
        // the unnamed-user text.
        UserLoginResponseEntity profile;
        profile.roles = c.roles;
        // Stored before the widget is built, so the texts are already right once the constructor
        // is done, without any event processing.
        store->profile.set(profile);
        SettingAccountSecurityWidget widget(controller);
        EXPECT_EQ(widget.findChild<QLabel*>(QStringLiteral("accountWardValue"))->text(), c.ward);
        EXPECT_EQ(widget.findChild<QLabel*>(QStringLiteral("accountName"))->text(), QStringLiteral("未命名用户"));
        if (c.roles.isEmpty()) {
            EXPECT_EQ(widget.findChild<QLabel*>(QStringLiteral("accountRolesValue"))->text(),
                      QStringLiteral("未配置角色"));
        }
    }
}

TEST_F(UserSettingPageTest, AboutTilesOfferTheCopyOnlyForAValue)
{
    struct Case
    {
        const char* name;
        const char* tile;
        std::function<void(UserSettingState&)> set;
        const char* shown;
        bool copyable;
    };

    // One controller and one widget serve all the cases, so the tiles have to follow the state
    // live.
    UserSettingController& controller = makeController();
    SettingAboutWidget about(controller);
    // The order matters, since each case changes only part of the state. The second just ends the
    // loading and relies on the empty number left by the first, and the third relies on loading
    // being off.
    const std::vector<Case> cases = {
        {"App SN being made",
         "setting-about-app-sn-tile",
         [](UserSettingState& s) {
             s.aboutAppSn.set(QString());
             s.aboutAppSnLoading.set(true);
         },
         "生成中",
         false},
        {"no App SN",
         "setting-about-app-sn-tile",
         [](UserSettingState& s) { s.aboutAppSnLoading.set(false); },
         "--",
         false},
        {"an App SN",
         "setting-about-app-sn-tile",
         [](UserSettingState& s) { s.aboutAppSn.set(QStringLiteral("QVAPP0001")); },
         "QVAPP0001",
         true},
        {"unresolved server",
         "setting-about-server-ip-tile",
         [](UserSettingState& s) { s.aboutServerInfo.set({}); },
         "未解析",
         false},
        {"resolved server",
         "setting-about-server-ip-tile",
         [](UserSettingState& s) { s.aboutServerInfo.set({.ip = QStringLiteral("10.0.0.8")}); },
         "10.0.0.8",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(controller.state);
        auto* tile = about.findChild<SettingTile*>(QString::fromLatin1(c.tile));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->value(), QString::fromUtf8(c.shown));
        EXPECT_EQ(tile->isTapEnabled(), c.copyable);
        // The widget is never shown, so isVisible would be false in every case; isVisibleTo asks
        // whether the icon would show along with its tile.
        EXPECT_EQ(tile->findChild<QWidget*>(QStringLiteral("settingTileTrailingIcon"))->isVisibleTo(tile), c.copyable);
    }
}

TEST(AppVersionTile, LabelsFollowTheUpdateState)
{
    struct Case
    {
        const char* name;
        bool installing;
        bool downloading;
        double progress;
        bool checking;
        bool hasUpdate;
        const char* label;
    };

    // The first match wins: installing, then downloading, then checking, then an update. Progress
    // is limited to 0 to 1 and rounded, so 0.376 gives 38%, 1.7 gives 100% and -0.2 gives 0%.
    const std::vector<Case> cases = {
        {"installing wins", true, true, 0.5, true, true, "启动中"},
        {"whole percent", false, true, 0.376, false, true, "38%"},
        {"over one", false, true, 1.7, false, true, "100%"},
        {"below zero", false, true, -0.2, false, true, "0%"},
        {"checking", false, false, 0, true, true, "检查中"},
        {"update", false, false, 0, false, true, "更新"},
        {"idle", false, false, 0, false, false, "检查更新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appUpdateButtonLabel(c.installing, c.downloading, c.progress, c.checking, c.hasUpdate),
                  QString::fromUtf8(c.label));
    }
    // The version shown to users loses the build number after the plus sign, whereas the
    // confirmation below keeps it. Empty release notes are replaced by a fixed sentence, and the
    // closing part is taken from the service so that its wording is kept in one place.
    EXPECT_EQ(shownAppVersion(QStringLiteral("1.4.2+37")), QStringLiteral("1.4.2"));
    EXPECT_EQ(UserSettingController::appUpdateConfirmMessage(QStringLiteral("1.4.2+37"), QStringLiteral("1.5.0"), {}),
              QStringLiteral("当前版本：1.4.2+37\n最新版本：1.5.0\n\n更新说明：暂无更新说明\n\n确认后将下载更新包，")
                  + AppUpdateStatusService::installFlowDescription());
}

} // namespace

} // namespace qv
