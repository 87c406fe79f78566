/*
 * Draws and runs the page for picking devices, looking at their recorded data and uploading or
 * deleting it. Controls call the controller or write to its observable state, and listeners
 * registered in the constructor of UploadDataView bring the changes back into the filters, the
 * device cards, the directory panel and the floating control bar. Device cards are matched to
 * records by serial number, so a reload updates them in place, and this work is put off while the
 * page is hidden. The control bar and the search cover lie outside the layout and have to be
 * placed by hand whenever the page or the bar's content changes size.
 */
#include "upload_data_view.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/utils/input_formatters.h"
#include "common/utils/list_util.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/tap_guard.h"
#include "common/widgets/clear_scroll_background.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_search_field.h"
#include "device_card.h"
#include "device_wrap_grid.h"
#include "pages/report/upload_main/upload_directory_rules.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "toolkit/detach.h"
#include "upload_directory_tree.h"
#include "upload_filter_choices.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv::upload {

namespace {

// These colours are the same under every theme. The primary and secondary colours are read from
// AppTheme each time they are needed.
const QColor kStatLabel{0x8A, 0x90, 0x9C};
const QColor kStatValue{0x25, 0x2B, 0x38};
const QColor kRose{0xE1, 0x1D, 0x48};
const QColor kDisabledText{0xA9, 0xAE, 0xB8};
const QColor kDisabledFill{0xF0, 0xF1, 0xF4};
const QColor kDisabledBorder{0xDD, 0xE0, 0xE6};
const QColor kOfflineChip{0xA4, 0xA9, 0xB3};

// Shapes are given as fractions of the box, so they scale with it. Pen and brush are saved and
// restored, which lets the caller go on with its own settings.
void drawIcon(QPainter& painter, UploadBarButton::Icon icon, const QRectF& box, const QColor& color)
{
    painter.save();
    // The stroke is 11% of the box but at least 1.5 wide: a box of 22 gives 2.42, while a box of
    // 12 would give 1.32 and gets 1.5.
    painter.setPen(QPen(color, std::max(1.5, box.width() * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const double l = box.left();
    const double t = box.top();
    const double w = box.width();
    const double h = box.height();
    switch (icon) {
    case UploadBarButton::Icon::upload: {
        QPainterPath cloud;
        cloud.moveTo(l + w * 0.28, t + h * 0.78);
        // Angles are in degrees, counted anticlockwise from three o'clock, and a negative sweep
        // runs clockwise. This arc goes from the bottom over the left side to the top; the next
        // two continue over the roof and down the right side. The path stays open at the bottom,
        // where the arrow enters.
        cloud.arcTo(QRectF(l, t + h * 0.38, w * 0.4, h * 0.4), 270, -180);
        cloud.arcTo(QRectF(l + w * 0.18, t + h * 0.12, w * 0.55, h * 0.5), 160, -150);
        cloud.arcTo(QRectF(l + w * 0.6, t + h * 0.38, w * 0.4, h * 0.4), 90, -180);
        painter.drawPath(cloud);
        painter.drawLine(QPointF(l + w * 0.5, t + h * 0.9), QPointF(l + w * 0.5, t + h * 0.5));
        painter.drawPolyline(
            QPolygonF{{l + w * 0.36, t + h * 0.62}, {l + w * 0.5, t + h * 0.48}, {l + w * 0.64, t + h * 0.62}});
        break;
    }
    case UploadBarButton::Icon::hourglass:
        // The two middle points leave a waist of a tenth of the width, from 0.45 to 0.55.
        // drawPolygon joins the last point to the first by itself.
        painter.drawPolygon(QPolygonF{{l + w * 0.2, t + h * 0.1},
                                      {l + w * 0.8, t + h * 0.1},
                                      {l + w * 0.55, t + h * 0.5},
                                      {l + w * 0.8, t + h * 0.9},
                                      {l + w * 0.2, t + h * 0.9},
                                      {l + w * 0.45, t + h * 0.5}});
        break;
    case UploadBarButton::Icon::remove:
        painter.drawLine(QPointF(l + w * 0.15, t + h * 0.25), QPointF(l + w * 0.85, t + h * 0.25));
        painter.drawLine(QPointF(l + w * 0.4, t + h * 0.12), QPointF(l + w * 0.6, t + h * 0.12));
        // The corner radius is a fixed 2, unlike the other measures here, which follow the box.
        painter.drawRoundedRect(QRectF(l + w * 0.25, t + h * 0.25, w * 0.5, h * 0.65), 2, 2);
        painter.drawLine(QPointF(l + w * 0.42, t + h * 0.42), QPointF(l + w * 0.42, t + h * 0.75));
        painter.drawLine(QPointF(l + w * 0.58, t + h * 0.42), QPointF(l + w * 0.58, t + h * 0.75));
        break;
    case UploadBarButton::Icon::eye: {
        QPainterPath eye;
        eye.moveTo(l + w * 0.05, t + h * 0.5);
        // The control points lie outside the box, but a quadratic curve only gets halfway to its
        // control point. The lids therefore peak at 0.2 and 0.8 of the height, inside the box.
        eye.quadTo(l + w * 0.5, t - h * 0.1, l + w * 0.95, t + h * 0.5);
        eye.quadTo(l + w * 0.5, t + h * 1.1, l + w * 0.05, t + h * 0.5);
        painter.drawPath(eye);
        painter.drawEllipse(QPointF(l + w * 0.5, t + h * 0.5), w * 0.14, h * 0.14);
        break;
    }
    case UploadBarButton::Icon::down:
        painter.drawPolyline(
            QPolygonF{{l + w * 0.2, t + h * 0.35}, {l + w * 0.5, t + h * 0.65}, {l + w * 0.8, t + h * 0.35}});
        break;
    case UploadBarButton::Icon::none:
        break;
    }
    painter.restore();
}

// The format is set outright so that the markup from statText is rendered without Qt having to
// detect it. The label has no parent yet; the layout of the control bar gives it one.
QLabel* statLabel(const QString& objectName)
{
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setFont(AppTheme::font(AppScale::font(18, 12)));
    return label;
}

// The arg call with four values fills the places in one pass, so a percent sign inside a value is
// not taken for another placeholder.
QString statText(const QString& label, const QString& value)
{
    // Both parts are our own texts (a count and a size), never outside input.
    return QStringLiteral("<span style='color:%1'>%2: </span><b style='color:%3'>%4</b>")
        .arg(kStatLabel.name(), label, kStatValue.name(), value);
}

// A section header: a coloured chip with an icon and a bold text.
class SectionChip : public QWidget
{
public:
    // The online flag is set once and picks both the colour and the drawing, so each section has
    // its own chip. The fixed size is what the proportions in paintEvent are taken from.
    SectionChip(const QString& text, bool online)
        : m_text(text)
        , m_online(online)
    {
        setFixedSize(px(AppScale::w(200)), px(AppScale::w(60)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_online ? AppTheme::current().colors.primary : kOfflineChip);
        // A radius of half the height turns the ends into half circles.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const double icon = height() * 0.45;
        const QRectF box(width() * 0.18, (height() - icon) / 2, icon, icon);
        painter.setPen(QPen(Qt::white, std::max(1.5, icon * 0.1), Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        if (m_online) {
            // Wi-Fi: three arcs over a dot.
            for (int i = 0; i < 3; ++i) {
                // The radii are 0.25, 0.5 and 0.75 of the icon, so 5, 10 and 15 for an icon of 20.
                // drawArc counts in sixteenths of a degree, hence the factor 16: each arc starts
                // at 45 degrees and spans 90, opening upwards.
                const double r = icon * (0.25 + 0.25 * i);
                painter.drawArc(QRectF(box.center().x() - r, box.bottom() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
            }
            // The arcs needed no fill, but the dot does. Its centre is raised by its own radius so
            // that it rests on the lower edge of the box.
            painter.setBrush(Qt::white);
            painter.drawEllipse(QPointF(box.center().x(), box.bottom() - icon * 0.08), icon * 0.08, icon * 0.08);
        } else {
            // A cloud crossed out.
            QPainterPath cloud;
            cloud.addEllipse(QRectF(box.left(), box.top() + icon * 0.35, icon * 0.5, icon * 0.5));
            cloud.addEllipse(QRectF(box.left() + icon * 0.2, box.top() + icon * 0.1, icon * 0.6, icon * 0.6));
            cloud.addEllipse(QRectF(box.left() + icon * 0.5, box.top() + icon * 0.35, icon * 0.5, icon * 0.5));
            // simplified() merges the overlapping circles into one outline; without it their inner
            // edges would show as lines.
            painter.drawPath(cloud.simplified());
            painter.drawLine(box.topLeft(), box.bottomRight());
        }
        painter.setPen(Qt::white);
        painter.setFont(AppTheme::font(AppScale::font(20, 12), QFont::Bold));
        painter.drawText(
            QRectF(box.right() + width() * 0.08, 0, width() - box.right(), height()), Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
    bool m_online;
};

// The turning arc of the search cover.
class SpinnerView : public QWidget
{
public:
    // The spinner is a child object of this widget and goes away with it. The widget only offers a
    // surface of fixed size, and the turning is switched from outside.
    SpinnerView()
        : m_spinner(new BusySpinner(this))
    {
        setFixedSize(36, 36);
    }

    // Lets the page start and stop the spinner; ownership stays here.
    [[nodiscard]] BusySpinner* spinner() const
    {
        return m_spinner;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_spinner->paint(painter, QRectF(rect()), AppTheme::current().colors.primary, 3);
    }

private:
    BusySpinner* m_spinner;
};

} // namespace

// ---- control bar button ----

UploadBarButton::UploadBarButton(std::function<void()> onTap, std::chrono::milliseconds lock, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_guard(new TapGuard(TapGuardRule::Throttle, lock, this))
{
    setCursor(Qt::PointingHandCursor);
}

// A new text or icon changes the size hint, so the layout is told to ask for it again. The repaint
// alone would draw the new text in the old width.
void UploadBarButton::setLook(const Look& look)
{
    m_look = look;
    updateGeometry();
    update();
}

// Inactive is a flag of this class, not Qt's disabled state: the colours change in paintEvent and
// taps are dropped in mouseReleaseEvent. An unchanged value does nothing, as syncControlBar calls
// this on many occasions.
void UploadBarButton::setActive(bool active)
{
    if (m_active != active) {
        m_active = active;
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

QSize UploadBarButton::sizeHint() const
{
    // Font, icon size and the gap of 8 must match paintEvent, or the content no longer fits. At a
    // scale that leaves the sizes as written, a text 40 wide with an icon asks for 40 + 22 + 8 +
    // 48 = 118.
    const QFontMetricsF metrics(AppTheme::font(AppScale::font(18, 12), QFont::Bold));
    const double icon = m_look.icon == Icon::none ? 0 : AppScale::icon(22, 14) + 8;
    return {px(metrics.horizontalAdvance(m_look.text) + icon + AppScale::w(48)), px(AppScale::controlHeight(56, 34))};
}

void UploadBarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // When inactive, the grey set replaces all three colours of the look, whatever they are.
    const QColor fill = m_active ? m_look.fill : kDisabledFill;
    const QColor border = m_active ? m_look.border : kDisabledBorder;
    const QColor foreground = m_active ? m_look.foreground : kDisabledText;
    // The inset of half a pixel puts the border, 1 wide, on pixel centres, so it is sharp and not
    // cut off at the widget's edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A look may leave colours unset: an invalid border draws no line and an invalid fill becomes
    // white.
    painter.setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill.isValid() ? fill : QColor(Qt::white));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    const QFont font = AppTheme::font(AppScale::font(18, 12), QFont::Bold);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(m_look.text);
    const double icon = m_look.icon == Icon::none ? 0 : AppScale::icon(22, 14);
    const double total = textWidth + (icon > 0 ? icon + 8 : 0);
    // Icon, gap and text are centred as one block. In a button 118 wide, a block of 70 starts at
    // 24 and its text at 54.
    double x = (width() - total) / 2;
    if (icon > 0) {
        drawIcon(painter, m_look.icon, QRectF(x, (height() - icon) / 2, icon, icon), foreground);
        x += icon + 8;
    }
    painter.setFont(font);
    painter.setPen(foreground);
    // The 2 extra pixels keep rounding of the measured width from clipping the last character.
    painter.drawText(QRectF(x, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, m_look.text);
}

void UploadBarButton::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // A tap counts on release, and only when the pointer is still over the button, so dragging off
    // cancels it.
    if (event->button() != Qt::LeftButton || !m_active || !rect().contains(event->position().toPoint())) {
        return;
    }
    // The guard throttles repeated taps by the lock time given to the constructor. It is a child
    // of the button, so the captured pointer does not outlive its object through it.
    m_guard->press(TapAction([this] {
        // Calling an empty std::function would throw, so a button without an action ignores the
        // tap.
        if (m_onTap) {
            m_onTap();
        }
    }));
}

// ---- display-mode switch ----

DisplayModeSwitch::DisplayModeSwitch(Observable<UploadFileListDisplayMode>& mode, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_guard(new TapGuard(TapGuardRule::Throttle, std::chrono::milliseconds(200), this))
    , m_slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("displayModeSwitch"));
    setCursor(Qt::PointingHandCursor);
    // 0 puts the pill on the left option (patient) and 1 on the right one (session); values
    // between occur while it slides.
    m_position = mode.get() == UploadFileListDisplayMode::session ? 1 : 0;
    m_slide->setDuration(180);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        update();
    });
    // The pill moves only in answer to the mode itself, so a change made elsewhere moves it just
    // as a tap does.
    m_subscription = mode.listen([this](UploadFileListDisplayMode value) {
        const double target = value == UploadFileListDisplayMode::session ? 1 : 0;
        m_slide->stop();
        // A hidden switch jumps straight to its target, so it does not slide when it is shown
        // later.
        if (!isVisible()) {
            m_position = target;
            update();
            return;
        }
        // Starts from where the pill is now, not from the other end. A change in the middle of a
        // slide turns it round without a jump.
        m_slide->setStartValue(m_position);
        m_slide->setEndValue(target);
        m_slide->start();
    });
    setFixedSize(sizeHint());
}

QSize DisplayModeSwitch::sizeHint() const
{
    return {px(AppScale::w(360)), px(AppScale::controlHeight(52, 32))};
}

// Each option takes half the width less a margin of 3 on every side. At a width of 360 the left
// one covers 3 to 177 and the right one 183 to 357.
QRectF DisplayModeSwitch::optionRect(int index) const
{
    const double half = width() / 2.0;
    return {index * half + 3, 3, half - 6, height() - 6.0};
}

void DisplayModeSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = AppTheme::current().colors.secondary;
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(0xDD, 0xE1, 0xEA), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    QRectF pill = optionRect(0);
    // Shifting by half the width carries the pill from option 0 exactly onto option 1. At a width
    // of 360 and a position of 0.5 it has moved 90.
    pill.translate(m_position * width() / 2.0, 0);
    QColor tint = secondary;
    tint.setAlpha(40);
    painter.setBrush(tint);
    painter.setPen(QPen(secondary, 1));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setFont(AppTheme::font(AppScale::font(18, 12), QFont::Bold));
    const QString labels[2] = {QStringLiteral("按病人显示"), QStringLiteral("按记录显示")};
    for (int i = 0; i < 2; ++i) {
        // The highlighted label changes as the pill passes the middle: at 0.3 it is the left one,
        // at 0.7 the right one. At exactly 0.5 neither is highlighted.
        const bool current = std::abs(m_position - i) < 0.5;
        painter.setPen(current ? secondary.darker(130) : kStatLabel);
        painter.drawText(optionRect(i), Qt::AlignCenter, labels[i]);
    }
}

void DisplayModeSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The half is worked out now and captured by value, because the event must not be used after
    // this handler returns.
    const int index = event->position().x() < width() / 2.0 ? 0 : 1;
    m_guard->press(TapAction([this, index] {
        // Only the observable is written; the listener from the constructor then moves the pill.
        m_mode.set(index == 0 ? UploadFileListDisplayMode::patient : UploadFileListDisplayMode::session);
    }));
}

// ---- the tab ----

UploadDataView::UploadDataView(UploadMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    ensureUploadPageImages();
    setObjectName(QStringLiteral("uploadDataView"));
    UploadMainState& state = controller.state();

    auto* layout = new QVBoxLayout(this);
    const int side = px(AppScale::w(20));
    layout->setContentsMargins(side, 0, side, 0);
    layout->setSpacing(0);
    layout->addWidget(buildFilterBar());
    layout->addSpacing(px(AppScale::w(20)));
    // The device area and the directory panel both have a stretch of 1, so they share the free
    // height while the panel is open. Hidden widgets take no room, so with the panel closed the
    // devices get all of it.
    layout->addWidget(buildDevices(), 1);

    m_modeStrip = new QWidget;
    m_modeStrip->setObjectName(QStringLiteral("displayModeStrip"));
    m_modeStrip->setFixedHeight(px(AppScale::h(76)));
    auto* stripLayout = new QHBoxLayout(m_modeStrip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->addStretch(1);
    stripLayout->addWidget(new DisplayModeSwitch(state.fileListDisplayMode));
    layout->addWidget(m_modeStrip);
    m_panel = new UploadDirectoryPanel(controller);
    layout->addWidget(m_panel, 1);

    // Both are children of the page but in no layout, so they can lie over the rest. They must
    // exist before the listeners and syncs below, which use them.
    m_controlBar = buildControlBar();
    m_searchCover = buildSearchCover();

    m_subscriptions.push_back(state.wards.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.uploadWardId.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.uploadRooms.listen([this](const auto&) { syncRooms(); }));
    m_subscriptions.push_back(state.uploadRoomId.listen([this](const auto&) { syncRooms(); }));
    // Cards depend on the two device lists and on the set of devices being read, so a change in
    // any of these goes through the same sync.
    m_subscriptions.push_back(state.onlineDevices.listen([this](const auto&) { syncDevices(); }));
    m_subscriptions.push_back(state.offlineDevices.listen([this](const auto&) { syncDevices(); }));
    m_subscriptions.push_back(state.readingDeviceSns.listen([this](const auto&) { syncDevices(); }));
    m_subscriptions.push_back(state.deviceList.listen([this](const auto&) { syncControlBar(); }));
    // The flag and the results together decide whether the panel is open, and the text of the view
    // button depends on that too. Both syncs therefore run for either change.
    m_subscriptions.push_back(state.showFileList.listen([this](const auto&) {
        syncFileList();
        syncControlBar();
    }));
    m_subscriptions.push_back(state.directoryResults.listen([this](const auto&) {
        syncFileList();
        syncControlBar();
    }));
    m_subscriptions.push_back(state.isSubmitting.listen([this](const auto&) { syncControlBar(); }));
    // The cover is raised on showing so that it also lies over the control bar. It already has the
    // right size, since placeFloating sets that even while it is hidden.
    m_subscriptions.push_back(state.isSearching.listen([this](bool searching) {
        m_searchCover->setVisible(searching);
        m_spinner->setSpinning(searching);
        if (searching) {
            m_searchCover->raise();
        }
    }));
    syncWards();
    syncRooms();
    // Calls the immediate form: the page is not visible during construction, so syncDevices would
    // only mark the cards as stale.
    syncDevicesNow();
    syncFileList();
    syncControlBar();
}

UploadDataView::~UploadDataView() = default;

// Builds the filter row from left to right and keeps the dropdown pointers for syncWards and
// syncRooms. The returned widget goes into the page layout, while the bar helper ends with this
// method.
QWidget* UploadDataView::buildFilterBar()
{
    UploadMainState& state = m_controller.state();
    ScrollingFilterBar bar(QStringLiteral("uploadFilterBar"), QStringLiteral("uploadFilterScroll"));
    QHBoxLayout* rowLayout = bar.filters();

    // Starts without choices, which syncWards supplies. A variant that holds no number reaches the
    // controller as 0.
    m_wardDropdown = buildDropdown(
        {},
        QStringLiteral("所在科室"),
        [this](const QVariant& value) { m_controller.onUploadWardChanged(value.toLongLong()); },
        int64Variant(state.uploadWardId.get()));
    m_wardDropdown->setObjectName(QStringLiteral("uploadWardDropdown"));
    m_wardFilter =
        labelledFilterDropdown(QStringLiteral("所在科室"), m_wardDropdown, QStringLiteral("uploadWardFilter"), 200);
    rowLayout->addWidget(m_wardFilter);
    m_roomDropdown = buildDropdown(
        {},
        QStringLiteral("所在房间"),
        [this](const QVariant& value) { m_controller.onUploadRoomChanged(value.toLongLong()); },
        int64Variant(state.uploadRoomId.get()));
    m_roomDropdown->setObjectName(QStringLiteral("uploadRoomDropdown"));
    m_roomFilter =
        labelledFilterDropdown(QStringLiteral("所在房间"), m_roomDropdown, QStringLiteral("uploadRoomFilter"), 200);
    rowLayout->addWidget(m_roomFilter);

    // Enter only leaves the field; "查询" searches.
    const auto leave = [](const QString&) { dropKeyboardFocus(); };
    auto* patientName = buildInputSearchField(leave, QStringLiteral("病人姓名"), 340);
    patientName->setObjectName(QStringLiteral("uploadPatientNameField"));
    bindField(patientName, m_controller.patientNameController);
    rowLayout->addWidget(patientName);
    InputSearchFieldOptions numberOptions;
    // Only the patient number restricts what can be typed; the name and device fields take the
    // default options.
    numberOptions.inputFormatters = patientNumberInputFormatters();
    auto* patientNumber = buildInputSearchField(leave, QStringLiteral("病人编号"), 340, numberOptions);
    patientNumber->setObjectName(QStringLiteral("uploadPatientNumberField"));
    bindField(patientNumber, m_controller.patientNumberController);
    rowLayout->addWidget(patientNumber);
    auto* deviceNumber = buildInputSearchField(leave, QStringLiteral("设备编号"), 340);
    deviceNumber->setObjectName(QStringLiteral("uploadDeviceNumberField"));
    bindField(deviceNumber, m_controller.deviceNumberController);
    rowLayout->addWidget(deviceNumber);

    bar.finish(
        QStringLiteral("upload"),
        [this]() -> QCoro::Task<> { co_await m_controller.onSearch(); },
        [this]() -> QCoro::Task<> { co_await m_controller.onResetUploadSearch(); });
    return bar.bar();
}

// The weak pointer becomes null when the controller is destroyed, so the binding can tell. Its
// subscriptions are kept with those of the page.
void UploadDataView::bindField(InputSearchField* field, Observable<QString>& text)
{
    bindFilterField(field, text, QPointer<QObject>(&m_controller), this, m_subscriptions);
}

// Runs for a new ward list and for a new chosen id, and reads both from the state, so the order in
// which they change does not matter.
void UploadDataView::syncWards()
{
    const UploadMainState& state = m_controller.state();
    showFilterChoices(m_wardFilter, m_wardDropdown, wardFilterChoices(state.wards.get()), state.uploadWardId.get());
    // Whoever may not view all wards still sees the chosen one but cannot switch.
    m_wardDropdown->setEnable(m_controller.canViewAllWards());
}

void UploadDataView::syncRooms()
{
    const UploadMainState& state = m_controller.state();
    showFilterChoices(
        m_roomFilter, m_roomDropdown, roomFilterChoices(state.uploadRooms.get()), state.uploadRoomId.get());
}

// Builds a stack whose page 0 is the empty picture and page 1 the scrolling sections.
// syncDevicesNow selects them by number, so the order of the two addWidget calls matters.
QWidget* UploadDataView::buildDevices()
{
    m_deviceStack = new QStackedWidget;
    m_deviceStack->setObjectName(QStringLiteral("deviceArea"));

    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("deviceEmptyState"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("deviceEmptyPicture"));
    const int side = px(AppScale::w(220));
    picture->setPixmap(QPixmap(QStringLiteral(":/assets/images/nopaient.png"))
                           .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(picture);
    auto* text = new QLabel(QStringLiteral("暂无数据"));
    text->setObjectName(QStringLiteral("deviceEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: #8A909C;"));
    emptyLayout->addWidget(text);
    emptyLayout->addStretch(1);
    m_deviceStack->addWidget(empty);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("deviceSections"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    const double itemWidth = AppScale::w(440);
    m_onlineHeader = new SectionChip(QStringLiteral("在 线"), true);
    m_onlineHeader->setObjectName(QStringLiteral("onlineSectionHeader"));
    // Both grids get the same cell size and spacing, so online and offline cards line up in the
    // same columns.
    m_onlineGrid = new DeviceWrapGrid(itemWidth, DeviceCard::gridHeight(), AppScale::w(20), AppScale::w(18));
    m_onlineGrid->setObjectName(QStringLiteral("onlineDeviceGrid"));
    // The gap is a widget because it has to be hidden when one of the sections is missing; plain
    // layout spacing would stay.
    m_offlineGap = new QWidget;
    m_offlineGap->setFixedHeight(px(AppScale::w(20)));
    m_offlineHeader = new SectionChip(QStringLiteral("离 线"), false);
    m_offlineHeader->setObjectName(QStringLiteral("offlineSectionHeader"));
    m_offlineGrid = new DeviceWrapGrid(itemWidth, DeviceCard::gridHeight(), AppScale::w(20), AppScale::w(18));
    m_offlineGrid->setObjectName(QStringLiteral("offlineDeviceGrid"));
    columnLayout->addWidget(m_onlineHeader);
    columnLayout->addWidget(m_onlineGrid);
    columnLayout->addWidget(m_offlineGap);
    columnLayout->addWidget(m_offlineHeader);
    columnLayout->addWidget(m_offlineGrid);
    columnLayout->addSpacing(40);
    // Takes up the height left over, so a few cards sit at the top instead of being spread out.
    columnLayout->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deviceScroll"));
    scroll->setWidget(column);
    // The column takes the width of the viewport, and the grids choose their cards per row from
    // it. That is why no sideways scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clearScrollBackground(*scroll);
    // Has to come after setWidget, which switches automatic background filling on for the widget
    // it is given.
    column->setAutoFillBackground(false);
    m_deviceStack->addWidget(scroll);
    return m_deviceStack;
}

// Null when the section has no card for the number, which can also mean that a change is still
// waiting for the page to be shown. A later sync may delete the returned card, so do not keep the
// pointer.
DeviceCard* UploadDataView::card(const QString& sn, bool online) const
{
    const auto& cards = online ? m_onlineCards : m_offlineCards;
    const auto found = cards.find(sn);
    return found == cards.end() ? nullptr : found->second;
}

void UploadDataView::syncDevices()
{
    // The lists change with every device that comes online or goes offline, in a large ward many
    // times a minute: the hidden page lays its cards out when it is shown.
    if (!isVisible()) {
        // One flag is enough however many changes arrive, because the later sync reads the whole
        // current state.
        m_devicesStale = true;
        return;
    }
    syncDevicesNow();
}

void UploadDataView::showEvent(QShowEvent* event)
{
    // Catches up before the page is painted, so the old cards do not flash up. syncDevicesNow
    // clears the flag.
    if (m_devicesStale) {
        syncDevicesNow();
    }
    QWidget::showEvent(event);
}

void UploadDataView::syncDevicesNow()
{
    m_devicesStale = false;
    const UploadMainState& state = m_controller.state();
    const DeviceList& online = state.onlineDevices.get();
    const DeviceList& offline = state.offlineDevices.get();
    m_deviceStack->setCurrentIndex(online.empty() && offline.empty() ? 0 : 1);
    // Header and grid of a section show only when it has devices, and the gap only when both
    // sections do.
    m_onlineHeader->setVisible(!online.empty());
    m_onlineGrid->setVisible(!online.empty());
    m_offlineGap->setVisible(!online.empty() && !offline.empty());
    m_offlineHeader->setVisible(!offline.empty());
    m_offlineGrid->setVisible(!offline.empty());
    // Each section has its own card map. A device that goes offline loses its online card and gets
    // a new one below, which has no tap action.
    syncSection(online, true, m_onlineGrid, m_onlineCards);
    syncSection(offline, false, m_offlineGrid, m_offlineCards);
}

// Matches cards to records by serial number. Cards still needed move from the old map to kept, and
// whatever remains in the old map has lost its device. With cards A and B and devices B, C: B is
// updated, C is created, A is deleted, and the grid gets B, C.
void UploadDataView::syncSection(const DeviceList& devices,
                                 bool online,
                                 DeviceWrapGrid* grid,
                                 std::map<QString, DeviceCard*>& cards)
{
    const QSet<QString>& reading = m_controller.state().readingDeviceSns.get();
    std::map<QString, DeviceCard*> kept;
    std::vector<QWidget*> items;
    for (const DeviceRef& device : devices) {
        const QString& sn = device->deviceNumber;
        // Offline cards do not show the reading state, even if their number is still in the set.
        const bool isReading = online && reading.contains(sn);
        DeviceCard* card = nullptr;
        if (const auto found = cards.find(sn); found != cards.end()) {
            card = found->second;
            // Taken out of the old map so that the deletion loop below passes it by.
            cards.erase(found);
            card->setDevice(device, online, isReading);
        } else if (kept.find(sn) == kept.end()) {
            TapAction tap;
            if (online) {
                // Every reload of the device list replaces the records, so the card names its
                // device by SN and acts on the record the online list holds for it now.
                tap = TapAction([this, sn] {
                    const DeviceList& current = m_controller.state().onlineDevices.get();
                    const auto named = std::ranges::find_if(
                        current, [&sn](const DeviceRef& entry) { return entry->deviceNumber == sn; });
                    // A device that has left the online list in the meantime is not found, and the
                    // tap does nothing.
                    if (named != current.end()) {
                        selectDevice(*named);
                    }
                });
            }
            card = new DeviceCard(device, online, isReading, tap);
        } else {
            // The first record for a number wins; a second one neither updates the card nor adds
            // it to the grid again.
            continue; // one card per SN
        }
        kept.emplace(sn, card);
        items.push_back(card);
    }
    for (auto& [sn, card] : cards) {
        // Deletion waits for the event loop, because a sync can run while a card is still handling
        // a tap. It also keeps the old pointers in the grid valid until setItems replaces them.
        card->deleteLater();
    }
    cards = std::move(kept);
    // Handed over in the order of the device list, not in the sorted order of the map.
    grid->setItems(std::move(items));
}

// Flips the mark on the record first, so the controller already sees the new value. Changing a
// field inside a record does not notify anyone, hence the explicit refresh for the cards and the
// direct call for the control bar, which does not listen to the online list.
void UploadDataView::selectDevice(const DeviceRef& device)
{
    device->isChecked = !device->isChecked;
    m_controller.state().onlineDevices.refresh();
    detach(m_controller.onDeviceSelectionChanged(device));
    syncControlBar();
}

void UploadDataView::syncFileList()
{
    const UploadMainState& state = m_controller.state();
    // The panel needs both the wish to show it and something to show. The view button and
    // syncControlBar use the same condition, so a change here belongs there as well.
    const bool open = state.showFileList.get() && !state.directoryResults.get().empty();
    m_modeStrip->setVisible(open);
    m_panel->setVisible(open);
}

QWidget* UploadDataView::buildControlBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("uploadControlBar"));
    // Makes Qt draw the background and border of the style sheet on this plain widget.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(
        QStringLiteral("#uploadControlBar { background: white; border: 1px solid #DDE1EA; border-radius: %1px; }")
            .arg(px(AppScale::controlHeight(42, 26))));
    auto* layout = new QHBoxLayout(bar);
    const int padding = px(AppScale::gap(14, 8));
    layout->setContentsMargins(padding * 2, padding, padding, padding);
    layout->setSpacing(px(AppScale::gap(16, 8)));
    m_countStat = statLabel(QStringLiteral("selectedCountStat"));
    m_sizeStat = statLabel(QStringLiteral("selectedSizeStat"));
    layout->addWidget(m_countStat);
    layout->addWidget(m_sizeStat);
    m_uploadButton = new UploadBarButton(
        [this] {
            // The button stays active during an upload and only changes its look, so this check is
            // what keeps a second upload from starting. It is made at the time of the tap.
            if (!m_controller.state().isSubmitting.get()) {
                detach(m_controller.uploadSelectedFiles());
            }
        },
        std::chrono::milliseconds(600));
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_deleteButton =
        new UploadBarButton([this] { detach(m_controller.deleteSelectedFiles()); }, std::chrono::milliseconds(600));
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_viewButton = new UploadBarButton(
        [this] {
            UploadMainState& state = m_controller.state();
            const bool open = state.showFileList.get() && !state.directoryResults.get().empty();
            // Toggles what is really on screen, not the bare flag: a flag that is set while there
            // are no results counts as closed.
            state.showFileList.set(!open);
        },
        std::chrono::milliseconds(200));
    m_viewButton->setObjectName(QStringLiteral("viewButton"));
    layout->addWidget(m_uploadButton);
    layout->addWidget(m_deleteButton);
    layout->addWidget(m_viewButton);
    // Stays hidden until syncControlBar finds a checked device.
    bar->hide();
    return bar;
}

void UploadDataView::syncControlBar()
{
    const UploadMainState& state = m_controller.state();
    const bool anyChecked =
        std::ranges::any_of(state.deviceList.get(), [](const DeviceRef& device) { return device->isChecked; });
    // Checked devices decide whether the bar shows at all, while selected data decides about the
    // figures and the upload and delete buttons. A checked device with nothing selected leaves
    // just the view button.
    m_controlBar->setVisible(anyChecked);
    // A hidden bar keeps its old texts; they are set again before it is next laid out.
    if (!anyChecked) {
        return;
    }
    const UploadSelectionSummary summary = selectionSummary(state.directoryResults.get());
    const bool open = state.showFileList.get() && !state.directoryResults.get().empty();
    const bool hasSelection = summary.count > 0;
    m_countStat->setVisible(hasSelection);
    m_sizeStat->setVisible(hasSelection);
    m_uploadButton->setVisible(hasSelection);
    m_deleteButton->setVisible(hasSelection);
    if (hasSelection) {
        m_countStat->setText(
            statText(QStringLiteral("已选Session"), QString::number(summary.count) + QStringLiteral(" 个")));
        m_sizeStat->setText(statText(QStringLiteral("总大小"), formatBytesToMBGBTB(summary.totalBytes, 1)));
    }
    const AppThemeData& theme = AppTheme::current();
    const bool submitting = state.isSubmitting.get();
    // Only text and icon tell of a running upload; the colours stay the same.
    m_uploadButton->setLook({submitting ? QStringLiteral("上传中...") : QStringLiteral("上传"),
                             submitting ? UploadBarButton::Icon::hourglass : UploadBarButton::Icon::upload,
                             theme.colors.primary,
                             theme.colors.primary,
                             Qt::white});
    m_uploadButton->setActive(hasSelection);
    m_deleteButton->setLook({QStringLiteral("删除"), UploadBarButton::Icon::remove, Qt::white, kRose, kRose});
    m_deleteButton->setActive(hasSelection);
    QColor tint = theme.colors.secondary;
    tint.setAlpha(36);
    // The text names what a tap will do, so an open panel offers to close it and a closed one to
    // open it.
    m_viewButton->setLook(open ? UploadBarButton::Look{QStringLiteral("收起数据"),
                                                       UploadBarButton::Icon::down,
                                                       tint,
                                                       theme.colors.secondary,
                                                       theme.colors.secondary.darker(130)}
                               : UploadBarButton::Look{QStringLiteral("查看数据"),
                                                       UploadBarButton::Icon::eye,
                                                       Qt::white,
                                                       QColor(0xDD, 0xE1, 0xEA),
                                                       kStatValue});
    // With no results there is nothing to open, so the button turns grey and ignores taps.
    m_viewButton->setActive(!state.directoryResults.get().empty());
    // Comes last because the texts and visible buttons set above determine the bar's width, and
    // the bar is aligned to the right edge.
    placeFloating();
}

// Lies over the whole page during a search, so clicks land on it and not on the controls
// underneath.
QWidget* UploadDataView::buildSearchCover()
{
    auto* cover = new QWidget(this);
    cover->setObjectName(QStringLiteral("uploadSearchCover"));
    cover->setAttribute(Qt::WA_StyledBackground, true);
    // The alpha counts to 255, so 33 dims the page by about 13%.
    cover->setStyleSheet(QStringLiteral("#uploadSearchCover { background: rgba(0, 0, 0, 33); }"));
    auto* layout = new QVBoxLayout(cover);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("uploadSearchBox"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#uploadSearchBox { background: white; border-radius: 12px; }"));
    box->setFixedSize(px(AppScale::w(260)), px(AppScale::controlHeight(160, 110)));
    auto* boxLayout = new QVBoxLayout(box);
    auto* spin = new SpinnerView;
    // Borrowed from the spinner view, which owns it; the isSearching listener uses it to start and
    // stop the turning.
    m_spinner = spin->spinner();
    spin->setObjectName(QStringLiteral("uploadSearchSpinner"));
    boxLayout->addWidget(spin, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("查询中..."));
    text->setFont(AppTheme::font(AppScale::font(18, 12), QFont::Bold));
    text->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(text);
    layout->addWidget(box, 0, Qt::AlignCenter);
    cover->hide();
    return cover;
}

// Does by hand what a layout would do for the two floating children. It runs after a resize and
// after the bar's content has changed.
void UploadDataView::placeFloating()
{
    m_searchCover->setGeometry(rect());
    if (m_controlBar->isVisible()) {
        // Brings the layout up to date with the current texts before the size is read.
        m_controlBar->adjustSize();
        const QSize size = m_controlBar->sizeHint();
        // Keeps a margin to the right and bottom edges. In a page of 1000 by 700, with margins of
        // 32 and 30, a bar of 400 by 60 is placed at 568, 610.
        m_controlBar->setGeometry(width() - px(AppScale::w(32)) - size.width(),
                                  height() - px(AppScale::w(30)) - size.height(),
                                  size.width(),
                                  size.height());
        m_controlBar->raise();
    }
    // Raised after the bar, so a running search covers the bar as well.
    if (m_searchCover->isVisible()) {
        m_searchCover->raise();
    }
}

void UploadDataView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page layout does not know the floating children, so they would otherwise keep their old
    // place and size.
    placeFloating();
}

void UploadDataView::mousePressEvent(QMouseEvent* event)
{
    // A tap that no control takes leaves the field being typed in.
    dropKeyboardFocus();
    QWidget::mousePressEvent(event);
}

void UploadDataView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The name must match the one given in buildFilterBar. The panel is painted on the page itself
    // and so lies behind the filter widgets.
    paintFilterBarPanel(this, findChild<QWidget*>(QStringLiteral("uploadFilterBar")));
}

} // namespace qv::upload
