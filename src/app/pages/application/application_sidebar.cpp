/*
 * Builds, lays out and paints the dark navigation column: logo, brand, ward, one entry per menu
 * item and, at the bottom, the transfer indicator or the certificate warning. The constructor
 * creates the children and then listens to the controller's state and some global values; changes
 * lead to a refresh of the selection, the ward or the transfer. A tap only asks the controller for
 * another page, and the highlight follows when selectedIndex changes. The ward and transfer
 * refreshes end in relayout(), which also runs on show and resize and places the children by hand.
 */
#include "application_sidebar.h"

#include "application_controller.h"
#include "application_frame_hooks.h"
#include "application_icons.h"
#include "application_sidebar_rules.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/app_marquee_text.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/popup/popup_panel.h"
#include "common/widgets/toast_service.h"
#include "directory_tree_view.h"
#include "global/global.h"
#include "toolkit/service_registry.h"

#include <QEasingCurve>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor sidebarColor(0x1F, 0x29, 0x37);
const QColor badgeColor(0xE1, 0x1D, 0x48);
const QColor closedIconColor(0x37, 0x41, 0x51);

// A widget without a parent is its own window, so the result is then its own width.
double windowWidthOf(const QWidget* widget)
{
    const QWidget* top = widget->window();
    return top != nullptr ? top->width() : widget->width();
}

} // namespace

namespace application {

// The item paints icon, label and badge itself. m_badge is a bare child that only holds the
// badge's place and whether it is shown.
SidebarNavItem::SidebarNavItem(QString icon, QString label, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_label(std::move(label))
    , m_animation(new QVariantAnimation(this))
    , m_badge(new QWidget(this))
{
    m_animation->setDuration(180);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // m_selection blends the two looks in paintEvent(): at 0.5 the white box is half opaque and
    // the icon and label are midway between their two colours.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_selection = v.toDouble();
        update();
    });
    m_badge->setObjectName(QStringLiteral("app-sidebar-nav-update-badge"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->hide();
}

// The fade starts from the present m_selection, not from 0 or 1, so a change in mid-animation does
// not jump: an item deselected at 0.4 fades from 0.4 to 0. A call that changes nothing returns
// early, as refreshSelection() calls this on all items each time.
void SidebarNavItem::setSelected(bool selected)
{
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    m_animation->stop();
    m_animation->setStartValue(m_selection);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    if (isVisible()) {
        m_animation->start();
    } else {
        // An item that is not on screen takes the end value at once and appears in its final
        // state.
        m_selection = selected ? 1 : 0;
    }
    update();
}

void SidebarNavItem::setBadge(bool badge)
{
    m_badge->setVisible(badge);
    update();
}

void SidebarNavItem::resizeEvent(QResizeEvent*)
{
    // The dot is at least 6 pixels across, however small the scale. Its place depends on the
    // item's width, so it is worked out again on each resize.
    const int diameter = static_cast<int>(std::round(std::max(AppScale::r(10.67), 6.0)));
    m_badge->setGeometry(width() - static_cast<int>(AppScale::w(10)) - diameter - static_cast<int>(AppScale::w(4)),
                         static_cast<int>(AppScale::h(6)),
                         diameter,
                         diameter);
}

void SidebarNavItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double margin = AppScale::w(4);
    const QRectF box = QRectF(rect()).adjusted(margin, 0, -margin, 0);
    const double radius = AppScale::r(14);
    painter.setPen(Qt::NoPen);
    // The opacity is m_selection itself: no box at 0, solid white at 1.
    painter.setBrush(withAlpha(Qt::white, m_selection));
    painter.drawRoundedRect(box, radius, radius);

    const QColor secondary = AppTheme::current().colors.secondary;
    const QColor iconColor = mix(withAlpha(Qt::white, 0.96), secondary, m_selection);
    const QColor labelColor = mix(withAlpha(Qt::white, 0.95), secondary, m_selection);
    const double sidebar = width();
    // The icon takes 36 % of the item's width unless the scaled icon size is larger: an item 100
    // wide gives at least 36.
    const int iconSize = static_cast<int>(std::round(std::max(0.36 * sidebar, AppScale::icon(20, 16))));
    const double gap = AppScale::gap(4, 2);
    QFont font = AppTheme::font(AppScale::balanced(18, 11, 18), m_selected ? QFont::Bold : QFont::Normal);
    const QFontMetricsF metrics(font);
    // Icon, gap and text line are centred as one block. With a height of 90, an icon of 36, a gap
    // of 4 and a line of 20, the block is 60 high and starts at 15.
    const double blockHeight = iconSize + gap + metrics.height();
    const double top = (height() - blockHeight) / 2;
    painter.drawPixmap(QPointF((width() - iconSize) / 2.0, top),
                       applicationIcon(m_icon, iconColor, iconSize, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(labelColor);
    const double labelWidth = sidebar - AppScale::w(8);
    const QString shown = metrics.elidedText(m_label, Qt::ElideRight, labelWidth);
    painter.drawText(
        QRectF((width() - labelWidth) / 2, top + iconSize + gap, labelWidth, metrics.height()), Qt::AlignCenter, shown);

    if (m_badge->isVisible()) {
        const QRectF dot = QRectF(m_badge->geometry());
        const double border = std::max(AppScale::r(1.33), 1.0);
        // The outline takes the colour of the ground behind it, white on a selected entry and dark
        // otherwise, so the dot stands out from the icon.
        painter.setPen(QPen(m_selected ? Qt::white : sidebarColor, border));
        painter.setBrush(badgeColor);
        // A pen is centred on the edge it draws, so the ellipse is drawn in by half the border to
        // keep the whole ring inside the badge's rectangle.
        painter.drawEllipse(dot.adjusted(border / 2, border / 2, -border / 2, -border / 2));
    }
}

} // namespace application

ApplicationSidebarWardBadge::ApplicationSidebarWardBadge(QWidget* parent)
    : QWidget(parent)
    , m_text(new AppMarqueeText(AppMarqueeTextOptions{.alignment = Qt::AlignHCenter}, this))
{
    m_text->setObjectName(QStringLiteral("app-sidebar-ward-name"));
    m_text->setTextColor(withAlpha(Qt::white, 0.85));
}

// The badge fixes its own size here, and relayout() then reads its height to place the entries
// below, so this has to be called before that height is used.
void ApplicationSidebarWardBadge::setWard(double sidebarWidth, bool isSuperAdmin, const QString& wardName)
{
    const QString label = resolveApplicationSidebarWardLabel(isSuperAdmin, wardName);
    if (label.isEmpty()) {
        m_text->hide();
        // Without a label a low strip stays as spacing between the brand name and the entries.
        setFixedSize(static_cast<int>(sidebarWidth), static_cast<int>(AppScale::h(8)));
        return;
    }
    m_text->show();
    m_text->setFont(AppTheme::font(AppScale::balanced(18, 12, 18), QFont::DemiBold));
    m_text->setText(label);
    const int boxWidth = std::max(0, static_cast<int>(sidebarWidth - AppScale::w(18)));
    // Never lower than one line of the font, so the text is not cut when the scaled height is
    // small.
    const int boxHeight = std::max(static_cast<int>(AppScale::h(24)), QFontMetrics(m_text->font()).height());
    // This comes before the text is placed, because the next line centres it by the new width().
    setFixedSize(static_cast<int>(sidebarWidth), boxHeight);
    m_text->setGeometry((width() - boxWidth) / 2, 0, boxWidth, boxHeight);
}

ApplicationSidebarDownloadDebugButton::ApplicationSidebarDownloadDebugButton(QWidget* parent)
    : QWidget(parent)
{
}

// The certificate warning comes before running uploads, and these before the idle state;
// paintEvent() tests in the same order, so name and picture agree. The object name changes with
// the state, so a lookup by name finds the button only under its current one.
void ApplicationSidebarDownloadDebugButton::setValues(const Values& values)
{
    m_values = values;
    QString key;
    if (values.certificateWarning) {
        key = QStringLiteral("app-sidebar-download-certificate-warning-button");
        setToolTip(values.warningMessage);
    } else if (values.ongoing >= 1) {
        key = QStringLiteral("app-sidebar-download-progress-button");
        setToolTip(values.uploadStalled ? values.uploadStalledMessage : QString());
    } else {
        key = QStringLiteral("app-sidebar-download-idle-button");
    }
    setObjectName(key);
    const int d = static_cast<int>(std::round(values.diameter));
    setFixedSize(d, d);
    update();
}

void ApplicationSidebarDownloadDebugButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Values& v = m_values;
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor secondary = AppTheme::current().colors.secondary;
    // An open panel inverts the colours, white on the secondary colour, but the warning keeps its
    // white ground so that its red mark stays readable.
    const bool highlighted = v.open && !v.certificateWarning;
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlighted ? secondary : withAlpha(Qt::white, 0.95));
    painter.drawEllipse(circle);
    const QColor ink = highlighted ? QColor(Qt::white) : closedIconColor;
    // The icon is held to 80 % of the diameter. The values from refreshTransfer() meet this limit
    // exactly: a column of 80 gives an icon size of 32 and a diameter of 40, and 40 * 0.8 is 32.
    const int icon = static_cast<int>(std::round(std::min(v.iconSize, v.diameter * 0.8)));
    const QPointF iconAt((width() - icon) / 2.0, (height() - icon) / 2.0);
    const double dpr = devicePixelRatioF();
    if (v.certificateWarning) {
        painter.drawPixmap(iconAt, applicationIcon(QStringLiteral("exclamation"), badgeColor, icon, dpr));
        return;
    }
    if (v.ongoing < 1) {
        // With nothing under way, a single failed upload is enough for the error icon. The
        // completed count has no part in the picture.
        const QString name = v.exceptions >= 1 ? QStringLiteral("error") : QStringLiteral("download");
        painter.drawPixmap(iconAt, applicationIcon(name, ink, icon, dpr));
        return;
    }
    const double d = v.diameter;
    const QString text = QString::number(applicationSidebarTransferPercent(v.progress)) + QStringLiteral("%");
    QFont font = AppTheme::font(AppScale::balanced(18, 11, 18), QFont::ExtraBold);
    const double maxTextWidth = d * 0.8;
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    if (textWidth > maxTextWidth && textWidth > 0) {
        // Shrinks the font in proportion when the text is too wide: 18 pixels with a text width of
        // 40 and room for 32 gives 14. The lower limit of 1 is there because QFont does not accept
        // a pixel size of zero.
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * maxTextWidth / textWidth)));
    }
    // Measured after any shrinking, so that the text and bar are centred by the height really
    // used.
    const QFontMetricsF metrics(font);
    const double gap = std::max(0.08 * d, 3.0);
    const double barLength = std::clamp(0.58 * d, 22.0, d);
    const double barThickness = std::clamp(0.09 * d, 3.0, 5.0);
    const double blockHeight = metrics.height() + gap + barThickness;
    const double top = (height() - blockHeight) / 2;
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(0, top, width(), metrics.height()), Qt::AlignCenter, text);
    const QRectF track((width() - barLength) / 2, top + metrics.height() + gap, barLength, barThickness);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlighted ? withAlpha(Qt::white, 0.35) : QColor(0xE5, 0xE7, 0xEB));
    painter.drawRoundedRect(track, barThickness / 2, barThickness / 2);
    if (v.uploadStalled) {
        // An amber ring and mark: the number has not moved for a while.
        const QColor amber(0xF5, 0x9E, 0x0B);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(amber, std::max(2.0, 0.06 * d)));
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        const double mark = std::max(8.0, 0.3 * d);
        // The mark sits in the top right corner, over the ring, and takes 30 % of the diameter but
        // at least 8 pixels.
        painter.drawPixmap(QPointF(width() - mark, 0),
                           applicationIcon(QStringLiteral("exclamation"), amber, static_cast<int>(mark), dpr));
        // The ring's wide pen would otherwise outline the bar drawn next.
        painter.setPen(Qt::NoPen);
    }
    // Progress outside 0 to 1 is brought into range, so the fill cannot run past the track; at 0
    // no fill is drawn.
    const double share = std::clamp(v.progress, 0.0, 1.0);
    if (share > 0) {
        // The gradient spans the whole track, not the filled part, so a given spot keeps its
        // colour while the bar grows.
        QLinearGradient fill(track.topLeft(), track.topRight());
        fill.setColorAt(0, QColor(0x16, 0x88, 0xDB));
        fill.setColorAt(0.5, QColor(0x47, 0x8C, 0xFC));
        fill.setColorAt(1, QColor(0xBD, 0xB8, 0xF8));
        painter.setBrush(fill);
        painter.drawRoundedRect(
            QRectF(track.topLeft(), QSizeF(std::max(barThickness, track.width() * share), barThickness)),
            barThickness / 2,
            barThickness / 2);
    }
}

ApplicationSidebar::ApplicationSidebar(ApplicationController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_logo(new QWidget(this))
    , m_brand(
          new ElidedLabel(Global::appDisplayName(), AppTheme::font(18, QFont::Bold), Qt::white, Qt::AlignCenter, this))
    , m_ward(new ApplicationSidebarWardBadge(this))
    , m_warningWell(nullptr)
    , m_warningFace(new ApplicationSidebarDownloadDebugButton)
{
    setObjectName(QStringLiteral("app-sidebar"));
    // An empty widget that marks the logo's place; paintEvent() draws the picture there.
    m_logo->setObjectName(QStringLiteral("app-sidebar-logo"));
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_brand->setObjectName(QStringLiteral("app-sidebar-brand-name"));

    const auto items = buildApplicationSidebarMenuItems();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        auto* item = new application::SidebarNavItem(items[i].icon, items[i].label);
        DebouncedInkWellOptions options;
        options.throttle = std::chrono::milliseconds(200);
        // The position in the menu list is also the page index given to the controller, so the
        // order of the list decides which page an entry opens.
        options.onTap = [this, i] { m_controller.changePage(i); };
        auto* well = new DebouncedInkWell(item, options, this);
        well->setObjectName(QStringLiteral("app-sidebar-nav-") + QString::number(i));
        // Lets presses pass through to the well around the item, which handles the tap.
        item->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The two lists run in parallel: index i is the same entry in both, wells for placing and
        // items for the look.
        m_navWells.push_back(well);
        m_navItems.push_back(item);
    }

    PopupPanelOptions panelOptions;
    // Makes the panel's trigger face and keeps it in m_panelFace for later updates. The new face
    // gets only the open flag at first; the queued refreshTransfer() supplies the rest.
    panelOptions.triggerBuilder = [this](bool open) {
        auto* face = new ApplicationSidebarDownloadDebugButton;
        face->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_panelFace = face;
        auto values = face->values();
        values.open = open;
        face->setValues(values);
        // Queued because refreshTransfer() uses m_panel, which is not assigned until the
        // PopupPanel constructor has returned; a direct call from a builder run during
        // construction would come too early.
        QMetaObject::invokeMethod(
            this, [this] { refreshTransfer(); }, Qt::QueuedConnection);
        return face;
    };
    panelOptions.panelBuilder = [this] { return new DirectoryTreeView(m_controller); };
    m_panel = new PopupPanel(panelOptions, this);
    m_panel->setObjectName(QStringLiteral("app-sidebar-transfer-panel"));

    DebouncedInkWellOptions warningOptions;
    warningOptions.throttle = std::chrono::milliseconds(200);
    // The message is read at the moment of the tap, so the toast shows the latest text and not the
    // one known when the well was made.
    warningOptions.onTap = [this] { ToastService::warning(m_warningFace->values().warningMessage, this); };
    m_warningWell = new DebouncedInkWell(m_warningFace, warningOptions, this);
    m_warningWell->setObjectName(QStringLiteral("app-sidebar-certificate-warning"));

    ApplicationState& state = m_controller.state();
    m_subscriptions.push_back(state.selectedIndex.listen([this](const int&) { refreshSelection(); }));
    // Many devices report within one turn of the event loop: the indicator is redrawn once per turn.
    const auto transfer = [this](const auto&) {
        if (m_transferPending) {
            return;
        }
        m_transferPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the refresh, so a change that arrives while it runs queues
                // another one instead of being lost.
                m_transferPending = false;
                refreshTransfer();
            },
            Qt::QueuedConnection);
    };
    m_subscriptions.push_back(state.uploadingResults.listen(transfer));
    m_subscriptions.push_back(state.finishedResults.listen(transfer));
    m_subscriptions.push_back(state.exceptionResults.listen(transfer));
    m_subscriptions.push_back(state.uploadStalled.listen(transfer));
    m_subscriptions.push_back(state.uploadStalledMessage.listen(transfer));
    m_subscriptions.push_back(Global::mqttCertificateUnavailable().listen(transfer));
    m_subscriptions.push_back(Global::mqttCertificateUnavailableMessage().listen(transfer));
    // The hook is optional: without it there is nothing to listen to, and refreshSelection() shows
    // no badge.
    if (const Observable<bool>* update = applicationFrameHooks().updateAvailable) {
        m_subscriptions.push_back(update->listen([this](const bool&) { refreshSelection(); }));
    }
    if (auto* users = registry().tryFind<UserStore>()) {
        m_subscriptions.push_back(users->profile.listen([this](const auto&) { refreshWard(); }));
    }
    // These calls come last because relayout(), reached through refreshWard(), uses the panel, the
    // warning well and the entries without checking for null.
    refreshSelection();
    refreshWard();
}

ApplicationSidebar::~ApplicationSidebar() = default;

double ApplicationSidebar::sidebarWidth() const
{
    // Rounded to a whole number so that the column's edge falls on a pixel: a window 1366 wide
    // gives 68.3 and so 68.
    return std::round(windowWidthOf(this) * 0.05);
}

void ApplicationSidebar::showEvent(QShowEvent*)
{
    relayout();
}

void ApplicationSidebar::resizeEvent(QResizeEvent*)
{
    relayout();
}

// Brings the entries in line with the selected index and the update flag. The menu list is built
// again and read by the same index as m_navItems, so it must keep the order and length it had in
// the constructor.
void ApplicationSidebar::refreshSelection()
{
    const int selected = m_controller.state().selectedIndex.get();
    const Observable<bool>* update = applicationFrameHooks().updateAvailable;
    const bool updateAvailable = update != nullptr && update->get();
    const auto items = buildApplicationSidebarMenuItems();
    for (int i = 0; i < static_cast<int>(m_navItems.size()); ++i) {
        m_navItems[i]->setSelected(i == selected);
        // The badge is tied to the label's text, so a change to that menu label has to be made
        // here as well.
        m_navItems[i]->setBadge(updateAvailable && items[i].label == QStringLiteral("设置"));
    }
}

// Keeps the role and ward name in members, so that relayout() can apply them again at a new size
// without asking the store. With no UserStore the ward is treated as an empty name of an ordinary
// user.
void ApplicationSidebar::refreshWard()
{
    bool isSuperAdmin = false;
    QString wardName;
    if (auto* users = registry().tryFind<UserStore>()) {
        const auto& profile = users->profile.get();
        isSuperAdmin = profile.roles.contains(QStringLiteral("SuperAdmin"));
        wardName = profile.wardName;
    }
    m_wardIsSuperAdmin = isSuperAdmin;
    m_wardName = wardName;
    relayout();
}

// Gathers a complete set of values from the state, hands the same set to both faces and then
// decides which of the two indicators is shown. Running it again with unchanged state gives the
// same result.
void ApplicationSidebar::refreshTransfer()
{
    const ApplicationState& state = m_controller.state();
    const double w = sidebarWidth();
    ApplicationSidebarDownloadDebugButton::Values values;
    values.ongoing = countApplicationSidebarOngoingTransfers(state.uploadingResults.get());
    values.completed = static_cast<int>(state.finishedResults.get().size());
    values.exceptions = static_cast<int>(state.exceptionResults.get().size());
    values.progress = calculateApplicationSidebarOverallTransferProgress01(state.uploadingResults.get());
    // Half the column's width; relayout() uses the same share for the indicator's place, so the
    // two have to change together.
    values.diameter = w / 2;
    values.iconSize = 0.4 * w;
    values.certificateWarning = Global::mqttCertificateUnavailable().get();
    values.warningMessage =
        resolveApplicationSidebarCertificateWarningMessage(Global::mqttCertificateUnavailableMessage().get());
    values.open = m_panel->isOpen();
    values.uploadStalled = state.uploadStalled.get();
    values.uploadStalledMessage = state.uploadStalledMessage.get();

    // Finished or failed uploads alone keep the indicator in place, so the panel can still be
    // opened after the last transfer ends.
    const bool nothing =
        !values.certificateWarning && values.ongoing < 1 && values.completed < 1 && values.exceptions < 1;
    m_warningWell->setVisible(values.certificateWarning);
    // Updated even while hidden, so the face and its message are right as soon as the warning
    // appears.
    m_warningFace->setValues(values);
    if (values.certificateWarning || nothing) {
        // An open popup is closed before its trigger goes, so it is not left on screen without the
        // button it belongs to.
        if (m_panel->isOpen()) {
            m_panel->close();
        }
        m_panel->hide();
    } else {
        m_panel->show();
        // The face lets the pointer through to the panel's button, which carries the hint.
        m_panel->setToolTip(values.uploadStalled && values.ongoing >= 1 ? values.uploadStalledMessage : QString());
        // The face exists only once the trigger builder has run.
        if (m_panelFace != nullptr) {
            m_panelFace->setValues(values);
        }
    }
    const QSizeF window = this->window() != nullptr ? QSizeF(this->window()->size()) : QSizeF(size());
    const QSizeF panelSize =
        resolveApplicationSidebarPopupPanelSize(QSizeF(AppScale::w(1200), AppScale::w(800)), window, w);
    m_panel->setOffset(QPointF(w + AppScale::w(24), 0));
    m_panel->setPanelSize(panelSize.width(), panelSize.height());
    // Comes after the indicators are shown or hidden, since their visibility decides how much
    // height is left for the entries.
    relayout();
}

// Stacks logo, brand and ward from the top, fixes the indicator at the bottom and shares the
// height between them among the entries. y carries the running position as a fraction and is cut
// to whole pixels only for each widget, so rounding losses do not add up down the column.
void ApplicationSidebar::relayout()
{
    const double w = sidebarWidth();
    const int width = static_cast<int>(w);
    double y = AppScale::h(14);
    const double logo = AppScale::w(160.0 / 3.0);
    m_logo->setGeometry(
        static_cast<int>((w - logo) / 2), static_cast<int>(y), static_cast<int>(logo), static_cast<int>(logo));
    y += logo + 4;
    m_brand->setFont(AppTheme::font(AppScale::balanced(18, 12, 18), QFont::Bold));
    const int brandHeight = QFontMetrics(m_brand->font()).height();
    const int brandWidth = std::max(0, static_cast<int>(w - AppScale::w(10)));
    m_brand->setGeometry((width - brandWidth) / 2, static_cast<int>(y), brandWidth, brandHeight);
    y += brandHeight;
    m_ward->setWard(w, m_wardIsSuperAdmin, m_wardName);
    m_ward->move(0, static_cast<int>(y));
    y += m_ward->height() + 6;

    const double d = w / 2;
    // isVisible() is false for children of a widget that is not shown itself, so the call from
    // showEvent() is the one that first makes room for an indicator.
    const bool indicatorShown = m_warningWell->isVisible() || m_panel->isVisible();
    const double indicatorHeight = indicatorShown ? d : 0;
    const double bottom = height() - AppScale::h(30) - indicatorHeight - 6;
    const int count = static_cast<int>(m_navWells.size());
    const double gap = AppScale::h(3);
    // The gaps between entries are taken off before sharing, and the result is held at zero when
    // the window is too low.
    const double available = std::max(0.0, bottom - y - gap * (count - 1));
    // No entry is taller than the column is wide. With a width of 68 and seven entries, 420 of
    // free height gives 60 each, while 700 would give 100 and is cut to 68. The divisor is at
    // least 1, so an empty menu does not divide by zero.
    const double itemHeight = std::min(w, available / std::max(count, 1));
    for (int i = 0; i < count; ++i) {
        m_navWells[i]->setGeometry(0, static_cast<int>(y), width, static_cast<int>(itemHeight));
        y += itemHeight + gap;
    }
    const int indicatorTop = static_cast<int>(height() - AppScale::h(30) - indicatorHeight);
    const int indicatorLeft = static_cast<int>((w - d) / 2);
    // Warning and panel share one place, since refreshTransfer() shows at most one of them.
    m_warningWell->setGeometry(indicatorLeft, indicatorTop, static_cast<int>(d), static_cast<int>(d));
    // Qt repaints what a move or resize uncovers, the logo's place included: a progress step that
    // leaves the layout as it was repaints the indicator alone.
    m_panel->setGeometry(indicatorLeft, indicatorTop, static_cast<int>(d), static_cast<int>(d));
}

void ApplicationSidebar::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const double radius = AppScale::r(24);
    // The right-hand band is left out of the column and holds the shadow alone.
    const QRectF area = QRectF(rect()).adjusted(0, 0, -kShadowBand, 0);
    // What is drawn depends on the size and the radius, both passed beside it. A further input
    // would have to be passed as well, or a kept picture would not follow it.
    m_ground.paint(painter, size(), {radius}, [area, radius](QPainter& ground) {
        ground.setRenderHint(QPainter::Antialiasing);
        // A soft shadow towards the page area.
        for (int i = 4; i >= 1; --i) {
            ground.setPen(Qt::NoPen);
            ground.setBrush(QColor(0, 0, 0, 10));
            QPainterPath shadow;
            // Four faint shapes reach 4, 3, 2 and 1 pixels past the column. All four overlap next
            // to its edge and only the widest is left at the outside, which makes the fade. The
            // longest reach equals kShadowBand, and a larger one would be cut off at the widget's
            // edge.
            shadow.addRoundedRect(area.adjusted(-radius, 0, i, 0), radius, radius);
            ground.drawPath(shadow);
        }
        QPainterPath column;
        // The left side is pushed out of the widget by one radius, so only the right-hand corners
        // appear rounded.
        column.addRoundedRect(area.adjusted(-radius, 0, 0, 0), radius, radius);
        ground.setBrush(sidebarColor);
        ground.drawPath(column);
    });
    // The column repaints beneath its buttons as they change (the upload progress among them); the
    // logo is drawn, a picture made afresh, only when the repaint reaches it.
    const QRect logo = m_logo->geometry();
    if (event->region().intersects(logo)) {
        // The logo has its own colours, so the white passed here has no effect.
        painter.drawPixmap(logo.topLeft(),
                           applicationIcon(QStringLiteral("logo.png"), Qt::white, logo.width(), devicePixelRatioF()));
    }
}

} // namespace qv
