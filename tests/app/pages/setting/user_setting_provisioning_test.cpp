/*
 * Follows Bluetooth provisioning from the computer's Wi-Fi and the device scan, through the draft
 * and its confirmation dialog, to the exchange with a device and the report of a failure. Plain
 * tests cover SSID and address parsing. The first fixture gives the controller a scripted Wi-Fi
 * source and short waits, and the second adds a scripted Bluetooth helper for whole attempts.
 * Results travel through the controller's state: the provisioning object writes it, and the card
 * and the assertions read it. Many calls are coroutines, so tests await them and then poll for
 * what finishes later still.
 */
#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "core/bluetooth/ble_errors.h"
#include "global/global.h"
#include "pages/setting/services/local_wifi_credentials_service.h"
#include "pages/setting/user_setting_provisioning.h"
#include "pages/setting/widgets/bluetooth_provisioning_confirm_dialog.h"
#include "pages/setting/widgets/setting_bluetooth_provisioning_widget.h"
#include "save_picture.h"
#include "scoped_screen_size.h"
#include "setting_station.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace qv::test {
namespace {

using Status = BluetoothProvisioningStatus;

// The signal strength is a fixed text, so a test that sends another value can tell that the entry
// was updated. Idle is what a scan would report; other statuses stand for an exchange under way or
// finished.
BluetoothProvisioningDevice userProvisioningDevice(const char* address, const char* name, Status status = Status::idle)
{
    BluetoothProvisioningDevice d;
    d.address = QString::fromLatin1(address);
    d.name = QString::fromUtf8(name);
    d.rssi = QStringLiteral("-50");
    d.status = status;
    return d;
}

// What this computer's Wi-Fi reports: saved profiles (none: unreadable), the connected SSID
// (a throwing read when unreadable) and the keys of the profiles.
struct FakeWifi
{
    // An empty list and no value are different cases: nothing saved, against a list that cannot be
    // read and makes the read throw.
    std::optional<QStringList> profiles = QStringList{};
    std::optional<QString> connected;
    bool connectedUnreadable = false;
    std::map<QString, QString> keys;
    // Logs each key read in order, failed ones included, so tests can tell that a key was read
    // once or not at all.
    QStringList passwordReads;

    // The readers capture this object and look at its fields when called. Tests can therefore
    // change the fields after the service is made, but the object must stay in place for as long
    // as the service is used.
    std::unique_ptr<LocalWifiCredentialsService> service()
    {
        LocalWifiCredentialsService::Source source;
        source.listProfiles = [this]() -> QCoro::Task<QStringList> {
            // The function is a coroutine, so the exception is kept in the task and reaches
            // whoever awaits it, not the code that made the call.
            if (!profiles) {
                throw Exception(QStringLiteral("no WLAN service"));
            }
            co_return *profiles;
        };
        source.currentSsid = [this]() -> QCoro::Task<std::optional<QString>> {
            if (connectedUnreadable) {
                throw Exception(QStringLiteral("no WLAN service"));
            }
            co_return connected;
        };
        // The SSID is taken by value so that the coroutine owns its copy, whatever happens to the
        // caller's string.
        source.profilePassword = [this](QString ssid) -> QCoro::Task<QString> {
            passwordReads << ssid;
            const auto it = keys.find(ssid);
            if (it == keys.end()) {
                // A profile without an entry fails, whereas an entry with an empty key is returned
                // as it is.
                throw Exception(QStringLiteral("profile not found"));
            }
            co_return it->second;
        };
        return std::make_unique<LocalWifiCredentialsService>(std::move(source));
    }
};

TEST(LocalWifiCredentials, NormalizesTheConnectedSsid)
{
    struct Case
    {
        const char* name;
        std::optional<QString> reported;
        std::optional<QString> expected;
    };

    // Outer blanks go first, then one pair of quotes, and nothing is trimmed after that, so blanks
    // inside the quotes survive. A lone quote is not a pair and stays. The unknown marker is
    // matched without regard to case once the blanks are off.
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt},
        {"blank", QStringLiteral("   "), std::nullopt},
        {"unknown in any case", QStringLiteral(" <Unknown SSID> "), std::nullopt},
        {"0x", QStringLiteral("0x"), std::nullopt},
        {"quoted", QStringLiteral(" \"Ward 5G\" "), QStringLiteral("Ward 5G")},
        {"quoted blanks kept inside", QStringLiteral("\" a \""), QStringLiteral(" a ")},
        {"one quote", QStringLiteral("\""), QStringLiteral("\"")},
        {"plain", QStringLiteral(" ward "), QStringLiteral("ward")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalWifiCredentialsService::normalizeSsid(c.reported), c.expected);
    }
}

// One table feeds both the dialog's check and the parser used for the exchange, so the two cannot
// drift apart: an address the dialog accepts must also give four bytes.
TEST(ProvisioningServerIp, DialogAndExchangeRefuseMalformedAddresses)
{
    struct Case
    {
        const char* text;
        bool dialogAccepts;
        std::optional<std::array<int, 4>> bytes;
    };

    // Exactly four decimal parts from 0 to 255 pass. Short forms, empty parts, signs, IPv6 and a
    // number without dots are refused, although looser address parsers take some of these.
    const std::vector<Case> cases = {
        {"192.168.1.20", true, std::array<int, 4>{192, 168, 1, 20}},
        {"0.0.0.0", true, std::array<int, 4>{0, 0, 0, 0}},
        {"255.255.255.255", true, std::array<int, 4>{255, 255, 255, 255}},
        {"1.2.3", false, std::nullopt},
        {"1.2.3.4.5", false, std::nullopt},
        {"256.1.1.1", false, std::nullopt},
        {"1..2.3", false, std::nullopt},
        {"1.2.3.1000", false, std::nullopt},
        {"a.b.c.d", false, std::nullopt},
        {"+1.2.3.4", false, std::nullopt},
        {"::1", false, std::nullopt},
        {"16909060", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(BluetoothProvisioningConfirmDialog::isValidServerIp(text), c.dialogAccepts);
        EXPECT_EQ(UserSettingProvisioning::parseBluetoothProvisioningServerIp(text), c.bytes);
    }
    // Blank is "no server": the device gets zeros.
    EXPECT_EQ(UserSettingProvisioning::parseBluetoothProvisioningServerIp(QStringLiteral("  ")),
              (std::array<int, 4>{0, 0, 0, 0}));
}

// The controller is built on the first call of provisioning(), and devices() reads through it, so
// a test must call provisioning() before devices().
class UserSettingProvisioningTest : public SettingStation
{
protected:
    UserSettingProvisioningTest()
    {
        signInAs(QString::fromLatin1(FakeWardData::superAdminUser));
        // A literal address, so a draft gets its server address without a host lookup.
        Global::setMqttAddress(QStringLiteral("127.0.0.1"), 8883);
    }

    ~UserSettingProvisioningTest() override
    {
        // The address is global state and would otherwise carry over into the next test.
        Global::setMqttAddress(QString(), 0);
    }

    // Builds the controller once and hands back the same provisioning object afterwards. The Wi-Fi
    // source is swapped before anything can read the computer's real networks, and the scan window
    // and reply time-out are cut to 300 and 400 ms so that tests can wait for them to run out. A
    // test that needs another window sets it after this call.
    UserSettingProvisioning& provisioning()
    {
        if (m_controller == nullptr) {
            makeController();
            m_controller->provisioning().setLocalWifiCredentialsService(wifi.service());
            m_controller->provisioning().scanWindow = std::chrono::milliseconds(300);
            m_controller->provisioning().bluetoothProvisioningService().provisionReplyTimeout =
                std::chrono::milliseconds(400);
        }
        return m_controller->provisioning();
    }

    // Returns a copy of the list, so a result does not follow later changes; call it again after
    // each update.
    [[nodiscard]] std::vector<BluetoothProvisioningDevice> devices() const
    {
        return m_controller->state.bluetoothDevices.get();
    }

    FakeWifi wifi;
};

TEST_F(UserSettingProvisioningTest, ScanResultsMergeByIdentityAndKeepTheProvisioningStatus)
{
    UserSettingProvisioning& p = provisioning();
    // Blanks around the name and differences in case do not count for identity, so this name and
    // the next one are the same device in spite of two addresses.
    p.upsertBluetoothDevice(userProvisioningDevice("AA:01", " bio_ABC123 "));
    auto second = userProvisioningDevice("AA:02", "BIO_Abc123");
    second.rssi = QStringLiteral("-40");
    p.upsertBluetoothDevice(second);
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0].address, QStringLiteral("AA:01")); // the first address stays the key
    // Name and signal strength come from the latest sighting, while the address above comes from
    // the first.
    EXPECT_EQ(devices()[0].name, QStringLiteral("BIO_Abc123"));
    EXPECT_EQ(devices()[0].rssi, QStringLiteral("-40"));

    // Code-unit order: upper case first.
    p.upsertBluetoothDevice(userProvisioningDevice("BB:01", "bio_b"));
    p.upsertBluetoothDevice(userProvisioningDevice("BB:02", "bio_A"));
    QStringList names;
    for (const auto& d : devices()) {
        names << d.name;
    }
    // Comparing code units puts the capital B of the first name ahead of the small b. If case were
    // ignored, bio_A would come before BIO_Abc123, being the shorter of two names with the same
    // beginning.
    EXPECT_EQ(names, (QStringList{QStringLiteral("BIO_Abc123"), QStringLiteral("bio_A"), QStringLiteral("bio_b")}));

    // A device under provisioning seen again by the scan stays as it is; the exchange's own
    // updates replace it.
    p.upsertBluetoothDevice(userProvisioningDevice("BB:01", "bio_b", Status::sending));
    // Without an address the question is whether any device is being provisioned. With one, that
    // device is left out, so the busy device does not block itself.
    EXPECT_TRUE(p.isBluetoothProvisioningBusy());
    EXPECT_FALSE(p.isBluetoothProvisioningBusy(QStringLiteral("BB:01")));
    p.upsertBluetoothDevice(userProvisioningDevice("BB:01", "bio_b"));
    // Index 2 is bio_b in the sorted list. The idle sighting just above has not reset its sending
    // status.
    EXPECT_EQ(devices()[2].status, Status::sending);
    p.upsertBluetoothDevice(userProvisioningDevice("BB:01", "bio_b", Status::failed));
    EXPECT_EQ(devices()[2].status, Status::failed);
}

TEST_F(UserSettingProvisioningTest, WifiChoiceFollowsTheConnectedAndSavedNetworks)
{
    const QString noSaved = QStringLiteral("未读取到 Windows 保存的 Wi-Fi，可手动输入 SSID 和密码");

    // Before, typedSsid and the saved networks describe the situation ahead of a load, the
    // remaining fields what the load must leave behind. An empty manualSsid means that the field
    // is not checked.
    struct Case
    {
        const char* name;
        std::optional<QStringList> profiles;
        std::optional<QString> connected;
        std::optional<LocalWifiCredential> before;
        QString typedSsid;
        LocalWifiCredential selected;
        QString manualSsid;
        bool passwordKept;
        QString message;
    };

    const LocalWifiCredential manual = LocalWifiCredential::manual();
    const auto saved = [](const char* ssid) { return LocalWifiCredential{QString::fromLatin1(ssid), false}; };
    // A connected network selects its saved profile, or else the manual entry with its name filled
    // in. Without a connection an earlier choice stays if it is manual or still listed; otherwise
    // the first name in sorted order is taken. With nothing saved it falls back to manual entry
    // and says so. A typed password survives unless the SSID changes: going from old to guest
    // clears it, guest to guest keeps it.
    const std::vector<Case> cases = {
        {"quoted SSID finds the saved profile",
         QStringList{QStringLiteral("ward")},
         QStringLiteral("\"ward\""),
         std::nullopt,
         QString(),
         saved("ward"),
         QString(),
         true,
         QString()},
        {"unknown SSID counts as not connected",
         QStringList{QStringLiteral("B"), QStringLiteral("A")},
         QStringLiteral("<UNKNOWN SSID>"),
         std::nullopt,
         QString(),
         saved("A"),
         QString(),
         true,
         QString()},
        {"connected but not saved types it in",
         QStringList{QStringLiteral("A")},
         QStringLiteral("guest"),
         std::nullopt,
         QStringLiteral("old"),
         manual,
         QStringLiteral("guest"),
         false,
         QString()},
        {"the same SSID typed keeps the password",
         QStringList{QStringLiteral("A")},
         QStringLiteral("guest"),
         std::nullopt,
         QStringLiteral("guest"),
         manual,
         QStringLiteral("guest"),
         true,
         QString()},
        {"B and A saved selects A",
         QStringList{QStringLiteral("B"), QStringLiteral("A")},
         std::nullopt,
         std::nullopt,
         QString(),
         saved("A"),
         QString(),
         true,
         QString()},
        {"a still listed choice stays",
         QStringList{QStringLiteral("B"), QStringLiteral("A")},
         std::nullopt,
         saved("B"),
         QString(),
         saved("B"),
         QString(),
         true,
         QString()},
        {"the manual entry stays",
         QStringList{QStringLiteral("B")},
         std::nullopt,
         manual,
         QString(),
         manual,
         QString(),
         true,
         QString()},
        {"a vanished choice gives the first",
         QStringList{QStringLiteral("B"), QStringLiteral("A")},
         std::nullopt,
         saved("C"),
         QString(),
         saved("A"),
         QString(),
         true,
         QString()},
        {"nothing saved, not connected",
         QStringList{},
         std::nullopt,
         std::nullopt,
         QString(),
         manual,
         QString(),
         true,
         noSaved},
        {"saved list unreadable", std::nullopt, std::nullopt, saved("A"), QString(), manual, QString(), true, noSaved},
    };
    UserSettingProvisioning& p = provisioning();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service reads these fields at call time, so changing them is enough and the one
        // controller serves all the cases.
        wifi.profiles = c.profiles;
        wifi.connected = c.connected;
        // Choice, message and typed fields are all set again in each round, or a case would
        // inherit the result of the one before.
        m_controller->state.selectedBluetoothWifi.set(c.before);
        m_controller->state.bluetoothMessage.set(QString());
        p.bluetoothManualSsidController.set(c.typedSsid);
        p.bluetoothManualPasswordController.set(QStringLiteral("typed-key"));
        await(p.loadBluetoothWifiOptions());
        EXPECT_EQ(m_controller->state.selectedBluetoothWifi.get(), std::optional(c.selected));
        if (c.selected.isManual && !c.manualSsid.isEmpty()) {
            EXPECT_EQ(p.bluetoothManualSsidController.get(), c.manualSsid);
        }
        // The password is either kept whole or emptied, so one flag in the case covers both
        // outcomes.
        EXPECT_EQ(p.bluetoothManualPasswordController.get(), c.passwordKept ? QStringLiteral("typed-key") : QString());
        EXPECT_EQ(m_controller->state.bluetoothMessage.get(), c.message);
    }
    // An unreadable connected SSID is "not connected".
    wifi.profiles = QStringList{QStringLiteral("Z"), QStringLiteral("Y")};
    wifi.connectedUnreadable = true;
    m_controller->state.selectedBluetoothWifi.set(std::nullopt);
    await(p.loadBluetoothWifiOptions());
    // With no connection and no earlier choice the sorted order decides: Z and Y are reported, Y
    // is selected, and the options below are listed as Y, Z.
    EXPECT_EQ(m_controller->state.selectedBluetoothWifi.get(), std::optional(saved("Y")));
    EXPECT_EQ(m_controller->state.bluetoothWifiOptions.get(), (std::vector{saved("Y"), saved("Z")}));
}

TEST_F(UserSettingProvisioningTest, DraftNeedsANetworkAndAFreeRadio)
{
    UserSettingProvisioning& p = provisioning();
    const auto target = userProvisioningDevice("AA:01", "bio_QV1");
    p.selectBluetoothWifi(std::nullopt); // the manual entry, nothing typed
    EXPECT_EQ(await(p.createBluetoothProvisioningDraft(target)), std::nullopt);
    // Sorted first, so the check is about which warnings appear and not about their order.
    QStringList warnings = toastTexts();
    warnings.sort();
    EXPECT_EQ(warnings, (QStringList{QStringLiteral("请先选择 Wi-Fi"), QStringLiteral("请输入 Wi-Fi SSID")}));

    p.bluetoothManualSsidController.set(QStringLiteral(" ward "));
    // The typed SSID goes into the draft with its blanks; the confirmation dialog trims it later.
    // The address is the MQTT host, and the last value marks a manual entry.
    EXPECT_EQ(await(p.createBluetoothProvisioningDraft(target)),
              (BluetoothProvisioningDraft{QStringLiteral(" ward "), QStringLiteral("127.0.0.1"), true}));
    // These statuses lock the device itself: two mean an exchange under way, and a configured
    // device is finished.
    for (const Status locked : {Status::connecting, Status::sending, Status::configured}) {
        EXPECT_EQ(await(p.createBluetoothProvisioningDraft(userProvisioningDevice("AA:01", "bio_QV1", locked))),
                  std::nullopt);
    }

    // Here the target is idle but another device is sending, and one exchange at a time is the
    // limit.
    p.upsertBluetoothDevice(userProvisioningDevice("BB:01", "bio_QV2", Status::sending));
    EXPECT_EQ(await(p.createBluetoothProvisioningDraft(target)), std::nullopt);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("已有设备正在配网，请等待完成")));
}

TEST_F(UserSettingProvisioningTest, ServerAddressComesFromTheMqttHost)
{
    UserSettingProvisioning& p = provisioning();
    QStringList lookedUp;
    // Replaces the real host lookup, so the test needs no network, and notes each name that is
    // asked for.
    m_controller->setHostLookup([&lookedUp](QString host) -> QCoro::Task<QList<QHostAddress>> {
        lookedUp << host;
        // The IPv6 address comes first on purpose: the device takes four bytes, so the resolver
        // has to pass over it and pick 10.0.0.7.
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("10.0.0.7"))};
    });
    Global::setMqttAddress(QStringLiteral("mqtts://broker.ward.local:8883/path"), 8883);
    EXPECT_EQ(await(p.resolveBluetoothProvisioningEndpoint()), std::optional(QStringLiteral("10.0.0.7")));
    Global::setMqttAddress(QStringLiteral("broker.ward.local:8883"), 8883);
    EXPECT_EQ(await(p.resolveBluetoothProvisioningEndpoint()), std::optional(QStringLiteral("10.0.0.7")));
    // Both spellings end in the same lookup: scheme, port and path are cut from the first, the
    // port from the second.
    EXPECT_EQ(lookedUp, (QStringList{QStringLiteral("broker.ward.local"), QStringLiteral("broker.ward.local")}));
    EXPECT_EQ(UserSettingProvisioning::defaultBluetoothProvisioningServerIp(), QString());
    Global::setMqttAddress(QStringLiteral("10.1.2.3:8883"), 8883);
    EXPECT_EQ(UserSettingProvisioning::defaultBluetoothProvisioningServerIp(), QStringLiteral("10.1.2.3"));
}

TEST_F(UserSettingProvisioningTest, ConfirmDialogChecksWhatItReturns)
{
    const auto target = userProvisioningDevice("AA:01", "bio_QV1");
    // The dialog is never shown; submit() is called directly and returns either the checked draft
    // or nothing, in which case errorText() says why.
    BluetoothProvisioningConfirmDialog dialog(target,
                                              BluetoothProvisioningDraft{QStringLiteral("ward"), QString(), true});
    auto* ssid = dialog.findChild<QLineEdit*>(QStringLiteral("bluetoothConfirmSsidField"));
    auto* ip = dialog.findChild<QLineEdit*>(QStringLiteral("bluetoothConfirmServerIpField"));
    ASSERT_TRUE(ssid && ip);
    // An empty server address is allowed and becomes four zeros, the form that stands for no
    // server.
    EXPECT_EQ(dialog.submit(), (BluetoothProvisioningDraft{QStringLiteral("ward"), QStringLiteral("0.0.0.0"), true}));
    ssid->setText(QStringLiteral("  "));
    EXPECT_EQ(dialog.submit(), std::nullopt);
    EXPECT_EQ(dialog.errorText(), QStringLiteral("请输入 Wi-Fi SSID"));
    ssid->setText(QStringLiteral(" lab "));
    ip->setText(QStringLiteral("1.2.3"));
    EXPECT_EQ(dialog.submit(), std::nullopt);
    EXPECT_EQ(dialog.errorText(), QStringLiteral("请输入合法的服务器 IP 地址"));
    ip->setText(QStringLiteral(" 010.1.1.1 "));
    // Both fields are trimmed but otherwise returned as typed: the leading zero in 010 stays in
    // the text.
    EXPECT_EQ(dialog.submit(), (BluetoothProvisioningDraft{QStringLiteral("lab"), QStringLiteral("010.1.1.1"), true}));
}

TEST_F(UserSettingProvisioningTest, ConfirmDialogOpensVisibleAboveTheWindow)
{
    // The task starts running at the call and then waits for the dialog to close, so it is kept
    // here while the open dialog is examined.
    QCoro::Task<std::optional<BluetoothProvisioningDraft>> asked =
        BluetoothProvisioningConfirmDialog::ask(&window,
                                                userProvisioningDevice("AA:01", "bio_QV1"),
                                                BluetoothProvisioningDraft{QStringLiteral("ward"), QString(), false});
    // Lets the pending show and layout events run, so that the size checked below is the real one.
    QApplication::processEvents();
    const QList<AppModalDialog*> dialogs = AppModalDialog::openDialogs(&window);
    ASSERT_EQ(dialogs.size(), 1);
    QWidget* content = dialogs.last()->content();
    EXPECT_TRUE(content->isVisible());
    EXPECT_GE(content->width(), 400);
    EXPECT_GE(content->height(), 200);
    ASSERT_TRUE(savePicture(window, QStringLiteral("bluetooth_provisioning_confirm_dialog.png")));
    dialogs.last()->close();
    // Closing without a confirmation counts as a refusal, so the waiting task ends with no draft.
    EXPECT_EQ(await(std::move(asked)), std::nullopt);
}

TEST_F(UserSettingProvisioningTest, CardShowsEveryStatusAndTheManualFields)
{
    UserSettingProvisioning& p = provisioning();
    wifi.profiles = QStringList{QStringLiteral("Velbrook-Ward-5G")};
    await(p.loadBluetoothWifiOptions());
    // Choosing no saved network means the manual entry, which is what brings up the hand-typed
    // fields.
    p.selectBluetoothWifi(std::nullopt);
    p.bluetoothManualSsidController.set(QStringLiteral("guest"));
    p.upsertBluetoothDevice(userProvisioningDevice("C0:01", "bio_QV2401000101"));
    // This one entry makes the whole card busy, which is why the buttons are expected to be
    // disabled further down.
    p.upsertBluetoothDevice(userProvisioningDevice("C0:02", "bio_QV2401000102", Status::sending));
    p.upsertBluetoothDevice(userProvisioningDevice("C0:03", "bio_QV2401000103", Status::configured));
    auto failed = userProvisioningDevice("C0:04", "bio_QV2401000104", Status::failed);
    failed.statusText = QStringLiteral("密码非法（状态码：0x03）");
    p.upsertBluetoothDevice(failed);
    m_controller->state.bluetoothMessage.set(QStringLiteral("蓝牙未开启"));

    // Built as on a 1440 × 900 screen, where the scaled sign-in fields would be 27 px high.
    const test::ScopedScreenSize screen(QSizeF(1440, 900));

    // Built while the screen override is in force, which lasts to the end of the test, so the card
    // takes its scaling from that size and not from the machine's screen.
    SettingBluetoothProvisioningWidget card(*m_controller, &window);
    card.setGeometry(0, 0, 1100, 620);
    card.show();
    QApplication::processEvents();
    // Widgets replaced during the first updates are deleted now, so the counts below cover only
    // those still in use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(card.findChild<QWidget*>(QStringLiteral("setting-bluetooth-manual-fields"))->isVisible());
    // One pill for each of the four devices, the idle one included.
    EXPECT_EQ(card.findChildren<BluetoothStatusPill*>().size(), 4);
    // Busy: no card takes a tap, the failed one keeps its red line.
    for (auto* button : card.findChildren<QWidget*>(QStringLiteral("setting-bluetooth-device-button"))) {
        EXPECT_FALSE(button->isEnabled());
    }
    auto* failure = card.findChild<QLabel*>(QStringLiteral("setting-bluetooth-device-failure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), QStringLiteral("密码非法（状态码：0x03）"));
    EXPECT_FALSE(card.findChild<QWidget*>(QStringLiteral("setting-bluetooth-scan-button"))->isEnabled());
    // The hand-typed fields keep their height above the list, whatever the window's size.
    auto* ssid = card.findChild<QWidget*>(QStringLiteral("setting-bluetooth-manual-ssid"));
    auto* list = card.findChild<QWidget*>(QStringLiteral("setting-bluetooth-device-list"));
    ASSERT_NE(ssid, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(ssid->height(), 48);
    // Measures the gap from the lower edge of the SSID field to the top of the list, both in card
    // coordinates. With the field ending at y = 200, the list has to start at 214 or lower.
    EXPECT_GE(list->mapTo(&card, QPoint()).y() - ssid->mapTo(&card, QPoint(0, ssid->height())).y(), 14);
    ASSERT_TRUE(savePicture(card, QStringLiteral("bluetooth_provisioning_card.png")));

    // Scanning: "扫描中" with a turning arc in place of the icon.
    auto* scan = card.findChild<AppButton*>(QStringLiteral("setting-bluetooth-scan-button"));
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(scan->isIconSpinning());
    m_controller->state.isBluetoothScanning.set(true);
    // The button follows the state once events have run, here and after the flag goes back.
    QApplication::processEvents();
    EXPECT_TRUE(scan->isIconSpinning());
    m_controller->state.isBluetoothScanning.set(false);
    QApplication::processEvents();
    EXPECT_FALSE(scan->isIconSpinning());

    // Without devices and without a scan: the neutral notice.
    m_controller->state.bluetoothDevices.set({});
    QApplication::processEvents();
    // Removed device cards wait for their deferred deletion and would still be found by the search
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* empty = card.findChild<QWidget*>(QStringLiteral("setting-bluetooth-notice-neutral"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(card.findChildren<BluetoothDeviceCard*>().isEmpty());
}

// Compares widget pointers before and after updates. An equal pointer means that the widget was
// updated and not rebuilt, so the scroll position and a press in progress are not lost.
TEST_F(UserSettingProvisioningTest, ScanResultsAndStatusesUpdateTheListInPlace)
{
    UserSettingProvisioning& p = provisioning();
    wifi.profiles = QStringList{QStringLiteral("Velbrook-Ward-5G")};
    await(p.loadBluetoothWifiOptions());
    std::vector<std::string> addresses;
    // Twenty entries are more than a card 620 px high can show, so there is something to scroll.
    // The number is padded to two digits, so that i = 5 gives C1:05 and the names sort in the same
    // order.
    for (int i = 0; i < 20; ++i) {
        addresses.push_back(QStringLiteral("C1:%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
        const std::string name = QStringLiteral("bio_QV24010002%1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        // The strings stay alive through the call, since the helper takes plain character
        // pointers.
        p.upsertBluetoothDevice(userProvisioningDevice(addresses.back().c_str(), name.c_str()));
    }
    SettingBluetoothProvisioningWidget card(*m_controller, &window);
    card.setGeometry(0, 0, 1100, 620);
    card.show();
    QApplication::processEvents();
    auto* scroll = card.findChild<QScrollArea*>(QStringLiteral("setting-bluetooth-device-scroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The middle of the range, so that a jump in either direction would show.
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    // Searches the tree at each call, so it finds whichever card stands for the address at that
    // moment.
    const auto cardOf = [&](const char* address) {
        return card.findChild<BluetoothDeviceCard*>(QStringLiteral("setting-bluetooth-device-")
                                                    + QString::fromLatin1(address));
    };
    BluetoothDeviceCard* watched = cardOf("C1:05");
    ASSERT_NE(watched, nullptr);

    // The listed device heard again, a new one, and an attempt's status on a third.
    auto louder = userProvisioningDevice("C1:05", "bio_QV2401000205");
    louder.rssi = QStringLiteral("-40");
    p.upsertBluetoothDevice(louder);
    p.upsertBluetoothDevice(userProvisioningDevice("C1:99", "bio_QV2401000299"));
    // Changes only the status, straight in the state, so the list has to notice a changed field in
    // an entry that keeps its place.
    m_controller->state.bluetoothDevices.update([](auto& devices) {
        for (BluetoothProvisioningDevice& d : devices) {
            if (d.address == QStringLiteral("C1:06")) {
                d.status = Status::sending;
            }
        }
    });
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(card.findChild<QScrollArea*>(QStringLiteral("setting-bluetooth-device-scroll")), scroll);
    EXPECT_EQ(bar->value(), position);
    // The same card object as before, now carrying the new signal strength in the label checked
    // next.
    EXPECT_EQ(cardOf("C1:05"), watched);
    EXPECT_EQ(watched->findChild<QLabel*>(QStringLiteral("setting-bluetooth-device-address"))->text(),
              QStringLiteral("C1:05  RSSI -40"));
    ASSERT_NE(cardOf("C1:99"), nullptr);
    BluetoothDeviceCard* sending = cardOf("C1:06");
    ASSERT_NE(sending, nullptr);
    EXPECT_EQ(sending->findChild<BluetoothStatusPill*>()->status(), Status::sending);
    EXPECT_NE(sending->findChild<QWidget*>(QStringLiteral("setting-bluetooth-device-spinner")), nullptr);
    // While sending, the card has the spinner in place of its button, so there is nothing to tap.
    EXPECT_EQ(sending->findChild<QWidget*>(QStringLiteral("setting-bluetooth-device-button")), nullptr);
    // The twenty from the start and the new one; the device heard again has not added a card.
    EXPECT_EQ(card.findChildren<BluetoothDeviceCard*>().size(), 21);

    // A device gone from the scan leaves; the others stay where they are.
    m_controller->state.bluetoothDevices.update([](auto& devices) {
        // C1:00 has the first name in order, so its removal moves up all the others, and the
        // watched card must still be the same object.
        std::erase_if(devices,
                      [](const BluetoothProvisioningDevice& d) { return d.address == QStringLiteral("C1:00"); });
    });
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(cardOf("C1:00"), nullptr);
    EXPECT_EQ(cardOf("C1:05"), watched);
}

TEST_F(UserSettingProvisioningTest, RadioOffIsShownAndNothingScans)
{
    // In place before the pass starts and gone at the end of the scope. It has no peripherals, as
    // the pass should not get as far as looking for them.
    const ScopedBleHelper helper(Json{{"radio", "stuckOff"}, {"peripherals", Json::array()}});
    UserSettingProvisioning& p = provisioning();
    await(p.refreshBluetoothProvisioning());
    // Both flags are down again, so the card is not left showing a pass that never ran.
    EXPECT_FALSE(m_controller->state.isBluetoothRefreshing.get());
    EXPECT_FALSE(m_controller->state.isBluetoothScanning.get());
    EXPECT_EQ(m_controller->state.bluetoothMessage.get(), QStringLiteral("蓝牙未开启，请开启蓝牙后重试"));
    // Counts what the helper was really asked: the pass gave up before it sent a scan request.
    EXPECT_EQ(ScopedBleHelper::calls("startScan"), 0);
}

// Runs attempts against a scripted helper in which one device can be provisioned and another only
// shows up on the air. The computer is connected to ward, whose saved key is the one the device
// expects.
class ProvisioningAttemptTest : public UserSettingProvisioningTest
{
protected:
    static constexpr char address[] = "C0:FF:EE:00:00:55";

    // The first peripheral has a name starting with bio_ and a Wi-Fi key; the second has neither
    // and should be left out of the list. Because wifiKey equals the saved key for ward, a draft
    // with the saved network succeeds and another key is refused.
    ProvisioningAttemptTest()
        : m_helper(
            Json{{"radio", "on"},
                 {"scanIntervalMs", 50},
                 {"peripherals",
                  Json::array({Json{{"address", address},
                                    {"sn", "QV2401000155"},
                                    {"gatt", "default"},
                                    {"name", "bio_QV2401000155"},
                                    {"wifiKey", "ward_key-5G"}},
                               Json{{"address", "C0:FF:EE:00:00:56"}, {"sn", "QV2401000156"}, {"name", "Watch"}}})}})
    {
        wifi.profiles = QStringList{QStringLiteral("ward")};
        // With a saved network connected, the refresh selects ward by itself and the tests need
        // not choose one.
        wifi.connected = QStringLiteral("ward");
        wifi.keys[QStringLiteral("ward")] = QStringLiteral("ward_key-5G");
        wifi.keys[QStringLiteral("lab")] = QString();
    }

    // Returns a copy of the device's current entry, or an empty one while it has not been heard,
    // so callers test the address to see whether it is there. Call it again after each attempt: an
    // older copy keeps its old status.
    BluetoothProvisioningDevice scanned()
    {
        for (const auto& d : devices()) {
            if (d.address == QString::fromLatin1(address)) {
                return d;
            }
        }
        return {};
    }

    ScopedBleHelper m_helper;
};

TEST_F(ProvisioningAttemptTest, ScanPassListsBioDevicesAndEndsItsWindow)
{
    UserSettingProvisioning& p = provisioning();
    // The task runs up to its first wait at the call, so the first pass is already marked as
    // refreshing when the second one asks. That is why a single scan is started for the two.
    auto first = p.refreshBluetoothProvisioning();
    auto second = p.refreshBluetoothProvisioning(); // a second opening while the first prepares
    EXPECT_TRUE(m_controller->state.isBluetoothRefreshing.get());
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(ScopedBleHelper::calls("startScan"), 1);
    // The refresh returns once the scan is running, not when it is over, so its results and its
    // end are waited for separately.
    EXPECT_TRUE(m_controller->state.isBluetoothScanning.get());
    ASSERT_TRUE(waitUntil([&] { return !devices().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !m_controller->state.isBluetoothScanning.get(); }));
    ASSERT_EQ(devices().size(), 1u); // the wristband is not the system's own
    EXPECT_EQ(m_controller->state.selectedBluetoothWifi.get(),
              std::optional(LocalWifiCredential{QStringLiteral("ward"), false}));
    EXPECT_EQ(m_controller->state.bluetoothMessage.get(), QString());

    // A device under provisioning blocks a new pass and keeps the list.
    p.upsertBluetoothDevice(scanned().copyWith({.status = Status::sending}));
    await(p.refreshBluetoothProvisioning());
    // Still one scan: the refused pass got no further than its warning.
    EXPECT_EQ(ScopedBleHelper::calls("startScan"), 1);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("已有设备正在配网，请等待完成")));
    EXPECT_EQ(devices().size(), 1u);
}

TEST_F(ProvisioningAttemptTest, HelperThatDiesMidScanIsShownAsAScanFailure)
{
    UserSettingProvisioning& p = provisioning();
    // Long enough for the scan to be still open when the helper dies, so the message cannot come
    // from a window that simply ended.
    p.scanWindow = std::chrono::milliseconds(30000);
    await(p.refreshBluetoothProvisioning());
    ASSERT_TRUE(m_controller->state.isBluetoothScanning.get());
    // The command ends the helper before it can answer, so the call that asks for it fails as
    // well. The test is about the other side: the scan under way has to notice the loss.
    EXPECT_THROW(ScopedBleHelper::sim("sim.exit"), BleHelperError);
    ASSERT_TRUE(waitUntil([&] { return !m_controller->state.bluetoothMessage.get().isEmpty(); }));
    EXPECT_EQ(m_controller->state.bluetoothMessage.get(), QStringLiteral("蓝牙扫描失败，请稍后重试"));
}

TEST_F(ProvisioningAttemptTest, AttemptsEndConfiguredOrFailedAndFailuresAreReported)
{
    UserSettingProvisioning& p = provisioning();
    await(p.refreshBluetoothProvisioning());
    // The refresh may return before the device is heard, and the draft needs its entry.
    ASSERT_TRUE(waitUntil([&] { return !scanned().address.isEmpty(); }));

    // The saved network's key: the device takes it.
    const auto draft = await(p.createBluetoothProvisioningDraft(scanned()));
    ASSERT_TRUE(draft.has_value());
    // The network was picked from the saved ones, so the draft is not marked as manual and the key
    // will be read from the profile.
    EXPECT_EQ(*draft, (BluetoothProvisioningDraft{QStringLiteral("ward"), QStringLiteral("127.0.0.1"), false}));
    await(p.provisionBluetoothDevice(scanned(), *draft));
    EXPECT_EQ(scanned().status, Status::configured);
    EXPECT_EQ(scanned().statusText, QStringLiteral("已配置（状态码：0x00）"));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("蓝牙配网已完成")));
    // The key is read from the computer just once, and only when the exchange needs it. A success
    // sends no exception report, as the next line checks.
    EXPECT_EQ(wifi.passwordReads, QStringList{QStringLiteral("ward")});
    EXPECT_TRUE(requestsTo(QStringLiteral("/app/ExceptionLog/submit")).isEmpty());

    // Configured is final for the entry.
    await(p.provisionBluetoothDevice(scanned(), *draft));
    // The count has not moved: a configured device is turned away before its key is read again.
    EXPECT_EQ(wifi.passwordReads.size(), 1);

    // A typed network with another key: refused, the typed key is gone, the server hears of it.
    const qsizetype statsBefore = requestsTo(QStringLiteral("/ExceptionLog/stats")).size();
    // A configured entry would be turned away, so it is set to failed, from which a new attempt
    // may start. The text is cleared so that the one checked below can only come from that
    // attempt.
    p.upsertBluetoothDevice(scanned().copyWith({.status = Status::failed, .statusText = QString()}));
    p.bluetoothManualSsidController.set(QStringLiteral("ward"));
    p.bluetoothManualPasswordController.set(QStringLiteral("wrong_key"));
    await(p.provisionBluetoothDevice(scanned(), BluetoothProvisioningDraft{QStringLiteral("ward"), QString(), true}));
    EXPECT_EQ(scanned().status, Status::failed);
    EXPECT_EQ(scanned().statusText, QStringLiteral("密码非法（状态码：0x03）"));
    // The refused password is removed and the network name stays, so the user has only the key to
    // type again.
    EXPECT_EQ(p.bluetoothManualPasswordController.get(), QString());
    EXPECT_EQ(p.bluetoothManualSsidController.get(), QStringLiteral("ward"));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("蓝牙配网失败：密码非法（状态码：0x03）")));
    // The report may reach the server after the attempt has returned, so its arrival is polled.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/app/ExceptionLog/submit")).size() == 1; }));
    const FakeRequest report = requestsTo(QStringLiteral("/app/ExceptionLog/submit")).front();
    EXPECT_EQ(report.json.value("exceptionType", std::string()), "BluetoothProvisioningFailure");
    EXPECT_EQ(report.json.value("exceptionValue", std::string()), "密码非法（状态码：0x03）");
    const QStringList lines = QString::fromStdString(report.json.value("content", std::string())).split('\n');
    // A fatal check, because the lines are read by position below and a shorter list would be read
    // past its end.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], QStringLiteral("[Bluetooth Provisioning Failure]"));
    EXPECT_EQ(lines[4], QStringLiteral("bluetoothAddress=") + QString::fromLatin1(address));
    EXPECT_EQ(lines[6], QStringLiteral("statusCode=0x03"));
    EXPECT_EQ(lines[8], QStringLiteral("phase=send_wifi_config"));
    // The whole request body is searched, not only the content field, so the typed key cannot slip
    // out in another field either.
    EXPECT_FALSE(report.body.contains("wrong_key"));
    // Counts follow a delivered report.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/ExceptionLog/stats")).size() > statsBefore; }));

    // A refused server address and an unreadable key fail without a report.
    p.bluetoothManualPasswordController.set(QStringLiteral("typed"));
    // Three parts do not make an address, so the attempt fails before anything goes to the device,
    // yet the typed password is dropped just as after a refusal.
    await(p.provisionBluetoothDevice(
        scanned(), BluetoothProvisioningDraft{QStringLiteral("ward"), QStringLiteral("1.2.3"), true}));
    EXPECT_EQ(scanned().statusText, QStringLiteral("服务器 IP 非法"));
    EXPECT_EQ(p.bluetoothManualPasswordController.get(), QString());
    // There is no key for guest, so the Wi-Fi source throws, and the draft is not manual, so the
    // typed password is not used in its place.
    await(p.provisionBluetoothDevice(scanned(), BluetoothProvisioningDraft{QStringLiteral("guest"), QString(), false}));
    EXPECT_EQ(scanned().statusText, QStringLiteral("读取 Wi-Fi 密码失败"));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("读取 Wi-Fi 密码失败，请手动输入后重试")));

    // A silent device: failed with the time-out text.
    ScopedBleHelper::sim("sim.set", Json{{"address", address}, {"ignoreTypes", Json::array({0x42})}});
    // The helper now ignores one message type, so no reply comes and the attempt ends when the
    // shortened 400 ms time-out runs out.
    await(p.provisionBluetoothDevice(scanned(), BluetoothProvisioningDraft{QStringLiteral("ward"), QString(), false}));
    EXPECT_EQ(scanned().status, Status::failed);
    // A time-out must free the radio, or no device could be provisioned afterwards.
    EXPECT_FALSE(p.isBluetoothProvisioningBusy());
    // One report came from the refused key and this is the second: the two failures in between,
    // which never reached the device, must not add any.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/app/ExceptionLog/submit")).size() == 2; }));
    const QStringList silentLines =
        QString::fromStdString(
            requestsTo(QStringLiteral("/app/ExceptionLog/submit")).back().json.value("content", std::string()))
            .split('\n');
    // Read with value(), which gives an empty string for a missing line, since the length is not
    // checked here. No status code was received, and the report says so in place of a number.
    EXPECT_EQ(silentLines.value(6), QStringLiteral("statusCode=无"));
}

} // namespace
} // namespace qv::test
