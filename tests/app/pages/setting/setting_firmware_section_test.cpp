/*
 * Draws the firmware page offscreen and checks what a signed-in administrator sees of it. The
 * fixture fills the controller's state by hand, builds the section on it and draws it once; the
 * tests then read tiles, header texts and buttons by object name, or change the state and look
 * again. After a change the events must be processed, or refreshNow called, before the widgets are
 * read. The badge, status pill and offline grid are also tested alone, without the section.
 */
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "pages/setting/user_setting_firmware.h"
#include "pages/setting/widgets/firmware_timeline.h"
#include "pages/setting/widgets/setting_firmware_section.h"
#include "save_picture.h"
#include "setting_station.h"
#include "toolkit/clock.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace qv {
namespace {

using test::waitUntil;

// The firmware section drawn offscreen from a state set by hand: what a super administrator sees
// while one device updates, one failed and the rest are offline.
class FirmwareSectionViewTest : public test::SettingStation
{
protected:
    FirmwareSectionViewTest()
    {
        // The order matters: sign-in comes before the controller is made, and the state is filled
        // before the section is built on it.
        signInAs(QStringLiteral("admin"));
        controller = &makeController();
        // Lets work queued by the new controller run now, so that it cannot overwrite the values
        // set below.
        QCoreApplication::processEvents();
        UserSettingState& s = controller->state;
        // The target the devices are measured against: 1.3.0 is behind it, while QV2401000103
        // already has it.
        s.latestFirmwareVersion.set(QStringLiteral("1.4.2"));
        s.latestFirmwareDownloadUrl.set(QStringLiteral("https://ward/fw.bin"));
        std::vector<DeviceModel> devices;
        devices.push_back(device("QV2401000101", "心内科床旁监护1", true, "1.3.0"));
        devices.push_back(device("QV2401000102", "心内科床旁监护2", true, "1.3.0"));
        devices.push_back(device("QV2401000103", "心内科床旁监护3", true, "1.4.2"));
        devices.push_back(device("QV2401000104", "心内科床旁监护4", false, nullptr));
        // With the four above this makes eleven devices, three online and eight offline, the
        // counts the headers must show.
        for (int i = 0; i < 7; ++i) {
            // The byte array is a temporary that lives until the end of the full expression, so
            // the pointer from constData stays valid while device() copies the text.
            devices.push_back(device(
                QStringLiteral("QV24010002%1").arg(i).toLatin1().constData(), "呼吸内科床旁监护", false, nullptr));
        }
        s.firmwareDevices.update([&devices](auto& list) { list = devices; });
        // Texts, tones and logs are three maps keyed by serial number, and the entries for one
        // device have to tell the same story. A device without entries, such as QV2401000103,
        // shows just its online state and no timeline.
        s.firmwareStatusTexts.set({{QStringLiteral("QV2401000101"), QStringLiteral("正在执行 signal OTA")},
                                   {QStringLiteral("QV2401000102"), QStringLiteral("OTA 失败: signal 板校验失败")}});
        s.firmwareStatusTones.set({{QStringLiteral("QV2401000101"), QStringLiteral("progress")},
                                   {QStringLiteral("QV2401000102"), QStringLiteral("failure")}});
        s.firmwareDeviceLogs.set({{QStringLiteral("QV2401000101"),
                                   {QStringLiteral("[09:00:00] 开始升级"),
                                    QStringLiteral("[09:00:02] 正在请求版本信息并下载 OTA 包"),
                                    QStringLiteral("[09:00:04] 正在校验并解压 OTA 包"),
                                    QStringLiteral("[09:00:06] 解压完成，正在检查制品和准备执行"),
                                    QStringLiteral("[09:00:08] 正在执行 signal OTA")}},
                                  {QStringLiteral("QV2401000102"),
                                   {QStringLiteral("[09:00:00] 开始升级"),
                                    QStringLiteral("[09:00:06] 正在执行 signal OTA"),
                                    QStringLiteral("[09:00:08] OTA 失败: signal 板校验失败")}}});
        // The window is the Qt parent and deletes the section, so the plain pointer kept here must
        // not be deleted.
        section = new SettingFirmwareSection(*controller, &window);
        section->setGeometry(0, 0, 1280, 800);
        section->show();
        section->refreshNow();
        QCoreApplication::processEvents();
    }

    // A null version leaves the device without any reported information, which is how the offline
    // ones are built; it is not the same as an empty version text.
    static DeviceModel device(const char* sn, const char* name, bool alive, const char* version)
    {
        DeviceModel d;
        d.deviceNumber = QString::fromLatin1(sn);
        d.displayName = QString::fromUtf8(name);
        d.alive = alive;
        d.lastTickTime = clock().now();
        if (version) {
            DeviceInfoMqtt info;
            info.updateVersion = QString::fromLatin1(version);
            d.deviceInfoMqtt = info;
        }
        return d;
    }

    // Null when no tile has that name. The name is built from the serial number, so a test can
    // find the same tile again after an update.
    FirmwareDeviceTile* tile(const QString& sn) const
    {
        return section->findChild<FirmwareDeviceTile*>(QStringLiteral("firmware-device-") + sn);
    }

    UserSettingController* controller = nullptr;
    SettingFirmwareSection* section = nullptr;
};

TEST_F(FirmwareSectionViewTest, ShowsBothGroupsWithATileMidUpdateAndAFailureTimeline)
{
    auto* online = section->findChild<FirmwareDeviceGroupHeader*>(QStringLiteral("firmwareOnlineHeader"));
    auto* offline = section->findChild<FirmwareDeviceGroupHeader*>(QStringLiteral("firmwareOfflineHeader"));
    ASSERT_TRUE(online && offline);
    // Headers carry the group size in the text, so a device put in the wrong group changes both.
    EXPECT_EQ(online->text(), "在线设备（3）");
    EXPECT_EQ(offline->text(), "离线设备（8）");
    auto* panel = section->findChild<QWidget*>(QStringLiteral("firmwareOnlinePanel"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->layout()->spacing(), 14);

    FirmwareDeviceTile* updating = tile(QStringLiteral("QV2401000101"));
    ASSERT_TRUE(updating);
    EXPECT_EQ(updating->findChild<FirmwareStatusPill*>()->text(), "升级中");
    // An update that is running blocks a second one for the same device.
    EXPECT_FALSE(updating->findChild<FirmwareUpdateIconButton*>()->isEnabled());
    ASSERT_TRUE(updating->isTimelineShown());
    const auto lines = updating->progressPanel()->findChildren<FirmwareTimelineLine*>();
    // Five logged steps plus the pending one that follows. The indexes below rely on the lines
    // being found in the order in which they are shown.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[4]->isAnimating()); // "正在执行 signal OTA" is the active step
    EXPECT_FALSE(lines[3]->isAnimating());
    EXPECT_EQ(lines[5]->item().text, "signal 已下发，等待板子重启和回报");

    FirmwareDeviceTile* failed = tile(QStringLiteral("QV2401000102"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->findChild<FirmwareStatusPill*>()->text(), "异常");
    EXPECT_TRUE(failed->findChild<FirmwareUpdateIconButton*>()->isEnabled());
    const auto items = failed->progressPanel()->items();
    // Three log lines become four items: the failed step gets an extra line, stamped with the time
    // of the failure, before the failure itself.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].text, "[09:00:08] 正在执行 signal OTA操作失败");
    EXPECT_EQ(failed->progressPanel()->footerText(), "可重新点击右侧更新按钮再次下发升级指令。");

    FirmwareDeviceTile* current = tile(QStringLiteral("QV2401000103"));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->findChild<FirmwareStatusPill*>()->text(), "在线");
    EXPECT_FALSE(current->isTimelineShown());
    EXPECT_FALSE(current->findChild<FirmwareUpdateIconButton*>()->isEnabled()); // already at the target

    auto* grid = section->findChild<FirmwareOfflinePanel*>(QStringLiteral("firmwareOfflinePanel"));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->findChildren<QWidget*>(QStringLiteral("firmwareOfflineCard")).size(), 8);
    // The layout decides the real width, so the expected count is worked out from it instead of
    // being written as a number.
    EXPECT_EQ(grid->columns(), firmwareOfflineColumns(grid->width()));
    EXPECT_TRUE(test::savePicture(*section, QStringLiteral("setting_firmware_groups.png")));

    // A new status updates the same tile in place, and the batch button follows the waits.
    controller->state.firmwareCommandSending.set(true);
    // Only the tone changes; text and logs of the device stay, so the new pill text can come from
    // the tone alone.
    controller->state.firmwareStatusTones.update(
        [](auto& map) { map[QStringLiteral("QV2401000102")] = QStringLiteral("sending"); });
    QCoreApplication::processEvents();
    // Comparing pointers shows that the tile was kept and not rebuilt, so references to it stay
    // valid across a status change.
    EXPECT_EQ(tile(QStringLiteral("QV2401000102")), failed);
    EXPECT_EQ(failed->findChild<FirmwareStatusPill*>()->text(), "升级中");
    auto* batch = section->findChild<FirmwareActionButton*>(QStringLiteral("firmwareBatchButton"));
    auto* refresh = section->findChild<FirmwareActionButton*>(QStringLiteral("firmwareRefreshButton"));
    // While a command is being sent the batch button shows it in its text, and neither button can
    // be pressed.
    EXPECT_EQ(batch->text(), "发送指令中");
    EXPECT_FALSE(batch->isEnabled());
    EXPECT_FALSE(refresh->isEnabled());
}

TEST_F(FirmwareSectionViewTest, TappingATileMarksItAndTheBoxFollows)
{
    FirmwareDeviceTile* failed = tile(QStringLiteral("QV2401000102"));
    ASSERT_TRUE(failed);
    // The click is sent to the tile, not to its checkbox, so the box can change only by following
    // the state.
    QTest::mouseClick(failed, Qt::LeftButton, {}, QPoint(200, 20));
    QCoreApplication::processEvents();
    // The state's list keeps the order of the fixture, so index 1 is QV2401000102 and index 0 the
    // updating device.
    EXPECT_TRUE(controller->state.firmwareDevices.get()[1].isChecked);
    auto* box = failed->findChild<AppCheckbox*>(QStringLiteral("firmwareDeviceCheckbox"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->value());
    // The updating device's box is not usable and a tap on its row changes nothing.
    FirmwareDeviceTile* updating = tile(QStringLiteral("QV2401000101"));
    QTest::mouseClick(updating, Qt::LeftButton, {}, QPoint(200, 20));
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->state.firmwareDevices.get()[0].isChecked);
}

TEST_F(FirmwareSectionViewTest, BadgeReadsTheReleaseState)
{
    struct Row
    {
        const char* name;
        QString version;
        bool url;
        bool loading;
        QString error;
        bool noRelease;
        QString text;
        bool red;
    };

    // Loading wins even when a version and link are known. An error is shown over a version that
    // has no link, and a version without a link and without an error counts as not fetched. Having
    // no release is not an error: it reads as up to date and is not red.
    const Row rows[] = {
        {"loading", "1.4.2", true, true, "", false, "最新版本获取中...", false},
        {"no release", "", false, false, "", true, "已是最新版本", false},
        {"version", "1.4.2", true, false, "", false, "最新版本 1.4.2", false},
        {"version without link", "1.4.2", false, false, "", false, "最新版本未获取", false},
        {"error", "", false, false, "Exception: 超时", false, "最新版本获取失败", true},
        {"link missing, error", "1.4.2", false, false, "Exception: x", false, "最新版本获取失败", true},
        {"nothing", "", false, false, "", false, "最新版本未获取", false},
    };
    // One badge serves the whole table, so each call must replace what the row before left behind,
    // such as the red of an error.
    FirmwareVersionBadge badge;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        badge.setState(row.version, row.url, row.loading, row.error, row.noRelease);
        EXPECT_EQ(badge.text(), row.text);
        EXPECT_EQ(badge.isError(), row.red);
        // It can be pressed in every state except while loading.
        EXPECT_EQ(badge.isEnabled(), !row.loading);
    }
}

TEST_F(FirmwareSectionViewTest, PillFillAndOfflineGridFollowTheirRules)
{
    FirmwareStatusPill pill;
    EXPECT_EQ(pill.size(), QSize(58, 20));
    // Being offline wins over the tone: the first row has a running update but still reads "离线".
    // An empty tone on an online device gives the plain online text.
    const std::tuple<bool, const char*, const char*, QRgb> pills[] = {
        {false, "progress", "离线", 0xFF8B8F99},
        {true, "success", "成功", 0xFF15803D},
        {true, "timeout", "异常", 0xFFB91C1C},
        {true, "sending", "升级中", 0xFF6D28D9},
        {true, "", "在线", 0xFF0F9E8A},
    };
    for (const auto& [online, tone, text, colour] : pills) {
        SCOPED_TRACE(text);
        pill.setStatus(online, QString::fromLatin1(tone));
        EXPECT_EQ(pill.text(), QString::fromUtf8(text));
        EXPECT_EQ(pill.textColor().rgba(), colour);
    }

    // The share is capped at 1, so 1.4 fills the full 200 while 0.5 fills 100. A share of zero or
    // less, or a width that is not finite, gives no clip at all instead of an empty rectangle.
    EXPECT_EQ(firmwareTextFillClip(QSizeF(200, 15), 1.4), QRectF(0, 0, 200, 15));
    EXPECT_EQ(firmwareTextFillClip(QSizeF(200, 15), 0.5), QRectF(0, 0, 100, 15));
    EXPECT_FALSE(firmwareTextFillClip(QSizeF(200, 15), 0).has_value());
    EXPECT_FALSE(firmwareTextFillClip(QSizeF(200, 15), -1).has_value());
    EXPECT_FALSE(firmwareTextFillClip(QSizeF(qInf(), 15), 0.5).has_value());
    // An active line runs from 0.18 to 0.94, so it never looks empty or finished; a pending one
    // stays at 0 whatever the animation phase.
    EXPECT_DOUBLE_EQ(firmwareTimelineFill(FirmwareOtaTimelineItemState::active, 0), 0.18);
    EXPECT_DOUBLE_EQ(firmwareTimelineFill(FirmwareOtaTimelineItemState::active, 1), 0.94);
    EXPECT_DOUBLE_EQ(firmwareTimelineFill(FirmwareOtaTimelineItemState::pending, 0.5), 0);

    FirmwareOfflinePanel grid;
    grid.setDevices(
        {DeviceModel(), DeviceModel(), DeviceModel(), DeviceModel(), DeviceModel(), DeviceModel(), DeviceModel()});
    for (const auto& [width, columns] : {std::pair{1180, 6}, std::pair{1179, 5}, std::pair{559, 2}}) {
        // Qt holds back the resize event of a widget that has not been shown, so the count must be
        // right without one.
        grid.resize(width, 300);
        EXPECT_EQ(grid.columns(), columns);
    }
}

TEST_F(FirmwareSectionViewTest, LoadFailureShowsRetry)
{
    // The list must be empty for the spinner to take its place.
    controller->state.firmwareDevices.update([](auto& list) { list.clear(); });
    controller->state.firmwareDevicesLoading.set(true);
    section->refreshNow();
    auto* spinner = section->findChild<BusySpinnerView*>(QStringLiteral("firmwareLoadingSpinner"));
    ASSERT_NE(spinner, nullptr) << "an empty list that loads shows a spinner";
    // Waits because the turning may start only after events have run.
    EXPECT_TRUE(waitUntil([&] { return spinner->isTurning(); }));
    EXPECT_EQ(spinner->parentWidget()->findChild<QLabel*>(), nullptr) << "no text in its place";
    controller->state.firmwareDevicesLoading.set(false);
    // Loading ends before the error is set, so the retry button is checked with no load in
    // progress.
    controller->state.firmwareDevicesError.set(QStringLiteral("Exception: 网络异常"));
    section->refreshNow();
    EXPECT_TRUE(section->findChild<FirmwareActionButton*>(QStringLiteral("firmwareRetryButton")));
    controller->state.firmwareDevicesError.set(QString());
    section->refreshNow();
    // findChild also finds hidden widgets, so the button must be gone from the tree, not merely
    // hidden.
    EXPECT_FALSE(section->findChild<FirmwareActionButton*>(QStringLiteral("firmwareRetryButton")));
}

TEST_F(FirmwareSectionViewTest, AFailedTimelineWithItsFooter)
{
    auto* failed = tile(QStringLiteral("QV2401000102"));
    ASSERT_TRUE(failed);
    // Checks that the picture of this tile is written; its items and footer are compared in the
    // first test.
    EXPECT_TRUE(test::savePicture(*failed, QStringLiteral("setting_firmware_failure_tile.png")));
}

} // namespace
} // namespace qv
