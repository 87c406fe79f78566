/*
 * Shows the home's rooms as a scrolling column of boxes, each a coloured header over a grid of
 * device cards, or a lone label for a room without devices. RoomsWidget listens to the
 * controller's room list and rebuilds the column when the rooms, their order or their emptiness
 * change; otherwise it lets each box take its current record. A RoomBox holds its own copy of the
 * room and compares it with the list to choose between rebuilding its children and refreshing
 * them. Drags start in its event filter, and a drop relies on the answer kept since the drag
 * entered. Moves, resizes and scrolls here call RoomDeviceCard::noteViewChanged, without which
 * cards would keep outdated answers about being in view.
 */
#include "rooms_widget.h"

#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/device_connection_status.h"
#include "common/utils/gender_display.h"
#include "common/widgets/clear_scroll_background.h"
#include "common/widgets/device_drag_feedback.h"
#include "common/widgets/elided_label.h"
#include "device_drag.h"
#include "main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace qv {

namespace {

constexpr double kSidePadding = 24;
constexpr double kCardGap = 15;
constexpr double kHeaderHeight = 60;
// cardWidth writes the same layout out as 3 gaps and a divisor of 4, so both have to change
// together.
constexpr std::size_t kGridColumns = 4;
const QColor kIdleGrey{0x6C, 0x6C, 0x6C};
const QColor kInvalidOrange{0xE0, 0x7A, 0x2F};
const QColor kLabelBackground{0xE0, 0xE0, 0xE0};

QFont roomsBoldFont(double designSize)
{
    return AppTheme::font(AppScale::font(designSize, 10), QFont::Bold);
}

QString roomLabelText(const RoomModel& room)
{
    return QStringLiteral("房间号_") + room.roomNumber;
}

} // namespace

// ---- RoomsWidget: pure parts ----

QString RoomsWidget::formatPatientAge(const QString& age)
{
    // "45" becomes "45岁", and an age already ending in 岁 is kept. Blank text and "-" give an empty
    // string, which getBedJoinName leaves out.
    const QString trimmed = age.trimmed();
    if (trimmed.isEmpty() || trimmed == QStringLiteral("-")) {
        return {};
    }
    if (trimmed.endsWith(QStringLiteral("岁"))) {
        return trimmed;
    }
    return trimmed + QStringLiteral("岁");
}

// Joins bed, name, age and gender with commas, skipping empty parts so that no doubled comma
// appears: bed "3", no name and age "45" begin "3,45岁". A device without a patient gives nothing,
// even when its bed number is set.
QString RoomsWidget::getBedJoinName(const std::optional<QString>& bedNumber, const std::optional<PatientModel>& patient)
{
    if (!patient) {
        return {};
    }
    QStringList parts;
    const auto add = [&parts](const QString& part) {
        if (!part.isEmpty()) {
            parts << part;
        }
    };
    add(bedNumber.value_or(QString()).trimmed());
    add(patient->name.trimmed());
    add(formatPatientAge(patient->age));
    add(genderDisplayText(patient->gender));
    return parts.join(QLatin1Char(','));
}

QString RoomsWidget::getRoomPatientsSummary(const RoomModel& room)
{
    QStringList parts;
    for (const DeviceModel& device : room.devices) {
        if (!device.patient) {
            continue;
        }
        const QString name = getBedJoinName(device.bedNumber, device.patient);
        if (!name.isEmpty()) {
            parts << name;
        }
    }
    return parts.join(QLatin1Char(' '));
}

// Only one device decides: the first accepted one, or the first rejected one when none was
// accepted. Its own room is tested before acceptance, so a card held over the room it came from
// shows sameRoom and not valid.
RoomDropState RoomsWidget::resolveDropState(const RoomModel& room,
                                            const std::vector<DeviceModel>& accepted,
                                            const std::vector<DeviceModel>& rejected)
{
    const DeviceModel* dragged =
        !accepted.empty() ? &accepted.front() : (!rejected.empty() ? &rejected.front() : nullptr);
    if (dragged == nullptr) {
        return RoomDropState::idle;
    }
    if (dragged->roomId == room.id) {
        return RoomDropState::sameRoom;
    }
    if (!accepted.empty()) {
        return RoomDropState::valid;
    }
    return rejected.empty() ? RoomDropState::idle : RoomDropState::invalid;
}

QColor RoomsWidget::roomAccentColor(RoomDropState state)
{
    // sameRoom falls to the default and looks like idle: hovering over a device's own room marks
    // nothing.
    switch (state) {
    case RoomDropState::valid:
        return AppTheme::current().colors.secondary;
    case RoomDropState::invalid:
        return kInvalidOrange;
    default:
        return kIdleGrey;
    }
}

double RoomsWidget::resolveRoomLabelWidth(
    const QString& text, const QFont& font, double minWidth, double maxWidth, double horizontalPadding)
{
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With a padding of 20 and bounds 250 and 420, a text 180 wide gives 220 and is
    // raised to 250, while one 300 wide gives 340.
    return std::clamp(textWidth + 2 * horizontalPadding, minWidth, std::max(minWidth, maxWidth));
}

bool RoomsWidget::isDeviceAlive(const DeviceModel& device)
{
    // Every status other than offline counts as alive here.
    return resolveDeviceHeartbeatStatus(device.alive, device.lastTickTime) != DeviceHeartbeatStatus::offline;
}

// ---- RoomBox ----

RoomBox::RoomBox(MainController& controller, RoomModel room, HomeCardActions actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_room(std::move(room))
    , m_actions(std::move(actions))
{
    setAcceptDrops(true);
    m_heightAnimation = new QVariantAnimation(this);
    m_heightAnimation->setDuration(120);
    // Each animation step sets a fixed height, so the list's layout moves the rooms below along
    // with it.
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setFixedHeight(value.toInt());
    });
    // The id is taken once. That holds for the box's life, because a later record replaces m_room
    // only after being found by this same id.
    m_roomSubscription =
        controller.repaintHub().listen(MainController::roomUpdateId(m_room.id), [this] { refreshRoom(); });
    // The notice only clears the flag; the comparison itself waits for the room's next repaint
    // message in refreshRoom.
    m_roomsNotice = controller.state().rooms.listen([this](const auto&) { m_roomChecked = false; });
    rebuild();
}

double RoomBox::cardWidth() const
{
    const double available = width() > 0 ? width() : AppScale::w(2400);
    // Four cards share what two side paddings and three gaps leave. At a scale of 1, a box 2400
    // wide gives (2400 - 48 - 45) / 4 = 576.75. The floor of 40 keeps a very narrow box from
    // producing a zero or negative card size.
    return std::max(40.0, (available - 2 * AppScale::w(kSidePadding) - 3 * AppScale::w(kCardGap)) / 4);
}

int RoomBox::expandedHeight() const
{
    // One card row, at a width-to-height ratio of 2.1, plus 120 design units for the header, the
    // gap beneath it and the space below. Cards 576.75 wide at a scale of 1 give 274.64 + 120,
    // rounded to 395. layoutCards uses the same ratio, so the two must agree.
    return qRound(cardWidth() / 2.1 + AppScale::h(kHeaderHeight + 12 + 28 + 20));
}

const RoomModel* RoomBox::currentRoom() const
{
    if (!m_controller) {
        return nullptr;
    }
    // The returned pointer leads into this vector, so it is good only until the list next changes;
    // callers use it at once and copy what they keep.
    const std::vector<RoomModel>& rooms = m_controller->state().rooms.get();
    // Asked for each device message of the room: while the list is the same list of the same
    // length, the place the room was found at is looked at first.
    if (m_foundIn == rooms.data() && m_foundAmong == rooms.size() && m_foundAt < rooms.size()
        && rooms[m_foundAt].id == m_room.id) {
        return &rooms[m_foundAt];
    }
    const RoomModel* current = nullptr;
    // The search runs to the end, so if an id occurred twice the last record would be taken.
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        if (rooms[i].id == m_room.id) {
            current = &rooms[i];
            m_foundAt = i;
        }
    }
    // A failed search clears the remembered list, so the next call searches again. An empty vector
    // may also have null data, but then the index test above fails and nothing is read.
    m_foundIn = current != nullptr ? rooms.data() : nullptr;
    m_foundAmong = rooms.size();
    return current;
}

// Shape means the room number and the device numbers in order, so two swapped devices count as a
// change. On a change the whole record is taken and the children are rebuilt, and true tells the
// caller that nothing is left to refresh.
bool RoomBox::takeRoomShape(const RoomModel& current)
{
    // Asked for each device message of the room: the box's copies share their texts with the
    // lists' records until one changes, so the same text is mostly found without comparing it.
    const auto sameText = [](const QString& a, const QString& b) {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    };
    const bool sameDevices = std::ranges::equal(current.devices, m_room.devices, [&](const auto& a, const auto& b) {
        return sameText(a.deviceNumber, b.deviceNumber);
    });
    if (sameDevices && current.roomNumber == m_room.roomNumber) {
        return false;
    }
    // Must come before rebuild, which reads only the box's own copy.
    m_room = current;
    rebuild();
    return true;
}

void RoomBox::refreshRoom()
{
    // Raised with every device message of the room: the cards repaint their own sections, and the
    // records change here only by the lists' own notices (a quiet edit of their shape is followed
    // by one), so only the room's shape and its expansion are looked at, once after each notice.
    if (m_roomChecked) {
        return;
    }
    const RoomModel* current = currentRoom();
    if (current == nullptr) {
        // The flag stays unset while the room is absent from the list, so the next message looks
        // again.
        return;
    }
    m_roomChecked = true;
    ++m_roomCheckCount;
    if (takeRoomShape(*current)) {
        return;
    }
    if (current->isExpanded != m_room.isExpanded) {
        // Only the flag is copied. Other differences in the record stay open until
        // refreshFromState takes it whole.
        m_room.isExpanded = current->isExpanded;
        applyExpansion();
    }
}

void RoomBox::refreshFromState()
{
    const RoomModel* current = currentRoom();
    if (current == nullptr || takeRoomShape(*current)) {
        return;
    }
    // Compared before the copy below overwrites the old flag; afterwards the two would always be
    // equal.
    const bool expandedChanged = current->isExpanded != m_room.isExpanded;
    m_room = *current;
    // The cards stand in the room's device order, which is unchanged here.
    for (std::size_t i = 0; i < m_cards.size() && i < m_room.devices.size(); ++i) {
        m_cards[i]->refreshWith(m_room, m_room.devices[i]);
    }
    if (m_summary != nullptr) {
        const QString summary = RoomsWidget::getRoomPatientsSummary(m_room);
        m_summary->setText(summary);
    }
    // Comes after the copy, because applyExpansion reads the new flag from m_room.
    if (expandedChanged) {
        applyExpansion();
    }
}

void RoomBox::applyExpansion()
{
    const int target = m_room.isExpanded ? expandedHeight() : qRound(AppScale::h(kHeaderHeight + 12));
    if (m_body != nullptr) {
        // The body appears or disappears at once, and only the box's height is animated.
        m_body->setVisible(m_room.isExpanded);
    }
    m_heightAnimation->stop();
    // Starting from the present height lets a toggle in the middle of an animation turn back from
    // where the box stands instead of jumping.
    m_heightAnimation->setStartValue(height());
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->start();
    if (m_toggle != nullptr) {
        m_toggle->setText(m_room.isExpanded ? QStringLiteral("︿") : QStringLiteral("﹀"));
        m_toggle->setToolTip(m_room.isExpanded ? QStringLiteral("收起房间") : QStringLiteral("展开房间"));
    }
}

// Builds the children from m_room in one of two forms: a label alone, or a header over a scrolling
// card grid. Both end by applying the kept drop state and laying out, so a box rebuilt while a
// drag hovers over it keeps its mark.
void RoomBox::rebuild()
{
    ++m_rebuildCount;
    for (QObject* child : children()) {
        if (child != m_heightAnimation && child->isWidgetType()) {
            delete child;
        }
    }
    m_cards.clear();
    m_header = nullptr;
    m_summary = nullptr;
    m_toggle = nullptr;
    m_body = nullptr;
    m_row = nullptr;

    const QString label = roomLabelText(m_room);
    if (m_room.devices.empty()) {
        setObjectName(QStringLiteral("room-empty-") + m_room.roomNumber);
        m_label = new QLabel(label, this);
        m_label->setObjectName(QStringLiteral("room-label-") + QString::number(m_room.id) + QStringLiteral("-")
                               + m_room.roomNumber);
        // Plain text keeps a room number that contains markup from being rendered as rich text.
        m_label->setTextFormat(Qt::PlainText);
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setFont(roomsBoldFont(26));
        setFixedHeight(qRound(AppScale::h(kHeaderHeight)));
        // A new label has no style sheet yet; this gives it its colours as well as any drop mark.
        applyDropState(m_dropState);
        layoutCards();
        m_label->show(); // children made after the box was first shown stay hidden until told
        return;
    }

    setObjectName(QStringLiteral("room-card-") + m_room.roomNumber);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("room-header-") + m_room.roomNumber);
    // Taps are handled in eventFilter. The labels inside the header let mouse releases pass up to
    // it, so a tap on the arrow or the room label toggles too.
    m_header->installEventFilter(this);
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, qRound(AppScale::w(20)), 0);
    m_label = new QLabel(label, m_header);
    m_label->setObjectName(QStringLiteral("room-label-") + QString::number(m_room.id) + QStringLiteral("-")
                           + m_room.roomNumber);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setToolTip(label);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFixedWidth(qRound(AppScale::w(220)));
    m_label->setFixedHeight(qRound(AppScale::h(kHeaderHeight)));
    m_label->setFont(roomsBoldFont(24));
    m_label->setStyleSheet(QStringLiteral("background:#EFEFEF;color:#6C6C6C;border-top-left-radius:10px;"));
    headerLayout->addWidget(m_label);
    headerLayout->addSpacing(qRound(AppScale::w(24)));
    // A long summary ends in an ellipsis rather than being cut through a character.
    m_summary = new ElidedLabel(RoomsWidget::getRoomPatientsSummary(m_room), roomsBoldFont(24), Qt::white);
    m_summary->setParent(m_header);
    m_summary->setObjectName(QStringLiteral("roomPatientsSummaryLabel"));
    // Ignored drops the text's own width from the layout, so a long summary cannot widen the
    // header; the stretch of 1 then gives it the space that is left.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerLayout->addWidget(m_summary, 1);
    m_toggle = new QLabel(m_room.isExpanded ? QStringLiteral("︿") : QStringLiteral("﹀"), m_header);
    m_toggle->setObjectName(QStringLiteral("roomToggleButton"));
    m_toggle->setToolTip(m_room.isExpanded ? QStringLiteral("收起房间") : QStringLiteral("展开房间"));
    m_toggle->setFont(roomsBoldFont(28));
    m_toggle->setStyleSheet(QStringLiteral("color:white;"));
    headerLayout->addWidget(m_toggle);

    m_body = new QScrollArea(this);
    m_body->setObjectName(QStringLiteral("roomCardsScroll"));
    m_body->setFrameShape(QFrame::NoFrame);
    // One card row shows; further rows scroll by wheel, by dragging the space between cards and by
    // touch. A bar would take width from the cards.
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clearScrollBackground(*m_body);
    m_body->viewport()->installEventFilter(this);
    // Touch only: mouse drags are left to scrollByDraggingSpace and to the card drags, which a
    // left-button scroller would compete with.
    QScroller::grabGesture(m_body->viewport(), QScroller::TouchGesture);
    // Made without a parent, because setWidget below hands it to the scroll area, which then owns
    // it and the cards in it.
    m_row = new QWidget;
    m_row->setObjectName(QStringLiteral("roomCardsGrid"));
    m_row->setAutoFillBackground(false);
    for (const DeviceModel& device : m_room.devices) {
        auto* card = new RoomDeviceCard(*m_controller, m_room, device, m_actions, m_row);
        // The same colour paintEvent lays beneath the cards, so their filled corners blend into
        // the box.
        card->setBackdropColor(kFill);
        card->installEventFilter(this);
        m_cards.push_back(card);
    }
    m_body->setWidget(m_row);
    m_row->setAutoFillBackground(false); // the scroll area asks its widget to fill; it shows the room
    // A row scrolled into view shows its cards' records as they are now.
    connect(m_body->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // The count has to move first: cards keep their answer about being in view until it does,
        // and would otherwise catch up by the old scroll position.
        RoomDeviceCard::noteViewChanged();
        catchUpCardsInView();
    });
    m_header->show(); // children made after the box was first shown stay hidden until told
    m_body->setVisible(m_room.isExpanded);
    // Set directly, without the animation, since a rebuilt box should stand at its final height at
    // once.
    setFixedHeight(m_room.isExpanded ? expandedHeight() : qRound(AppScale::h(kHeaderHeight + 12)));
    applyDropState(m_dropState);
    layoutCards();
}

void RoomBox::catchUpCardsInView()
{
    for (RoomDeviceCard* card : m_cards) {
        card->catchUpIfInView();
    }
}

void RoomBox::layoutCards()
{
    if (m_room.devices.empty()) {
        if (m_label != nullptr) {
            const double boxWidth = width();
            // The label stays 20 pixels narrower than the box, and never below zero. At a scale of
            // 1 a wide box allows 250 to 420; a box 200 wide makes both bounds 180.
            const double minWidth = std::max(0.0, std::min(AppScale::w(250), boxWidth - 20));
            const double maxWidth = std::max(minWidth, std::min(AppScale::w(420), boxWidth - 20));
            const double labelWidth = RoomsWidget::resolveRoomLabelWidth(
                m_label->text(), m_label->font(), minWidth, maxWidth, AppScale::w(20));
            m_label->setGeometry(0, 0, qRound(labelWidth), height());
        }
        return;
    }
    const int headerHeight = qRound(AppScale::h(kHeaderHeight));
    m_header->setGeometry(0, 0, width(), headerHeight);
    // A window narrower than 600 pixels gives a maximum of 0 rather than a negative width.
    m_summary->setMaximumWidth(std::max(0, window()->width() - 600));
    if (m_body == nullptr) {
        return;
    }
    const double cw = cardWidth();
    const double ch = cw / 2.1;
    const double side = AppScale::w(kSidePadding);
    const double gap = AppScale::w(kCardGap);
    const int bodyTop = headerHeight + qRound(AppScale::h(12));
    // The viewport is exactly one card high, which is why wheel steps and scroll positions
    // elsewhere are counted in whole rows.
    m_body->setGeometry(0, bodyTop, width(), qRound(ch));
    // Rounds up: 5 cards give (5 + 3) / 4 = 2 rows, and so two card heights and one gap. The max
    // in the next line keeps the unsigned subtraction from wrapping when there are no rows.
    const std::size_t rows = (m_cards.size() + kGridColumns - 1) / kGridColumns;
    const double gridHeight = double(rows) * ch + double(std::max<std::size_t>(rows, 1) - 1) * gap;
    m_row->resize(width(), qRound(gridHeight));
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        // Cells fill left to right, then downwards: index 5 lands in column 1, row 1. Positions
        // are computed from the unrounded sizes, so rounding errors do not add up across the grid.
        const double column = double(i % kGridColumns);
        const double row = double(i / kGridColumns);
        m_cards[i]->setGeometry(qRound(side + column * (cw + gap)), qRound(row * (ch + gap)), qRound(cw), qRound(ch));
    }
    // Three wheel lines, one notch, move one card row.
    m_body->verticalScrollBar()->setSingleStep(std::max(1, qRound((ch + gap) / 3)));
    m_body->verticalScrollBar()->setPageStep(std::max(1, qRound(ch + gap)));
}

void RoomBox::moveEvent(QMoveEvent* event)
{
    // A room above grew or shrank: this one's cards moved in the list.
    RoomDeviceCard::noteViewChanged();
    QWidget::moveEvent(event);
}

void RoomBox::resizeEvent(QResizeEvent*)
{
    RoomDeviceCard::noteViewChanged();
    // The expanded height depends on the width through cardWidth, so a width change has to set it
    // again. While the animation runs it owns the height, and setting it here would break the
    // movement.
    if (!m_room.devices.empty() && m_heightAnimation->state() != QAbstractAnimation::Running) {
        setFixedHeight(m_room.isExpanded ? expandedHeight() : qRound(AppScale::h(kHeaderHeight + 12)));
    }
    layoutCards();
}

void RoomBox::toggleExpanded()
{
    if (!m_controller) {
        return;
    }
    const std::int64_t id = m_room.id;
    // The flag is flipped in the shared list and not in m_room. The box's copy stays behind on
    // purpose: refreshRoom and refreshFromState call applyExpansion only when they see the two
    // differ.
    m_controller->state().rooms.update([id](std::vector<RoomModel>& rooms) {
        for (RoomModel& room : rooms) {
            if (room.id == id) {
                room.isExpanded = !room.isExpanded;
            }
        }
    });
    m_controller->updateRoomUI(id);
}

void RoomBox::applyDropState(RoomDropState state)
{
    m_dropState = state;
    const QColor accent = RoomsWidget::roomAccentColor(state);
    if (m_room.devices.empty() && m_label != nullptr) {
        // An invalid drop changes an empty room's text and border but leaves the label's
        // background; only a valid one tints it too.
        const bool marked = state == RoomDropState::valid || state == RoomDropState::invalid;
        QString background = kLabelBackground.name();
        if (state == RoomDropState::valid) {
            // Mixes a tenth of the accent into white, channel by channel: an accent channel of 0.2
            // becomes 1 - 0.1 * 0.8 = 0.92.
            const QColor tint = QColor::fromRgbF(
                1 - 0.1 * (1 - accent.redF()), 1 - 0.1 * (1 - accent.greenF()), 1 - 0.1 * (1 - accent.blueF()));
            background = tint.name();
        }
        m_label->setStyleSheet(
            QStringLiteral("background:%1;color:%2;border-radius:10px;%3")
                .arg(background,
                     marked ? accent.name() : kIdleGrey.name(),
                     marked ? QStringLiteral("border:2px solid %1;").arg(accent.name()) : QString()));
    }
    // Rooms with devices show the state in paintEvent, so they need a repaint rather than a style
    // sheet.
    update();
}

void RoomBox::paintEvent(QPaintEvent*)
{
    // An empty room is drawn entirely by its label.
    if (m_room.devices.empty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = RoomsWidget::roomAccentColor(m_dropState);
    const double radius = AppScale::r(10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The header in the accent colour.
    QPainterPath header;
    // The path is one radius taller than the header and the clip cuts that extra part off, leaving
    // round corners at the top and a straight lower edge. With a header of 60 and a radius of 10,
    // the lower arcs lie between 60 and 70 and are not drawn.
    header.addRoundedRect(QRectF(0, 0, width(), AppScale::h(kHeaderHeight) + radius), radius, radius);
    painter.setClipRect(QRectF(0, 0, width(), AppScale::h(kHeaderHeight)));
    painter.setBrush(accent);
    painter.drawPath(header);
    painter.setClipping(false);
    if (m_dropState == RoomDropState::valid || m_dropState == RoomDropState::invalid) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accent, 1));
        // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

void RoomBox::dragEnteredWith(const DeviceModel& device)
{
    if (!m_controller) {
        return;
    }
    m_dragged = device;
    // The controller is asked once per entry; dragMoveEvent and the drop go by this kept answer.
    m_draggedAccepted = m_controller->canTransferToRoomDuringDrag(device, m_room);
    std::vector<DeviceModel> accepted;
    std::vector<DeviceModel> rejected;
    (m_draggedAccepted ? accepted : rejected).push_back(device);
    applyDropState(RoomsWidget::resolveDropState(m_room, accepted, rejected));
}

void RoomBox::dragLeft()
{
    m_dragged.reset();
    m_draggedAccepted = false;
    applyDropState(RoomDropState::idle);
    if (m_controller) {
        m_controller->leaveRoomDropTarget(m_room);
    }
}

void RoomBox::droppedWith(const DeviceModel& device)
{
    // Read before the reset below, which clears it.
    const bool accepted = m_draggedAccepted;
    m_dragged.reset();
    m_draggedAccepted = false;
    applyDropState(RoomDropState::idle);
    if (m_controller && accepted) {
        // The transfer is a coroutine that is not awaited, so the drop handler can return before
        // it has finished.
        detach(m_controller->transferToTarget(window(), m_room, device));
    }
}

void RoomBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_controller) {
        return;
    }
    const auto device = DeviceDrag::resolveDrop(*event, m_controller->state());
    if (!device) {
        // Nothing usable in the drag: ignoring the entry leaves this box out, and no state has
        // been set that would need clearing.
        event->ignore();
        return;
    }
    dragEnteredWith(*device);
    // Accepted even when the transfer is refused, because Qt sends the later move and leave events
    // only to a widget that accepted the entry. The refusal itself is given in dragMoveEvent.
    event->accept();
}

void RoomBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_draggedAccepted) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void RoomBox::dragLeaveEvent(QDragLeaveEvent*)
{
    dragLeft();
}

void RoomBox::dropEvent(QDropEvent* event)
{
    if (!m_controller) {
        return;
    }
    const auto device = DeviceDrag::resolveDrop(*event, m_controller->state());
    if (!device || !m_draggedAccepted) {
        // A refused drop is handled like a leave, which clears the mark and tells the controller;
        // otherwise the box would stay coloured.
        dragLeft();
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    droppedWith(*device);
}

bool RoomBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease) {
        // Taps closer than 200 ms are one tap.
        const qint64 now = clock().now().msecsSinceEpoch();
        // The time is measured from the last tap that counted, and ignored taps do not move it.
        // Releases at 0, 150 and 210 ms toggle at 0 and at 210.
        if (now - m_lastHeaderTapMs >= 200) {
            m_lastHeaderTapMs = now;
            toggleExpanded();
        }
        return true;
    }
    if (m_body != nullptr && watched == m_body->viewport()) {
        // The resize is only noted. scrollByDraggingSpace answers false for it below, so the
        // viewport still receives the event.
        if (event->type() == QEvent::Resize) {
            RoomDeviceCard::noteViewChanged();
        }
        if (event->type() == QEvent::Wheel) {
            return scrollGridByWheel(static_cast<QWheelEvent*>(event));
        }
        return scrollByDraggingSpace(event);
    }
    auto* card = qobject_cast<RoomDeviceCard*>(watched);
    if (card == nullptr) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Wheel) {
        return scrollGridByWheel(static_cast<QWheelEvent*>(event));
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The press is remembered but not swallowed, so the card still gets it. The point is
            // in the card's coordinates, as are those of the moves compared with it.
            m_pressPosition = mouse->position().toPoint();
        }
    } else if (event->type() == QEvent::MouseMove && m_pressPosition) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Manhattan length adds both directions: with a start distance of 10, a move of 6 across
        // and 4 down begins the drag.
        if ((mouse->position().toPoint() - *m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag starts, because startCardDrag does not return until the drag
            // ends and a further move handled meanwhile could otherwise start a second one.
            m_pressPosition.reset();
            startCardDrag(card);
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_pressPosition.reset();
    }
    return QWidget::eventFilter(watched, event);
}

bool RoomBox::scrollGridByWheel(QWheelEvent* event)
{
    // A grid of a single row has nothing to scroll, so the wheel is left to the room list.
    if (m_body == nullptr || m_cards.size() <= kGridColumns) {
        return false;
    }
    // One notch moves one card row, so a row always stands whole in the one-row window.
    m_wheelRemainder += event->angleDelta().y();
    // Small steps add up until they fill a notch: 50, 50 and 50 give 0, 0 and then 1 row, with 30
    // carried over. Division truncates towards zero, so scrolling down works alike with negative
    // values.
    const int rows = m_wheelRemainder / 120;
    if (rows == 0) {
        // A part of a notch is still swallowed; passed on, it would move the room list while the
        // grid is waiting for the rest.
        return true;
    }
    m_wheelRemainder -= rows * 120;
    QScrollBar* bar = m_body->verticalScrollBar();
    const int stride = std::max(1, qRound(cardWidth() / 2.1 + AppScale::w(kCardGap)));
    const int current = qRound(double(bar->value()) / stride);
    // A positive angle scrolls up, hence the subtraction. With a stride of 290 and the bar at 290,
    // one notch down has rows at -1 and aims for (1 + 1) * 290 = 580, limited to the bar's range.
    const int target = std::clamp((current - rows) * stride, bar->minimum(), bar->maximum());
    if (target == bar->value()) {
        // Drops the leftover so that turning back does not first have to work it off.
        m_wheelRemainder = 0;
        return false; // at the grid's end: the room list scrolls on
    }
    bar->setValue(target);
    return true;
}

bool RoomBox::isOverCard(QPoint globalPosition) const
{
    // childAt returns the innermost widget, which may be a button inside a card, so the parents
    // are walked until a card or the grid itself is reached.
    for (QWidget* hit = m_row->childAt(m_row->mapFromGlobal(globalPosition)); hit != nullptr && hit != m_row;
         hit = hit->parentWidget()) {
        if (qobject_cast<RoomDeviceCard*>(hit) != nullptr) {
            return true;
        }
    }
    return false;
}

bool RoomBox::scrollByDraggingSpace(QEvent* event)
{
    // Presses on a card start a device drag there; a press between the cards moves the grid.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The grid widget handles no mouse events itself, so a press between the cards passes up
        // to the viewport, where this sees it.
        if (mouse->button() != Qt::LeftButton || isOverCard(mouse->globalPosition().toPoint())) {
            return false;
        }
        // A set value also means that a drag is under way; moves and releases without it are not
        // consumed.
        m_spaceDragLastY = mouse->globalPosition().y();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_spaceDragLastY) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        const double y = mouse->globalPosition().y();
        QScrollBar* bar = m_body->verticalScrollBar();
        // The content follows the pointer: moving from 500 up to 470 raises the bar's value by 30.
        // The bar itself stops at its ends.
        bar->setValue(bar->value() - qRound(y - *m_spaceDragLastY));
        m_spaceDragLastY = y;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_spaceDragLastY) {
            return false;
        }
        m_spaceDragLastY.reset();
        return true;
    default:
        return false;
    }
}

void RoomBox::startCardDrag(RoomDeviceCard* card)
{
    if (!m_controller) {
        return;
    }
    // Copies are taken because exec below keeps handling events until the drag ends, and a room
    // change in that time may rebuild the box and delete the card.
    const DeviceModel device = card->device();
    const QPointer<MainController> controller = m_controller;
    // Guarded like the controller: after exec the code uses only these locals and no members,
    // since the box itself may be gone by then.
    const QPointer<QWidget> context = window();
    auto* drag = new QDrag(card);
    drag->setMimeData(DeviceDrag::makeMimeData(device));
    const QPixmap image = DeviceDragFeedback::renderPixmap(device, RoomsWidget::isDeviceAlive(device));
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    // Paired with finishDeviceDrag after exec, which runs whatever the outcome of the drag, as
    // exec's result is not looked at. Only a controller destroyed meanwhile skips it.
    controller->startDeviceDrag(device, false, m_room.id);
    drag->exec(Qt::MoveAction);
    if (controller) {
        controller->finishDeviceDrag(context.data());
    }
}

// ---- RoomsWidget ----

RoomsWidget::RoomsWidget(MainController& controller, HomeCardActions actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("roomsWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("roomsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so a resized window reaches each box's resizeEvent and
    // its cards are sized anew.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clearScrollBackground(*m_scroll);
    layout->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Comes before the loop for the same reason as in RoomBox: the cards must forget their
        // kept answers before being asked to catch up.
        RoomDeviceCard::noteViewChanged();
        for (RoomBox* box : m_boxes) {
            box->catchUpCardsInView();
        }
    });
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("roomsEmptyNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(roomsBoldFont(32));
    m_notice->setStyleSheet(QStringLiteral("color:#6C6C6C;"));
    layout->addWidget(m_notice);
    m_roomsSubscription = controller.state().rooms.listen([this](const auto&) { rebuildIfShapeChanged(); });
    rebuildList();
}

RoomsWidget::~RoomsWidget() = default;

void RoomsWidget::resizeEvent(QResizeEvent* event)
{
    RoomDeviceCard::noteViewChanged();
    QWidget::resizeEvent(event);
}

void RoomsWidget::moveEvent(QMoveEvent* event)
{
    RoomDeviceCard::noteViewChanged();
    QWidget::moveEvent(event);
}

void RoomsWidget::rebuildIfShapeChanged()
{
    if (!m_controller) {
        return;
    }
    // Holds each room's id and whether it has devices, in list order. Room 7 gaining its first
    // device turns (7, false) into (7, true) and rebuilds the column, while a second device leaves
    // the shape equal and is handled inside the box.
    std::vector<std::pair<std::int64_t, bool>> shape;
    for (const RoomModel& room : m_controller->state().rooms.get()) {
        shape.emplace_back(room.id, !room.devices.empty());
    }
    if (shape != m_shape) {
        rebuildList();
        return;
    }
    // Same rooms in the same places: each box takes its room's current record, so a reload's new
    // patients, beds, remarks and moved devices show at once rather than with the next message.
    for (RoomBox* box : m_boxes) {
        box->refreshFromState();
    }
}

void RoomsWidget::rebuildList()
{
    ++m_listRebuildCount;
    const auto& rooms = m_controller->state().rooms.get();
    // Recorded from the same list the boxes are made from, so the next notice compares against
    // what is really shown.
    m_shape.clear();
    for (const RoomModel& room : rooms) {
        m_shape.emplace_back(room.id, !room.devices.empty());
    }
    // Emptied before setWidget deletes the old list together with its boxes, to which these plain
    // pointers lead.
    m_boxes.clear();
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(qRound(AppScale::h(26)));
    for (const RoomModel& room : rooms) {
        auto* box = new RoomBox(*m_controller, room, m_actions, m_list);
        m_boxes.push_back(box);
        m_listLayout->addWidget(box);
    }
    // Takes up the spare height, so a few rooms stay at the top instead of spreading out.
    m_listLayout->addStretch(1);
    // The scroll area takes the new list over and deletes the former one. m_boxes already holds
    // the new boxes, so a scroll signal raised from here on reaches no deleted box.
    m_scroll->setWidget(m_list);
    m_list->setAutoFillBackground(false); // the scroll area asks its widget to fill; it shows the home

    const bool empty = rooms.empty();
    m_scroll->setVisible(!empty);
    m_notice->setVisible(empty);
    if (empty) {
        QString wardName;
        // The ward's name is optional: without a registered store, or with a blank name, the
        // notice uses its general wording.
        if (registry().isRegistered<UserStore>()) {
            wardName = UserStore::to().profile.get().wardName.trimmed();
        }
        const QString first =
            wardName.isEmpty() ? QStringLiteral("该科室未设置房间") : wardName + QStringLiteral(" 未设置房间");
        m_notice->setText(first + QStringLiteral("\n请联系管理员设置房间"));
    }
}

} // namespace qv
