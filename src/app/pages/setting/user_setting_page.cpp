/*
 * Builds the settings page as a fixed-width menu beside the view of one section, both driven by
 * the controller. A tap on an entry only calls selectSection; the menu and the content each listen
 * to selectedSection, ask the controller for shownSection, and then repaint or swap the view.
 * Section views are built afresh on each switch and the former one is deleted, so nothing kept
 * only in a view outlasts a switch. The page uses a controller found in the registry or registers
 * its own. The widgets refer to that controller, so they have to be destroyed before it.
 */
#include "user_setting_page.h"

#include "common/services/app_update_status_service.h"
#include "common/style/app_theme.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "pages/setting/widgets/setting_card.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"
#include "user_setting_controller.h"
#include "widgets/setting_audit_logs_widget.h"
#include "widgets/setting_bluetooth_provisioning_widget.h"
#include "widgets/setting_firmware_section.h"
#include "widgets/setting_icons.h"
#include "widgets/setting_info_widgets.h"
#include "widgets/setting_system_cards.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace qv {

namespace {

const QColor plainTextColor(0x37, 0x41, 0x51);

QString menuIcon(UserSettingSection section)
{
    switch (section) {
    case UserSettingSection::account:
        return QStringLiteral("lock");
    case UserSettingSection::bluetoothProvisioning:
        return QStringLiteral("bluetooth");
    case UserSettingSection::firmware:
        return QStringLiteral("chip");
    case UserSettingSection::logs:
        return QStringLiteral("receipt");
    case UserSettingSection::audit:
        return QStringLiteral("policy");
    case UserSettingSection::system:
        return QStringLiteral("tune");
    case UserSettingSection::about:
        return QStringLiteral("info");
    }
    // Reached only for a value that no case names; the caller then asks for an icon with an empty
    // name.
    return {};
}

// One menu entry's face: icon and label, highlighted when selected.
class MenuFace : public QWidget
{
public:
    MenuFace(UserSettingSection section, QWidget* parent)
        : QWidget(parent)
        , m_section(section)
    {
        setMinimumHeight(48);
    }

    void setSelected(bool selected)
    {
        // update() only queues a paint, so a refresh that sets the flag on each entry in turn does
        // not paint inside its loop.
        m_selected = selected;
        update();
    }

    [[nodiscard]] bool isSelected() const
    {
        return m_selected;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = m_selected ? SettingPalette::accent : plainTextColor;
        if (m_selected) {
            painter.setPen(QPen(QColor(0x93, 0xC5, 0xFD), 1));
            painter.setBrush(QColor(0xEF, 0xF6, 0xFF));
            // The half-pixel inset centres the 1 px outline inside the widget, so its outer half
            // is not clipped at the edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        }
        const int iconSize = 20;
        // Centres the icon vertically: at the minimum height of 48 it starts at y = (48 - 20) / 2
        // = 14.
        painter.drawPixmap(16, (height() - iconSize) / 2, settingIcon(menuIcon(m_section), ink, iconSize));
        painter.setPen(ink);
        painter.setFont(AppTheme::font(15, m_selected ? QFont::Bold : QFont::Medium));
        // The label starts after the left inset, the icon and a gap, 16 + 20 + 12 = 48, and stops
        // 8 before the right edge.
        painter.drawText(
            rect().adjusted(16 + iconSize + 12, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, sectionLabel(m_section));
    }

private:
    UserSettingSection m_section;
    bool m_selected = false;
};

class Badge : public QWidget
{
public:
    explicit Badge(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(10, 10);
        // Lets clicks on the dot pass through to the menu entry beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xEF, 0x44, 0x44));
        painter.drawEllipse(rect());
    }
};

// The cards rebuild or disable a control while the user works it (a switch saving, a card drawn
// anew after a tick). Qt then hands the focus on to the next control and scrolls the list to it,
// so the list moves under the pointer. Here such a focus stays with the list itself and the list
// stays where it was; only keyboard navigation scrolls to the control it reaches.
class SettingListScrollArea : public QScrollArea
{
protected:
    // Qt passes a focus move up the parent chain, so a request from a control inside a card
    // arrives here. It comes both for the Tab key and when the focused control is hidden or
    // disabled, and the state of the focused widget tells the two apart.
    bool focusNextPrevChild(bool next) override
    {
        const QWidget* current = QApplication::focusWidget();
        const bool userMove = current != nullptr && current->isVisible() && current->isEnabled();
        // A visible, enabled focus widget means the user is moving. A switch that has just
        // disabled itself is visible but not enabled, so it falls through and the list takes the
        // focus. With no focus widget, or one outside this list, the default behaviour applies.
        if (userMove || !isAncestorOf(current)) {
            return QScrollArea::focusNextPrevChild(next);
        }
        setFocus(Qt::OtherFocusReason);
        // Reports the move as done, so that Qt does not look for another control.
        return true;
    }
};

QWidget* scrolling(QWidget* content)
{
    auto* scroll = new SettingListScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

// A list of cards that scrolls.
QWidget* cardList(const std::vector<std::pair<QWidget*, int>>& cards)
{
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 8, 16);
    column->setSpacing(0);
    for (const auto& [card, gapBefore] : cards) {
        column->addSpacing(gapBefore);
        column->addWidget(card);
    }
    // Takes up the spare height, so a short list keeps its cards at the top instead of spreading
    // them out.
    column->addStretch(1);
    return scrolling(list);
}

// The system section loads its server-held settings and the cache size after its first frame,
// while it is still shown.
class SystemSection : public QWidget
{
public:
    SystemSection(UserSettingController& controller, QWidget* content)
        : m_controller(&controller)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (m_loaded) {
            return;
        }
        // Set before the timer is queued, so showing the section again does not start the loads a
        // second time.
        m_loaded = true;
        const QPointer<SystemSection> self(this);
        // A zero delay runs this once control is back in the event loop. By then the section may
        // be hidden or the controller gone, hence the checks before the first load.
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->isVisible() || !self->m_controller) {
                return;
            }
            UserSettingController& c = *self->m_controller;
            // The four loads are detached: none waits for another, and none holds up the view.
            detach(c.loadVitalSignAlarmThresholdSetting());
            detach(c.loadAutoLogoutSetting());
            detach(c.loadPasswordLifecycleSetting());
            detach(c.refreshCacheUsage());
        });
    }

private:
    // Becomes null when the controller is destroyed, which the deferred load checks for.
    QPointer<UserSettingController> m_controller;
    bool m_loaded = false;
};

} // namespace

SettingLeftMenu::SettingLeftMenu(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settingLeftMenu"));
    setFixedWidth(232);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    // The tap handlers hold this guarded pointer instead of a reference, so a tap delivered after
    // the controller is gone does nothing.
    const QPointer<UserSettingController> target(&controller);
    for (const UserSettingSection section : controller.visibleSections()) {
        auto* face = new MenuFace(section, this);
        DebouncedInkWellOptions options;
        options.throttle = std::chrono::milliseconds(200);
        options.radius = 10;
        options.hoverColor = QColor(0, 0, 0, 8);
        options.onTap = [target, section] {
            if (target) {
                target->selectSection(section);
            }
        };
        auto* well = new DebouncedInkWell(face, options, this);
        well->setObjectName(sectionMenuKey(section));
        column->addWidget(well);
        m_entries[section] = face;
        if (section == UserSettingSection::about) {
            m_badge = new Badge(face);
            m_badge->setObjectName(QStringLiteral("user-setting-menu-about-update-badge"));
            // An entry is 232 - 12 - 12 = 208 wide, so the 10 px dot at x = 190 ends 8 px from its
            // right edge.
            m_badge->move(190, 8);
        }
    }
    column->addStretch(1);
    // Takes its argument as const auto& so that one lambda fits both observables; the value is
    // ignored because refresh() reads the current state itself.
    const auto repaint = [this](const auto&) { refresh(); };
    m_subscriptions.add(controller.state.selectedSection.listen(repaint));
    m_subscriptions.add(controller.appUpdateStatusService().hasUpdate.listen(repaint));
    // The listeners serve later changes; this call sets the first highlight and the badge.
    refresh();
}

void SettingLeftMenu::refresh()
{
    const UserSettingSection selected = m_controller.shownSection();
    for (const auto& [section, face] : m_entries) {
        // The cast holds because the constructor puts nothing but MenuFace objects into m_entries.
        static_cast<MenuFace*>(face)->setSelected(section == selected);
    }
    // There is no badge when the about section is not among the visible ones.
    if (m_badge != nullptr) {
        m_badge->setVisible(m_controller.appUpdateStatusService().hasUpdate.get());
    }
}

SettingRightContent::SettingRightContent(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("settingRightContent"));
    // StackAll keeps every page visible, so the old view can still be seen under the new one while
    // it fades in.
    m_stack->setStackingMode(QStackedLayout::StackAll);
    showSection(controller.shownSection(), false);
    m_subscriptions.add(controller.state.selectedSection.listen([this](const UserSettingSection&) {
        const UserSettingSection next = m_controller.shownSection();
        // Compares what is shown, not what was selected: a change that resolves to the section
        // already on screen keeps its view and the state in it.
        if (next != m_shown) {
            showSection(next, true);
        }
    }));
}

// Returns a widget without a parent, which the caller must take over. Object names follow the
// section really built: a request for firmware without access yields the account view under the
// account names.
QWidget* SettingRightContent::buildSection(UserSettingController& controller, UserSettingSection section)
{
    const UserSettingSection shown = controller.canAccessSection(section) ? section : UserSettingSection::account;
    QWidget* view = nullptr;
    switch (shown) {
    case UserSettingSection::account:
        view = cardList({{new SettingAccountSecurityWidget(controller), 0}});
        break;
    case UserSettingSection::bluetoothProvisioning:
        view = new BluetoothProvisioningSection(controller);
        break;
    case UserSettingSection::firmware:
        view = new SettingFirmwareSection(controller);
        break;
    case UserSettingSection::logs:
        view = cardList({{new SettingDeviceLogsWidget(controller), 0}});
        break;
    case UserSettingSection::audit:
        view = new SettingAuditLogsWidget(controller);
        break;
    case UserSettingSection::system:
        view = new SystemSection(controller,
                                 cardList({{new SettingPerformanceLogWidget(controller), 0},
                                           {new SettingEcgDisplayModeWidget, 16},
                                           {new SettingVitalSignAlarmThresholdWidget(controller), 14},
                                           {new SettingAutoLogoutWidget(controller), 14},
                                           {new SettingPasswordLifecycleWidget(controller), 14},
                                           {new SettingCacheWidget(controller), 14}}));
        break;
    case UserSettingSection::about:
        view = cardList({{new SettingAboutWidget(controller), 0}});
        break;
    }
    auto* boundary = new QWidget;
    boundary->setObjectName(QStringLiteral("user-setting-section-") + sectionName(shown) + QStringLiteral("-boundary"));
    auto* layout = new QVBoxLayout(boundary);
    layout->setContentsMargins(0, 0, 0, 0);
    view->setObjectName(sectionViewKey(shown));
    layout->addWidget(view);
    return boundary;
}

void SettingRightContent::showSection(UserSettingSection section, bool animate)
{
    // Recorded before the view is built, so the selection listener compares against the new
    // section from here on.
    m_shown = section;
    QWidget* next = buildSection(m_controller, section);
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    QPointer<QWidget> previous = m_current;
    m_current = next;
    // On the first call there is no previous view and the delete does nothing; without animation
    // an old view goes at once.
    if (!animate || previous.isNull()) {
        delete previous.data();
        return;
    }
    auto* fade = new QGraphicsOpacityEffect(next);
    fade->setOpacity(0);
    next->setGraphicsEffect(fade);
    // The old view stays opaque below while the new one goes from 0 to 1 in a straight line, so at
    // 90 ms its opacity is 0.5.
    auto* animation = new QPropertyAnimation(fade, "opacity", next);
    animation->setDuration(180);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    const QPointer<QWidget> shown(next);
    // Both views are held as guarded pointers because either may be destroyed before the fade
    // ends. Clearing the effect also deletes it, and the view then paints directly again.
    connect(animation, &QPropertyAnimation::finished, this, [previous, shown] {
        delete previous.data();
        if (shown) {
            shown->setGraphicsEffect(nullptr);
        }
    });
    previous->raise();
    // Raised last so that the fading view lies on top; in the other order the opaque old view
    // would cover it.
    next->raise();
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

UserSettingPage::UserSettingPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("userSettingPage"));
    if (auto* registered = registry().tryFind<UserSettingController>()) {
        m_controller = registered;
    } else {
        // The registry shares ownership of the controller and the page keeps a plain pointer,
        // valid until the destructor removes it.
        m_controller = &registry().put(std::make_shared<UserSettingController>());
        m_registeredHere = true;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 20, 20, 20);
    row->setSpacing(16);
    row->addWidget(new SettingLeftMenu(*m_controller, this));
    // The stretch gives the content all the width the menu leaves: for a page 1000 wide, 1000 - 36
    // margins - 16 spacing - 232 = 716.
    row->addWidget(new SettingRightContent(*m_controller, this), 1);
}

// Qt deletes child widgets only after this body has run, which would be after the controller's
// removal, so they are deleted by hand first.
UserSettingPage::~UserSettingPage()
{
    // The views hold the controller's texts: they go before it does.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    // A controller that was registered before the page was made stays in the registry.
    if (m_registeredHere) {
        registry().remove<UserSettingController>();
    }
}

} // namespace qv
