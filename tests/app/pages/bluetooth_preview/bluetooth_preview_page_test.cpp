// The Bluetooth preview page drawn offscreen from a controller whose state the tests set: notices,
// cards, the device list, the header of both entries, both editions, the signal icon and the
// visibility it reports. Elements are found by their keys.

#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/config_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "global/global.h"
#include "pages/bluetooth_preview/bluetooth_preview_cards.h"
#include "pages/bluetooth_preview/bluetooth_preview_device_list.h"
#include "pages/bluetooth_preview/bluetooth_preview_page.h"
#include "pages/bluetooth_preview/widgets/bluetooth_signal_icon.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using bluetooth_preview::CardValues;
using bluetooth_preview::HomeDeviceCard;

// The address is both the key of the controller's state maps and the suffix of a cell's widget
// keys, so one constant reaches a card's state and its widgets. The simulated helper further down
// spells out the same address, and the two must stay equal.
const QString previewAddressA = QStringLiteral("C0:FF:EE:00:00:01");
const QString previewAddressB = QStringLiteral("C0:FF:EE:00:00:02");

// The signal strength stays text here, as in a scan record, so a test can also pass text that is
// no number. Left out, it is an empty string.
BluetoothProvisioningDevice previewDevice(const QString& address, const QString& name, const QString& rssi = {})
{
    return BluetoothProvisioningDevice{.address = address, .name = name, .rssi = rssi};
}

// Board attached and storage card present are the starting point; a test that needs a blocked card
// sets one of these fields to 0 afterwards, so a single cause is tested at a time.
DeviceInfoMqtt previewInfo(const QString& sn, std::int64_t battery = 80)
{
    DeviceInfoMqtt value;
    value.deviceSn = sn;
    value.batteryPercent = battery;
    value.boxAttached = 1;
    value.sdCardStatus = 1;
    return value;
}

// Counts paint events of a widget and everything inside it.
class PreviewPaintCounter : public QObject
{
public:
    // The search for children is recursive but covers just the widgets that exist now. Build the
    // counter after the cell is complete, or paints of widgets added later go uncounted.
    explicit PreviewPaintCounter(QWidget* root)
    {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>()) {
            child->installEventFilter(this);
        }
    }

    // Each painted widget adds one, so one repaint of a card can add several. Compare the count
    // with zero or with an earlier reading, not with an expected number of repaints.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // Returning false lets the event go on to its widget; true would swallow it and change
        // what is being measured.
        return false;
    }
};

// The screen scale of a 1440 by 900 window, for the sizes the page derives from it.
struct PageScreenAt1440
{
    // The scale is process-wide. Declare this object before the PageBench: the page is then built
    // under the scale and, since locals die in reverse order, is gone before the scale is cleared.
    PageScreenAt1440()
    {
        AppScale::setScreenSize(QSizeF(1440, 900));
    }

    ~PageScreenAt1440()
    {
        AppScale::setScreenSize(std::nullopt);
    }

    // A copy would clear the scale in its destructor while the first object still relied on it.
    PageScreenAt1440(const PageScreenAt1440&) = delete;
    PageScreenAt1440& operator=(const PageScreenAt1440&) = delete;
};

// Owns a shown page and the surroundings it needs: storage, a registered controller and the
// edition. Tests write to the controller's state and read back widgets or derived card values. The
// registry entry and the edition are process-wide, so two benches must not live at the same time.
struct PageBench
{
    explicit PageBench(BluetoothPreviewEntryMode mode = BluetoothPreviewEntryMode::authenticated,
                       AppEdition edition = AppEdition::full,
                       bool standalone = false)
    {
        // State left by an earlier test goes first, then the edition is set, and then the
        // controller and page are built, so both are created under the edition the test asked for.
        Global::resetRuntimeStateForTesting();
        Global::overrideEditionForTesting(edition);
        // The registry holds the shared owner and this is a plain pointer to the same object,
        // valid until the destructor removes the registration.
        controller = &registry().put(std::make_shared<BluetoothPreviewController>(mode));
        // The page receives the address of the active flag rather than its value, so flipping the
        // flag later reaches the page, and the flag must outlive it.
        page = std::make_unique<BluetoothPreviewPage>(
            BluetoothPreviewPage::Options{.standalone = standalone, .entryMode = mode}, &active);
        page->resize(1600, 1000);
        page->show();
        // Lets the show and layout events run, so a test can look up widgets straight after
        // construction.
        QApplication::processEvents();
    }

    ~PageBench()
    {
        // Teardown runs against the order of construction: the page uses the controller and must
        // go before its registration does. The edition and runtime state are reset last, so the
        // next test starts from neither.
        page.reset();
        registry().remove<BluetoothPreviewController>();
        Global::overrideEditionForTesting(std::nullopt);
        Global::resetRuntimeStateForTesting();
    }

    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        // Searches all levels below the page by object name and gives null when no widget has that
        // name or its type is not T.
        return page->findChild<T*>(key);
    }

    [[nodiscard]] QString notice() const
    {
        auto* label = find<QLabel>(QStringLiteral("bluetooth-preview-notice"));
        // Missing and hidden labels both give an empty string, so an empty result means that no
        // notice can be seen. Visibility is asked relative to the page and does not depend on the
        // page itself being on screen.
        return label != nullptr && label->isVisibleTo(page.get()) ? label->text() : QString();
    }

    // Replaces both the device list and the information map. Calling it without infos therefore
    // also drops the information of earlier devices.
    void list(std::vector<BluetoothProvisioningDevice> devices, std::map<QString, DeviceInfoMqtt> infos = {})
    {
        // Information goes in before the devices, so a device that already has some is listed with
        // it at once instead of passing through a waiting cell.
        controller->state().deviceInfos.set(std::move(infos));
        controller->state().devices.set(std::move(devices));
        QApplication::processEvents();
        // Handling ordinary events does not destroy widgets given to deleteLater. Without this
        // flush a replaced cell could still be found by its key.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the derivation on the controller's present state at each call, so a test may change a
    // state map and ask again without drawing. An address that is not listed gives default values,
    // so call list() first.
    [[nodiscard]] CardValues values(const QString& address) const
    {
        for (const auto& candidate : controller->state().devices.get()) {
            if (candidate.address == address) {
                return bluetooth_preview::deriveCardValues(*controller, candidate);
            }
        }
        return {};
    }

    RegisteredStorage storage;
    // Declared before the page, which keeps a pointer to it.
    Observable<bool> active{true};
    BluetoothPreviewController* controller = nullptr;
    std::unique_ptr<BluetoothPreviewPage> page;
};

TEST(BluetoothPreviewPage, TheBodyShowsItsNoticeOrTheGrid)
{
    PageBench bench;
    EXPECT_EQ(bench.notice(), QStringLiteral("等待扫描蓝牙设备"));
    // All three devices count in the notice, the one with an empty name included, yet none of them
    // brings up the grid.
    bench.list({previewDevice(previewAddressA, QStringLiteral("Mi Smart Band 7")),
                previewDevice(previewAddressB, QStringLiteral("Speaker")),
                previewDevice(QStringLiteral("C0:FF:EE:00:00:03"), QString())});
    EXPECT_EQ(bench.notice(), QStringLiteral("已发现 3 个蓝牙设备，未发现 bio 预览设备"));
    // The error takes the place of the device count. It is left set on purpose: the next step
    // lists previewable devices and shows that the grid then wins over it.
    bench.controller->state().errorText.set(QStringLiteral("蓝牙未开启"));
    QApplication::processEvents();
    EXPECT_EQ(bench.notice(), QStringLiteral("蓝牙未开启"));

    // With previewable devices the grid stays and only the device list shows the error.
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001")),
                previewDevice(previewAddressB, QStringLiteral("bio_QV30000002"))},
               {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))}});
    bench.controller->state().isDeviceListVisible.set(true);
    QApplication::processEvents();
    EXPECT_TRUE(bench.notice().isEmpty());
    EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-available-box-") + previewAddressA), nullptr);
    EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-available-waiting-") + previewAddressB), nullptr);
    auto* list = bench.find(QStringLiteral("bluetooth-preview-device-panel"));
    ASSERT_NE(list, nullptr);
    bool errorShown = false;
    // The error is looked up by its text among the panel's labels, and a label counts only if it
    // is visible within the panel. A hidden label with the right text would not pass.
    for (QLabel* label : list->findChildren<QLabel*>()) {
        errorShown = errorShown || (label->isVisibleTo(list) && label->text() == QStringLiteral("蓝牙未开启"));
    }
    EXPECT_TRUE(errorShown);
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_page_error_list.png")));

    // Device information arriving replaces the waiting cell by a card.
    auto infos = bench.controller->state().deviceInfos.get();
    // set() replaces the whole map, so the new entry is added to a copy that still holds the first
    // device's information.
    infos[previewAddressB] = previewInfo(QStringLiteral("QV30000002"));
    bench.controller->state().deviceInfos.set(infos);
    // Only deferred deletions are run here, no other events. The new card must therefore already
    // have been built inside set(), and the flush removes the waiting cell it replaces.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(bench.find(QStringLiteral("bluetooth-preview-available-waiting-") + previewAddressB), nullptr);
    EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-available-box-") + previewAddressB), nullptr);
}

TEST(BluetoothPreviewPage, SignalStrengthFollowsTheThresholds)
{
    struct Case
    {
        std::optional<int> rssi;
        BluetoothSignalStrength strength;
        bool valueShown;
        QString tooltip;
    };

    // The rows sit on both sides of each limit: -69 is good and -70 already weak, -79 is weak and
    // -80 already poor. The number is shown for weak and poor, but not for good or for a missing
    // value.
    const std::vector<Case> cases = {
        {-69, BluetoothSignalStrength::good, false, QStringLiteral("蓝牙信号：良好，-69 dBm")},
        {-70, BluetoothSignalStrength::weak, true, QStringLiteral("蓝牙信号：偏弱，-70 dBm")},
        {-79, BluetoothSignalStrength::weak, true, QStringLiteral("蓝牙信号：偏弱，-79 dBm")},
        {-80, BluetoothSignalStrength::poor, true, QStringLiteral("蓝牙信号：很弱，-80 dBm")},
        {std::nullopt, BluetoothSignalStrength::unknown, false, QStringLiteral("蓝牙信号：未知")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rssi.value_or(0));
        BluetoothSignalIcon icon(c.rssi, 20);
        EXPECT_EQ(icon.strength(), c.strength);
        EXPECT_EQ(shouldShowBluetoothRssiValue(c.rssi), c.valueShown);
        EXPECT_EQ(icon.toolTip(), c.tooltip);
        // The label has to exist in each case, also where no number is shown; what changes is its
        // visibility.
        auto* value = icon.findChild<QLabel*>(QStringLiteral("bluetooth-signal-rssi-value"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->isVisibleTo(&icon), c.valueShown);
        if (c.valueShown) {
            EXPECT_EQ(value->text(), QStringLiteral("%1 dBm").arg(*c.rssi));
        }
    }
    // The card takes the smoothed value, else the scan record's text; other text is no value.
    PageBench bench;
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"), QStringLiteral("-75")),
                previewDevice(previewAddressB, QStringLiteral("bio_QV30000002"), QStringLiteral("n/a"))});
    EXPECT_EQ(bench.values(previewAddressA).rssi, -75);
    EXPECT_EQ(bench.values(previewAddressB).rssi, std::nullopt);
    // The scan record still says -75. The smoothed -61 takes its place without a new device list.
    bench.controller->state().smoothedRssi.set({{previewAddressA, -61}});
    EXPECT_EQ(bench.values(previewAddressA).rssi, -61);
}

TEST(BluetoothPreviewPage, CardValuesFollowBatteryBedAndBoard)
{
    PageBench bench;

    struct Battery
    {
        std::int64_t percent;
        std::int64_t currentMa;
        QColor colour;
        bool charging;
    };

    // Both sides of each step: 20 percent is red and 21 amber, 40 is amber and 41 black. In the
    // same rows a current of 10 mA does not count as charging, while 11 mA does.
    const std::vector<Battery> batteries = {
        {20, 10, QColor(0xE3, 0x26, 0x1C), false},
        {21, 11, QColor(0xFF, 0xB8, 0x22), true},
        {40, 0, QColor(0xFF, 0xB8, 0x22), false},
        {41, 0, Qt::black, false},
    };
    for (const Battery& b : batteries) {
        SCOPED_TRACE(b.percent);
        DeviceInfoMqtt withBattery = previewInfo(QStringLiteral("QV30000001"), b.percent);
        withBattery.currentMa = b.currentMa;
        bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))},
                   {{previewAddressA, withBattery}});
        EXPECT_EQ(bench.values(previewAddressA).batteryColor, b.colour);
        EXPECT_EQ(bench.values(previewAddressA).charging, b.charging);
    }

    // Off bed with a heart rate of 150 over a limit of 120: no alert, no readings, "离床".
    VitalSignAlarmThresholdService& thresholds = VitalSignAlarmThresholdService::ensureRegistered();
    VitalSignAlarmThresholdSettingModel limits;
    limits.wardId = 3;
    limits.heartRateUpper = 120;
    limits.loadedFromServer = true;
    thresholds.update(limits);
    // Two links tie the limit to the card: the serial number in its device information leads to
    // ward 3, and ward 3 has the upper limit of 120. If either number differs, the rate of 150 has
    // no limit to exceed.
    thresholds.deviceWardIds.set({{QStringLiteral("QV30000001"), 3}});
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))},
               {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))}});
    BluetoothCardVitals vitals;
    vitals.hr = 150;
    vitals.resp = 16;
    // These vitals leave the bed fields at their defaults, which the card reads as an unknown bed
    // state rather than as an empty bed.
    bench.controller->state().cardVitals.set({{previewAddressA, vitals}});
    CardValues inBedUnknown = bench.values(previewAddressA);
    EXPECT_TRUE(inBedUnknown.alert) << "an unknown bed state still alerts";
    EXPECT_TRUE(inBedUnknown.heartRateRed);
    EXPECT_EQ(inBedUnknown.heartRate, QStringLiteral("150"));
    EXPECT_EQ(inBedUnknown.bedState, std::nullopt);
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_card_alert.png")));
    vitals.onbed = 0;
    // A bed value of 0 means off bed only together with this flag; the flag tells a reported 0
    // from no report. The heart rate is still 150, so the alert goes away because of the bed state
    // alone.
    vitals.hasBedStatus = true;
    bench.controller->state().cardVitals.set({{previewAddressA, vitals}});
    const CardValues offBed = bench.values(previewAddressA);
    EXPECT_FALSE(offBed.alert);
    EXPECT_EQ(offBed.heartRate, QStringLiteral("-"));
    EXPECT_EQ(offBed.respiration, QStringLiteral("-"));
    EXPECT_EQ(offBed.bedState, 0);
    QApplication::processEvents();
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_card_off_bed.png")));

    // No storage card: the card's icon says so, in the theme's error colour.
    DeviceInfoMqtt noCard = previewInfo(QStringLiteral("QV30000001"));
    noCard.sdCardStatus = 0;
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))}, {{previewAddressA, noCard}});
    EXPECT_TRUE(bench.values(previewAddressA).sdAsset.endsWith(QStringLiteral("nosd.png")));
    // This key ends in the serial number, unlike the card's other keys, which end in the address.
    EXPECT_NE(bench.find(QStringLiteral("bluetooth-device-sd-status-QV30000001")), nullptr);
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_card_no_storage.png")));

    // No signal board: its block, no buttons, no tap; a lost link wins over it.
    DeviceInfoMqtt noBoard = previewInfo(QStringLiteral("QV30000001"));
    noBoard.boxAttached = 0;
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))}, {{previewAddressA, noBoard}});
    // False covers a widget that was not built as well as one that is hidden, so the checks hold
    // whichever way the card leaves a part out.
    const auto visible = [&](const QString& key) {
        auto* widget = bench.find(key + previewAddressA);
        return widget != nullptr && widget->isVisibleTo(bench.page.get());
    };
    EXPECT_TRUE(visible(QStringLiteral("bluetooth-preview-signal-board-disconnected-")));
    EXPECT_FALSE(visible(QStringLiteral("bluetooth-preview-record-")));
    EXPECT_FALSE(visible(QStringLiteral("bluetooth-preview-signal-")));
    EXPECT_FALSE(bench.values(previewAddressA).tappable);
    // The information still says that no board is attached, so both conditions hold now and the
    // checks below show which block is drawn.
    bench.controller->state().deviceStatusTexts.set({{previewAddressA, QStringLiteral("蓝牙未连接")}});
    QApplication::processEvents();
    EXPECT_TRUE(visible(QStringLiteral("bluetooth-preview-device-offline-")));
    EXPECT_FALSE(visible(QStringLiteral("bluetooth-preview-signal-board-disconnected-")));
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_card_disconnected.png")));
    // The bench's destructor does not clear this mapping itself. Other tests use the same serial
    // number, so the test takes its ward link back.
    thresholds.deviceWardIds.set({});
}

TEST(BluetoothPreviewPage, RecordButtonFollowsPendingCommandsAndRecording)
{
    const PageScreenAt1440 screen;
    PageBench bench;
    // Brings the page to the size the scale was set for; the bench opens it at 1600 by 1000.
    bench.page->resize(1440, 900);
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))},
               {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))}});
    // The same pointer is used to the end of the test, so the state changes must update the button
    // in place. A further list() call could replace the card and leave the pointer dangling.
    auto* record = bench.find<DeviceButton>(QStringLiteral("bluetooth-preview-record-") + previewAddressA);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text(), QStringLiteral("开始记录"));
    // Type 70 is a start command waiting for its reply. The button shows the waiting title and a
    // spinner although nothing records yet.
    bench.controller->state().pendingRecordAckTypes.set({{previewAddressA, 70}});
    QApplication::processEvents();
    EXPECT_EQ(record->text(), QStringLiteral("开始记录中..."));
    EXPECT_TRUE(record->isSpinnerShown());
    // A waiting command outranks a running recording in the title, so it has to be cleared before
    // the elapsed time can appear.
    bench.controller->state().pendingRecordAckTypes.set({});
    bench.controller->syncRecordStartedAtByStatus(previewAddressA, true, std::nullopt);
    QApplication::processEvents();
    // The real clock runs here, so the last digit is left open and the check holds for the first
    // ten seconds.
    EXPECT_TRUE(record->text().startsWith(QStringLiteral("记录中 00:00:0"))) << record->text().toStdString();
    EXPECT_LE(QFontMetricsF(record->font()).horizontalAdvance(record->text()), record->width())
        << "the elapsed time is read whole, not cut off";
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_card_recording.png")));
    // The recording is still running. Loading its context takes precedence in the title over the
    // elapsed time.
    bench.controller->state().resolvingContextAddresses.set({previewAddressA});
    QApplication::processEvents();
    EXPECT_EQ(record->text(), QStringLiteral("加载记录信息..."));
    // Ends the recording, and with it the ticking of the elapsed time, before the bench is taken
    // down.
    bench.controller->syncRecordStartedAtByStatus(previewAddressA, false, std::nullopt);
}

TEST(BluetoothPreviewPage, OneCardsUpdateRepaintsOnlyThatCard)
{
    PageBench bench;
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001")),
                previewDevice(previewAddressB, QStringLiteral("bio_QV30000002"))},
               {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))},
                {previewAddressB, previewInfo(QStringLiteral("QV30000002"))}});
    QWidget* cellA = bench.find(QStringLiteral("bluetooth-preview-available-box-") + previewAddressA);
    QWidget* cellB = bench.find(QStringLiteral("bluetooth-preview-available-box-") + previewAddressB);
    ASSERT_NE(cellA, nullptr);
    ASSERT_NE(cellB, nullptr);
    // A condition that never holds turns waitUntil into a fixed pause, and its result is ignored.
    // The first paints must be over before the counters are installed, or the second cell's own
    // first paint would be counted as a stray one.
    waitUntil([] { return false; }, std::chrono::milliseconds(100)); // first paint of everything
    PreviewPaintCounter paintsA(cellA);
    PreviewPaintCounter paintsB(cellB);
    BluetoothCardVitals vitals;
    vitals.hr = 72;
    bench.controller->state().cardVitals.set({{previewAddressA, vitals}});
    ASSERT_TRUE(waitUntil([&] { return paintsA.count > 0; }));
    // The first card's paint has arrived; this extra pause gives a wrongly requested paint of the
    // second card time to show up.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(paintsB.count, 0) << "the other card is not repainted";

    // A value that does not change what a card shows repaints nothing.
    const int before = paintsA.count;
    BluetoothCardVitals same = vitals;
    // The vitals differ from the stored ones in this timestamp alone. The heart rate is still 72,
    // so the card has the same values to show and must skip the repaint.
    same.bedStatusTimestamp = 12345;
    bench.controller->state().cardVitals.set({{previewAddressA, same}});
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(paintsA.count, before);
}

TEST(BluetoothPreviewPage, HeaderOfEachEntryAndEachEdition)
{
    {
        // Each bench has its own block, so the first is destroyed, with its registered controller
        // and edition, before the second one is built.
        PageBench bench(BluetoothPreviewEntryMode::emergency, AppEdition::simple, true);
        EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-back-button")), nullptr);
        EXPECT_EQ(bench.find<QLabel>(QStringLiteral("bluetooth-preview-title"))->text(),
                  QStringLiteral("蓝牙预览 · 紧急访问模式"));
        EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-emergency-line")), nullptr);
        EXPECT_EQ(bench.find(QStringLiteral("bluetooth-preview-status-line")), nullptr);
        bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))},
                   {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))}});
        EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-record-") + previewAddressA), nullptr);
        EXPECT_EQ(bench.find(QStringLiteral("bluetooth-preview-signal-") + previewAddressA), nullptr)
            << "the simple edition has no preview button";
        // The board is attached here, so it is the simple edition that takes the tap away. The
        // full edition below allows it with the same device information.
        EXPECT_FALSE(bench.values(previewAddressA).tappable);
        EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_emergency_header.png")));
    }
    {
        PageBench bench(BluetoothPreviewEntryMode::authenticated, AppEdition::full, false);
        EXPECT_EQ(bench.find(QStringLiteral("bluetooth-preview-back-button")), nullptr);
        auto* status = bench.find<QLabel>(QStringLiteral("bluetooth-preview-status-line"));
        ASSERT_NE(status, nullptr);
        // No events are processed between the change and the check, so the label has to follow the
        // state directly. The same goes for the scan button.
        bench.controller->state().statusText.set(QStringLiteral("正在扫描"));
        EXPECT_EQ(status->text(), QStringLiteral("正在扫描"));
        auto* scan = bench.find<DeviceButton>(QStringLiteral("bluetooth-preview-scan-button"));
        bench.controller->state().isScanning.set(true);
        EXPECT_EQ(scan->text(), QStringLiteral("扫描中"));
        EXPECT_TRUE(scan->isSpinnerShown());
        bench.controller->state().isScanning.set(false);
        // The close button exists from the start but stays hidden while no preview is open.
        EXPECT_FALSE(bench.find(QStringLiteral("bluetooth-preview-close-button"))->isVisibleTo(bench.page.get()));
        bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))},
                   {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))}});
        EXPECT_NE(bench.find(QStringLiteral("bluetooth-preview-signal-") + previewAddressA), nullptr);
        EXPECT_TRUE(bench.values(previewAddressA).tappable);
    }
}

TEST(BluetoothPreviewPage, VisibilityAndForegroundReachTheController)
{
    PageBench bench;
    EXPECT_TRUE(bench.controller->isPreviewPageVisible());
    // Stands for the page being covered or left: the widget itself stays shown, and the flag alone
    // makes the controller see it as not visible.
    bench.active.set(false);
    EXPECT_FALSE(bench.controller->isPreviewPageVisible());
    bench.active.set(true);
    EXPECT_TRUE(bench.controller->isPreviewPageVisible());
    // Application states are handed to the boundary directly, so the test needs no real change of
    // focus. Of the three states tried, Hidden alone counts as background.
    auto* boundary = bench.page->visibilityBoundary();
    boundary->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(bench.controller->isAppForeground()) << "inactive still counts as foreground";
    boundary->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_FALSE(bench.controller->isAppForeground());
    boundary->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(bench.controller->isAppForeground());
}

TEST(BluetoothPreviewPage, ARequestWhileHiddenOpensNothingAndSendsNothing)
{
    PageBench bench(BluetoothPreviewEntryMode::emergency, AppEdition::full, true);
    // Comes after the bench, whose constructor resets the global runtime state.
    Global::enterEmergencyMode();
    bench.list({previewDevice(previewAddressA, QStringLiteral("bio_QV30000001"))},
               {{previewAddressA, previewInfo(QStringLiteral("QV30000001"))}});
    bench.active.set(false);
    // Awaited to its end: with the page hidden the request has to finish by itself, without
    // waiting for a dialog nobody could answer.
    await(bench.page->startBluetoothRecordingFromDevice(bench.controller->state().devices.get().front()));
    EXPECT_TRUE(AppModalDialog::openDialogs(bench.page->window()).isEmpty());
    EXPECT_TRUE(bench.controller->state().pendingRecordAckTypes.get().empty());

    bench.active.set(true);
    // Started without awaiting, because it now waits for the dialog's answer. Awaiting it here
    // would keep the test from reaching the lines that close the dialog.
    detach(bench.page->startBluetoothRecordingFromDevice(bench.controller->state().devices.get().front()));
    ASSERT_TRUE(waitUntil([&] { return !AppModalDialog::openDialogs(bench.page->window()).isEmpty(); }));
    EXPECT_TRUE(savePicture(*bench.page->window(), QStringLiteral("bluetooth_preview_emergency_dialog.png")));
    AppModalDialog::openDialogs(bench.page->window()).constLast()->close();
    ASSERT_TRUE(waitUntil([&] { return AppModalDialog::openDialogs(bench.page->window()).isEmpty(); }));
    EXPECT_TRUE(bench.controller->state().pendingRecordAckTypes.get().empty()) << "cancel sends nothing";
}

TEST(BluetoothPreviewPage, TheStandaloneRouteReturnsToItsArgumentOrSignIn)
{
    EXPECT_EQ(
        BluetoothPreviewStandalonePage::returnRouteFrom({{QStringLiteral("returnRoute"), QStringLiteral("/welcome")}}),
        QStringLiteral("/welcome"));
    EXPECT_EQ(BluetoothPreviewStandalonePage::returnRouteFrom({}), QStringLiteral("/sign_in"));
    // A value that is not text falls back to sign-in and is not turned into the text "7".
    EXPECT_EQ(BluetoothPreviewStandalonePage::returnRouteFrom({{QStringLiteral("returnRoute"), 7}}),
              QStringLiteral("/sign_in"));

    // There is no PageBench in this test: it would register a controller first, and the point is
    // that the page brings its own.
    const RegisteredStorage storage;
    Global::overrideEditionForTesting(AppEdition::full);
    {
        // The inner block ends the page's life, so the registry can be checked once after
        // construction and once after destruction.
        BluetoothPreviewStandalonePage standalone({{QStringLiteral("returnRoute"), QStringLiteral("/welcome")}});
        auto* controller = registry().tryFind<BluetoothPreviewController>();
        ASSERT_NE(controller, nullptr) << "the page registers its own controller";
        EXPECT_EQ(controller->returnRoute(), QStringLiteral("/welcome"));
        EXPECT_EQ(controller->entryMode(), BluetoothPreviewEntryMode::emergency);
    }
    EXPECT_FALSE(registry().isRegistered<BluetoothPreviewController>()) << "and removes it with its view";
    Global::overrideEditionForTesting(std::nullopt);
}

// The full edition against the simulated helper: a scanned device becomes a card, its preview opens
// in the floating window over the grid, and closing it takes the window away.
TEST(BluetoothPreviewPage, TheFloatingPreviewShowsThePreviewedDevice)
{
    // Declared first so that it outlives the bench, whose controller talks to it. The address,
    // serial number and name repeat the values the test expects on the card and in the status
    // line.
    const ScopedBleHelper helper(Json{{"radio", "on"},
                                      {"scanIntervalMs", 30},
                                      {"peripherals",
                                       Json::array({Json{{"address", "C0:FF:EE:00:00:01"},
                                                         {"sn", "QV30000001"},
                                                         {"name", "bio_QV30000001"},
                                                         {"gatt", "previewStation"},
                                                         {"previewable", true},
                                                         {"sampleIntervalMs", 40},
                                                         {"sampleTypes", Json::array({10})}}})}});
    // The hooks are shared by the whole process and are emptied at the end of the test. The
    // edition is asked at each call, so the bench may set it after this point.
    BleProtocolService::setHooks(BleProtocolHooks{
        .publishDeviceInfo = [](const DeviceInfoMqtt& value) { Global::publishDeviceInfo(value); },
        .publishStartEnd = [](const StartEndMqtt& reply) { Global::publishStartEnd(reply); },
        .isSimpleEdition = [] { return Global::isSimpleEdition(); },
    });
    // The floating windows take the home's design sizes, scaled to the window as there.
    const PageScreenAt1440 screen;
    // Rounded to whole pixels, as the panel's own size is below, so the two can be compared
    // exactly.
    const auto scaled = [](double w, double h) { return QSizeF(AppScale::w(w), AppScale::h(h)).toSize(); };
    const auto sizeOf = [](DraggableResizablePanel* panel) {
        // A missing panel gives an invalid size that equals no scaled size, so the comparison
        // fails instead of the test crashing.
        return panel != nullptr ? panel->panelGeometry().size().toSize() : QSize();
    };
    PageBench bench;
    registry().put(std::make_shared<ConfigStore>(), {}, true);
    bench.page->resize(1440, 900);
    const BluetoothProvisioningDevice bedside{.address = previewAddressA,
                                              .name = QStringLiteral("bio_QV30000001"),
                                              .rssi = QStringLiteral("-74"),
                                              .serviceUuids = {BleUuidSet::previewStationSet().service}};
    // The record is handed in as if a scan had found it. Unlike with list(), no device information
    // is set by hand: it has to arrive through the helper, which is what the wait below is for.
    bench.controller->handleScannedDevice(bedside);
    ASSERT_TRUE(waitUntil([&] { return bench.controller->state().deviceInfos.get().contains(previewAddressA); },
                          std::chrono::seconds(10)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(bench.find(QStringLiteral("bluetooth-preview-available-box-") + previewAddressA), nullptr);
    bench.controller->state().isDeviceListVisible.set(true);
    EXPECT_EQ(sizeOf(bench.find<DraggableResizablePanel>(QStringLiteral("bluetooth-preview-device-floating-panel"))),
              scaled(700, 520));
    await(bench.controller->openPreview(bedside));
    ASSERT_TRUE(waitUntil([&] { return bench.find(QStringLiteral("bluetooth-preview-floating-panel")) != nullptr; },
                          std::chrono::seconds(10)));
    EXPECT_EQ(sizeOf(bench.find<DraggableResizablePanel>(QStringLiteral("bluetooth-preview-floating-panel"))),
              scaled(720, 460));
    ASSERT_TRUE(waitUntil(
        [&] { return bench.controller->state().statusText.get() == QStringLiteral("正在预览 bio_QV30000001"); },
        std::chrono::seconds(10)));
    // At one sample each 40 ms this leaves room for about 37 samples in the picture.
    waitUntil([] { return false; }, std::chrono::milliseconds(1500)); // the trace runs a while
    EXPECT_TRUE(bench.find(QStringLiteral("bluetooth-preview-close-button"))->isVisibleTo(bench.page.get()));
    auto* list = bench.page->findChild<bluetooth_preview::DeviceListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->tileFor(previewAddressA), nullptr);
    EXPECT_TRUE(list->tileFor(previewAddressA)->isPreviewed());
    EXPECT_EQ(list->tileFor(previewAddressA)->status().text, QStringLiteral("可用"));
    EXPECT_TRUE(savePicture(*bench.page, QStringLiteral("bluetooth_preview_floating_preview.png")));

    await(bench.controller->closePreview());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(bench.find(QStringLiteral("bluetooth-preview-floating-panel")), nullptr);
    // Closing the preview does not stand in for this step: the cards' own sessions are ended
    // separately, while the helper is still running.
    await(bench.controller->disposeCardTelemetrySessions());
    BleProtocolService::setHooks({});
}

} // namespace
} // namespace qv::test
