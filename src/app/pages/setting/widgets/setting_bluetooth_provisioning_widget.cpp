/*
 * Builds the card that sends Wi-Fi credentials to devices over Bluetooth: the network choice, the
 * scan button, the message line and a grid of device cards. What is shown comes from the
 * controller's state. A change in a listened value ends in refresh(), which rereads the state and
 * hands the list to syncDevices(), where cards are matched to devices by address. User actions go
 * the other way, into the provisioning object, and their effect comes back through the same
 * listeners. A tap on a device card runs confirmAndProvision(), a coroutine that may outlive the
 * card it started from. The section at the end wraps the card and starts the first scan once it
 * has been painted.
 */
#include "setting_bluetooth_provisioning_widget.h"

#include "bluetooth_provisioning_confirm_dialog.h"
#include "common/style/app_theme.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/app_input_field.h"
#include "common/widgets/inputs/input_box.h"
#include "common/widgets/inputs/password_input_suffix.h"
#include "pages/setting/user_setting_controller.h"
#include "pages/setting/user_setting_provisioning.h"
#include "setting_icons.h"
#include "toolkit/detach.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

const QColor slate(0x47, 0x55, 0x69);
const QColor ink(0x0F, 0x17, 0x2A);
const QColor muted(0x64, 0x74, 0x8B);
const QColor danger(0xB9, 0x1C, 0x1C);

// Pixels between neighbouring device cards, used across and down alike.
constexpr int cardGap = 12;

// A spinner that turns while it is shown.
class SpinnerDot : public QWidget
{
public:
    explicit SpinnerDot(int size, QColor color, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_spinner(new BusySpinner(this))
        , m_color(std::move(color))
    {
        setFixedSize(size, size);
        m_spinner->setSpinning(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of 2 on each side leaves 14 × 14 px in the banner's 18 px dot and 18 × 18 px
        // in the 22 px dot of a device card.
        m_spinner->paint(painter, QRectF(rect()).adjusted(2, 2, -2, -2), m_color, 2);
    }

private:
    BusySpinner* m_spinner;
    QColor m_color;
};

// "正在扫描蓝牙设备" with a spinner.
QWidget* scanStatusBanner()
{
    auto* banner = new QWidget;
    banner->setObjectName(QStringLiteral("setting-bluetooth-scan-banner"));
    banner->setAttribute(Qt::WA_StyledBackground, true);
    // The rule has no selector, so Qt applies it to the children as well as to the banner. A
    // border added here would also appear around the label; give the rule a selector first.
    banner->setStyleSheet(QStringLiteral("background: #F5F3FF; border-radius: 8px;"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    // This stretch and the one after the label share the spare width equally, which keeps spinner
    // and text together in the middle.
    row->addStretch(1);
    row->addWidget(new SpinnerDot(18, QColor(0x6D, 0x28, 0xD9)));
    row->addWidget(plainLabel(QStringLiteral("正在扫描蓝牙设备"), AppTheme::font(14), QColor(0x6D, 0x28, 0xD9)));
    row->addStretch(1);
    return banner;
}

} // namespace

// Notice ---------------------------------------------------------------------------------------

BluetoothNotice::BluetoothNotice(const QString& text, NoticeTone tone, QWidget* parent)
    : QWidget(parent)
    , m_tone(tone)
    , m_text(plainLabel(text, AppTheme::font(14), tone == NoticeTone::error ? danger : slate, this))
{
    // Name, text colour and painted frame all follow the tone, which is fixed at construction.
    // Only the text can change later, so a notice that needs another tone has to be a new widget.
    setObjectName(tone == NoticeTone::error ? QStringLiteral("setting-bluetooth-notice-error")
                                            : QStringLiteral("setting-bluetooth-notice-neutral"));
    m_text->setObjectName(QStringLiteral("setting-bluetooth-notice-text"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(m_text);
}

// Replaces the text only. Hiding the notice when the text is empty is left to the caller, as
// refresh() does.
void BluetoothNotice::setText(const QString& text)
{
    m_text->setText(text);
}

void BluetoothNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool isError = m_tone == NoticeTone::error;
    painter.setPen(isError ? QPen(QColor(0xFC, 0xA5, 0xA5), 1) : Qt::NoPen);
    painter.setBrush(isError ? QColor(0xFE, 0xF2, 0xF2) : QColor(0xF1, 0xF5, 0xF9));
    // A pen is centred on its path, so the 1 px outline would lose its outer half at the widget's
    // edge. Half a pixel of inset keeps it whole.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Status pill ----------------------------------------------------------------------------------

BluetoothStatusPill::BluetoothStatusPill(BluetoothProvisioningStatus status, QWidget* parent)
    : QWidget(parent)
    , m_status(status)
{
    setObjectName(QStringLiteral("setting-bluetooth-status-pill"));
    setFixedSize(70, 24);
    // The status is painted rather than held by a label, so assistive tools can read it only from
    // this name. setStatus() has to renew it together with the colour.
    setAccessibleName(text(status));
}

// An unchanged status returns early, so a scan that reports the same devices again causes no
// repaint of the pill.
void BluetoothStatusPill::setStatus(BluetoothProvisioningStatus status)
{
    if (status == m_status) {
        return;
    }
    m_status = status;
    setAccessibleName(text(status));
    update();
}

// The switch has no default branch, so compilers that check enum switches can point out a newly
// added status. The return after it serves a value outside the enum and gives an empty text.
QString BluetoothStatusPill::text(BluetoothProvisioningStatus status)
{
    switch (status) {
    case BluetoothProvisioningStatus::idle:
        return QStringLiteral("待配置");
    case BluetoothProvisioningStatus::connecting:
        return QStringLiteral("连接中");
    case BluetoothProvisioningStatus::sending:
        return QStringLiteral("发送中");
    case BluetoothProvisioningStatus::configured:
        return QStringLiteral("已配置");
    case BluetoothProvisioningStatus::failed:
        return QStringLiteral("失败");
    }
    return {};
}

// connecting and sending share one colour here, in background() and in borderColor(), so only the
// pill's text tells the two apart. A value outside the enum gives an invalid QColor.
QColor BluetoothStatusPill::foreground(BluetoothProvisioningStatus status)
{
    switch (status) {
    case BluetoothProvisioningStatus::idle:
        return QColor(0x47, 0x55, 0x69);
    case BluetoothProvisioningStatus::connecting:
    case BluetoothProvisioningStatus::sending:
        return QColor(0x6D, 0x28, 0xD9);
    case BluetoothProvisioningStatus::configured:
        return QColor(0x15, 0x80, 0x3D);
    case BluetoothProvisioningStatus::failed:
        return QColor(0xB9, 0x1C, 0x1C);
    }
    return {};
}

QColor BluetoothStatusPill::background(BluetoothProvisioningStatus status)
{
    switch (status) {
    case BluetoothProvisioningStatus::idle:
        return QColor(0xF1, 0xF5, 0xF9);
    case BluetoothProvisioningStatus::connecting:
    case BluetoothProvisioningStatus::sending:
        return QColor(0xED, 0xE9, 0xFE);
    case BluetoothProvisioningStatus::configured:
        return QColor(0xDC, 0xFC, 0xE7);
    case BluetoothProvisioningStatus::failed:
        return QColor(0xFE, 0xE2, 0xE2);
    }
    return {};
}

void BluetoothStatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background(m_status));
    // The radius is half the height, 12 px at the fixed 24, which turns both ends into half
    // circles.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(foreground(m_status));
    painter.setFont(AppTheme::font(12, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, text(m_status));
}

// Device card ----------------------------------------------------------------------------------

BluetoothDeviceCard::BluetoothDeviceCard(UserSettingController& controller,
                                         const BluetoothProvisioningDevice& device,
                                         bool isEnabled,
                                         QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_device(device)
    , m_isEnabled(isEnabled)
{
    // The address is what identifies a card: syncDevices() finds the card of a device by it, and
    // setDevice() renews this name from it.
    setObjectName(QStringLiteral("setting-bluetooth-device-") + device.address);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(settingIcon(QStringLiteral("bluetooth"), QColor(0x6D, 0x28, 0xD9), 26));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = plainLabel(device.name, AppTheme::font(15, QFont::Bold), ink);
    m_name->setObjectName(QStringLiteral("setting-bluetooth-device-name"));
    m_name->setMinimumWidth(40);
    // With the Ignored policy the label's size hint does not count, so a long device name cannot
    // push the pill and the button out or widen the grid column. The name still keeps at least 40
    // px.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_address = plainLabel(QString(), AppTheme::font(12), muted);
    m_address->setObjectName(QStringLiteral("setting-bluetooth-device-address"));
    m_address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_name);
    texts->addWidget(m_address);
    row->addLayout(texts, 1);
    m_pill = new BluetoothStatusPill(device.status);
    row->addWidget(m_pill);
    // An empty holder with a fixed place in the row. rebuildAction() swaps its content between
    // button and spinner, or hides it, without touching the rest of the card.
    m_action = new QWidget;
    m_action->setObjectName(QStringLiteral("setting-bluetooth-device-action"));
    auto* actionRow = new QHBoxLayout(m_action);
    actionRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_action);
    column->addLayout(row);

    DebouncedInkWellOptions wellOptions;
    wellOptions.radius = 10;
    wellOptions.hoverColor = QColor(0x6D, 0x28, 0xD9, 12);
    m_well = new DebouncedInkWell(inner, wellOptions);
    m_well->setObjectName(QStringLiteral("setting-bluetooth-device-tap"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_well);

    m_address->setText(device.address + QStringLiteral("  RSSI ") + device.rssi);
    // Both calls come last because they use members set above: syncFailure() adds its label to the
    // layout inside m_well, and rebuildAction() needs m_well and m_action.
    syncFailure();
    rebuildAction();
}

// Brings an existing card up to date in place, so that it keeps its position in the grid and its
// widgets while scan results keep coming in.
void BluetoothDeviceCard::setDevice(const BluetoothProvisioningDevice& device, bool isEnabled)
{
    if (device == m_device && isEnabled == m_isEnabled) {
        return;
    }
    // Must be worked out before m_device is overwritten. A change of signal strength or name alone
    // leaves the button as it is, so it is not replaced under the pointer; the tap reads m_device
    // when it happens and needs no rebuild for that.
    const bool actionChanged = device.status != m_device.status || isEnabled != m_isEnabled;
    m_device = device;
    m_isEnabled = isEnabled;
    setObjectName(QStringLiteral("setting-bluetooth-device-") + device.address);
    m_name->setText(device.name);
    m_address->setText(device.address + QStringLiteral("  RSSI ") + device.rssi);
    m_pill->setStatus(device.status);
    syncFailure();
    if (actionChanged) {
        rebuildAction();
    }
    // The border is painted by this widget in the colour of the status, so it needs its own
    // repaint besides the pill's.
    update();
}

// Keeps the failure line in step with m_device. It exists only while the status is failed and the
// status text has more than blanks; it is made on demand, reused while failures follow each other,
// and dropped otherwise.
void BluetoothDeviceCard::syncFailure()
{
    const QString failure = m_device.statusText.trimmed();
    if (m_device.status != BluetoothProvisioningStatus::failed || failure.isEmpty()) {
        if (m_failure != nullptr) {
            m_failure->hide(); // gone from view now, deleted once the event loop runs
            m_failure->deleteLater();
            // The old label lives on until the event loop deletes it. Clearing the pointer makes
            // the next failure create a fresh label instead of writing to the one about to go.
            m_failure = nullptr;
        }
        return;
    }
    if (m_failure == nullptr) {
        m_failure = plainLabel(failure, AppTheme::font(12), QColor(0xDC, 0x26, 0x26));
        m_failure->setObjectName(QStringLiteral("setting-bluetooth-device-failure"));
        m_failure->setWordWrap(true);
        // Added as the last row below name, pill and button. The layout makes the label a child of
        // the card's inner widget, which then owns it.
        m_well->child()->layout()->addWidget(m_failure);
    }
    m_failure->setText(failure);
}

// Sets the tap action and fills the action slot for the present status: nothing when configured, a
// spinner while an attempt is in flight, otherwise a button. Runs at construction and whenever the
// status or the enabled flag changes.
void BluetoothDeviceCard::rebuildAction()
{
    const QPointer<BluetoothDeviceCard> self(this);
    UserSettingController* owner = &m_controller;
    // The device as the card shows it at the tap; detached, as the attempt belongs to the section's
    // card rather than to this one.
    auto attempt = [self, owner] {
        if (!self) {
            return;
        }
        // Climbs to the provisioning widget, which serves as the view of the attempt.
        // syncDevices() may delete this card while the coroutine waits, and with the card as view
        // the attempt would then stop. The card itself is used only if no such ancestor is found.
        QWidget* list = self->parentWidget();
        while (list != nullptr && qobject_cast<SettingBluetoothProvisioningWidget*>(list) == nullptr) {
            list = list->parentWidget();
        }
        detach(
            SettingBluetoothProvisioningWidget::confirmAndProvision(list ? list : self.data(), owner, self->m_device));
    };
    // The whole card reacts to a tap just as the button does, so both have to be switched off
    // together. An empty action leaves the tap without effect.
    m_well->setOnTap(m_isEnabled ? TapAction(attempt) : TapAction());

    QLayout* slot = m_action->layout();
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The delayed deletion also covers a rebuild set off from within the button's own press
    // handler.
    while (QLayoutItem* item = slot->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide(); // gone from view now, deleted once the event loop runs
            widget->deleteLater();
        }
        delete item;
    }
    const BluetoothProvisioningStatus status = m_device.status;
    if (status == BluetoothProvisioningStatus::configured) {
        // A configured device offers no action, and the hidden holder leaves its width to the
        // name. show() below brings it back if the status changes again.
        m_action->hide();
        return;
    }
    m_action->show();
    if (isProvisioningInFlight(status)) {
        auto* busy = new QWidget;
        // The same 88 × 34 as the button's minimum size below, so the row hardly moves when
        // spinner and button replace each other.
        busy->setFixedSize(88, 34);
        auto* busyRow = new QHBoxLayout(busy);
        busyRow->setContentsMargins(0, 0, 0, 0);
        busyRow->addWidget(new SpinnerDot(22, QColor(0x6D, 0x28, 0xD9)), 0, Qt::AlignCenter);
        busy->setObjectName(QStringLiteral("setting-bluetooth-device-spinner"));
        slot->addWidget(busy);
        return;
    }
    AppButtonOptions options;
    options.variant = AppButtonVariant::Filled;
    options.text = status == BluetoothProvisioningStatus::failed ? QStringLiteral("重试") : QStringLiteral("配网");
    options.style.minimumSize = QSize(88, 34);
    options.style.backgroundColor = QColor(0x6D, 0x28, 0xD9);
    if (m_isEnabled) {
        options.onPressed = attempt;
    }
    auto* button = new AppButton(options);
    button->setObjectName(QStringLiteral("setting-bluetooth-device-button"));
    button->setEnabled(m_isEnabled);
    slot->addWidget(button);
}

QColor BluetoothDeviceCard::borderColor(BluetoothProvisioningStatus status)
{
    switch (status) {
    case BluetoothProvisioningStatus::idle:
        return QColor(0xCB, 0xD5, 0xE1);
    case BluetoothProvisioningStatus::connecting:
    case BluetoothProvisioningStatus::sending:
        return QColor(0x8B, 0x5C, 0xF6);
    case BluetoothProvisioningStatus::configured:
        return QColor(0x22, 0xC5, 0x5E);
    case BluetoothProvisioningStatus::failed:
        return QColor(0xEF, 0x44, 0x44);
    }
    return {};
}

void BluetoothDeviceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(borderColor(m_device.status), 1.2));
    painter.setBrush(Qt::white);
    // Half of the 1.2 px pen lies outside the path; the inset of 0.6 keeps the border inside the
    // card.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 10, 10);
}

// The card -------------------------------------------------------------------------------------

SettingBluetoothProvisioningWidget::SettingBluetoothProvisioningWidget(UserSettingController& controller,
                                                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("setting-bluetooth-provisioning-card"));
    UserSettingProvisioning& provisioning = controller.provisioning();
    const QPointer<SettingBluetoothProvisioningWidget> self(this);

    // Header: the Wi-Fi choice and the scan button.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    DropdownOptions dropdownOptions;
    dropdownOptions.menuMaxHeight = 420;
    // Starts without items; the first refresh() at the end of this constructor fills the list and
    // sets the value.
    m_wifiDropdown = new AppDropdown(
        {},
        QStringLiteral("选择 Wi-Fi"),
        [self](const QVariant& value) {
            if (!self) {
                return;
            }
            const QString key = value.toString();
            UserSettingProvisioning& p = self->m_controller.provisioning();
            if (key == QStringLiteral("manual")) {
                p.selectBluetoothWifi(LocalWifiCredential::manual());
            } else {
                // Undoes the key built in refresh(): the first character is the "s" prefix.
                // "sHome" selects the SSID "Home", and "smanual" selects a network really called
                // "manual".
                p.selectBluetoothWifi(LocalWifiCredential{key.mid(1), false});
            }
        },
        {},
        dropdownOptions);
    m_wifiDropdown->setObjectName(QStringLiteral("setting-bluetooth-wifi-dropdown"));
    m_wifiDropdown->setFixedWidth(350);
    headerRow->addWidget(m_wifiDropdown);
    auto* scanFrame = new QWidget;
    scanFrame->setObjectName(QStringLiteral("setting-bluetooth-scan-button-frame"));
    auto* scanRow = new QHBoxLayout(scanFrame);
    scanRow->setContentsMargins(0, 0, 0, 0);
    AppButtonOptions scanOptions;
    scanOptions.variant = AppButtonVariant::FilledIcon;
    scanOptions.icon = QIcon(settingIcon(QStringLiteral("bluetooth"), Qt::white, 18));
    scanOptions.label = QStringLiteral("扫描蓝牙");
    scanOptions.style.minimumSize = QSize(130, 40);
    UserSettingController* owner = &controller;
    scanOptions.onPressed = [owner]() -> QCoro::Task<> {
        // The captured pointer is read before the coroutine suspends. Captures of a lambda
        // coroutine live in the closure, not in the coroutine's frame, so code added after the
        // co_await must not use owner unless the closure is sure to exist still.
        co_await owner->provisioning().refreshBluetoothProvisioning();
    };
    m_scanButton = new AppButton(scanOptions);
    m_scanButton->setObjectName(QStringLiteral("setting-bluetooth-scan-button"));
    scanRow->addWidget(m_scanButton);
    headerRow->addWidget(scanFrame);

    // Body.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_notice = new BluetoothNotice(QString(), NoticeTone::error);
    column->addWidget(m_notice);
    column->addSpacing(12);

    m_manualFields = new QWidget;
    m_manualFields->setObjectName(QStringLiteral("setting-bluetooth-manual-fields"));
    // Designated initialisers have to keep the order in which the options are declared, here and
    // for the password field.
    auto* ssidField = new AppInputField({.hintText = QStringLiteral("Wi-Fi SSID"),
                                         .hintFontSize = 15,
                                         .prefixIcon = QIcon(settingIcon(QStringLiteral("wifi"), muted, 20)),
                                         .height = 48,
                                         .textInputAction = TextInputAction::Next,
                                         .borderRadius = 8});
    ssidField->setObjectName(QStringLiteral("setting-bluetooth-manual-ssid"));
    auto* passwordField = new AppInputField({.hintText = QStringLiteral("Wi-Fi 密码"),
                                             .hintFontSize = 15,
                                             .prefixIcon = QIcon(settingIcon(QStringLiteral("lock"), muted, 20)),
                                             .obscureText = true,
                                             .isPassword = true,
                                             .height = 48,
                                             .suffixIcon = new PasswordInputSuffix,
                                             .borderRadius = 8});
    passwordField->setObjectName(QStringLiteral("setting-bluetooth-manual-password"));
    m_manualSsid = ssidField->lineEdit();
    m_manualPassword = passwordField->lineEdit();
    m_manualSsid->setObjectName(QStringLiteral("setting-bluetooth-manual-ssid-edit"));
    m_manualPassword->setObjectName(QStringLiteral("setting-bluetooth-manual-password-edit"));
    // The entered values live in the provisioning object, not in the fields, so a newly built card
    // starts with whatever is held there.
    m_manualPassword->setText(provisioning.bluetoothManualPasswordController.get());
    m_manualSsid->setText(provisioning.bluetoothManualSsidController.get());
    connect(m_manualSsid, &QLineEdit::returnPressed, m_manualPassword, [this] { m_manualPassword->setFocus(); });
    // textEdited is sent for the user's typing but not for setText(), so text written by the
    // listeners below does not come back through here as a new edit.
    connect(m_manualSsid, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_controller.provisioning().bluetoothManualSsidController.set(text);
    });
    connect(m_manualPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_controller.provisioning().bluetoothManualPasswordController.set(text);
    });
    m_subscriptions.add(provisioning.bluetoothManualSsidController.listen([this](const QString& text) {
        // Typing stores the text, and the store may report it straight back. setText() would then
        // move the cursor to the end, which would disturb an edit in the middle of the SSID, so
        // equal text is left alone.
        if (m_manualSsid->text() != text) {
            m_manualSsid->setText(text);
        }
    }));
    m_subscriptions.add(provisioning.bluetoothManualPasswordController.listen([this](const QString& text) {
        if (m_manualPassword->text() != text) {
            m_manualPassword->setText(text);
        }
    }));
    auto* manualGrid = new QGridLayout(m_manualFields);
    manualGrid->setContentsMargins(0, 0, 0, 0);
    manualGrid->setHorizontalSpacing(12);
    manualGrid->setColumnStretch(0, 1);
    manualGrid->setColumnStretch(1, 1);
    manualGrid->addWidget(ssidField, 0, 0);
    manualGrid->addWidget(passwordField, 0, 1);
    // The sign-in form's field scales with the window (27 px high at 1440 × 900); here the fields
    // keep the card's own 48 logical pixels, as its buttons and cards do.
    for (AppInputField* field : {ssidField, passwordField}) {
        if (auto* box = field->findChild<InputBox*>()) {
            box->setFixedHeight(48);
        }
    }
    // The fixed height leaves the spare height of the card to the device area, which has the
    // stretch.
    m_manualFields->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(m_manualFields);
    column->addSpacing(14);

    m_deviceArea = new QWidget;
    m_deviceArea->setObjectName(QStringLiteral("setting-bluetooth-device-list"));
    m_deviceLayout = new QVBoxLayout(m_deviceArea);
    m_deviceLayout->setContentsMargins(0, 0, 0, 0);
    m_deviceLayout->setSpacing(12);
    m_scanBanner = scanStatusBanner();
    m_deviceLayout->addWidget(m_scanBanner);
    m_emptyNotice = new BluetoothNotice(QStringLiteral("未发现 bio 开头的蓝牙设备"), NoticeTone::neutral);
    m_deviceLayout->addWidget(m_emptyNotice);
    auto* grid = new QWidget;
    grid->setAutoFillBackground(false);
    m_deviceGrid = new QGridLayout(grid);
    m_deviceGrid->setContentsMargins(0, 0, 0, 0);
    m_deviceGrid->setHorizontalSpacing(cardGap);
    m_deviceGrid->setVerticalSpacing(cardGap);
    m_deviceScroll = new QScrollArea;
    m_deviceScroll->setObjectName(QStringLiteral("setting-bluetooth-device-scroll"));
    // Lets the inner widget follow the width of the viewport, which the column stretches in
    // placeCards() rely on to share out the full width.
    m_deviceScroll->setWidgetResizable(true);
    m_deviceScroll->setFrameShape(QFrame::NoFrame);
    m_deviceScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_deviceScroll->viewport()->setAutoFillBackground(false);
    m_deviceScroll->setWidget(grid);
    m_deviceLayout->addWidget(m_deviceScroll, 1);
    // Has to stay the last item: syncDevices() finds it as count() - 1.
    m_deviceLayout->addStretch(0); // takes the room the list leaves while it has no device
    // The resizes of this area arrive in eventFilter(), which decides between one and two cards
    // per row.
    m_deviceArea->installEventFilter(this);
    column->addWidget(m_deviceArea, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingCard(QStringLiteral("蓝牙配网"), body, nullptr, header, true));

    UserSettingState& state = controller.state;
    // One handler serves all six values: it ignores the value it is given and reads the state
    // anew, so the order in which they change does not matter. A further value that refresh()
    // comes to depend on needs a listener here too.
    const auto repaint = [this](const auto&) { refresh(); };
    m_subscriptions.add(state.isBluetoothRefreshing.listen(repaint));
    m_subscriptions.add(state.isBluetoothScanning.listen(repaint));
    m_subscriptions.add(state.bluetoothMessage.listen(repaint));
    m_subscriptions.add(state.bluetoothWifiOptions.listen(repaint));
    m_subscriptions.add(state.selectedBluetoothWifi.listen(repaint));
    m_subscriptions.add(state.bluetoothDevices.listen(repaint));
    // Sets texts, visibility and the dropdown's items for the first time, so it has to follow the
    // creation of all the widgets above.
    refresh();
}

// Makes the card match the controller's state. It may be called at any time and as often as
// needed, since it compares or overwrites rather than adds.
void SettingBluetoothProvisioningWidget::refresh()
{
    const UserSettingState& state = m_controller.state;
    const UserSettingProvisioning& provisioning = m_controller.provisioning();
    const bool refreshing = state.isBluetoothRefreshing.get();
    const bool scanning = state.isBluetoothScanning.get();
    const bool busy = provisioning.isBluetoothProvisioningBusy();

    // The items are rebuilt only when the saved networks changed. The second test is for the first
    // run: with no saved networks both lists are empty and equal, yet the manual entry still has
    // to get in.
    if (m_shownOptions != state.bluetoothWifiOptions.get() || m_wifiDropdown->items().empty()) {
        m_shownOptions = state.bluetoothWifiOptions.get();
        std::vector<DropdownItem> items;
        items.push_back(buildDropdownTextItem(QStringLiteral("手动输入 Wi-Fi"), QStringLiteral("manual")));
        for (const LocalWifiCredential& option : m_shownOptions) {
            // "s" keeps a saved SSID named "manual" apart from the manual entry.
            items.push_back(buildDropdownTextItem(option.ssid, QStringLiteral("s") + option.ssid));
        }
        m_wifiDropdown->setItems(std::move(items));
    }
    const LocalWifiCredential shown = provisioning.shownBluetoothWifi();
    // Must build the same keys as the items above, and comes after setItems() so that the entry to
    // be shown is already in the list.
    m_wifiDropdown->setValue(shown.isManual ? QStringLiteral("manual") : QStringLiteral("s") + shown.ssid);
    // A scan by itself leaves the Wi-Fi choice open; refreshing or a busy provisioning locks it.
    // The scan button below is locked in all three cases.
    m_wifiDropdown->setEnable(!refreshing && !busy);

    const bool scanVisible = refreshing || scanning;
    m_scanButton->setIconContent(QIcon(settingIcon(QStringLiteral("bluetooth"), Qt::white, 18)),
                                 scanVisible ? QStringLiteral("扫描中") : QStringLiteral("扫描蓝牙"));
    m_scanButton->setIconSpinning(scanVisible);
    m_scanButton->setEnabled(!scanVisible && !busy);

    const QString notice = state.bluetoothMessage.get().trimmed();
    m_notice->setText(notice);
    // The message was trimmed above, so one made of blanks hides the notice instead of showing an
    // empty red box.
    m_notice->setVisible(!notice.isEmpty());

    const auto& selected = state.selectedBluetoothWifi.get();
    // Looks at the real selection, not at the entry shown in the dropdown: with nothing selected
    // the fields stay hidden. The optional is tested before it is read.
    m_manualFields->setVisible(selected && selected->isManual);
    syncDevices();
}

// Brings the grid in line with the device list: keeps the cards of known addresses, creates cards
// for new ones and removes the rest. With cards A and B and devices B and C, B is updated, C is
// created and A goes.
void SettingBluetoothProvisioningWidget::syncDevices()
{
    const UserSettingState& state = m_controller.state;
    const UserSettingProvisioning& provisioning = m_controller.provisioning();
    const bool scanVisible = state.isBluetoothRefreshing.get() || state.isBluetoothScanning.get();
    const auto& devices = state.bluetoothDevices.get();
    m_scanBanner->setVisible(scanVisible);
    m_emptyNotice->setVisible(devices.empty() && !scanVisible);
    m_deviceScroll->setVisible(!devices.empty());
    // The spare height has one taker at a time: the list when there are devices, otherwise the
    // stretch at the end, which keeps banner and notice at the top.
    m_deviceLayout->setStretchFactor(m_deviceScroll, devices.empty() ? 0 : 1);
    m_deviceLayout->setStretch(m_deviceLayout->count() - 1, devices.empty() ? 1 : 0);

    const bool hasOption = state.selectedBluetoothWifi.get().has_value();
    const bool busy = provisioning.isBluetoothProvisioningBusy();
    std::vector<BluetoothDeviceCard*> cards;
    cards.reserve(devices.size());
    // Starts as a copy of the present cards. Each match is taken out, so a card serves one entry
    // at most and what is left at the end belongs to devices no longer listed.
    std::vector<BluetoothDeviceCard*> unused = m_cards;
    for (const BluetoothProvisioningDevice& device : devices) {
        // A card can be used only with a Wi-Fi selected, nothing busy, and a device that is idle
        // or has failed. As busy is the same for the whole list, one running attempt disables the
        // other cards too.
        const bool enabled = hasOption && !busy
                             && (device.status == BluetoothProvisioningStatus::idle
                                 || device.status == BluetoothProvisioningStatus::failed);
        const auto known = std::find_if(unused.begin(), unused.end(), [&](const BluetoothDeviceCard* card) {
            return card->device().address == device.address;
        });
        if (known != unused.end()) {
            (*known)->setDevice(device, enabled);
            cards.push_back(*known);
            unused.erase(known);
        } else {
            // A new card differs from every pointer in m_cards, so the comparison below fails and
            // placeCards() is sure to put it into the grid.
            cards.push_back(new BluetoothDeviceCard(m_controller, device, enabled));
        }
    }
    for (BluetoothDeviceCard* gone : unused) {
        m_deviceGrid->removeWidget(gone);
        gone->hide(); // gone from view now, deleted once the event loop runs
        gone->deleteLater();
    }
    // Compares the pointers in their order, and must do so before m_cards is replaced. If only
    // names, states or signal values changed, the grid is left alone.
    const bool samePlaces = cards == m_cards;
    m_cards = std::move(cards);
    // From 720 px on there are two cards per row, at 719 one. A width of 0 means the area has not
    // been laid out yet and counts as wide.
    const int perRow = m_deviceArea->width() >= 720 || m_deviceArea->width() == 0 ? 2 : 1;
    if (!samePlaces || perRow != m_cardsPerRow) {
        placeCards();
    }
}

// Takes the cards out of the grid and puts them back in the order of m_cards, row by row. Called
// when the cards or their order changed or when the number per row did.
void SettingBluetoothProvisioningWidget::placeCards()
{
    m_cardsPerRow = m_deviceArea->width() >= 720 || m_deviceArea->width() == 0 ? 2 : 1;
    for (BluetoothDeviceCard* card : m_cards) {
        m_deviceGrid->removeWidget(card);
    }
    // A QGridLayout does not shrink its row count when widgets leave, so the stretch set by an
    // earlier call would stay on a row that may now hold cards.
    for (int r = 0; r < m_deviceGrid->rowCount(); ++r) {
        m_deviceGrid->setRowStretch(r, 0);
    }
    // Going from two columns to one, the second column must lose its stretch, or it would go on
    // claiming half the width while empty.
    for (int c = 0; c < m_deviceGrid->columnCount(); ++c) {
        m_deviceGrid->setColumnStretch(c, c < m_cardsPerRow ? 1 : 0);
    }
    // columnCount() may not reach the second column before a card was placed there, so the columns
    // in use are set once more on their own.
    for (int c = 0; c < m_cardsPerRow; ++c) {
        m_deviceGrid->setColumnStretch(c, 1);
    }
    int index = 0;
    for (BluetoothDeviceCard* card : m_cards) {
        m_deviceGrid->addWidget(card, index / m_cardsPerRow, index % m_cardsPerRow);
        card->show();
        ++index;
    }
    // Gives the spare height to the first row after the cards, so that they stay at the top at
    // their own height. The division rounds up: 5 cards at 2 per row give (5 + 1) / 2 = 3, and
    // rows 0 to 2 hold cards.
    m_deviceGrid->setRowStretch((index + m_cardsPerRow - 1) / m_cardsPerRow, 1);
}

void SettingBluetoothProvisioningWidget::layoutManualFields()
{
    // The cast relies on the constructor having given m_manualFields a QGridLayout; another kind
    // of layout there would need a change here.
    auto* grid = static_cast<QGridLayout*>(m_manualFields->layout());
    // Side by side from 640 px on, stacked below that. A width of 0, before any layout, counts as
    // wide, which matches the arrangement made in the constructor.
    const bool sideBySide = m_manualFields->width() >= 640 || m_manualFields->width() == 0;
    if (sideBySide == m_manualSideBySide && grid->count() == 2 && grid->itemAtPosition(0, 1) != nullptr) {
        return;
    }
    m_manualSideBySide = sideBySide;
    // Only the inner line edits are kept as members. The grid holds the input fields around them,
    // so each loop climbs to the ancestor that is a direct child of m_manualFields.
    QWidget* ssid = m_manualSsid->parentWidget();
    while (ssid && ssid->parentWidget() != m_manualFields) {
        ssid = ssid->parentWidget();
    }
    QWidget* password = m_manualPassword->parentWidget();
    while (password && password->parentWidget() != m_manualFields) {
        password = password->parentWidget();
    }
    // Takes both fields out of their cells before new ones are given. removeWidget() neither
    // deletes nor reparents them, so text and focus stay as they are.
    grid->removeWidget(ssid);
    grid->removeWidget(password);
    if (sideBySide) {
        grid->setHorizontalSpacing(12);
        grid->addWidget(ssid, 0, 0);
        grid->addWidget(password, 0, 1);
    } else {
        grid->setVerticalSpacing(10);
        grid->addWidget(ssid, 0, 0);
        grid->addWidget(password, 1, 0);
    }
}

void SettingBluetoothProvisioningWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutManualFields();
}

bool SettingBluetoothProvisioningWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The list's own width decides the cards per row; it settles after the card's.
    if (watched == m_deviceArea && event->type() == QEvent::Resize) {
        const int perRow = m_deviceArea->width() >= 720 ? 2 : 1;
        // Cards are placed anew only when the number per row really changes, not at each step of a
        // resize. With no cards there is nothing to move, and syncDevices() works out the number
        // itself when some arrive.
        if (perRow != m_cardsPerRow && !m_cards.empty()) {
            placeCards();
        }
    }
    // The filter only watches; passing the event on to the base class lets the area handle its
    // resize as usual.
    return QWidget::eventFilter(watched, event);
}

// Runs one attempt: prepare a draft, have the user confirm it, send it. The parameters are taken
// by value because the coroutine goes on after its caller has returned; the device is therefore
// the one shown at the tap, whatever later scans report.
QCoro::Task<> SettingBluetoothProvisioningWidget::confirmAndProvision(QPointer<QWidget> view,
                                                                      UserSettingController* controller,
                                                                      BluetoothProvisioningDevice device)
{
    // The controller may be destroyed during either wait. The guarded pointer turns null then,
    // which is why owner and view are tested again after each co_await before they are used.
    const QPointer<UserSettingController> owner(controller);
    if (!owner || !view) {
        co_return;
    }
    const std::optional<BluetoothProvisioningDraft> draft =
        co_await owner->provisioning().createBluetoothProvisioningDraft(device);
    // Ends quietly when there is no draft. The test for visibility keeps the dialog from opening
    // over another page if the user has moved on in the meantime.
    if (!draft || !owner || !view || !view->isVisible()) {
        co_return;
    }
    // Takes the keyboard focus away from the field that has it, for example the manual password,
    // before the dialog opens. The pointer is null when no widget of the application has the
    // focus.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    const std::optional<BluetoothProvisioningDraft> confirmed =
        co_await BluetoothProvisioningConfirmDialog::ask(view, device, *draft);
    // An empty result means there was no confirmation, and nothing is sent.
    if (!confirmed || !owner || !view) {
        co_return;
    }
    // Sends the draft that came back from the dialog, not the one it was opened with.
    co_await owner->provisioning().provisionBluetoothDevice(device, *confirmed);
}

BluetoothProvisioningSection::BluetoothProvisioningSection(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingBluetoothProvisioningWidget(controller, this));
}

// Uses the first paint as the sign that the section is really on screen, so building it without
// showing it starts no scan.
void BluetoothProvisioningSection::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_isScanScheduled) {
        return;
    }
    // Set before the timer is started, so that further paints arriving before it fires do not
    // queue a second scan. The scan changes state and thereby widgets, which is why it waits for
    // the event loop instead of running inside the paint.
    m_isScanScheduled = true;
    // After the first frame, and only while this view still exists (the timer dies with it).
    QTimer::singleShot(0, this, [this] { detach(m_controller.provisioning().refreshBluetoothProvisioning()); });
}

} // namespace qv
