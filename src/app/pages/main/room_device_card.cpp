/*
 * Draws one device's card in a room and keeps it current while the device reports. Repaint hub
 * messages and observed values lead to refreshSection(), refreshActions() or refreshFrame(), which
 * update the child buttons and mark just the changed part of the card for painting. A card out of
 * sight only sets stale flags; catchUp() or the next paint brings it up to date, and the text
 * getters call ensureCurrent() before reading the record. Painting works in an 800 × 400 design
 * space scaled into the widget: a cached face first, then the title, then either the vitals or a
 * status panel over them. The alarm lamp borrows the same painting for its background.
 */
#include "room_device_card.h"

#include "common/entities/settings/setting_records.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/style/app_theme.h"
#include "common/utils/date_util.h"
#include "common/utils/gender_display.h"
#include "common/utils/vital_sign_display.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/clip_split_blit.h"
#include "common/widgets/device_alarm_lamp.h"
#include "common/widgets/device_card_images.h"
#include "common/widgets/device_sn_label.h"
#include "common/widgets/lies_in_view.h"
#include "common/widgets/sd_card_status_icon.h"
#include "common/widgets/solid_battery_indicator.h"
#include "common/widgets/wifi_signal_icon.h"
#include "global/global.h"
#include "main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The card's design boxes (800 × 400).
constexpr double kRimTop = 12;
constexpr double kRimSide = 6;
// The white card inside the rim: left 6, top 12, 788 wide and 382 high, ending at 794 and 394. The
// rim is what shows around it.
const QRectF kCardRect(kRimSide,
                       kRimTop,
                       RoomDeviceCard::kDesignWidth - 2 * kRimSide,
                       RoomDeviceCard::kDesignHeight - kRimTop - kRimSide);
constexpr double kCardPad = 24;
// The card's height is shared 5 : 14 : 5 between title, vitals and buttons, about 79.6, 222.8 and
// 79.6 units. The vitals therefore start at 91.6 and the button row at 314.4. These constants
// build on one another, so their order of definition matters.
const double kTitleHeight = kCardRect.height() * 5 / 24;
const double kAreaTop = kCardRect.top() + kTitleHeight;
const double kAreaHeight = kCardRect.height() - kTitleHeight;
const double kVitalsHeight = kAreaHeight * 14 / 19;
const double kButtonsTop = kAreaTop + kVitalsHeight;
const double kButtonsHeight = kAreaHeight * 5 / 19;
constexpr double kLampSize = 54;

const QColor kGreyLabel{0x6C, 0x6C, 0x6C};
const QColor kDetailGrey{0x5E, 0x66, 0x71};
const QColor kCardBlue{0x00, 0x7B, 0xC7};
const QColor kOrange{0xE0, 0x7A, 0x2F};
const QColor kDarkRed{0x9A, 0x3D, 0x45};
const QColor kBatteryAmber{0xFF, 0xB8, 0x22};
const QColor kBatteryRed{0xE3, 0x26, 0x1C};

// Sizes are in pixels, so the text scales with the card and not with the screen's font resolution.
// The minimum of 1 matters for a tiny card: 18 × 0.02 would round to 0, which QFont does not
// accept as a pixel size.
QFont designFont(double size, bool bold)
{
    QFont font(AppTheme::kFontFamily);
    font.setPixelSize(qMax(1, qRound(size)));
    font.setBold(bold);
    return font;
}

// Orange is shared by the four kinds not named here, so a newly added kind turns orange as well
// unless it gets a case.
QColor kindColor(DeviceConnectionStatusKind kind)
{
    switch (kind) {
    case DeviceConnectionStatusKind::firmwareUpdating:
        return kCardBlue;
    case DeviceConnectionStatusKind::deviceDisconnected:
        return kDarkRed;
    default:
        return kOrange;
    }
}

std::optional<int> asInt(const std::optional<std::int64_t>& value)
{
    return value ? std::optional(static_cast<int>(*value)) : std::nullopt;
}

// The status icons, drawn as line pictures in a 42 box.
void paintStatusIcon(
    QPainter& painter, DeviceConnectionStatusKind kind, const QColor& color, const QRectF& box, double spin)
{
    painter.save();
    QPen pen(color, box.width() * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Keeps the strokes inside the box: the pen is 9% of the width and centred on the line, so a
    // line on the very edge would be cut by half its thickness.
    const QRectF b = box.adjusted(box.width() * 0.08, box.height() * 0.08, -box.width() * 0.08, -box.height() * 0.08);
    const QPointF c = b.center();
    const double w = b.width();
    switch (kind) {
    case DeviceConnectionStatusKind::firmwareUpdating: {
        const QRectF ring(c.x() - w * 0.43, c.y() - w * 0.43, w * 0.86, w * 0.86);
        painter.setPen(QPen(QColor(color.red(), color.green(), color.blue(), 50), w * 0.1));
        painter.drawEllipse(ring);
        painter.setPen(QPen(color, w * 0.1, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // makes a growing spin turn clockwise, and the arc spans 100 degrees of the faint ring
        // beneath it.
        painter.drawArc(ring, static_cast<int>(-spin * 16), 100 * 16);
        break;
    }
    case DeviceConnectionStatusKind::networkUnstable:
        for (int i = 0; i < 4; ++i) {
            // Bars of 0.25, 0.45, 0.65 and 0.85 of the width; the first two are in full colour and
            // the others faint, which reads as a weak signal.
            const double barHeight = w * (0.25 + 0.2 * i);
            const QPointF bottom(b.left() + w * (0.15 + 0.23 * i), b.bottom());
            painter.setPen(QPen(i < 2 ? color : QColor(color.red(), color.green(), color.blue(), 70),
                                w * 0.12,
                                Qt::SolidLine,
                                Qt::RoundCap));
            painter.drawLine(bottom, bottom - QPointF(0, barHeight));
        }
        break;
    case DeviceConnectionStatusKind::mqttUnavailable: {
        QPainterPath cloud;
        cloud.addEllipse(QRectF(b.left(), c.y() - w * 0.05, w * 0.45, w * 0.4));
        cloud.addEllipse(QRectF(c.x() - w * 0.25, b.top() + w * 0.1, w * 0.55, w * 0.55));
        cloud.addEllipse(QRectF(c.x() + w * 0.05, c.y() - w * 0.05, w * 0.45, w * 0.4));
        // simplified() merges the three overlapping ellipses into one outline; drawn as they are,
        // their inner edges would show through the cloud.
        painter.drawPath(cloud.simplified());
        painter.drawArc(QRectF(c.x() - w * 0.15, c.y() + w * 0.05, w * 0.3, w * 0.3), 30 * 16, 240 * 16);
        break;
    }
    case DeviceConnectionStatusKind::deviceDisconnected:
        for (int i = 0; i < 3; ++i) {
            // Three arcs around one point near the bottom, with radii of 0.15, 0.32 and 0.49 of
            // the width, each a quarter circle facing up. The line drawn after them strikes them
            // out.
            const double r = w * (0.15 + 0.17 * i);
            painter.drawArc(QRectF(c.x() - r, b.bottom() - w * 0.1 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
        painter.drawLine(b.topLeft() + QPointF(w * 0.1, w * 0.1), b.bottomRight() - QPointF(w * 0.1, w * 0.05));
        break;
    case DeviceConnectionStatusKind::protectionMode: {
        QPainterPath triangle;
        triangle.moveTo(c.x(), b.top());
        triangle.lineTo(b.right(), b.bottom());
        triangle.lineTo(b.left(), b.bottom());
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(c.x(), b.top() + w * 0.35), QPointF(c.x(), b.top() + w * 0.65));
        painter.drawPoint(QPointF(c.x(), b.top() + w * 0.82));
        break;
    }
    case DeviceConnectionStatusKind::boxDisconnected:
        painter.drawRoundedRect(QRectF(b.left(), c.y() - w * 0.15, w * 0.45, w * 0.3), w * 0.15, w * 0.15);
        painter.drawRoundedRect(QRectF(c.x() + w * 0.05, c.y() - w * 0.15, w * 0.45, w * 0.3), w * 0.15, w * 0.15);
        painter.drawLine(b.topLeft(), b.bottomRight());
        break;
    }
    painter.restore();
}

} // namespace

// Builds the children first, then the subscriptions, and then fills everything in once. The
// refreshes need all the children to exist, and m_built is set last because until then
// isOutOfSight() answers false and lets this first filling through.
RoomDeviceCard::RoomDeviceCard(
    MainController& controller, RoomModel room, DeviceModel device, HomeCardActions actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_room(std::move(room))
    , m_device(std::move(device))
    , m_actions(std::move(actions))
{
    const QString sn = m_device.deviceNumber;
    setObjectName(QStringLiteral("room-device-") + sn);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    m_rimAnimation = new QVariantAnimation(this);
    m_rimAnimation->setDuration(120);
    // Each step of the fade repaints the whole card, as the rim runs all round it. While the
    // progress lies strictly between 0 and 1, paintCard() draws the rim directly instead of using
    // the cached face.
    connect(m_rimAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_alertProgress = value.toDouble();
        update();
    });
    // Starts in the final state, so a card created during an alert is red at once and does not
    // fade in.
    m_alertTarget = isVitalAlert();
    m_alertProgress = m_alertTarget ? 1 : 0;

    m_spinTimer = new QTimer(this);
    m_spinTimer->setInterval(50);
    connect(m_spinTimer, &QTimer::timeout, this, [this] { update(); });

    // An empty widget: the close picture is part of the painted face, and this child only takes
    // the taps. The edit area below works the same way over the title.
    auto* removeIcon = new QWidget;
    m_remove = new DebouncedInkWell(removeIcon, {}, this);
    m_remove->setObjectName(QStringLiteral("room-device-remove-") + sn);
    m_remove->setOnTap([this] {
        if (m_controller) {
            // The record may have been marked stale without being fetched yet; the action has to
            // receive the current room and device.
            ensureCurrent();
            detach(m_controller->removeFromRoom(m_room, m_device, this));
        }
    });
    auto* editArea = new QWidget;
    m_edit = new DebouncedInkWell(editArea, {}, this);
    m_edit->setObjectName(QStringLiteral("room-device-edit-") + sn);
    m_edit->setOnTap([this] {
        if (m_controller) {
            ensureCurrent();
            detach(m_controller->changePatient(this, m_room, m_device));
        }
    });

    m_sdIcon =
        new SdCardStatusIcon(m_device.deviceInfoMqtt ? &*m_device.deviceInfoMqtt : nullptr, QSizeF(20, 20), this);
    m_sdIcon->setObjectName(QStringLiteral("device-sd-status-") + sn);

    m_record = new DeviceButton({.width = 120, .height = 50, .backgroundColor = kCardBlue, .fontSize = 18}, this);
    m_record->setObjectName(QStringLiteral("room-device-record-") + sn);
    if (Global::enablePreview()) {
        m_preview =
            new DeviceButton({.width = 120, .height = 50, .backgroundColor = kPreviewGreyBlue, .fontSize = 18}, this);
        m_preview->setObjectName(QStringLiteral("room-device-preview-") + sn);
        // A copy of the start action for a card that is not being previewed. If the card turns out
        // to be the previewed one, refreshActions() replaces this button and its action before the
        // constructor ends.
        const auto start = m_actions.startPreviewEcg;
        m_preview->setOnPressed([this, start]() -> QCoro::Task<> {
            if (start) {
                ensureCurrent();
                co_await start(m_room, m_device);
            }
        });
    }
    m_alarm = new DeviceAlarmIndicator(sn, qRound(kLampSize), this);
    // The lamp sits on the white card or the status panel: it draws them itself beneath its
    // blink, so a blink step does not redraw the card and the room behind it. The card paints
    // that piece itself rather than through QWidget::render, which first delivers the window's
    // pending resizes: asked from the card's own resize, that would lay the card out again and
    // again without end.
    m_alarm->setBackdropSource([this](const QRect& area) {
        // The pixmap is sized in physical pixels: an area of 54 × 54 at a ratio of 1.5 needs 81 ×
        // 81. The ratio set on the pixmap lets the painter go on working in widget coordinates.
        const qreal ratio = devicePixelRatioF();
        QPixmap backdrop((QSizeF(area.size()) * ratio).toSize());
        backdrop.setDevicePixelRatio(ratio);
        backdrop.fill(Qt::white);
        QPainter painter(&backdrop);
        // Moves the card so that the area's corner lands on the pixmap's origin. The clip is set
        // after that, so it is given in card coordinates, like the region passed to paintCard().
        painter.translate(-area.topLeft());
        painter.setClipRect(area);
        paintCard(painter, QRegion(area));
        return backdrop;
    });

    listenForRepaints();
    // Has to precede setRecordAction(), which picks start or stop from this flag. refreshActions()
    // later swaps the action only when the flag changes.
    m_recordStops = isRecording();
    setRecordAction();
    refreshActions();
    placeChildren();
    refreshFrame();
    m_built = true;
}

RoomDeviceCard::~RoomDeviceCard() = default;

// Registers once, with the device number the card was built with. The general id refreshes
// everything, the others one section each, so a new reading need not repaint the title. The
// callbacks capture this, which is why the subscriptions are held as a member.
void RoomDeviceCard::listenForRepaints()
{
    const QString sn = m_device.deviceNumber;
    RepaintHub& hub = m_controller->repaintHub();
    m_subscriptions.push_back(hub.listen(MainController::deviceUpdateId(sn), [this] { refreshFromState(); }));
    m_subscriptions.push_back(
        hub.listen(MainController::deviceFrameUpdateId(sn), [this] { refreshSection(Section::frame); }));
    m_subscriptions.push_back(
        hub.listen(MainController::deviceTitleUpdateId(sn), [this] { refreshSection(Section::title); }));
    m_subscriptions.push_back(
        hub.listen(MainController::deviceMetricsUpdateId(sn), [this] { refreshSection(Section::metrics); }));
    m_subscriptions.push_back(
        hub.listen(MainController::deviceActionsUpdateId(sn), [this] { refreshSection(Section::actions); }));
    // The observed values the panels read: the MQTT link, the thresholds and the preview fields.
    m_subscriptions.push_back(Global::mqttConnectionStatus().listen([this](const auto&) { refreshFrame(); }));
    // Without the service there is nothing to listen to, and thresholds() falls back to the
    // built-in limits.
    if (auto* thresholds = registry().tryFind<VitalSignAlarmThresholdService>()) {
        m_subscriptions.push_back(thresholds->wardSettings.listen([this](const auto&) { refreshFrame(); }));
        m_subscriptions.push_back(thresholds->globalSetting.listen([this](const auto&) { refreshFrame(); }));
    }
    MainState& state = m_controller->state();
    m_subscriptions.push_back(state.previewDevice.listen([this](const auto&) { refreshActions(); }));
    m_subscriptions.push_back(state.previewStartingSn.listen([this](const auto&) { refreshActions(); }));
    m_subscriptions.push_back(state.previewCheckingSn.listen([this](const auto&) { refreshActions(); }));
    m_subscriptions.push_back(state.previewUnconfirmedSns.listen([this](const auto&) { refreshActions(); }));
}

void RoomDeviceCard::refreshFromState()
{
    refreshSection(Section::whole);
}

// The record is taken before anything else because the storage-card icon, the buttons and the
// frame all read it. The section only limits what refreshFrame() marks for painting; the buttons
// are compared with the state whatever section is named.
void RoomDeviceCard::refreshSection(Section changed)
{
    if (!m_controller) {
        return;
    }
    // A ward's cards are mostly out of sight, and each of their devices reports several times a
    // second: such a card only notes that its record moved on, and takes it when it is shown.
    if (isOutOfSight()) {
        m_recordStale = true;
        m_childrenStale = true;
        return;
    }
    takeCurrentRecord();
    m_sdIcon->setDeviceInfo(m_device.deviceInfoMqtt ? &*m_device.deviceInfoMqtt : nullptr);
    refreshActions();
    refreshFrame(changed);
}

// Const, because the getters call it through ensureCurrent(): the records and the stale flag act
// as a cache of the controller's data. The flag is cleared even when the device is no longer found
// in a room; the card then keeps its last record and does not search again on every getter.
void RoomDeviceCard::takeCurrentRecord() const
{
    m_recordStale = false;
    if (!m_controller) {
        return;
    }
    const MainController::ShownDevice shown = m_controller->shownDevice(m_device.deviceNumber);
    if (shown.device != nullptr && shown.room != nullptr) {
        m_device = *shown.device;
        // The room's own record is taken only when it is another room or its names changed: a
        // device message leaves it as it was, and copying it would copy all its devices.
        const RoomModel& room = *shown.room;
        if (room.id != m_room.id || room.roomNumber != m_room.roomNumber || room.roomName != m_room.roomName
            || room.wardId != m_room.wardId || room.wardName != m_room.wardName) {
            m_room = room;
        }
    }
}

// Fetches the record on first use after a message that arrived out of sight. However many messages
// came meanwhile, the lookup and copy happen once.
void RoomDeviceCard::ensureCurrent() const
{
    if (m_recordStale) {
        takeCurrentRecord();
    }
}

// Brings a card that skipped refreshes up to date: record first, then the children, then the rim
// and the status panel. It returns at once when nothing was skipped, so it can be called freely.
void RoomDeviceCard::catchUp()
{
    if (!m_childrenStale && !m_recordStale) {
        return;
    }
    // Cleared before the refreshes, not after: each of them sets it again when the card turns out
    // to be still out of sight, and that mark must survive.
    m_childrenStale = false;
    ensureCurrent();
    m_sdIcon->setDeviceInfo(m_device.deviceInfoMqtt ? &*m_device.deviceInfoMqtt : nullptr);
    refreshActions();
    // A change made while nobody saw the card shows as it is now, without the rim's fade.
    m_alertTarget = isVitalAlert();
    // Stopped before the progress is set, as a running fade would write its own next value over
    // it. With target and progress already in place, refreshFrame() below sees no change and
    // starts no new fade.
    m_rimAnimation->stop();
    m_alertProgress = m_alertTarget ? 1 : 0;
    refreshFrame(Section::whole);
}

// Works out once per view change whether the card can be seen. The answer is kept until
// s_viewChanges differs from the value it was found at, so a burst of device messages costs one
// liesInView() call and not one for each message.
bool RoomDeviceCard::isOutOfSight() const
{
    // A new card is made whole once, wherever it lies, so that it never shows blank buttons.
    if (!m_built) {
        return false;
    }
    if (m_sightCheckedAt != s_viewChanges) {
        m_outOfSight = !liesInView(*this);
        m_sightCheckedAt = s_viewChanges;
    }
    return m_outOfSight;
}

// The flags are tested first, so a card that missed nothing skips the geometry check. The position
// is asked for directly here, not read from the kept answer.
void RoomDeviceCard::catchUpIfInView()
{
    if ((m_childrenStale || m_recordStale) && liesInView(*this)) {
        catchUp();
    }
}

void RoomDeviceCard::showEvent(QShowEvent* event)
{
    // Noted before catchUp(), whose refreshes ask isOutOfSight() again and must not act on the
    // answer from before the card was shown.
    noteViewChanged();
    QWidget::showEvent(event);
    catchUp();
}

void RoomDeviceCard::hideEvent(QHideEvent* event)
{
    // Also sent when the room, the home or the window hides.
    noteViewChanged();
    QWidget::hideEvent(event);
}

void RoomDeviceCard::moveEvent(QMoveEvent* event)
{
    noteViewChanged();
    QWidget::moveEvent(event);
}

// Takes records handed over by the caller instead of looking them up. The subscriptions stay on
// the number given at construction, so the device must be the same one. m_recordStale is left
// alone: if it is set, the next ensureCurrent() replaces these records with the controller's.
void RoomDeviceCard::refreshWith(const RoomModel& room, const DeviceModel& device)
{
    m_room = room;
    m_device = device;
    m_sdIcon->setDeviceInfo(m_device.deviceInfoMqtt ? &*m_device.deviceInfoMqtt : nullptr);
    refreshActions();
    refreshFrame();
}

double RoomDeviceCard::k() const
{
    // The 800 × 400 design keeps its shape inside the 2.1:1 cell.
    return std::min(width() / kDesignWidth, height() / kDesignHeight);
}

// The design is centred in whatever room the scale leaves. A card of 840 × 400 has a scale of
// min(1.05, 1) = 1, so 40 pixels are left over and the origin is (20, 0).
QPointF RoomDeviceCard::origin() const
{
    return {(width() - kDesignWidth * k()) / 2, (height() - kDesignHeight * k()) / 2};
}

// Looked up on every call, so a changed ward or global limit takes effect at the next refresh
// without the card keeping a copy.
VitalSignAlarmThresholdSettingModel RoomDeviceCard::thresholds() const
{
    auto* service = registry().tryFind<VitalSignAlarmThresholdService>();
    if (service == nullptr) {
        return VitalSignAlarmThresholdService::builtInDefault();
    }
    return service->forWard(m_device.wardId);
}

// onbed counts only when hasBedStatus is set; otherwise a 0 there would pass for an empty bed. It
// does not fetch the record itself, so callers go through ensureCurrent() first.
bool RoomDeviceCard::isOffBed() const
{
    return m_device.hasBedStatus && m_device.onbed == 0;
}

// Decides the red rim: either reading out of range is enough. With nobody in the bed the readings
// are ignored, matching the getters, which then show no value.
bool RoomDeviceCard::isVitalAlert() const
{
    ensureCurrent();
    if (isOffBed()) {
        return false;
    }
    const auto limits = thresholds();
    return limits.isHeartRateOutOfRange(m_device.hr) || limits.isRespirationRateOutOfRange(m_device.resp);
}

// Returns nothing when the vitals and buttons should show, and otherwise the panel that replaces
// them. It combines the device's own report and heartbeat with a running firmware update and the
// state of the MQTT link.
std::optional<DeviceConnectionStatusDisplay> RoomDeviceCard::statusDisplay() const
{
    ensureCurrent();
    // Points into m_device, so it must be taken after ensureCurrent(), which may replace the
    // record.
    const DeviceInfoMqtt* info = m_device.deviceInfoMqtt ? &*m_device.deviceInfoMqtt : nullptr;
    const DeviceHeartbeatStatus heartbeat = resolveDeviceHeartbeatStatus(m_device.alive, m_device.lastTickTime);
    StationLinkInput link;
    if (m_actions.firmwareOtaUiStatusFor) {
        if (const auto ota = m_actions.firmwareOtaUiStatusFor(m_device.deviceNumber); ota && ota->isUpdating()) {
            link.isFirmwareUpdating = true;
            link.firmwareProgressText = ota->ackText;
        }
    }
    link.isMqttConnecting = Global::isMqttConnecting();
    link.isMqttReconnecting = Global::isMqttReconnecting();
    return resolveDeviceConnectionStatusDisplay(DeviceStatusInput::from(info, heartbeat), link);
}

// Bed, patient name, age and gender joined by underscores: bed 12 and age 45 give
// "12_name_45岁_gender". Without a patient only the bed is left, and without a bed the text starts
// with the underscore.
QString RoomDeviceCard::titleText() const
{
    ensureCurrent();
    QString text = m_device.bedNumber.value_or(QString());
    if (m_device.patient) {
        const PatientModel& patient = *m_device.patient;
        QString age = patient.age;
        text += QStringLiteral("_") + patient.name + QStringLiteral("_") + age + QStringLiteral("岁");
        text += QStringLiteral("_") + genderDisplayText(patient.gender);
    }
    return text;
}

QString RoomDeviceCard::remarkText() const
{
    ensureCurrent();
    return QStringLiteral("备注:") + (m_device.remark ? *m_device.remark : QStringLiteral("-"));
}

QString RoomDeviceCard::heartRateText() const
{
    ensureCurrent();
    // Off the bed the last reading is withheld and formatted like a missing one, so an old value
    // does not look live.
    return formatVitalSignValue(isOffBed() ? std::nullopt : asInt(m_device.hr));
}

QString RoomDeviceCard::respirationText() const
{
    ensureCurrent();
    return formatVitalSignValue(isOffBed() ? std::nullopt : asInt(m_device.resp));
}

// Unlike heart rate and respiration, the motion count stays visible when the bed is empty; "-"
// means that none was reported.
QString RoomDeviceCard::motionText() const
{
    ensureCurrent();
    return m_device.motion ? QString::number(*m_device.motion) : QStringLiteral("-");
}

// Three answers: in bed, out of bed, or "-" when there is no bed status or onbed is neither 0 nor
// 1. paintVitals() picks the badge's colour by comparing this text, so a new wording has to be
// changed there too.
QString RoomDeviceCard::bedBadgeText() const
{
    ensureCurrent();
    if (m_device.hasBedStatus && m_device.onbed == 1) {
        return QStringLiteral("在床");
    }
    if (m_device.onbed == 0 && m_device.hasBedStatus) {
        return QStringLiteral("离床");
    }
    return QStringLiteral("-");
}

bool RoomDeviceCard::isHeartRateRed() const
{
    ensureCurrent();
    return !isOffBed() && thresholds().isHeartRateOutOfRange(m_device.hr);
}

// Red up to and including 20 percent, amber from 21 to 40, black above that. A device without a
// report is black too, since its charge is unknown and not low.
QColor RoomDeviceCard::batteryColor() const
{
    ensureCurrent();
    if (!m_device.deviceInfoMqtt) {
        return Qt::black;
    }
    const std::int64_t percent = m_device.deviceInfoMqtt->batteryPercent;
    if (percent <= 20) {
        return kBatteryRed;
    }
    if (percent <= 40) {
        return kBatteryAmber;
    }
    return Qt::black;
}

int RoomDeviceCard::batteryBars() const
{
    ensureCurrent();
    // The charge is clamped to 0–1 before it is turned into segments, so a reported 120 fills the
    // battery and a negative value empties it. No report counts as empty.
    const double level =
        m_device.deviceInfoMqtt ? std::clamp(double(m_device.deviceInfoMqtt->batteryPercent) / 100.0, 0.0, 1.0) : 0.0;
    return SolidBatteryIndicator::filledSegments(level);
}

bool RoomDeviceCard::isCharging() const
{
    ensureCurrent();
    // The current has to exceed 10: a reading of exactly 10 is still not charging.
    return m_device.deviceInfoMqtt && m_device.deviceInfoMqtt->currentMa > 10;
}

std::optional<int> RoomDeviceCard::wifiLevel() const
{
    ensureCurrent();
    return m_device.deviceInfoMqtt ? m_device.deviceInfoMqtt->wifiSignal() : std::nullopt;
}

// Reads m_device without fetching it first; refreshActions() calls ensureCurrent() before asking.
bool RoomDeviceCard::isRecording() const
{
    return m_controller && m_controller->isDeviceRecording(m_device.deviceNumber, m_device.deviceInfoMqtt);
}

// Settles everything drawn around the buttons: rim fade, update spinner, status panel and the
// buttons' visibility. It then marks the named section for painting, widened to the whole card
// when the status panel changed.
void RoomDeviceCard::refreshFrame(Section changed)
{
    // A card scrolled out of sight is drawn afresh when it comes back into view; marking it dirty
    // meanwhile would only make every frame work out again that it is hidden, and a ward's cards
    // are mostly out of sight. Its rim, spinner and status panel follow when it is shown.
    if (isOutOfSight()) {
        m_childrenStale = true;
        return;
    }
    const bool alert = isVitalAlert();
    if (alert != m_alertTarget) {
        m_alertTarget = alert;
        m_rimAnimation->stop();
        // The fade starts from where the rim is now. If an alert ends while the progress is 0.4,
        // it runs from 0.4 back to 0 and does not jump to full red first.
        m_rimAnimation->setStartValue(m_alertProgress);
        m_rimAnimation->setEndValue(alert ? 1.0 : 0.0);
        m_rimAnimation->start();
    }
    const auto display = statusDisplay();
    const bool spinning = display && display->kind == DeviceConnectionStatusKind::firmwareUpdating;
    // Touched only on a change: QTimer::start() on a running timer begins its interval anew, so
    // frequent messages would keep pushing the next step back.
    if (spinning != m_spinTimer->isActive()) {
        spinning ? m_spinTimer->start() : m_spinTimer->stop();
    }
    m_record->setVisible(!display);
    if (m_preview != nullptr) {
        m_preview->setVisible(!display);
    }
    // A changed status panel covers the vitals and the buttons, whichever message brought it.
    if (display != m_shownStatus) {
        m_shownStatus = display;
        changed = Section::whole;
        // The lamp keeps its own picture of the card beneath it, which the panel's coming, going
        // or new text has made out of date.
        m_alarm->refreshBackdrop();
    } else if (display && changed == Section::metrics) {
        return; // the panel covers the vitals: a new reading changes nothing on screen
    }
    const QRect area = sectionRect(changed);
    // The actions section has an empty area: its buttons have already been brought up to date, and
    // the card itself has nothing to draw.
    if (!area.isEmpty()) {
        update(area);
    }
}

// Gives the widget pixels a section covers. At scale 1 with the origin at 0, the title runs from
// (6, 12) to (794, 91.6); rounded outwards and widened by a pixel it becomes x 5, y 11, 790 wide
// and 82 high.
QRect RoomDeviceCard::sectionRect(Section section) const
{
    QRectF design;
    switch (section) {
    case Section::whole:
    case Section::frame:
        return rect();
    case Section::title:
        design = QRectF(kCardRect.left(), kCardRect.top(), kCardRect.width(), kTitleHeight);
        break;
    case Section::metrics:
        design = QRectF(kCardRect.left(), kAreaTop, kCardRect.width(), kVitalsHeight);
        break;
    case Section::actions:
        // The buttons are widgets of their own and repaint themselves when they change.
        return {};
    }
    // One pixel more on each side for the antialiased edges.
    return toDevice(design).adjusted(-1, -1, 1, 1).intersected(rect());
}

// toAlignedRect() rounds outwards, so a pixel that the design covers only partly is still
// repainted.
QRect RoomDeviceCard::toDevice(const QRectF& design) const
{
    const double s = k();
    const QPointF o = origin();
    return QRectF(o.x() + design.left() * s, o.y() + design.top() * s, design.width() * s, design.height() * s)
        .toAlignedRect();
}

QRect RoomDeviceCard::titleInkRect() const
{
    // The lower line's text stands centred in its third of the title, clear of the vitals below:
    // the vitals' repaints, which reach a pixel into the title, leave the title's text alone.
    const double lineHeight = kTitleHeight * 2 / 3;
    const double lowerCentre = kCardRect.top() + lineHeight + (kTitleHeight - lineHeight) / 2;
    // At scale 1 the lower line is centred at 78.3. A font 16 high ends at 86.3, and the repaint
    // of the vitals begins at 90, so the two do not meet. The minimum keeps the area inside the
    // title if the font is taller.
    const double bottom = std::min(kAreaTop, lowerCentre + QFontMetricsF(designFont(12, true)).height() / 2);
    return toDevice(QRectF(kCardRect.left(), kCardRect.top(), kCardRect.width(), bottom - kCardRect.top()))
        .adjusted(-1, -1, 1, 0)
        .intersected(rect());
}

// Matches the record and preview buttons to the controller's state. It is called for each device
// message and each preview change, so every setter is guarded by a comparison with what the button
// already shows.
void RoomDeviceCard::refreshActions()
{
    if (!m_controller) {
        return;
    }
    if (isOutOfSight()) {
        m_childrenStale = true;
        return;
    }
    ensureCurrent();
    const QString sn = m_device.deviceNumber;
    const bool recording = isRecording();
    // Zero means that no acknowledgement is awaited. Any other value disables the button and shows
    // it loading, while only 70 and 71 have titles of their own here; for others the title follows
    // the recording state.
    const int pending = m_actions.pendingRecordAckType ? m_actions.pendingRecordAckType(sn) : 0;
    QString title;
    // A title builder supplied with the actions takes precedence over all the texts below.
    if (m_actions.buildRecordButtonTitle) {
        title = m_actions.buildRecordButtonTitle(sn, recording, pending);
    } else if (pending == 70) {
        title = QStringLiteral("开始记录中...");
    } else if (pending == 71) {
        title = QStringLiteral("结束记录中...");
    } else if (recording) {
        const auto started = m_controller->recordStartedAtForDevice(sn);
        title = QStringLiteral("记录中 ")
                + (started ? dateutil::formatDuration2(started->msecsSinceEpoch() / 1000,
                                                       clock().now().msecsSinceEpoch() / 1000)
                           : QStringLiteral("00:00:00"));
    } else {
        title = QStringLiteral("开始记录");
    }
    // The buttons repaint on every setter: a device message that changes nothing here must not
    // draw them again.
    if (m_record->options().text != title) {
        m_record->setLabel(title);
    }
    if (m_record->options().enabled != (pending == 0)) {
        m_record->setButtonEnabled(pending == 0);
    }
    if (m_record->options().loading != (pending != 0)) {
        m_record->setLoading(pending != 0);
    }
    if (recording != m_recordStops) {
        m_recordStops = recording;
        setRecordAction();
    }

    if (m_preview == nullptr) {
        return;
    }
    const MainState& state = m_controller->state();
    const auto& previewDevice = state.previewDevice.get();
    // The number must not be empty: previewDevice starts as an empty record, which would otherwise
    // match a card whose device has no number.
    const bool isPreviewed = previewDevice && !sn.isEmpty() && previewDevice->deviceNumber == sn;
    // The button's colour is fixed when it is made: the previewed card's button is the theme's
    // secondary colour, the others grey-blue.
    const bool wantsGreyBlue = !isPreviewed;
    // Whether a background colour is set at all tells the two kinds of button apart: the grey-blue
    // one has it, the previewed card's button leaves it to the theme.
    if (m_preview->options().backgroundColor.has_value() != wantsGreyBlue) {
        // isHidden(), not the opposite of isVisible(): under a parent that is not shown yet
        // isVisible() is false for each child, and the new button would be made explicitly hidden.
        const bool visible = !m_preview->isHidden();
        const QRect geometry = m_preview->geometry();
        delete m_preview;
        DeviceButtonOptions options{.width = 120, .height = 50, .fontSize = 18};
        if (wantsGreyBlue) {
            options.backgroundColor = kPreviewGreyBlue;
        }
        m_preview = new DeviceButton(options, this);
        m_preview->setObjectName(QStringLiteral("room-device-preview-") + sn);
        m_preview->setGeometry(geometry);
        m_preview->setFixedSize(geometry.size());
        m_preview->setFont(designFont(18 * k(), true));
        m_preview->setVisible(visible);
        // Gives the new button its proper box and font. During construction the geometry copied
        // above is still the default one, because the children have not been placed yet.
        placeChildren();
        // A new button: the action of its kind, read when pressed.
        const auto action = isPreviewed ? m_actions.stopPreviewEcg : m_actions.startPreviewEcg;
        m_preview->setOnPressed([this, action]() -> QCoro::Task<> {
            if (action) {
                ensureCurrent();
                co_await action(m_room, m_device);
            }
        });
    }
    QString label = QStringLiteral("停止预览");
    bool starting = false;
    if (!isPreviewed) {
        label = QStringLiteral("信号预览");
        // Checking wins over starting, and starting over unconfirmed. A device named in both of
        // the first two fields shows the checking text.
        if (sn == state.previewCheckingSn.get()) {
            label = QStringLiteral("正在确认设备状态");
        } else if (sn == state.previewStartingSn.get()) {
            label = QStringLiteral("初始化中...");
        } else if (state.previewUnconfirmedSns.get().contains(sn)) {
            label = QStringLiteral("重新检查");
        }
        // Follows the starting field alone, whatever the label says: a button that is only
        // checking stays enabled and shows no loading, while one that is starting is disabled
        // until the field changes.
        starting = sn == state.previewStartingSn.get();
    }
    if (m_preview->options().text != label) {
        m_preview->setLabel(label);
    }
    if (m_preview->options().enabled != !starting) {
        m_preview->setButtonEnabled(!starting);
    }
    if (m_preview->options().loading != starting) {
        m_preview->setLoading(starting);
    }
}

// Binds the action chosen by m_recordStops at this moment, not at the press. Each change of the
// flag therefore has to be followed by a call here, or the button would start a recording when it
// should stop one.
void RoomDeviceCard::setRecordAction()
{
    const auto recordAction = m_recordStops ? m_actions.stopRecordEcg : m_actions.startRecordEcg;
    m_record->setOnPressed([this, recordAction]() -> QCoro::Task<> {
        if (recordAction) {
            co_await recordAction(m_room, m_device);
        }
    });
}

void RoomDeviceCard::resizeEvent(QResizeEvent*)
{
    noteViewChanged();
    placeChildren();
}

// Converts the children's design boxes to widget pixels. Called after a resize and whenever the
// preview button has been replaced, since a new button knows neither its box nor its font size.
void RoomDeviceCard::placeChildren()
{
    const double s = k();
    const QPointF o = origin();
    const auto at = [s, o](double x, double y, double w, double h) {
        // Each box is at least one pixel in size, however small the card gets.
        return QRect(qRound(o.x() + x * s), qRound(o.y() + y * s), qMax(1, qRound(w * s)), qMax(1, qRound(h * s)));
    };
    m_remove->setGeometry(at(kDesignWidth - 46, 0, 46, 46));
    // Covers the pencil and most of the upper title line, 480 units from the left padding, and
    // ends before the storage-card icon at 594.
    m_edit->setGeometry(at(kCardRect.left() + kCardPad, kCardRect.top(), 480, kTitleHeight * 2 / 3));
    const double rightBlockRight = kCardRect.right() - 70;
    m_sdIcon->setGeometry(at(rightBlockRight - 130, kCardRect.top() + (kTitleHeight * 2 / 3 - 20) / 2, 20, 20));

    const double rowLeft = kCardRect.left() + kCardPad;
    // The lamp is 34 from the right edge and 54 wide, with 20 of space before it, so the buttons
    // end at 692. From 30 that leaves 662 for the row.
    const double rowRight = kDesignWidth - 34 - kLampSize - 20;
    const double buttonHeight = 50;
    const double buttonTop = kButtonsTop + (kButtonsHeight - buttonHeight) / 2 - 8;
    const QFont buttonFont = designFont(18 * s, true);
    const auto place = [](QWidget* button, const QRect& box, const QFont& font) {
        // The fixed size first: a fixed-size widget keeps its size through setGeometry.
        button->setFixedSize(box.size());
        button->move(box.topLeft());
        button->setFont(font);
    };
    if (m_preview == nullptr) {
        place(m_record, at(rowLeft, buttonTop, rowRight - rowLeft, buttonHeight), buttonFont);
    } else {
        // With 662 units and a gap of 20 each button gets 321: the record button covers 30 to 351
        // and the preview button 371 to 692.
        const double half = (rowRight - rowLeft - 20) / 2;
        place(m_record, at(rowLeft, buttonTop, half, buttonHeight), buttonFont);
        place(m_preview, at(rowLeft + half + 20, buttonTop, half, buttonHeight), buttonFont);
    }
    const int lamp = qMax(1, qRound(kLampSize * s));
    m_alarm->setGeometry(qRound(o.x() + (kDesignWidth - 34 - kLampSize) * s),
                         qRound(o.y() + (kDesignHeight - 28 - kLampSize) * s),
                         lamp,
                         lamp);
    // The lamp scales with the card: at its design size it would stand cut off in its corner.
    m_alarm->setLampSize(lamp);
    // Last, as the backdrop depends on the lamp's new place and size and on the card's new scale.
    m_alarm->refreshBackdrop();
}

// Draws the card's empty face in design units: the rim, the white card over it and the remove
// button. Since the white card covers the middle, only 12 units at the top and 6 at the other
// sides remain visible as rim.
void RoomDeviceCard::paintRim(QPainter& painter, double alertProgress)
{
    const QRectF rim(0, 0, kDesignWidth, kDesignHeight);
    QLinearGradient alert(rim.topLeft(), rim.bottomLeft());
    alert.setColorAt(0, kAlertRed);
    alert.setColorAt(1, QColor(kAlertRed.red(), kAlertRed.green(), kAlertRed.blue(), 0));
    painter.setPen(Qt::NoPen);
    // The two rims cross-fade: at a progress of 0.25 the grey one has 75% opacity and the red one
    // 25%. At either end just one of them is drawn.
    if (alertProgress < 1) {
        QColor grey = kRimGrey;
        grey.setAlphaF(1 - alertProgress);
        painter.setBrush(grey);
        painter.drawRoundedRect(rim, 26, 26);
    }
    if (alertProgress > 0) {
        painter.setOpacity(alertProgress);
        painter.setBrush(alert);
        painter.drawRoundedRect(rim, 26, 26);
        // Back to full opacity, or the white card and the remove button would be faded along with
        // the red rim.
        painter.setOpacity(1);
    }
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0xE5, 0xE5, 0xE5), 1));
    painter.drawRoundedRect(kCardRect, 20, 20);

    // The remove button: a white circle with the close picture at the top right corner.
    const QRectF removeBox(kDesignWidth - 44, 2, 40, 40);
    // The circle is 40 units wide inside m_remove's 46-unit tap area, so a tap slightly beside it
    // still counts.
    painter.setPen(QPen(QColor(0xE5, 0xE5, 0xE5), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(removeBox);
    const QPixmap close = deviceCardImage(QStringLiteral("close_dark.png"));
    painter.drawPixmap(removeBox.adjusted(10, 10, -10, -10), close, close.rect());
}

// From here on the painter takes design units. The shift comes before the scaling because origin()
// is in widget pixels; the other way round it would be scaled as well.
void RoomDeviceCard::applyDesignTransform(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(origin());
    painter.scale(k(), k());
}

QPixmap RoomDeviceCard::facePixmap(bool alert) const
{
    // Cards of one room grid share their size: one face per size and rim serves them all.
    const qreal ratio = devicePixelRatioF();
    // The key names all that the face depends on: size, pixel ratio, rim and backdrop. Anything
    // else that paintRim() comes to depend on has to join it, or cards would share a wrong
    // picture.
    const QString key = QStringLiteral("qv-room-card-face:%1x%2@%3:%4:%5")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(alert ? QStringLiteral("alert") : QStringLiteral("grey"))
                            .arg(m_backdrop.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    pixmap = QPixmap((QSizeF(size()) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(m_backdrop);
    QPainter painter(&pixmap);
    applyDesignTransform(painter);
    paintRim(painter, alert ? 1 : 0);
    // The painter has to finish before the pixmap is copied into the cache and returned, since a
    // pixmap should not be shared while it is being painted on.
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Draws two lines: the upper takes two thirds of the title's height, the lower the rest. Its
// measures repeat those in placeChildren(), where the storage-card icon and the edit area are real
// widgets, so a change in one place needs the other.
void RoomDeviceCard::paintTitle(QPainter& painter) const
{
    const double lineHeight = kTitleHeight * 2 / 3;
    const QRectF line1(kCardRect.left() + kCardPad, kCardRect.top(), kCardRect.width() - 2 * kCardPad, lineHeight);
    const QPixmap edit = deviceCardImage(QStringLiteral("edit.png"));
    painter.drawPixmap(QRectF(line1.left(), line1.center().y() - 10, 20, 20), edit, edit.rect());
    const double rightBlockRight = kCardRect.right() - 70;
    painter.setPen(Qt::black);
    painter.setFont(designFont(16, true));
    // Runs from 58 to 586, leaving 8 units before the storage-card icon at 594. Longer text is cut
    // with an ellipsis and does not run under the icons.
    const QRectF textBox(line1.left() + 28, line1.top(), rightBlockRight - 130 - line1.left() - 36, lineHeight);
    painter.drawText(textBox,
                     Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(titleText(), Qt::ElideRight, qRound(textBox.width())));

    // Battery and Wi-Fi right of the storage-card icon, in the 130-wide block.
    const double battH = 14;
    const double battW = 20 + 0.2 * battH;
    const double battLeft = rightBlockRight - 130 + 30;
    // The battery is painted from the origin, so the painter is moved for it and restored
    // afterwards; without that the Wi-Fi icon and the second line would be shifted too.
    painter.save();
    painter.translate(battLeft, line1.center().y() - battH / 2);
    SolidBatteryPainter::forHeight(battH, batteryBars(), batteryColor(), isCharging())
        .paint(painter, QSizeF(battW, battH));
    painter.restore();
    WifiSignalIcon::paint(painter, QRectF(battLeft + battW + 10, line1.center().y() - 10, 20, 20), wifiLevel());

    const QRectF line2(line1.left(), line1.bottom(), line1.width(), kTitleHeight - lineHeight);
    painter.setFont(designFont(12, true));
    painter.setPen(Qt::black);
    const double snWidth = 210;
    // The serial number takes 210 units at the right, from 560 to 770, and the remark gets what
    // lies left of a 10-unit gap, from 30 to 550.
    const QRectF remarkBox(line2.left(), line2.top(), line2.width() - snWidth - 10, line2.height());
    painter.drawText(remarkBox,
                     Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(remarkText(), Qt::ElideRight, qRound(remarkBox.width())));
    DeviceSnLabelStyle style;
    style.font = designFont(12, true);
    style.color = kGreyLabel;
    style.alignment = Qt::AlignVCenter | Qt::AlignRight;
    style.textAlignment = Qt::AlignRight;
    style.showPrefix = true;
    style.scaleDown = true;
    DeviceSnLabel::paintText(painter,
                             QRectF(line2.right() - snWidth, line2.top(), snWidth, line2.height()),
                             DeviceSnLabel::buildDisplaySn(m_device, true),
                             style);
}

// Fills the area under the title with a tinted panel in place of vitals and buttons. Icon, title
// and optional detail are stacked and centred as one block, so a panel without a detail does not
// look top-heavy.
void RoomDeviceCard::paintStatusPanel(QPainter& painter, const DeviceConnectionStatusDisplay& display) const
{
    const QColor color = kindColor(display.kind);
    const QRectF panel(kCardRect.left() + 16, kAreaTop + 4, kCardRect.width() - 32, kAreaHeight - 20);
    QColor background = color;
    background.setAlphaF(0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(panel, 16, 16);

    const QString detail = display.detail.value_or(QString()).trimmed();
    const double iconSize = display.kind == DeviceConnectionStatusKind::firmwareUpdating ? 36 : 42;
    // For a 42-unit icon this is 94 units without a detail and 144 with one. The extra 50 are the
    // 4 units of space after the title and the detail's 46, and must change with them.
    const double blockHeight = iconSize + 12 + 40 + (detail.isEmpty() ? 0 : 50);
    double y = panel.center().y() - blockHeight / 2;
    // One turn a second, read from the clock: 250 ms into a second gives 90 degrees. A late or
    // missed timer tick therefore makes the ring jump ahead but not slow down.
    const double spin = double(clock().now().msecsSinceEpoch() % 1000) * 0.36;
    paintStatusIcon(
        painter, display.kind, color, QRectF(panel.center().x() - iconSize / 2, y, iconSize, iconSize), spin);
    y += iconSize + 12;
    painter.setPen(color);
    painter.setFont(designFont(30, true));
    painter.drawText(QRectF(panel.left(), y, panel.width(), 40), Qt::AlignCenter, display.title);
    y += 44;
    if (!detail.isEmpty()) {
        painter.setPen(kDetailGrey);
        painter.setFont(designFont(16, false));
        painter.drawText(
            QRectF(panel.left() + 20, y, panel.width() - 40, 46), Qt::AlignHCenter | Qt::TextWordWrap, detail);
    }
}

void RoomDeviceCard::paintVitals(QPainter& painter) const
{
    const double badge = 65;
    const QRectF area(kCardRect.left() + kCardPad, kAreaTop, kCardRect.width() - 2 * kCardPad, kVitalsHeight);
    // Three equal columns beside the badge: (740 − 65 − 20) / 3 is about 218.3 units each. They
    // end at 685, 20 before the badge at 705.
    const double columnWidth = (area.width() - badge - 20) / 3;
    // Used for the respiration colour; the motion count has no limit and stays black.
    const auto limits = thresholds();

    struct Column
    {
        QString label;
        QString value;
        bool red;
    };

    const std::vector<Column> columns = {
        {QStringLiteral("心率(bpm)"), heartRateText(), isHeartRateRed()},
        {QStringLiteral("呼吸率 (BrPM)"),
         respirationText(),
         !isOffBed() && limits.isRespirationRateOutOfRange(m_device.resp)},
        {QStringLiteral("体动(次/分)"), motionText(), false},
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const QRectF column(area.left() + double(i) * columnWidth, area.top() + 20, columnWidth, area.height() - 20);
        painter.setFont(designFont(16, false));
        painter.setPen(kGreyLabel);
        painter.drawText(QRectF(column.left(), column.top(), column.width(), 30), Qt::AlignCenter, columns[i].label);
        painter.setFont(designFont(64, true));
        painter.setPen(columns[i].red ? kValueRed : QColor(Qt::black));
        painter.drawText(
            QRectF(column.left(), column.top() + 34, column.width(), 96), Qt::AlignCenter, columns[i].value);
    }
    const QString badgeText = bedBadgeText();
    // Centred over the same height as the columns, which leaves out the 20 units of space under
    // the title.
    const QRectF badgeRect(area.right() - badge, area.top() + 20 + (area.height() - 20 - badge) / 2, badge, badge);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badgeText == QStringLiteral("在床") ? AppTheme::kPrimaryColor : QColor(0xAA, 0xAA, 0xAA));
    painter.drawRoundedRect(badgeRect, 12, 12);
    painter.setPen(Qt::white);
    painter.setFont(designFont(24, true));
    painter.drawText(badgeRect, Qt::AlignCenter, badgeText);
}

void RoomDeviceCard::setBackdropColor(const QColor& color)
{
    if (color == m_backdrop) {
        return;
    }
    m_backdrop = color;
    // An opaque paint event promises Qt that the card fills every pixel, so nothing behind it is
    // drawn first. That holds only for a solid backdrop; with a translucent one the corners
    // outside the rounded rim need what lies behind.
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    update();
}

void RoomDeviceCard::paintEvent(QPaintEvent* event)
{
    if (m_childrenStale || m_recordStale) {
        // Come into view some other way than the scrolls and shows that bring it up to date: the
        // card draws its current record now, its buttons follow straight after this frame, as
        // they must not change while they are drawn.
        ensureCurrent();
        // Only two states exist, so a difference is settled by flipping the target. The rim jumps
        // straight to its final look, like in catchUp().
        if (m_alertTarget != isVitalAlert()) {
            m_alertTarget = !m_alertTarget;
            m_rimAnimation->stop();
            m_alertProgress = m_alertTarget ? 1 : 0;
        }
        // Runs from the event loop once this paint is over. Passing this as the context drops the
        // call if the card is deleted first.
        QTimer::singleShot(0, this, [this] { catchUp(); });
    }
    QPainter painter(this);
    paintCard(painter, event->region());
}

// Paints for both the card's own paint event and the lamp's backdrop. It expects a painter in
// widget coordinates and leaves it scaled to design units, so the cached face, which is already in
// pixels, has to be drawn before the transform.
void RoomDeviceCard::paintCard(QPainter& painter, const QRegion& exposed)
{
    // The face is drawn once per size; only the rim's short fade between grey and red is drawn
    // as it goes.
    if (m_alertProgress <= 0 || m_alertProgress >= 1) {
        drawPixmapSplitByClip(painter, QPointF(0, 0), facePixmap(m_alertProgress >= 1));
        applyDesignTransform(painter);
    } else {
        // The cached face includes the backdrop, but the fading rim is drawn without that face.
        // The colour has to be laid down here, as a card with an opaque backdrop gets nothing
        // painted beneath it.
        if (m_backdrop.alpha() > 0) {
            painter.fillRect(rect(), m_backdrop);
        }
        applyDesignTransform(painter);
        paintRim(painter, m_alertProgress);
    }
    // A repaint of one section, or of the alarm lamp above the card, draws only what it covers.
    if (exposed.intersects(titleInkRect())) {
        ++m_titlePaints;
        paintTitle(painter);
    }
    // The panel and the vitals exclude each other. The panel is tested against the whole body, as
    // it reaches over the button row too, the vitals against their own section only.
    if (const auto display = statusDisplay()) {
        if (exposed.intersects(bodyRect())) {
            paintStatusPanel(painter, *display);
        }
    } else if (exposed.intersects(sectionRect(Section::metrics))) {
        paintVitals(painter);
    }
}

// Everything below the title, vitals and button row together, widened by a pixel for smooth edges
// and kept within the widget.
QRect RoomDeviceCard::bodyRect() const
{
    return toDevice(QRectF(kCardRect.left(), kAreaTop, kCardRect.width(), kAreaHeight))
        .adjusted(-1, -1, 1, 1)
        .intersected(rect());
}

} // namespace qv
