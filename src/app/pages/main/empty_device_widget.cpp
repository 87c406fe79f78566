/*
 * Shows the controller's emptyDevices list as a scrolling row of draggable cards and keeps the row
 * in step with it. A change of the list runs rebuildList, which reuses cards by serial and leaves
 * the geometry to placeCards and layoutRow; a repaint event for one serial runs rebuildCard, which
 * changes only what that card shows. Mouse events on the cards arrive through eventFilter, which
 * turns a long enough left-button move into a drag framed by dragStarted and dragEnded. Without a
 * controller the strip still lays itself out, just with no cards.
 */
#include "empty_device_widget.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/device_connection_status.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/device_card_images.h"
#include "common/widgets/device_drag_feedback.h"
#include "device_drag.h"
#include "home_device_box.h"
#include "main_controller.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The card size stays a double: placeCards turns it into whole pixels with px, while HomeDeviceBox
// takes the unrounded value as its drawing base.
double cardWidth()
{
    return AppScale::balanced(143.25, 112.5, 143.25);
}

double cardHeight()
{
    return AppScale::balanced(94.5, 72, 94.5);
}

// Height reserved for a card in the row. placeCards stands the card on the slot's bottom edge, so
// the difference to cardHeight() is free space above it that the hover zoom can use.
double slotHeight()
{
    return AppScale::balanced(128, 96, 128);
}

// Shared by the label block and the track, so the two grey fills are equally high and, both
// standing at the bottom, line up.
double labelBlockHeight()
{
    return AppScale::balanced(116, 86, 116);
}

// Light grey with rounded corners: the label block and the track under the cards.
class RoundedFill : public QWidget
{
public:
    explicit RoundedFill(QColor color, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_color(color)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The default pen would draw a thin black outline around the fill.
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(rect()), AppScale::r(16), AppScale::r(16));
    }

private:
    QColor m_color;
};

// The stretch takes the free height, so the icon stands at the bottom of its column however tall
// the row is. The 200 ms throttle is shorter than the 220 ms scroll animation, so scrollBy must
// cope with a tap while the last scroll still runs.
DebouncedInkWell* makeScrollButton(const QString& image, const QString& name, std::function<void()> onTap)
{
    auto* column = new QWidget();
    column->setFixedWidth(px(AppScale::balanced(100, 64, 100)));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto* icon = new QLabel();
    const int size = px(AppScale::icon(30, 20));
    icon->setPixmap(deviceCardImage(image).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(size, size);
    layout->addWidget(icon, 0, Qt::AlignHCenter | Qt::AlignBottom);
    DebouncedInkWellOptions options;
    options.onTap = std::move(onTap);
    options.throttle = std::chrono::milliseconds(200);
    auto* button = new DebouncedInkWell(column, options);
    button->setObjectName(name);
    return button;
}

} // namespace

// Builds the fixed parts first and fills the row last: rebuildList ends in placeCards and
// layoutRow, which use m_area, m_row, m_scroll and m_list without a check. The registry may have
// no controller, so m_controller is tested before it is used.
EmptyDeviceWidget::EmptyDeviceWidget(QWidget* parent)
    : QWidget(parent)
    , m_controller(registry().tryFind<MainController>())
{
    setObjectName(QStringLiteral("emptyDeviceWidget"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* labelBlock = new RoundedFill(QColor(0xEE, 0xF0, 0xF3));
    labelBlock->setObjectName(QStringLiteral("emptyDeviceLabelBlock"));
    labelBlock->setFixedSize(px(AppScale::balanced(132, 96, 132)), px(labelBlockHeight()));
    auto* labelColumn = new QVBoxLayout(labelBlock);
    labelColumn->setContentsMargins(0, 0, 0, 0);
    labelColumn->setSpacing(0);
    labelColumn->addStretch(1);
    for (const QString& text : {QStringLiteral("设备"), QStringLiteral("列表")}) {
        auto* label = new QLabel(text);
        label->setFont(AppTheme::font(AppScale::balanced(30, 16, 30)));
        label->setStyleSheet(QStringLiteral("color: #8A8F99;"));
        label->setAlignment(Qt::AlignCenter);
        labelColumn->addWidget(label);
    }
    labelColumn->addStretch(1);
    root->addWidget(labelBlock, 0, Qt::AlignBottom);
    root->addSpacing(px(AppScale::gap(15, 8)));

    m_area = new QWidget();
    m_area->setObjectName(QStringLiteral("emptyDeviceArea"));
    m_area->setFixedHeight(px(AppScale::balanced(169, 124, 169)));
    root->addWidget(m_area, 1, Qt::AlignBottom);

    // Made before m_row, its sibling under m_area, so it lies beneath the cards. It starts with no
    // width; layoutRow finds it by its object name and stretches it, so the name must be the same
    // in both places.
    auto* track = new RoundedFill(QColor(0xE4, 0xE7, 0xEC), m_area);
    track->setObjectName(QStringLiteral("emptyDeviceTrack"));
    track->setGeometry(0, m_area->height() - px(labelBlockHeight()), 0, px(labelBlockHeight()));

    m_row = new QWidget(m_area);
    m_row->setObjectName(QStringLiteral("emptyDeviceRow"));
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The handlers hold a QPointer, which turns null once the widget is destroyed, so a late tap
    // does nothing.
    const QPointer<EmptyDeviceWidget> self(this);
    m_leftButton = makeScrollButton(QStringLiteral("left.png"), QStringLiteral("emptyDeviceScrollLeftButton"), [self] {
        if (self) {
            self->scrollBy(-AppScale::w(420));
        }
    });
    m_rightButton =
        makeScrollButton(QStringLiteral("right.png"), QStringLiteral("emptyDeviceScrollRightButton"), [self] {
            if (self) {
                self->scrollBy(AppScale::w(420));
            }
        });
    m_scroll = new QScrollArea();
    m_scroll->setObjectName(QStringLiteral("emptyDeviceScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list keeps the size placeCards gives it instead of being fitted to the viewport. Its
    // surplus width sets the range of the horizontal scroll bar, which is hidden but still drives
    // the scrolling.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget();
    m_list->setObjectName(QStringLiteral("emptyDeviceList"));
    m_scroll->setWidget(m_list);
    m_list->setAutoFillBackground(false); // setWidget turns it on; the track shows through
    row->addWidget(m_leftButton);
    row->addWidget(m_scroll, 1);
    row->addWidget(m_rightButton);

    m_scrollAnimation = new QPropertyAnimation(m_scroll->horizontalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(220);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    if (m_controller) {
        m_devicesSubscription = m_controller->state().emptyDevices.listen([this](const auto&) { rebuildList(); });
    }
    // Fills the row with the devices already in the list; without a controller it still sets the
    // row's height.
    rebuildList();
}

EmptyDeviceWidget::~EmptyDeviceWidget() = default;

bool EmptyDeviceWidget::isDeviceAlive(const DeviceModel& device)
{
    return resolveDeviceHeartbeatStatus(device.alive, device.lastTickTime) != DeviceHeartbeatStatus::offline;
}

// Picks the pill by the heartbeat status: a weak network comes first, and a missing board is
// reported only for an online device that has deviceInfoMqtt. Online with boxAttached 0 gives
// kBoardMissingText in amber, online without deviceInfoMqtt gives no pill. An offline device gets
// neither text nor colour, so its dot follows the alive flag.
EmptyDeviceWidget::CardLook EmptyDeviceWidget::lookOf(const DeviceModel& device)
{
    const DeviceHeartbeatStatus status = resolveDeviceHeartbeatStatus(device.alive, device.lastTickTime);
    const bool boardMissing =
        status == DeviceHeartbeatStatus::online && device.deviceInfoMqtt && device.deviceInfoMqtt->boxAttached != 1;
    CardLook look;
    look.alive = status != DeviceHeartbeatStatus::offline;
    if (status == DeviceHeartbeatStatus::suspectWeakNetwork) {
        look.text = kWeakNetworkText;
    } else if (boardMissing) {
        look.text = kBoardMissingText;
    }
    if (look.text) {
        look.color = HomeDeviceBox::kStatusAmber;
    }
    return look;
}

// m_list owns the card. show() is needed because a child added to a parent that is already visible
// stays hidden, and the filter lets eventFilter see the card's mouse events before the card does.
// The position comes later, from placeCards.
HomeDeviceBox* EmptyDeviceWidget::buildBox(const DeviceModel& device)
{
    const CardLook look = lookOf(device);
    auto* box = new HomeDeviceBox(device, look.alive, cardWidth(), cardHeight(), look.text, look.color, m_list);
    box->installEventFilter(this);
    box->show();
    return box;
}

// Works in three passes: the old cards go into kept by serial, each device takes one from there or
// gets a new one, and what is left in kept is removed. With cards A and B and devices B and C, B
// is refreshed, C is built and A goes. Keeping a list per serial gives two records with the same
// serial a card each.
void EmptyDeviceWidget::rebuildList()
{
    // A device that stays keeps its card: the strip changes with every heartbeat and sort, and a
    // card made again would end a press or drag that started on it.
    QHash<QString, QList<HomeDeviceBox*>> kept;
    for (HomeDeviceBox* box : m_boxes) {
        kept[box->device().deviceNumber].append(box);
    }
    m_boxes.clear();
    std::map<QString, Subscription> subscriptions;
    if (m_controller) {
        for (const DeviceModel& device : m_controller->state().emptyDevices.get()) {
            const QString sn = device.deviceNumber;
            QList<HomeDeviceBox*>& same = kept[sn];
            if (same.isEmpty()) {
                m_boxes.push_back(buildBox(device));
            } else {
                HomeDeviceBox* box = same.takeFirst();
                const CardLook look = lookOf(device);
                box->setContent(device, look.alive, look.text, look.color);
                m_boxes.push_back(box);
            }
            // An existing subscription is moved over rather than made again. A second record with
            // the same serial no longer finds it in the old map but sees it in the new one, so a
            // serial keeps a single listener.
            const auto subscription = m_cardSubscriptions.find(sn);
            if (subscription != m_cardSubscriptions.end()) {
                subscriptions[sn] = std::move(subscription->second);
                m_cardSubscriptions.erase(subscription);
            } else if (!subscriptions.contains(sn)) {
                subscriptions[sn] = m_controller->repaintHub().listen(MainController::emptyDeviceUpdateId(sn),
                                                                      [this, sn] { rebuildCard(sn); });
            }
        }
    }
    for (const QList<HomeDeviceBox*>& gone : std::as_const(kept)) {
        for (HomeDeviceBox* box : gone) {
            // deleteLater waits for the event loop, since the card may still be handling an event
            // or be the source of a drag; hide() takes it off the strip at once.
            box->deleteLater();
            box->hide();
        }
    }
    // Must follow the loop, which takes its entries from the old map; what remains there belongs
    // to serials no longer listed and is dropped here.
    m_cardSubscriptions = std::move(subscriptions);
    placeCards();
}

// Refreshes one card in place from the current record, leaving size and order alone, so no new
// layout is needed. The serial may have left the list or have no card by the time the event comes;
// then nothing happens.
void EmptyDeviceWidget::rebuildCard(const QString& sn)
{
    if (!m_controller) {
        return;
    }
    const auto& devices = m_controller->state().emptyDevices.get();
    const auto found = std::ranges::find_if(devices, [&](const DeviceModel& d) { return d.deviceNumber == sn; });
    const auto slot = std::ranges::find_if(m_boxes, [&](HomeDeviceBox* b) { return b->device().deviceNumber == sn; });
    if (found == devices.end() || slot == m_boxes.end()) {
        return;
    }
    const CardLook look = lookOf(*found);
    (*slot)->setContent(*found, look.alive, look.text, look.color);
}

void EmptyDeviceWidget::placeCards()
{
    const int w = px(cardWidth());
    const int h = px(cardHeight());
    const int spacing = px(AppScale::w(15));
    const int slot = px(slotHeight());
    // Room around the slots for the hover zoom, which grows a card about its centre: under the
    // bottom-aligned cards, above them when the slot leaves too little, and beside the first and
    // the last card, or the list's edges cut the zoomed card flat.
    const int zoomX = static_cast<int>(std::ceil(cardWidth() * (HomeDeviceBox::kHoverScale - 1) / 2)) + 1;
    // The extra pixel covers the outward rounding of the zoomed card. With a card of 120 x 80 and
    // a zoom of 1.25, zoomX is 15 + 1 = 16 and zoomY 10 + 1 = 11; a slot of 96 leaves 16 above the
    // card, so top is 0, while a slot of 84 leaves 4 and top becomes 7.
    const int zoomY = static_cast<int>(std::ceil(cardHeight() * (HomeDeviceBox::kHoverScale - 1) / 2)) + 1;
    const int top = std::max(0, zoomY - (slot - h));
    const int rowHeight = top + slot + zoomY;
    int x = zoomX;
    for (HomeDeviceBox* box : m_boxes) {
        box->setBaseGeometry(QRect(x, top + slot - h, w, h));
        x += w + spacing;
    }
    // x stands one spacing past the last card, so that is taken off before the right margin is
    // added: three cards of 120, spacing 15 and zoomX 16 bring x to 421 and the width to 422.
    const int listWidth = m_boxes.empty() ? 0 : x - spacing + zoomX;
    m_list->setFixedSize(std::max(listWidth, 1), rowHeight);
    m_scroll->setFixedHeight(rowHeight);
    layoutRow();
}

// Takes the row's height from m_scroll, so placeCards sets that first. The width is the window's
// less a scaled 400, held between 0 and the area's width: if the scaled value is 400, a window of
// 1200 over an area of 900 gives 800, and a window of 300 gives 0.
void EmptyDeviceWidget::layoutRow()
{
    const int rowHeight = m_scroll->height();
    const int windowWidth = window() ? window()->width() : width();
    const int rowWidth = std::clamp(windowWidth - px(AppScale::w(400)), 0, m_area->width());
    m_row->setGeometry(0, 0, rowWidth, rowHeight);
    if (auto* track = m_area->findChild<QWidget*>(QStringLiteral("emptyDeviceTrack"))) {
        track->setGeometry(0, m_area->height() - px(labelBlockHeight()), m_area->width(), px(labelBlockHeight()));
        track->lower();
    }
}

void EmptyDeviceWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutRow();
}

// Clamps the target to the bar's range: at 100 of at most 300, a distance of 420 goes to 300, and
// a further call there returns false. A call during a running animation starts from the position
// reached so far, not from the earlier target, so the list does not jump.
bool EmptyDeviceWidget::scrollBy(double distance)
{
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    const double current = bar->value();
    const double target = std::clamp(current + distance, double(bar->minimum()), double(bar->maximum()));
    if (std::abs(target - current) < 1) {
        return false;
    }
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(static_cast<int>(std::lround(target)));
    m_scrollAnimation->start();
    return true;
}

int EmptyDeviceWidget::scrollPosition() const
{
    return m_scroll->horizontalScrollBar()->value();
}

std::vector<HomeDeviceBox*> EmptyDeviceWidget::boxes() const
{
    return m_boxes;
}

QDrag* EmptyDeviceWidget::makeDrag(HomeDeviceBox* box)
{
    auto* drag = new QDrag(box);
    drag->setMimeData(DeviceDrag::makeMimeData(box->device()));
    // The alive flag of the card as it was built: a drag keeps the dot it started with.
    drag->setPixmap(DeviceDragFeedback::renderPixmap(box->device(), box->isAlive()));
    // Puts the pixmap's top left corner at the pointer, wherever on the card the press was.
    drag->setHotSpot(QPoint(0, 0));
    return drag;
}

void EmptyDeviceWidget::dragStarted(const DeviceModel& device)
{
    if (m_controller) {
        m_controller->startDeviceDrag(device, true);
    }
}

void EmptyDeviceWidget::dragEnded(QWidget* context)
{
    if (m_controller) {
        m_controller->finishDeviceDrag(context);
    }
}

// exec blocks but keeps handling events, so a rebuild may refresh or delete the card meanwhile;
// hence the copied record and the guarded pointer. dragEnded runs whatever exec returns, so a
// cancelled drag is finished too, with this widget as context if the card is gone.
void EmptyDeviceWidget::startDrag(HomeDeviceBox* box)
{
    const DeviceModel device = box->device();
    const QPointer<HomeDeviceBox> guard(box);
    QDrag* drag = makeDrag(box);
    dragStarted(device);
    drag->exec(Qt::MoveAction);
    dragEnded(guard ? static_cast<QWidget*>(guard.data()) : this);
}

// Watches the cards' mouse events without taking them, except for the move that starts a drag. The
// distance is the sum of both axes: a move of 6 across and 5 down counts as 11 and passes a start
// distance of 10.
bool EmptyDeviceWidget::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<HomeDeviceBox*>(watched);
    if (!box) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressPosition = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (event->type() == QEvent::MouseMove && m_pressPosition) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton)
            && (mouse->position().toPoint() - *m_pressPosition).manhattanLength()
                   >= QApplication::startDragDistance()) {
            // Cleared before the blocking drag, which usually swallows the release; a position
            // left behind could start a second drag from a later move.
            m_pressPosition.reset();
            startDrag(box);
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_pressPosition.reset();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qv
