/*
 * Draws the firmware part of the settings page and turns taps into calls on the controller's
 * firmware object. Data flows one way: listeners on the controller's state ask
 * SettingFirmwareSection for a refresh, which reads the state again and pushes it into the badge,
 * the header buttons, the online tiles and the offline panel. Taps do not change what is drawn by
 * themselves; they call the firmware object, and a new look arrives with the next refresh. The
 * body shows either one message (loading, failure, no devices) or the two device groups. Tiles of
 * online devices are reused between refreshes, while offline cards are built anew.
 */
#include "setting_firmware_section.h"

#include "common/style/app_theme.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "firmware_timeline.h"
#include "pages/setting/models/firmware_policies.h"
#include "pages/setting/user_setting_controller.h"
#include "pages/setting/user_setting_firmware.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor actionBlue(0x25, 0x63, 0xEB);
const QColor actionBlueDisabled(0x93, 0xC5, 0xFD);
const QColor borderGrey(0xE5, 0xE7, 0xEB);
const QColor markedBorder(0x60, 0xA5, 0xFA);
const QColor titleInk(0x11, 0x18, 0x27);
const QColor mutedInk(0x6B, 0x72, 0x80);
const QColor faintInk(0x9C, 0xA3, 0xAF);
const QColor updateViolet(0x7C, 0x3A, 0xED);
const QColor onlineDot(0x2C, 0xB3, 0x5A);
const QColor offlineDot(0x70, 0x77, 0x84);
constexpr int tileGap = 14;
// Both the height calculation and the placement of the offline cards use this gap and the card
// height below, so the reserved height matches the drawn rows.
constexpr int offlineGap = 16;
constexpr int offlineCardHeight = 86;

// Text of spaces alone counts as empty, so "  " gives "-" and " A1 " gives "A1".
QString trimmedOrDash(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("-") : trimmed;
}

// Plain text format keeps a device name that contains markup from being rendered as rich text. The
// colour goes through the palette, so no style sheet is set on the label.
QLabel* firmwareLabel(const QString& text, double size, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(AppTheme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Draws inside a square box with a radius 2 short of its edge, which leaves room for the 2-wide
// pen and its round caps: an 18 box gives r = 18 / 2 - 2 = 7. The refresh and retry icons share
// the arrow circle in the else branch. The painter is saved and restored, so the caller's pen and
// brush survive.
void paintIcon(QPainter& painter, FirmwareActionButton::Icon icon, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const double r = box.width() / 2 - 2;
    if (icon == FirmwareActionButton::Icon::upload) {
        painter.drawLine(QPointF(c.x(), c.y() + r * 0.55), QPointF(c.x(), c.y() - r));
        painter.drawLine(QPointF(c.x() - r * 0.6, c.y() - r * 0.4), QPointF(c.x(), c.y() - r));
        painter.drawLine(QPointF(c.x() + r * 0.6, c.y() - r * 0.4), QPointF(c.x(), c.y() - r));
        painter.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() + r));
    } else {
        const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at 60 degrees and runs 280, which leaves an 80 degree gap between 340 and 60
        // for the arrow.
        painter.drawArc(arc, 60 * 16, 280 * 16);
        // The arrow head sits where the arc starts, at 60 degrees. The sine is subtracted because
        // y grows downwards; with r = 7 the tip is about 3.5 right of the centre and 6.1 above it.
        const QPointF tip(c.x() + r * std::cos(M_PI / 3), c.y() - r * std::sin(M_PI / 3));
        painter.drawLine(tip, tip + QPointF(-r * 0.55, -r * 0.1));
        painter.drawLine(tip, tip + QPointF(r * 0.05, r * 0.55));
    }
    painter.restore();
}

// A bordered white box with one centred grey text.
QWidget* emptyPanel(const QString& message, QWidget* parent)
{
    auto* panel = new QLabel(parent);
    panel->setObjectName(QStringLiteral("firmwareEmptyPanel"));
    panel->setTextFormat(Qt::PlainText);
    panel->setText(message);
    panel->setAlignment(Qt::AlignCenter);
    // The same 64 that FirmwareOfflinePanel uses as its height when it has no cards.
    panel->setMinimumHeight(64);
    panel->setFont(AppTheme::font(13));
    // The two hex colours equal faintInk and borderGrey but are written out here, so a change to
    // those constants does not reach this box.
    panel->setStyleSheet(QStringLiteral("QLabel { background: white; color: #9CA3AF; border: 1px solid #E5E7EB; "
                                        "border-radius: 10px; }"));
    return panel;
}

// A fixed picture of one offline device. It has no setter, so FirmwareOfflinePanel replaces the
// card when the data changes. Its position and size come from the panel's place, not from a layout
// around it.
class OfflineCard : public QWidget
{
public:
    OfflineCard(const DeviceModel& device, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("firmwareOfflineCard"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 10, 14, 10);
        column->setSpacing(3);
        column->addWidget(firmwareLabel(trimmedOrDash(device.deviceNumber), 13, QFont::Bold, titleInk, this));
        column->addWidget(firmwareLabel(trimmedOrDash(device.displayName), 12, QFont::Normal, mutedInk, this));
        column->addWidget(firmwareLabel(QStringLiteral("设备离线，无法升级"), 11, QFont::Normal, faintInk, this));
        // Ignored width keeps a long number or name from asking for more room than the column
        // gives; the text is cut at the label's edge instead. The loop has to come after the
        // labels are created, since it finds them as children.
        for (QLabel* label : findChildren<QLabel*>()) {
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(borderGrey, 1));
        painter.setBrush(QColor(0xF9, 0xFA, 0xFB));
        // The half pixel inset puts the centre of the 1-wide pen on pixel centres, so the straight
        // edges stay sharp and the border is not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

// The lock runs from the last accepted tap, and ignored taps do not extend it. With a lock of 600
// ms, taps at 0, 300 and 700 ms run the action at 0 and 700. Before the first tap the timer is
// invalid, so that tap goes through at once.
FirmwareTapButton::FirmwareTapButton(std::chrono::milliseconds lock, QWidget* parent)
    : QAbstractButton(parent)
    , m_lock(lock)
{
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_lastTap.isValid() && m_lastTap.elapsed() < m_lock.count()) {
            return;
        }
        // Started before the action runs, so the time the action itself takes counts towards the
        // lock.
        m_lastTap.start();
        if (m_action) {
            m_action();
        }
    });
}

// Replaces the earlier action. With an empty function a tap does nothing but still starts the
// lock.
void FirmwareTapButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

FirmwareActionButton::FirmwareActionButton(Icon icon, QWidget* parent)
    : FirmwareTapButton(std::chrono::milliseconds(600), parent)
    , m_icon(icon)
    , m_spinner(new BusySpinner(this))
{
    setFixedHeight(40);
}

// Busy only swaps the icon for the spinner; it does not disable the button, so callers set the
// enabled state separately. The size hint depends on the label, hence updateGeometry besides the
// repaint.
void FirmwareActionButton::setContent(const QString& label, bool busy)
{
    setText(label);
    m_busy = busy;
    m_spinner->setSpinning(busy);
    updateGeometry();
    update();
}

QSize FirmwareActionButton::sizeHint() const
{
    const QFontMetrics metrics(AppTheme::font(14, QFont::Bold));
    // The sum mirrors paintEvent: an 18 margin on both sides (36), the 18 icon and an 8 gap. A
    // label 60 wide gives 60 + 18 + 8 + 36 = 122, and painting leaves it 122 - 44 - 18 = 60.
    // Change both places together.
    return {metrics.horizontalAdvance(text()) + 18 + 8 + 36, 40};
}

void FirmwareActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? actionBlue : actionBlueDisabled);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // Icon and spinner share this box, so the label does not shift when the button turns busy.
    const QRectF iconBox(18, (height() - 18) / 2.0, 18, 18);
    if (m_busy) {
        m_spinner->paint(painter, iconBox, Qt::white, 2);
    } else {
        paintIcon(painter, m_icon, iconBox, Qt::white);
    }
    painter.setPen(Qt::white);
    painter.setFont(AppTheme::font(14, QFont::Bold));
    painter.drawText(rect().adjusted(18 + 18 + 8, 0, -18, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

FirmwareVersionBadge::FirmwareVersionBadge(QWidget* parent)
    : FirmwareTapButton(std::chrono::milliseconds(600), parent)
{
    setObjectName(QStringLiteral("firmwareVersionBadge"));
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The first matching case wins: loading, then no release, then a version that also has a download
// address, then a failure. A version without an address and without an error therefore reads as
// not fetched. The colours follow the error text alone, whichever label was chosen, and the full
// error is shown as the tooltip.
void FirmwareVersionBadge::setState(
    const QString& version, bool hasDownloadUrl, bool loading, const QString& error, bool noRelease)
{
    QString text;
    if (loading) {
        text = QStringLiteral("最新版本获取中...");
    } else if (noRelease) {
        text = QStringLiteral("已是最新版本");
    } else if (!version.isEmpty() && hasDownloadUrl) {
        text = QStringLiteral("最新版本 ") + version;
    } else if (!error.isEmpty()) {
        text = QStringLiteral("最新版本获取失败");
    } else {
        text = QStringLiteral("最新版本未获取");
    }
    setText(text);
    setToolTip(error);
    m_error = !error.isEmpty();
    // Has to follow setText, because sizeHint measures the current text.
    setMinimumWidth(sizeHint().width());
    // A tap while the release loads does nothing.
    setEnabled(!loading);
    updateGeometry();
    update();
}

QSize FirmwareVersionBadge::sizeHint() const
{
    const QFontMetrics metrics(AppTheme::font(12, QFont::DemiBold));
    // The badge grows with its text up to 320. At that cap paintEvent has 320 - 24 = 296 for the
    // text, so a text 300 wide is shortened with an ellipsis while one of 290 still fits.
    return {std::min(metrics.horizontalAdvance(text()) + 36, 320), 28};
}

void FirmwareVersionBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = m_error ? QColor(0xB9, 0x1C, 0x1C) : QColor(0x1D, 0x4E, 0xD8);
    const QColor ground = m_error ? QColor(0xFE, 0xE2, 0xE2) : QColor(0xEF, 0xF6, 0xFF);
    const QColor border = m_error ? QColor(0xFC, 0xA5, 0xA5) : QColor(0xBF, 0xDB, 0xFE);
    painter.setPen(QPen(border, 1));
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    painter.setPen(ink);
    painter.setFont(AppTheme::font(12, QFont::DemiBold));
    const QRect box = rect().adjusted(12, 0, -12, 0);
    painter.drawText(box, Qt::AlignCenter, painter.fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

FirmwareUpdateIconButton::FirmwareUpdateIconButton(QWidget* parent)
    : FirmwareTapButton(std::chrono::milliseconds(600), parent)
{
    setObjectName(QStringLiteral("firmwareUpdateButton"));
    setText(QStringLiteral("更新"));
    setFixedSize(sizeHint());
}

// A constant size that does not depend on the text, which lets the constructor fix the widget to
// it.
QSize FirmwareUpdateIconButton::sizeHint() const
{
    return {64, 30};
}

void FirmwareUpdateIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? updateViolet : QColor(0xF3, 0xF4, 0xF6));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(isEnabled() ? Qt::white : faintInk);
    painter.setFont(AppTheme::font(13, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Builds the row with empty labels and a hidden timeline panel; setDevice has to follow before the
// tile shows anything useful or its update button has a device to send. Spare width is shared 2 to
// 3 between the names and the versions.
FirmwareDeviceTile::FirmwareDeviceTile(UserSettingController& controller, const QString& sn, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sn(sn)
    , m_pill(new FirmwareStatusPill(this))
    , m_number(firmwareLabel(QString(), 14, QFont::Bold, titleInk, this))
    , m_name(firmwareLabel(QString(), 12, QFont::Normal, mutedInk, this))
    , m_versions(firmwareLabel(QString(), 13, QFont::Medium, QColor(0x37, 0x41, 0x51), this))
    , m_update(new FirmwareUpdateIconButton(this))
    , m_panel(new FirmwareProgressPanel(this))
{
    setObjectName(QStringLiteral("firmware-device-") + sn);
    const QPointer<UserSettingController> target(&controller);
    AppCheckboxOptions options;
    options.cornerRadius = 4;
    options.activeColor = actionBlue;
    m_checkbox = new AppCheckbox(options, this);
    m_checkbox->setObjectName(QStringLiteral("firmwareDeviceCheckbox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 12, 16, 12);
    row->setSpacing(14);
    row->addWidget(m_checkbox);
    row->addWidget(m_pill);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    names->addWidget(m_number);
    names->addWidget(m_name);
    row->addLayout(names, 2);
    row->addWidget(m_versions, 3);
    row->addWidget(m_update);
    column->addLayout(row);
    column->addWidget(m_panel);
    m_panel->hide();
    // Reads m_device at the time of the tap, so the update uses the device from the latest
    // setDevice. Capturing this is fine because the button is a child of the tile. The controller
    // is watched through a QPointer, and the tap does nothing once it is gone.
    m_update->setAction([this, target] {
        if (target) {
            detach(target->firmware().triggerFirmwareUpdate(m_device));
        }
    });
}

// Brings the whole row up to date from the device and the controller's per-device maps. It may be
// called again and again on the same tile, and everything it shows is derived afresh, apart from
// the timeline's content, which is left alone while the timeline is hidden.
void FirmwareDeviceTile::setDevice(const DeviceModel& device, const QString& latestVersion)
{
    m_device = device;
    UserSettingFirmware& firmware = m_controller.firmware();
    const UserSettingState& state = m_controller.state;
    const QString sn = device.deviceNumber.trimmed();
    // The maps are searched by the trimmed number, so a device numbered " A1 " finds the entry
    // "A1". A missing entry gives the fallback. The result is a copy, so passing a temporary
    // fallback leaves no dangling reference.
    const auto lookup = [&sn](const auto& map, const auto& fallback) {
        const auto found = map.find(sn);
        return found == map.end() ? fallback : found->second;
    };
    const QString text = lookup(state.firmwareStatusTexts.get(), QString());
    const QString tone = lookup(state.firmwareStatusTones.get(), QString()).trimmed();
    const QStringList logs = lookup(state.firmwareDeviceLogs.get(), QStringList());
    const bool selectable = firmware.canSelectFirmwareDevice(device);
    const bool sending = tone == QLatin1String("sending");
    // Gates both ways of selecting the device, the checkbox callback below and the tap on the row
    // in mouseReleaseEvent. While a command is being sent, neither changes the selection.
    m_boxUsable = selectable && !sending;
    m_marked = device.isChecked;
    // The box shows a tick only for a selectable device, whereas the blue border set through
    // m_marked follows isChecked alone.
    m_checkbox->setValue(selectable && device.isChecked);
    const QPointer<UserSettingController> target(&m_controller);
    // The callback keeps its own copy of the number, as the device carries it; only the map
    // lookups use the trimmed form.
    const QString deviceSn = device.deviceNumber;
    if (m_boxUsable) {
        m_checkbox->setOnChanged([target, deviceSn](bool value) {
            if (target) {
                target->firmware().toggleFirmwareDeviceSelection(deviceSn, value);
            }
        });
    } else {
        m_checkbox->setOnChanged(nullptr);
    }
    m_pill->setStatus(firmware.isFirmwareDeviceEffectivelyOnline(device), tone);
    m_number->setText(QStringLiteral("设备编号：") + trimmedOrDash(device.deviceNumber));
    m_name->setText(QStringLiteral("设备名称：") + trimmedOrDash(device.displayName));
    m_versions->setText(QStringLiteral("当前版本：") + UserSettingFirmware::firmwareVersionOf(device)
                        + QStringLiteral("  最新版本")
                        + (latestVersion.isEmpty() ? QStringLiteral("-") : latestVersion));
    m_update->setEnabled(firmware.canTriggerFirmwareUpdate(device) && !sending);
    // The panel is filled before it is shown, so it does not appear with the content of an earlier
    // update.
    const bool showTimeline = shouldShowFirmwareTimeline(logs, text, tone);
    if (showTimeline) {
        m_panel->setContent(logs, tone, firmwareStatusFooterText(logs, text, tone));
    }
    m_panel->setVisible(showTimeline);
    update();
}

// Asks whether the panel is shown relative to the tile, so the answer is right even while the tile
// itself is not on screen, for example on a page that is not open.
bool FirmwareDeviceTile::isTimelineShown() const
{
    return m_panel->isVisibleTo(this);
}

void FirmwareDeviceTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_marked ? markedBorder : borderGrey, m_marked ? 1.5 : 1));
    painter.setBrush(Qt::white);
    // The inset of 0.75 is half of the widest pen (1.5), so the border keeps its full thickness
    // when the tile is marked, and the box does not move when the mark changes.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.drawRoundedRect(box, 12, 12);
}

// Makes the row act like its checkbox for a left button release that reaches the tile. Releases
// inside the timeline panel's rectangle are left out, so using the timeline does not change the
// selection.
void FirmwareDeviceTile::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !m_boxUsable
        || m_panel->geometry().contains(event->position().toPoint())) {
        return;
    }
    // Absorbs the second half of a quick double click: releases at 0 and 150 ms toggle once
    // instead of on and off again.
    if (m_lastRowTap.isValid() && m_lastRowTap.elapsed() < 200) {
        return;
    }
    m_lastRowTap.start();
    // Asks for the opposite of the last drawn mark. m_device is not changed here; the new mark
    // arrives through setDevice on the next refresh.
    m_controller.firmware().toggleFirmwareDeviceSelection(m_device.deviceNumber, !m_device.isChecked);
}

FirmwareDeviceGroupHeader::FirmwareDeviceGroupHeader(const QColor& dot, QWidget* parent)
    : QWidget(parent)
    , m_dot(dot)
{
    setFixedHeight(24);
}

void FirmwareDeviceGroupHeader::setLabel(const QString& label, int count)
{
    // The count goes in full-width brackets directly after the label, so a count of 3 ends the
    // text with "（3）".
    m_text = label + QStringLiteral("（") + QString::number(count) + QStringLiteral("）");
    updateGeometry();
    update();
}

QSize FirmwareDeviceGroupHeader::sizeHint() const
{
    // The text is painted from x = 18, after the 10-wide dot and a gap of 8; the hint adds 2 more
    // to spare.
    return {QFontMetrics(AppTheme::font(15, QFont::Bold)).horizontalAdvance(m_text) + 20, 24};
}

void FirmwareDeviceGroupHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_dot);
    painter.drawEllipse(QRectF(0, (height() - 10) / 2.0, 10, 10));
    painter.setPen(titleInk);
    painter.setFont(AppTheme::font(15, QFont::Bold));
    painter.drawText(rect().adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

// Marks the height as dependent on the width, so a surrounding layout asks heightForWidth and
// gives more height when a narrow panel needs more rows.
FirmwareOfflinePanel::FirmwareOfflinePanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firmwareOfflinePanel"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the contents completely. Afterwards the panel holds either the cards or the empty box,
// never both, and place relies on that. The cards are plain children without a layout, so they are
// positioned here by hand.
void FirmwareOfflinePanel::setDevices(const std::vector<DeviceModel>& devices)
{
    for (QWidget* card : m_cards) {
        delete card;
    }
    m_cards.clear();
    delete m_empty;
    m_empty = nullptr;
    if (devices.empty()) {
        m_empty = emptyPanel(QStringLiteral("暂无离线设备"), this);
        m_empty->show();
    }
    for (const DeviceModel& device : devices) {
        auto* card = new OfflineCard(device, this);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        card->show();
        m_cards.push_back(card);
    }
    // The width may not have changed, in which case no resize event would position the new cards.
    // updateGeometry then reports that the number of rows may differ.
    place(width());
    updateGeometry();
}

int FirmwareOfflinePanel::columns() const
{
    return firmwareOfflineColumns(width());
}

int FirmwareOfflinePanel::heightForWidth(int width) const
{
    if (m_cards.empty()) {
        return 64;
    }
    const int cols = firmwareOfflineColumns(width);
    // Division rounded up, so a partly filled last row counts. Seven cards in 3 columns make (7 +
    // 2) / 3 = 3 rows, and the height is 3 * 86 + 2 * 16 = 290. The column count has to be at
    // least 1, here and in place.
    const int rows = (static_cast<int>(m_cards.size()) + cols - 1) / cols;
    return rows * offlineCardHeight + (rows - 1) * offlineGap;
}

QSize FirmwareOfflinePanel::sizeHint() const
{
    // Before the panel has a width, 600 stands in so that the rows can still be estimated.
    return {600, heightForWidth(width() > 0 ? width() : 600)};
}

void FirmwareOfflinePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(width());
}

// Fills the grid row by row from the left. The card width is kept as a fraction and only the final
// positions are rounded, so errors do not add up across the columns. With width 700 and 3 columns
// a card is 668 / 3 = 222.67 wide: the cards start at 0, 239 and 477 and are 222 wide, so the last
// one ends at 699, inside the panel.
void FirmwareOfflinePanel::place(int width)
{
    if (m_empty) {
        m_empty->setGeometry(0, 0, width, 64);
        return;
    }
    const int cols = firmwareOfflineColumns(width);
    const double cardWidth = (width - (cols - 1) * offlineGap) / static_cast<double>(cols);
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        const int col = static_cast<int>(i) % cols;
        const int row = static_cast<int>(i) / cols;
        m_cards[i]->setGeometry(static_cast<int>(std::round(col * (cardWidth + offlineGap))),
                                row * (offlineCardHeight + offlineGap),
                                static_cast<int>(std::floor(cardWidth)),
                                offlineCardHeight);
    }
}

// Builds the fixed frame, wires the taps, listens to the state and then draws once. Members are
// initialised in the order of their declaration, so m_body has to stay declared before
// m_bodyLayout, which is built on it. The widgets created without a parent get one when they are
// placed in a layout, the scroll area or the card.
SettingFirmwareSection::SettingFirmwareSection(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_badge(new FirmwareVersionBadge)
    , m_refresh(new FirmwareActionButton(FirmwareActionButton::Icon::refresh))
    , m_batch(new FirmwareActionButton(FirmwareActionButton::Icon::upload))
    , m_scroll(new QScrollArea)
    , m_body(new QWidget)
    , m_bodyLayout(new QVBoxLayout(m_body))
{
    setObjectName(QStringLiteral("firmwareSection"));
    m_refresh->setObjectName(QStringLiteral("firmwareRefreshButton"));
    m_batch->setObjectName(QStringLiteral("firmwareBatchButton"));
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    buttonRow->addWidget(m_refresh);
    buttonRow->addWidget(m_batch);
    m_scroll->setWidget(m_body);
    m_scroll->setWidgetResizable(true);
    // Has to come after setWidget, because QScrollArea turns background filling on for the widget
    // it receives. With both fills off, the card's own background shows through.
    m_body->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bodyLayout->setContentsMargins(0, 4, 8, 8);
    m_bodyLayout->setSpacing(12);
    auto* card = new SettingCard(QStringLiteral("固件更新"), m_scroll, m_badge, buttons, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 16);
    layout->addWidget(card);

    // The actions hold the controller through a QPointer and do nothing once it has been
    // destroyed.
    const QPointer<UserSettingController> target(&controller);
    m_badge->setAction([target] {
        if (target) {
            detach(target->firmware().loadLatestFirmwareVersion());
        }
    });
    m_refresh->setAction([target] {
        if (target) {
            detach(target->firmware().loadFirmwareDevices());
        }
    });
    m_batch->setAction([target] {
        if (target) {
            detach(target->firmware().triggerBatchFirmwareUpdate());
        }
    });

    const UserSettingState& s = controller.state;
    // One listener serves values of different types because it ignores the value passed and lets
    // the refresh read the state again.
    const auto changed = [this](const auto&) { scheduleRefresh(); };
    // Covers the state values that the header, the body and the tiles read directly. A value newly
    // drawn there needs a listener here too, or the page keeps showing the old one until something
    // else changes.
    m_subscriptions.add(s.firmwareDevices.listen(changed));
    m_subscriptions.add(s.firmwareDevicesLoading.listen(changed));
    m_subscriptions.add(s.firmwareDevicesError.listen(changed));
    m_subscriptions.add(s.latestFirmwareVersion.listen(changed));
    m_subscriptions.add(s.latestFirmwareLoading.listen(changed));
    m_subscriptions.add(s.latestFirmwareError.listen(changed));
    m_subscriptions.add(s.noPublishedFirmware.listen(changed));
    m_subscriptions.add(s.latestFirmwareDownloadUrl.listen(changed));
    m_subscriptions.add(s.firmwareBatchUpdating.listen(changed));
    m_subscriptions.add(s.firmwareCommandSending.listen(changed));
    m_subscriptions.add(s.firmwareStatusTexts.listen(changed));
    m_subscriptions.add(s.firmwareStatusTones.listen(changed));
    m_subscriptions.add(s.firmwareDeviceLogs.listen(changed));
    refreshNow();
}

// Merges changes: if the status text, tone and log change in one go, the first queues a refresh
// and the other two return early. The delay also means that a tap that changes the state does not
// rebuild widgets inside its own handler, which matters for the retry button, since refreshBody
// deletes it.
void SettingFirmwareSection::scheduleRefresh()
{
    if (m_refreshPending) {
        return;
    }
    m_refreshPending = true;
    // One repaint for the several values a status change touches.
    QTimer::singleShot(0, this, [this] {
        // A direct refreshNow in the meantime has cleared the flag and drawn the current state, so
        // there is nothing left to do. Passing this as the context cancels the call if the section
        // is destroyed first.
        if (m_refreshPending) {
            refreshNow();
        }
    });
}

void SettingFirmwareSection::refreshNow()
{
    // Cleared before drawing, so a change that occurs during the refresh queues another one
    // instead of being swallowed.
    m_refreshPending = false;
    refreshHeader();
    refreshBody();
}

// Derives the badge and both buttons from the state. While the list loads, both buttons are off
// but only the refresh button spins. While a command is being sent, both are off and the batch
// button spins. A running batch alone turns off only the batch button.
void SettingFirmwareSection::refreshHeader()
{
    const UserSettingState& s = m_controller.state;
    m_badge->setState(s.latestFirmwareVersion.get().trimmed(),
                      !s.latestFirmwareDownloadUrl.get().trimmed().isEmpty(),
                      s.latestFirmwareLoading.get(),
                      s.latestFirmwareError.get().trimmed(),
                      s.noPublishedFirmware.get());
    const bool listLoading = s.firmwareDevicesLoading.get();
    const bool waiting = s.firmwareCommandSending.get();
    const bool batchRunning = s.firmwareBatchUpdating.get();
    m_refresh->setContent(listLoading ? QStringLiteral("刷新中...") : QStringLiteral("刷新设备列表"), listLoading);
    m_refresh->setEnabled(!listLoading && !waiting);
    const bool sendingLabel = batchRunning || waiting;
    m_batch->setContent(sendingLabel ? QStringLiteral("发送指令中") : QStringLiteral("批量更新"), sendingLabel);
    m_batch->setEnabled(!listLoading && !batchRunning && !waiting);
}

// Shows either the message or the device groups and deletes the one no longer needed. The message
// is rebuilt on every call, while the groups are kept and updated in place.
void SettingFirmwareSection::refreshBody()
{
    const UserSettingState& s = m_controller.state;
    const std::vector<DeviceModel>& devices = s.firmwareDevices.get();
    QString message;
    bool showRetry = false;
    bool showSpinner = false;
    // Loading and failure take over the body only when there are no devices. A list already on
    // screen stays there during a reload or after a failed one. Loading is tested first, so a
    // retry shows the spinner even if the old error is still set.
    if (devices.empty()) {
        if (s.firmwareDevicesLoading.get()) {
            showSpinner = true;
        } else if (!s.firmwareDevicesError.get().isEmpty()) {
            message = QStringLiteral("设备列表加载失败");
            showRetry = true;
        } else {
            message = QStringLiteral("暂无设备");
        }
    }
    if (!message.isEmpty() || showSpinner) {
        delete m_groups;
        m_groups = nullptr;
        // The tiles were children of the deleted groups, so the map's QPointers are already null
        // and only the keys remain to be dropped.
        m_tiles.clear();
        delete m_message;
        m_message = new QWidget(m_body);
        m_message->setObjectName(QStringLiteral("firmwareBodyMessage"));
        auto* column = new QVBoxLayout(m_message);
        column->setAlignment(Qt::AlignCenter);
        if (showSpinner) {
            auto* spinner = new BusySpinnerView(36, SettingPalette::accent, m_message);
            spinner->setObjectName(QStringLiteral("firmwareLoadingSpinner"));
            column->addWidget(spinner, 0, Qt::AlignCenter);
            m_bodyLayout->addWidget(m_message, 1);
            return;
        }
        auto* title = firmwareLabel(message, 15, QFont::DemiBold, showRetry ? titleInk : faintInk, m_message);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        if (showRetry) {
            auto* detail = firmwareLabel(s.firmwareDevicesError.get(), 12, QFont::Normal, faintInk, m_message);
            detail->setAlignment(Qt::AlignCenter);
            detail->setWordWrap(true);
            column->addWidget(detail);
            auto* retry = new FirmwareActionButton(FirmwareActionButton::Icon::retry, m_message);
            retry->setObjectName(QStringLiteral("firmwareRetryButton"));
            retry->setContent(QStringLiteral("重试"), false);
            const QPointer<UserSettingController> target(&m_controller);
            retry->setAction([target] {
                if (target) {
                    detach(target->firmware().loadFirmwareDevices());
                }
            });
            column->addWidget(retry, 0, Qt::AlignCenter);
        }
        // The stretch gives the message the free height of the body, in which its own layout
        // centres it.
        m_bodyLayout->addWidget(m_message, 1);
        return;
    }
    delete m_message;
    m_message = nullptr;
    // Builds the frame of the groups when it is not there: on the first list with devices, or
    // after a message has replaced the groups. Later refreshes only change the labels, tiles and
    // cards inside it.
    if (!m_groups) {
        m_groups = new QWidget(m_body);
        auto* column = new QVBoxLayout(m_groups);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        m_onlineHeader = new FirmwareDeviceGroupHeader(onlineDot, m_groups);
        m_onlineHeader->setObjectName(QStringLiteral("firmwareOnlineHeader"));
        column->addWidget(m_onlineHeader);
        auto* online = new QWidget(m_groups);
        online->setObjectName(QStringLiteral("firmwareOnlinePanel"));
        m_onlineLayout = new QVBoxLayout(online);
        m_onlineLayout->setContentsMargins(0, 0, 0, 0);
        m_onlineLayout->setSpacing(tileGap);
        column->addWidget(online);
        column->addSpacing(8);
        m_offlineHeader = new FirmwareDeviceGroupHeader(offlineDot, m_groups);
        m_offlineHeader->setObjectName(QStringLiteral("firmwareOfflineHeader"));
        column->addWidget(m_offlineHeader);
        m_offlinePanel = new FirmwareOfflinePanel(m_groups);
        column->addWidget(m_offlinePanel);
        column->addStretch(1);
        m_bodyLayout->addWidget(m_groups, 1);
    }
    UserSettingFirmware& firmware = m_controller.firmware();
    const auto isOnline = [&firmware](const DeviceModel& device) {
        return firmware.isFirmwareDeviceEffectivelyOnline(device);
    };
    const std::vector<DeviceModel> sorted = FirmwareDeviceOrderPolicy::sortForDisplay(devices, isOnline);
    std::vector<DeviceModel> offline;
    // These pointers refer to elements of sorted, which therefore has to stay alive and unchanged
    // until the end of the function. The offline devices are copied because setDevices takes a
    // vector of whole devices.
    std::vector<const DeviceModel*> online;
    for (const DeviceModel& device : sorted) {
        // The same test is used for sorting and for splitting, and the loop keeps the sorted order
        // within both groups.
        if (isOnline(device)) {
            online.push_back(&device);
        } else {
            offline.push_back(device);
        }
    }
    m_onlineHeader->setLabel(QStringLiteral("在线设备"), static_cast<int>(online.size()));
    m_offlineHeader->setLabel(QStringLiteral("离线设备"), static_cast<int>(offline.size()));

    // Tiles stay while their device stays online, so a running timeline keeps its animation.
    const QString latest = s.latestFirmwareVersion.get().trimmed();
    // Becomes the new tile map. If A and B had tiles and now B and C are online, B's tile is taken
    // over, C gets a new one, and A's is deleted further down because its number is not in kept.
    std::map<QString, QPointer<FirmwareDeviceTile>> kept;
    for (const DeviceModel* device : online) {
        QPointer<FirmwareDeviceTile> tile;
        // The QPointer is checked as well as the key, so an entry whose tile has been destroyed
        // leads to a new tile rather than a null call.
        if (const auto found = m_tiles.find(device->deviceNumber); found != m_tiles.end() && found->second) {
            tile = found->second;
        } else {
            tile = new FirmwareDeviceTile(m_controller, device->deviceNumber, m_onlineLayout->parentWidget());
        }
        tile->setDevice(*device, latest);
        kept[device->deviceNumber] = tile;
    }
    for (auto& [sn, tile] : m_tiles) {
        if (!kept.contains(sn) && tile) {
            delete tile.data();
        }
    }
    m_tiles = std::move(kept);
    while (m_onlineLayout->count() > 0) {
        m_onlineLayout->takeAt(0);
    }
    if (online.empty()) {
        if (!m_onlineEmpty) {
            m_onlineEmpty = emptyPanel(QStringLiteral("暂无在线设备"), m_onlineLayout->parentWidget());
        }
        m_onlineLayout->addWidget(m_onlineEmpty);
        m_onlineEmpty->show();
    } else {
        if (m_onlineEmpty) {
            m_onlineEmpty->hide();
        }
        // Adding the tiles in list order puts reused ones where the current sorting wants them.
        // The lookup finds an entry for each number, since the loop above stored one for all
        // online devices.
        for (const DeviceModel* device : online) {
            FirmwareDeviceTile* tile = m_tiles[device->deviceNumber];
            m_onlineLayout->addWidget(tile);
            tile->show();
        }
    }
    // Called on every refresh, even with an empty list, so that cards of devices that have come
    // online disappear and the empty box takes their place when none are left.
    m_offlinePanel->setDevices(offline);
}

} // namespace qv
