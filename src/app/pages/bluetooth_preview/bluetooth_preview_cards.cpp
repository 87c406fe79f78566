// The cells of the Bluetooth preview page's card grid: the values a card shows, the card of a
// device with device information, the waiting card, and the cell that follows the state.

#include "bluetooth_preview_cards.h"

#include "bluetooth_preview_controller.h"
#include "bluetooth_preview_status_text.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/style/app_theme.h"
#include "common/utils/vital_sign_display.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/device_card_images.h"
#include "common/widgets/device_sn_label.h"
#include "common/widgets/sd_card_status_icon.h"
#include "common/widgets/solid_battery_indicator.h"
#include "global/global.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"
#include "widgets/bluetooth_signal_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qv::bluetooth_preview {

namespace {

// Counted in milliseconds between accepted taps on a cell; mouseReleaseEvent() compares it with
// the time since m_lastTapMs, so a gap of 599 is dropped and a gap of 600 passes.
constexpr std::chrono::milliseconds tapDebounce{600};
const QColor kCardDarkRed{0xB9, 0x1C, 0x1C};
const QColor kFailureRed{0xEF, 0x44, 0x44};
const QColor kCardAmber{0xF5, 0x9E, 0x0B};
const QColor kVitalRed{0xFF, 0x3B, 0x30};
const QColor kBoardOrange{0xE0, 0x7A, 0x2F};
const QColor kGreyText{0x8A, 0x94, 0xA6};
const QColor kPlateGrey{0xD9, 0xDE, 0xE6};

// Looks the key up without inserting it and returns a copy of the value, so a missing device comes
// back as an empty optional and the caller chooses the fallback. The copy stays usable if the map
// changes afterwards.
template <typename Map>
auto entryOf(const Map& map, const QString& key) -> std::optional<typename Map::mapped_type>
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Keeps an absent reading absent instead of turning it into 0, so formatVitalSignValue() can tell
// no measurement from a measured zero.
std::optional<int> toInt(const std::optional<std::int64_t>& value)
{
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

// Callers pass a fraction of the widget's height, so text scales with the card, but never below 8
// pixels: a height of 100 times 0.055 asks for 5.5 and gets 8.
QFont cardFont(double pixels, bool bold = false)
{
    return AppTheme::font(std::max(8.0, pixels), bold ? QFont::Bold : QFont::Normal);
}

// A red or orange notice in the card body: an icon, one line, and up to two lines under it.
class StatusBlock : public QWidget
{
public:
    StatusBlock(QString title, QString detail, QColor color, bool bluetoothOff, QWidget* parent)
        : QWidget(parent)
        , m_title(std::move(title))
        , m_detail(std::move(detail))
        , m_color(std::move(color))
        , m_bluetoothOff(bluetoothOff)
    {
    }

protected:
    // All vertical positions are fractions of the height. At a height of 200, on a wide enough
    // block, the icon covers 24 to 80, the title 90 to 122 and the detail 128 to 168.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double h = height();
        // The width limit keeps the icon from dominating a tall, narrow block; without it only the
        // height would count.
        const double icon = std::min(h * 0.28, width() * 0.2);
        const QRectF iconBox(width() / 2.0 - icon / 2, h * 0.12, icon, icon);
        if (m_bluetoothOff) {
            paintBluetoothGlyph(painter, iconBox, m_color, true);
        } else {
            // A broken link: two rounded links apart.
            painter.setPen(QPen(m_color, std::max(1.5, icon * 0.09), Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(Qt::NoBrush);
            // Each link is 0.42 of the icon wide, which leaves a gap of 0.16 between them: with an
            // icon of 50 that is 21, a gap of 8, and 21. The corner radius is half the link's
            // height, so the ends are fully round.
            const double r = icon * 0.18;
            painter.drawRoundedRect(QRectF(iconBox.left(), iconBox.center().y() - r, icon * 0.42, 2 * r), r, r);
            painter.drawRoundedRect(
                QRectF(iconBox.right() - icon * 0.42, iconBox.center().y() - r, icon * 0.42, 2 * r), r, r);
        }
        painter.setPen(m_color);
        QFont titleFont = cardFont(h * 0.11, true);
        // The font has to be set before the text is elided, because painter.fontMetrics() measures
        // with the font the painter holds at that moment.
        painter.setFont(titleFont);
        const QRectF titleBox(8, iconBox.bottom() + h * 0.05, width() - 16, h * 0.16);
        painter.drawText(titleBox,
                         Qt::AlignHCenter | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(m_title, Qt::ElideRight, qRound(titleBox.width())));
        painter.setPen(kGreyText);
        painter.setFont(cardFont(h * 0.075));
        const QRectF detailBox(8, titleBox.bottom() + h * 0.03, width() - 16, h * 0.2);
        // At most two lines: the second is ellipsised when the text runs on.
        const QFontMetrics metrics(painter.font());
        QString first = m_detail;
        QString second;
        if (metrics.horizontalAdvance(m_detail) > detailBox.width()) {
            // Shortens the text one character at a time until it fits, without looking for word
            // boundaries. The second line starts exactly at the cut, so no character is lost
            // between them. If not even one character fits, the cut reaches 0, the first line is
            // empty and the whole text goes to the elided second line.
            int cut = m_detail.size();
            while (cut > 0 && metrics.horizontalAdvance(m_detail.left(cut)) > detailBox.width()) {
                --cut;
            }
            first = m_detail.left(cut);
            second = metrics.elidedText(m_detail.mid(cut), Qt::ElideRight, qRound(detailBox.width()));
        }
        // Each line owns one half of the detail box, so a text that fits on one line sits in the
        // upper half and does not move to the middle.
        painter.drawText(QRectF(detailBox.left(), detailBox.top(), detailBox.width(), detailBox.height() / 2),
                         Qt::AlignHCenter | Qt::AlignVCenter,
                         first);
        if (!second.isEmpty()) {
            painter.drawText(
                QRectF(detailBox.left(), detailBox.center().y(), detailBox.width(), detailBox.height() / 2),
                Qt::AlignHCenter | Qt::AlignVCenter,
                second);
        }
    }

private:
    QString m_title;
    QString m_detail;
    QColor m_color;
    bool m_bluetoothOff;
};

// Heart rate, respiration, motion and the bed badge.
class MetricsView : public QWidget
{
public:
    explicit MetricsView(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("bluetooth-preview-metrics"));
    }

    // Compares only the six fields that paintEvent() draws, so a change of signal strength or
    // recording time elsewhere in the values does not repaint the readings. A newly painted field
    // must be added to both tie lists, or its changes will not show.
    void setValues(const CardValues& values)
    {
        const auto shown = std::tie(values.heartRate,
                                    values.respiration,
                                    values.motion,
                                    values.heartRateRed,
                                    values.respirationRed,
                                    values.bedState);
        // Without m_has, a first call whose values equal the defaults would be taken for a repeat.
        if (m_has
            && shown
                   == std::tie(m_values.heartRate,
                               m_values.respiration,
                               m_values.motion,
                               m_values.heartRateRed,
                               m_values.respirationRed,
                               m_values.bedState)) {
            return;
        }
        m_values = values;
        m_has = true;
        update();
    }

    // Counts paint events, not calls of setValues(): Qt may merge several update() requests into
    // one paint.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double h = height();
        // The badge takes its share first and the three readings split what is left after a gap of
        // 12. At 400 by 100 the badge is min(72, 90) = 72 wide and each column is (400 - 72 - 12)
        // / 3, about 105.
        const double badgeWidth = std::min(width() * 0.18, h * 0.9);
        const double columns = width() - badgeWidth - 12;

        struct Reading
        {
            QString label;
            QString value;
            bool red;
        };

        // Motion has no limit check behind it, so its red flag is fixed at false; the other two
        // flags come from deriveCardValues().
        const Reading readings[] = {
            {QStringLiteral("心率") + QStringLiteral("(") + QStringLiteral("bpm") + QStringLiteral(")"),
             m_values.heartRate,
             m_values.heartRateRed},
            {QStringLiteral("呼吸率 ") + QStringLiteral("(") + QStringLiteral("BrPM") + QStringLiteral(")"),
             m_values.respiration,
             m_values.respirationRed},
            {QStringLiteral("体动") + QStringLiteral("(") + QStringLiteral("次/分") + QStringLiteral(")"),
             m_values.motion,
             false},
        };
        const double columnWidth = columns / 3;
        for (int i = 0; i < 3; ++i) {
            const QRectF column(i * columnWidth, 0, columnWidth, h);
            painter.setPen(kGreyText);
            painter.setFont(cardFont(h * 0.13));
            painter.drawText(QRectF(column.left(), h * 0.08, column.width(), h * 0.22),
                             Qt::AlignHCenter | Qt::AlignVCenter,
                             readings[i].label);
            painter.setPen(readings[i].red ? kVitalRed : QColor(Qt::black));
            painter.setFont(cardFont(h * 0.42, true));
            painter.drawText(QRectF(column.left(), h * 0.32, column.width(), h * 0.6),
                             Qt::AlignHCenter | Qt::AlignVCenter,
                             readings[i].value);
        }
        // The dash on grey stands for an unknown bed state. An empty optional equals neither 1 nor
        // 0, so a device that reports no bed state is not shown as out of bed. Out of bed keeps
        // the same grey and changes only the text.
        QString badge = QStringLiteral("-");
        QColor fill(0xB0, 0xB7, 0xC3);
        if (m_values.bedState == 1) {
            badge = QStringLiteral("在床");
            fill = AppTheme::current().colors.primary;
        } else if (m_values.bedState == 0) {
            badge = QStringLiteral("离床");
        }
        const QRectF badgeBox(width() - badgeWidth, h * 0.3, badgeWidth, h * 0.4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(badgeBox, badgeBox.height() / 2, badgeBox.height() / 2);
        painter.setPen(Qt::white);
        painter.setFont(cardFont(h * 0.15, true));
        painter.drawText(badgeBox, Qt::AlignCenter, badge);
    }

private:
    CardValues m_values;
    bool m_has = false;
};

} // namespace

// The lost link is tested first, so it gets the dark red even if the general failure test would
// match it too. Only this first test ignores surrounding spaces. A text that matches neither test
// gets amber.
QColor statusPillColor(const QString& text)
{
    if (text.trimmed() == BluetoothPreviewController::linkLostStatus) {
        return kCardDarkRed;
    }
    return isBluetoothFailureStatus(text) ? kFailureRed : kCardAmber;
}

// Collects everything either card shows from the controller's state at the time of the call. A map
// may lack this address, so each lookup has its own fallback. refresh() calls it to display, and
// mouseReleaseEvent() calls it again so that a tap is judged by the current state and not by what
// was last painted.
CardValues deriveCardValues(BluetoothPreviewController& controller, const BluetoothProvisioningDevice& device)
{
    const BluetoothPreviewState& state = controller.state();
    const QString address = device.address;
    CardValues values;
    const auto vitals = entryOf(state.cardVitals.get(), address);
    const DeviceModel model = controller.buildDeviceModel(device, vitals);
    const auto info = entryOf(state.deviceInfos.get(), address);
    values.hasInfo = info.has_value();
    // The device's own name wins, then the model's display name, then the device number. Blank
    // names count as missing: with a name of two spaces, an empty display name and number A12, the
    // card shows A12.
    values.name = device.name.trimmed();
    if (values.name.isEmpty()) {
        values.name = model.displayName.trimmed();
    }
    if (values.name.isEmpty()) {
        values.name = model.deviceNumber;
    }
    values.sn = model.deviceNumber.trimmed();
    values.snLabel = DeviceSnLabel::buildDisplaySn(model, true);
    values.waitingSn = values.sn.isEmpty() ? QStringLiteral("设备信息读取中") : QStringLiteral("设备:") + values.sn;
    // The remark from the device information takes precedence over the model's. A remark of spaces
    // only is treated as absent in both, so the card ends at a dash and not at an empty line.
    if (info && !info->cfgRemark.trimmed().isEmpty()) {
        values.remark = info->cfgRemark.trimmed();
    } else if (model.remark && !model.remark->trimmed().isEmpty()) {
        values.remark = model.remark->trimmed();
    } else {
        values.remark = QStringLiteral("-");
    }
    values.sdAsset = SdCardStatusIcon::assetFor(info ? &*info : nullptr);
    // Without device information the level drops to 0.0 but the percentage stays empty, so the
    // colour function can tell an unknown charge from an empty battery. The level is clamped: 45
    // gives 0.45 and 130 gives 1.0.
    const std::optional<double> percent = info ? std::optional<double>(info->batteryPercent) : std::nullopt;
    values.batteryLevel = info ? std::clamp(info->batteryPercent / 100.0, 0.0, 1.0) : 0.0;
    values.batteryColor = SolidBatteryIndicator::fillColorForPercent(percent);
    // A current of exactly 10 does not count as charging, and neither does missing device
    // information.
    values.charging = info && info->currentMa > 10;
    // The smoothed value is preferred because it moves less than raw readings. The fallback parses
    // the text the device came with: "-67" gives -67, while text that is not a whole number leaves
    // rssi at its default.
    if (const auto smoothed = entryOf(state.smoothedRssi.get(), address)) {
        values.rssi = *smoothed;
    } else {
        bool ok = false;
        const int parsed = device.rssi.trimmed().toInt(&ok);
        if (ok) {
            values.rssi = parsed;
        }
    }
    values.statusText = entryOf(state.deviceStatusTexts.get(), address).value_or(QString());
    values.pillColor = statusPillColor(values.statusText);
    values.disconnected = controller.isDeviceOffline(address);
    // The board can be called missing only once device information has arrived; from then on, a
    // boxAttached value other than 1 counts as missing.
    values.boardMissing = info && info->boxAttached != 1;

    const auto& thresholds = VitalSignAlarmThresholdService::ensureRegistered().forDevice(values.sn, model.wardId);
    // Being out of bed must be reported explicitly: a device without a bed status is treated like
    // an occupied bed. While it holds, both vital signs become dashes and no alert is raised, so a
    // heart rate outside the limits on an empty bed turns nothing red.
    const bool offBed = model.hasBedStatus && model.onbed == 0;
    const bool hrOut = thresholds.isHeartRateOutOfRange(model.hr);
    const bool respOut = thresholds.isRespirationRateOutOfRange(model.resp);
    values.alert = !offBed && (hrOut || respOut);
    values.heartRate = offBed ? QStringLiteral("-") : formatVitalSignValue(toInt(model.hr));
    values.respiration = offBed ? QStringLiteral("-") : formatVitalSignValue(toInt(model.resp));
    values.heartRateRed = !offBed && hrOut;
    values.respirationRed = !offBed && respOut;
    // Motion is read from the raw vitals and does not depend on offBed, so it stays visible when
    // the other two readings are dashes.
    values.motion = vitals && vitals->motion ? QString::number(*vitals->motion) : QStringLiteral("-");
    values.bedState = model.hasBedStatus ? model.onbed : std::nullopt;

    const int pending = entryOf(state.pendingRecordAckTypes.get(), address).value_or(0);
    const bool resolving = state.resolvingContextAddresses.get().contains(address);
    // Any one of three causes blocks the button: a command waiting for its acknowledgement, record
    // information still being resolved, or a recording state not yet known. Of these, resolving
    // also replaces the title, ahead of anything the controller would build.
    const bool recordBusy = pending != 0 || resolving || state.stateUnknownAddresses.get().contains(address);
    const QString title = resolving ? QStringLiteral("加载记录信息...")
                                    : controller.buildRecordButtonTitle(
                                        device, info, pending, entryOf(state.recordDurationTexts.get(), address));
    values.recordTitle = title;
    values.recording = controller.isDeviceRecording(device, info);
    values.recordBusy = recordBusy;
    // When a preview controller exists for this device, its own command state is laid over the
    // card's. Pending values 70 and 71 replace the title even if the card is busy, but the running
    // time appears only when it is not, so it cannot hide a loading text. For recording and busy
    // it is enough that either side says so.
    if (EcgDisplayController* preview = controller.previewControllerForDevice(device)) {
        const EcgDisplayState& previewState = preview->state();
        const int previewPending = previewState.recordCommandWaiting.get();
        const bool previewRecording = previewState.isRecording.get();
        if (previewPending == 70) {
            values.recordTitle = QStringLiteral("开始记录中...");
        } else if (previewPending == 71) {
            values.recordTitle = QStringLiteral("结束记录中...");
        } else if (previewRecording && !recordBusy) {
            values.recordTitle = QStringLiteral("记录中 ") + previewState.recordDurationText.get();
        }
        values.recording = previewRecording || values.recording;
        values.recordBusy = previewPending != 0 || recordBusy;
    }
    values.previewAllowed = Global::enablePreview();
    // The four conditions go together: the cell shows the pointing hand and accepts a tap under
    // exactly this flag, so a new reason to forbid the preview belongs here.
    values.tappable = values.hasInfo && !values.disconnected && !values.boardMissing && values.previewAllowed;
    return values;
}

// --- home device card ---

HomeDeviceCard::HomeDeviceCard(const BluetoothProvisioningDevice& device, CardActions actions, QWidget* parent)
    : QWidget(parent)
    , m_device(device)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("bluetooth-preview-home-card-") + device.address);
    m_sd = new SdCardStatusIcon(nullptr, QSizeF(16, 16), this);
    m_battery = new SolidBatteryIndicator(0, 24, 12, Qt::black, false, this);
    m_signal = new BluetoothSignalIcon(std::nullopt, 20, this);
    m_signal->setObjectName(QStringLiteral("bluetooth-device-signal-") + device.address);
    m_offline = new StatusBlock(QStringLiteral("蓝牙未连接"),
                                QStringLiteral("设备已离线，请重新扫描或检查设备"),
                                QColor(0xE3, 0x26, 0x1C),
                                true,
                                this);
    m_offline->setObjectName(QStringLiteral("bluetooth-preview-device-offline-") + device.address);
    m_boardMissing = new StatusBlock(
        QStringLiteral("信号板未接入..."), QStringLiteral("请检查信号板连接状态"), kBoardOrange, false, this);
    m_boardMissing->setObjectName(QStringLiteral("bluetooth-preview-signal-board-disconnected-") + device.address);
    m_metrics = new MetricsView(this);
    m_actionsRow = new QWidget(this);
    m_actionsRow->setObjectName(QStringLiteral("bluetooth-preview-actions"));
    DeviceButtonOptions record;
    record.text = QStringLiteral("开始记录");
    record.backgroundColor = AppTheme::current().colors.primary;
    // The recording flag is read when the button is pressed, not when the callback is made, so the
    // action receives the state from the latest setValues().
    record.onPressed = [this] {
        if (m_actions.record) {
            m_actions.record(m_device, m_values.recording);
        }
    };
    m_record = new DeviceButton(record, m_actionsRow);
    m_record->setObjectName(QStringLiteral("bluetooth-preview-record-") + device.address);
    // Without an openPreview action no button is made, so m_preview can stay null and each use of
    // it has to check.
    if (m_actions.openPreview) {
        DeviceButtonOptions preview;
        preview.text = QStringLiteral("信号预览");
        preview.backgroundColor = Qt::white;
        preview.borderColor = AppTheme::current().colors.primary;
        preview.textColor = AppTheme::current().colors.primary;
        preview.onPressed = [this] {
            if (m_actions.openPreview) {
                m_actions.openPreview(m_device);
            }
        };
        m_preview = new DeviceButton(preview, m_actionsRow);
        m_preview->setObjectName(QStringLiteral("bluetooth-preview-signal-") + device.address);
    }
    // Both notices start hidden, so neither can appear before the first setValues() has said which
    // one applies.
    m_offline->hide();
    m_boardMissing->hide();
}

// Called on every refresh of the cell, so equal values return at once. Otherwise the new values
// are stored first, then handed to the child widgets, and the layout runs last because it reads
// both m_values and the visibility set here.
void HomeDeviceCard::setValues(const CardValues& values)
{
    if (m_hasValues && values == m_values) {
        return;
    }
    const CardValues before = std::exchange(m_values, values);
    const bool first = !std::exchange(m_hasValues, true);
    // Only what paintEvent() draws itself, or what borders on it, needs a repaint of the card; the
    // remaining values go to the child widgets below.
    if (first || before.name != values.name || before.remark != values.remark || before.alert != values.alert
        || before.snLabel != values.snLabel) {
        update();
    }
    if (first || before.sdAsset != values.sdAsset || before.sn != values.sn) {
        // The object name carries the serial number, which may become known only after the card
        // was built, so it is renewed together with the icon.
        m_sd->setObjectName(QStringLiteral("bluetooth-device-sd-status-") + values.sn);
        // The icon reads the storage-card state only; a stand-in record carries it.
        DeviceInfoMqtt info;
        const bool missing = values.sdAsset.endsWith(QStringLiteral("nosd.png"));
        info.sdCardStatus = missing ? 0 : 1;
        m_sd->setDeviceInfo(values.hasInfo ? &info : nullptr);
    }
    m_battery->setState(values.batteryLevel, values.batteryColor, values.charging);
    m_signal->setRssi(values.rssi);
    if (first || before.snLabel != values.snLabel) {
        // The layout never computes a label width below 60, so -1 cannot match and forces a new
        // label even when the card's size is unchanged.
        m_snLabelWidth = -1; // rebuilt by the layout below
    }
    // The constructor puts a MetricsView in this member and nothing replaces it, which is what
    // makes the static cast valid.
    static_cast<MetricsView*>(m_metrics)->setValues(values);
    m_record->setLabel(values.recordTitle);
    m_record->setLoading(values.recordBusy);
    m_record->setButtonEnabled(!values.recordBusy);
    // A lost connection outranks a missing board, so at most one notice is visible. Either one
    // hides the readings and the buttons, which share the same area of the card.
    const bool statusShown = values.disconnected || values.boardMissing;
    m_offline->setVisible(values.disconnected);
    m_boardMissing->setVisible(!values.disconnected && values.boardMissing);
    m_metrics->setVisible(!statusShown);
    m_actionsRow->setVisible(!statusShown);
    if (m_preview != nullptr) {
        // Must come before layoutParts(), which gives the record button the full width or half of
        // it depending on whether this button is shown.
        m_preview->setVisible(values.previewAllowed);
    }
    layoutParts();
}

void HomeDeviceCard::resizeEvent(QResizeEvent*)
{
    layoutParts();
}

// Places the children inside the front plate. For a card of 300 by 246 the front is 294 by 240:
// the title area takes 50 in two rows of 25, the body 190, of which the readings get 140 and the
// buttons 50. The button height is then min(36, 44) = 36.
void HomeDeviceCard::layoutParts()
{
    // paintEvent() insets the front plate by the same amounts and repeats the title height and
    // padding; change them in both places, or the children will drift off the painted text.
    const QRectF front = QRectF(rect()).adjusted(0, 6, -6, 0);
    const double h = front.height();
    const double titleHeight = h * 5 / 24;
    const double pad = std::max(10.0, front.width() * 0.035);
    const double row = titleHeight / 2;
    const double iconSize = std::min(20.0, row * 0.8);
    // Row 1, right to left: signal, battery, storage card.
    const QSize signalSize = m_signal->sizeHint();
    const double right = front.right() - pad;
    m_signal->setGeometry(qRound(right - signalSize.width()),
                          qRound(front.top() + row / 2 - iconSize / 2 + 4),
                          signalSize.width(),
                          qRound(iconSize));
    // Each icon is placed from the one to its right, so the order of these calls matters. An
    // offset of 32 with a width of 26 leaves 6 pixels before the signal icon, and 24 with a width
    // of 16 leaves 8 before the battery.
    m_battery->setGeometry(m_signal->x() - 32, qRound(front.top() + row / 2 - 6 + 4), 26, 12);
    m_sd->setGeometry(m_battery->x() - 24, qRound(front.top() + row / 2 - 8 + 4), 16, 16);
    const int labelWidth = std::max(60, qRound(front.width() / 3));
    // The label is made only once values exist, since it needs the serial number, and again only
    // when its width changes or setValues() has reset the stored width. Resizing in height alone
    // keeps the old label and its font.
    if (m_hasValues && labelWidth != m_snLabelWidth) {
        // The label scales its text to the width it is made with.
        delete m_snLabel;
        DeviceModel model;
        model.deviceNumber = m_values.sn;
        DeviceSnLabelStyle style;
        style.font = cardFont(h * 0.055);
        style.color = kGreyText;
        style.alignment = Qt::AlignRight | Qt::AlignVCenter;
        style.textAlignment = Qt::AlignRight;
        style.showPrefix = true;
        style.scaleDown = true;
        m_snLabel = new DeviceSnLabel(model, labelWidth, style, this);
        m_snLabel->setObjectName(QStringLiteral("bluetooth-preview-sn-label"));
        // Qt does not show a child that is created after its parent became visible, so the
        // replacement would stay hidden without this call.
        m_snLabel->show();
        m_snLabelWidth = labelWidth;
    }
    if (m_snLabel != nullptr) {
        m_snLabel->setGeometry(qRound(right - labelWidth), qRound(front.top() + row + 4), labelWidth, qRound(row));
    }
    const QRectF body(front.left() + pad, front.top() + titleHeight, front.width() - 2 * pad, h - titleHeight);
    m_offline->setGeometry(body.toRect());
    m_boardMissing->setGeometry(body.toRect());
    const double metricsHeight = body.height() * 14 / 19;
    m_metrics->setGeometry(QRectF(body.left(), body.top(), body.width(), metricsHeight).toRect());
    const QRectF actions(body.left(), body.top() + metricsHeight, body.width(), body.height() - metricsHeight);
    m_actionsRow->setGeometry(actions.toRect());
    const int buttonHeight = qRound(std::min(actions.height() * 0.72, 44.0));
    const int gap = qRound(pad);
    // isVisibleTo() answers whether the button would show if the card did, so the layout is right
    // even before the card is on screen. A hidden button row also makes this false, which is why
    // setValues() lays out again after showing the row.
    const bool withPreview = m_preview != nullptr && m_preview->isVisibleTo(this);
    // Integer division may leave a pixel over: a row of 273 with a gap of 10 gives two buttons of
    // 131, the second starting at 141 and ending at 272.
    const int buttonWidth = withPreview ? (m_actionsRow->width() - gap) / 2 : m_actionsRow->width();
    const int top = (m_actionsRow->height() - buttonHeight) / 2;
    // A button keeps the fixed size it was made with through setGeometry: size it first, or it
    // stays at its small default width and cuts the recording time off.
    m_record->setFixedSize(std::max(1, buttonWidth), std::max(1, buttonHeight));
    m_record->move(0, top);
    if (withPreview) {
        m_preview->setFixedSize(std::max(1, buttonWidth), std::max(1, buttonHeight));
        m_preview->move(buttonWidth + gap, top);
    }
}

// Draws two rounded plates offset by 6 pixels, the white one on top, so the lower one shows only
// as a strip along the right and bottom edges. With an alert that strip is red at the top and
// fades to transparent at the bottom. The icons, readings and buttons are child widgets and are
// not drawn here.
void HomeDeviceCard::paintEvent(QPaintEvent*)
{
    ++m_paintCount;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect()).adjusted(6, 0, 0, -6);
    const QRectF front = QRectF(rect()).adjusted(0, 6, -6, 0);
    const double radius = std::max(10.0, front.height() * 0.06);
    if (m_values.alert) {
        QLinearGradient red(plate.topLeft(), plate.bottomLeft());
        red.setColorAt(0, QColor(0xCC, 0x10, 0x10));
        red.setColorAt(1, QColor(0xCC, 0x10, 0x10, 0));
        painter.setBrush(red);
    } else {
        painter.setBrush(kPlateGrey);
    }
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(plate, radius, radius);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0xE5, 0xE7, 0xEB), 1));
    painter.drawRoundedRect(front, radius, radius);

    const double h = front.height();
    const double row = h * 5 / 24 / 2;
    const double pad = std::max(10.0, front.width() * 0.035);
    const QRectF row1(front.left() + pad, front.top() + 4, front.width() - 2 * pad, row);
    const QPixmap pen = deviceCardImage(QStringLiteral("edit.png"));
    const double penSize = std::min(18.0, row * 0.7);
    painter.drawPixmap(QRectF(row1.left(), row1.center().y() - penSize / 2, penSize, penSize), pen, pen.rect());
    painter.setPen(Qt::black);
    painter.setFont(cardFont(h * 0.075, true));
    // The name ends 8 pixels before the storage card icon, so this relies on layoutParts() having
    // placed the icon. The lower limit of 10 keeps the box from turning negative on a very narrow
    // card.
    const double nameRight = m_sd->x() - 8;
    const QRectF nameBox(
        row1.left() + penSize + 8, row1.top(), std::max(10.0, nameRight - row1.left() - penSize - 8), row);
    painter.drawText(nameBox,
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_values.name, Qt::ElideRight, qRound(nameBox.width())));
    painter.setPen(kGreyText);
    painter.setFont(cardFont(h * 0.058));
    // Until the serial label exists the remark may use the full row; afterwards it stops 8 pixels
    // before the label.
    const double remarkRight = m_snLabel != nullptr ? m_snLabel->x() - 8 : front.right() - pad;
    const QRectF remarkBox(row1.left(), row1.bottom(), std::max(10.0, remarkRight - row1.left()), row);
    painter.drawText(remarkBox,
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(
                         QStringLiteral("备注:") + m_values.remark, Qt::ElideRight, qRound(remarkBox.width())));
}

// --- waiting card ---

WaitingDeviceCard::WaitingDeviceCard(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bluetooth-preview-waiting-card"));
}

// No first-call flag is needed here: values equal to the defaults are what the card would paint
// anyway. The whole record is compared, so a change in a field the card does not draw also
// repaints it.
void WaitingDeviceCard::setValues(const CardValues& values)
{
    if (values == m_values) {
        return;
    }
    m_values = values;
    update();
}

void WaitingDeviceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on the outline; moving the outline in by half a pixel puts
    // the line on whole pixels and keeps it inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double h = card.height();
    painter.setPen(QPen(QColor(0xE5, 0xE7, 0xEB), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card, h * 0.06, h * 0.06);
    const double icon = h * 0.2;
    paintBluetoothGlyph(painter,
                        QRectF(card.center().x() - icon / 2, card.top() + h * 0.12, icon, icon),
                        AppTheme::current().colors.primary);
    painter.setPen(Qt::black);
    painter.setFont(cardFont(h * 0.08, true));
    const QRectF nameBox(card.left() + 12, card.top() + h * 0.36, card.width() - 24, h * 0.14);
    painter.drawText(nameBox,
                     Qt::AlignCenter,
                     painter.fontMetrics().elidedText(m_values.name, Qt::ElideRight, qRound(nameBox.width())));
    painter.setPen(kGreyText);
    painter.setFont(cardFont(h * 0.06));
    painter.drawText(
        QRectF(nameBox.left(), nameBox.bottom(), nameBox.width(), h * 0.12), Qt::AlignCenter, m_values.waitingSn);
    const QString pill =
        m_values.statusText.trimmed().isEmpty() ? QStringLiteral("等待设备信息") : m_values.statusText.trimmed();
    painter.setFont(cardFont(h * 0.06, true));
    // The pill is as wide as its text plus room for the round ends, up to 24 less than the card.
    // At a height of 200, a text of 100 gives 124. The bold font is set first because the width is
    // measured with it.
    const double pillWidth = std::min(card.width() - 24, painter.fontMetrics().horizontalAdvance(pill) + h * 0.12);
    const QRectF pillBox(card.center().x() - pillWidth / 2, card.bottom() - h * 0.24, pillWidth, h * 0.12);
    // The colour is copied before its alpha is lowered, so the background is a faint tint while
    // the text below keeps the full colour.
    QColor fill = m_values.pillColor;
    fill.setAlpha(30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(pillBox, pillBox.height() / 2, pillBox.height() / 2);
    painter.setPen(m_values.pillColor);
    painter.drawText(
        pillBox, Qt::AlignCenter, painter.fontMetrics().elidedText(pill, Qt::ElideRight, qRound(pillBox.width() - 8)));
}

// --- the cell ---

AvailableDeviceItem::AvailableDeviceItem(BluetoothPreviewController& controller,
                                         const BluetoothProvisioningDevice& device,
                                         bool hasInfo,
                                         CardActions actions,
                                         QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_device(device)
    , m_actions(std::move(actions))
{
    // The cell builds exactly one of the two cards here and never swaps it, so the choice made by
    // hasInfo lasts for its lifetime. The card must exist before the first refresh() at the end,
    // which fills it.
    setObjectName(keyFor(device.address, hasInfo));
    if (hasInfo) {
        m_home = new HomeDeviceCard(device, m_actions, this);
    } else {
        m_waiting = new WaitingDeviceCard(this);
    }
    BluetoothPreviewState& state = controller.state();
    // The callbacks capture this cell, so their handles are kept in its own member. Each one
    // recomputes all values, and the card's comparison then decides whether anything changes on
    // screen.
    const auto again = [this](const auto&) { refresh(); };
    m_subscriptions.push_back(state.deviceInfos.listen(again));
    m_subscriptions.push_back(state.cardVitals.listen(again));
    m_subscriptions.push_back(state.linkHealth.listen(again));
    m_subscriptions.push_back(state.deviceStatusTexts.listen(again));
    // In a busy ward some device's signal moves with nearly every advert: a card looks again only
    // when its own one did.
    m_subscriptions.push_back(state.smoothedRssi.listen([this](const std::map<QString, int>& values) {
        // The optional also covers an entry that appears or disappears. If this device stays at
        // -60 while another one moves, both sides are equal and nothing is recomputed.
        const auto found = values.find(m_device.address);
        const std::optional<int> rssi = found == values.end() ? std::nullopt : std::optional<int>(found->second);
        if (rssi != m_seenRssi) {
            m_seenRssi = rssi;
            refresh();
        }
    }));
    m_subscriptions.push_back(state.pendingRecordAckTypes.listen(again));
    m_subscriptions.push_back(state.resolvingContextAddresses.listen(again));
    m_subscriptions.push_back(state.recordDurationTexts.listen(again));
    m_subscriptions.push_back(state.recordStartedAt.listen(again));
    m_subscriptions.push_back(state.stateUnknownAddresses.listen(again));
    m_subscriptions.push_back(state.stateSyncFailedAddresses.listen(again));
    // A preview was opened, closed or replaced: the listeners move to the right controller first,
    // so the refresh and later changes both concern the current one.
    const auto previewChanged = [this](const auto&) {
        followPreview();
        refresh();
    };
    m_subscriptions.push_back(state.previewDevice.listen(previewChanged));
    m_subscriptions.push_back(state.previewControllerTag.listen(previewChanged));
    // Only the card with readings colours them by the limits, so the waiting card does without
    // these listeners.
    if (hasInfo) {
        // The limits arrive later than the card: the colours follow the cache.
        VitalSignAlarmThresholdService& thresholds = VitalSignAlarmThresholdService::ensureRegistered();
        m_subscriptions.push_back(thresholds.wardSettings.listen(again));
        m_subscriptions.push_back(thresholds.deviceWardIds.listen(again));
        m_subscriptions.push_back(thresholds.globalSetting.listen(again));
    }
    followPreview();
    refresh();
}

// The same address gives a different key with and without device information, so the two kinds of
// cell for one device can be told apart by object name.
QString AvailableDeviceItem::keyFor(const QString& address, bool hasInfo)
{
    return (hasInfo ? QStringLiteral("bluetooth-preview-available-box-")
                    : QStringLiteral("bluetooth-preview-available-waiting-"))
           + address;
}

// Later lookups by address, including the one in the signal listener, use the new device, and
// refresh() follows another preview controller if the new device has one.
void AvailableDeviceItem::setDevice(const BluetoothProvisioningDevice& device)
{
    m_device = device;
    refresh();
}

// Drops the old listeners first, so repeated calls do not stack them and a controller no longer
// followed stops refreshing this cell. With no preview for the device it ends up following none.
void AvailableDeviceItem::followPreview()
{
    m_previewSubscriptions.clear();
    m_followedPreview = nullptr;
    if (!m_controller) {
        return;
    }
    EcgDisplayController* preview = m_controller->previewControllerForDevice(m_device);
    if (preview == nullptr) {
        return;
    }
    m_followedPreview = preview;
    EcgDisplayState& state = preview->state();
    const auto again = [this](const auto&) { refresh(); };
    m_previewSubscriptions.push_back(state.recordCommandWaiting.listen(again));
    m_previewSubscriptions.push_back(state.isRecording.listen(again));
    m_previewSubscriptions.push_back(state.recordDurationText.listen(again));
}

// Does nothing once the controller is gone or closed, since a late notification could otherwise
// read its state during shutdown.
void AvailableDeviceItem::refresh()
{
    if (!m_controller || m_controller->isClosed()) {
        return;
    }
    // Catches a preview controller that changed without either preview listener firing, for
    // example after setDevice(). followPreview() does not call back into refresh() itself, so this
    // does not loop.
    if (m_controller->previewControllerForDevice(m_device) != m_followedPreview.data()) {
        followPreview();
    }
    const CardValues values = deriveCardValues(*m_controller, m_device);
    if (m_home != nullptr) {
        m_home->setValues(values);
    } else if (m_waiting != nullptr) {
        m_waiting->setValues(values);
    }
    setCursor(values.tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AvailableDeviceItem::resizeEvent(QResizeEvent*)
{
    if (m_home != nullptr) {
        m_home->setGeometry(rect());
    }
    if (m_waiting != nullptr) {
        m_waiting->setGeometry(rect());
    }
}

// A press with another button clears the flag, so only the latest left press can lead to a tap.
void AvailableDeviceItem::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void AvailableDeviceItem::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap is a left press followed by a release inside the cell; dragging out before releasing
    // cancels it. The flag is cleared in either case, so one press cannot count twice.
    const bool tapped = std::exchange(m_pressed, false) && rect().contains(event->position().toPoint());
    if (!tapped || !m_controller || !m_actions.openPreview) {
        return;
    }
    if (!deriveCardValues(*m_controller, m_device).tappable) {
        return;
    }
    // Dividing by 1000 brings the count to the milliseconds of tapDebounce. The clock is
    // monotonic, so setting the system time neither blocks taps nor lets them through early.
    const qint64 now = clock().monotonic().count() / 1000;
    // A dropped tap does not restart the interval: after one accepted at 0, a tap at 400 is
    // dropped and one at 700 is accepted.
    if (now - m_lastTapMs < tapDebounce.count()) {
        return;
    }
    // Stored before the action runs, so a tap delivered while the preview is opening is already
    // measured against this one.
    m_lastTapMs = now;
    m_actions.openPreview(m_device);
}

} // namespace qv::bluetooth_preview
