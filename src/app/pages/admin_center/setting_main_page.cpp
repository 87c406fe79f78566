/*
 * Draws the administration centre: a tab bar with a sliding thumb above a stack of pages. A tap
 * runs from AdminTabBar through its callback to SettingMainController::changePage(), and the
 * changed menus and index return through listeners that update both bar and stack. The bar
 * therefore does not select a tab by itself. Pages are built once, in the PageListWidget
 * constructor, so the controller's menus and pages must be set before that.
 */
#include "setting_main_page.h"

#include "admin_center_pages.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/tap_guard.h"
#include "setting_main_controller.h"
#include "toolkit/service_registry.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor kBarColor{0xEE, 0xF0, 0xF5};
const QColor kSelectedText{0x1F, 0x29, 0x37};
const QColor kOtherText{0x8A, 0x91, 0x9E};

double pillWidth()
{
    return AppScale::w(260);
}

} // namespace

AdminTabBar::AdminTabBar(std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_slide(new QVariantAnimation(this))
    , m_guard(new TapGuard(TapGuardRule::Throttle, std::chrono::milliseconds(200), this))
{
    setObjectName(QStringLiteral("adminTabBar"));
    setCursor(Qt::PointingHandCursor);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step only stores the thumb's left edge and asks for a repaint; paintEvent()
    // draws from that value.
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_thumbX = value.toDouble();
        update();
    });
}

QSize AdminTabBar::sizeHint() const
{
    return {static_cast<int>(pillWidth()), static_cast<int>(std::lround(AppScale::controlHeight(64, 40)))};
}

void AdminTabBar::setEntries(const std::vector<MenuModel>& entries, int currentIndex)
{
    // Compared before the old values are overwritten. Only a new index among the same number of
    // entries slides; a changed count alters the entry widths, so the old position means nothing.
    const bool moved = currentIndex != m_current && m_entries.size() == entries.size();
    m_entries = entries;
    m_current = currentIndex;
    // Centres the thumb on its entry. With a width of 1200, five entries and a thumb of 224, entry
    // 2 spans 480 to 720, its centre is 600 and the left edge becomes 488.
    const double target = entryRect(currentIndex).center().x() - thumbWidth() / 2;
    m_slide->stop();
    if (moved && isVisible()) {
        m_slide->setDuration(static_cast<int>(slideDuration.count()));
        // Starting from the present position lets a tap during a slide continue from where the
        // thumb is, without a jump.
        m_slide->setStartValue(m_thumbX);
        m_slide->setEndValue(target);
        m_slide->start();
    } else {
        m_thumbX = target;
    }
    update();
}

QRectF AdminTabBar::entryRect(int index) const
{
    // A lone entry fills the pill whatever the index. Handling zero entries here also keeps the
    // division below from dividing by zero.
    if (m_entries.size() <= 1) {
        return {0, 0, std::min<double>(pillWidth(), width()), static_cast<double>(height())};
    }
    const double entryWidth = static_cast<double>(width()) / static_cast<double>(m_entries.size());
    return {entryWidth * index, 0, entryWidth, static_cast<double>(height())};
}

double AdminTabBar::thumbWidth() const
{
    const QRectF entry = entryRect(m_current);
    // The thumb is a little narrower than its entry, but has a lower limit. At a scale of 1, an
    // entry of 90 would give 74, so 80 is used.
    return std::max(entry.width() - AppScale::w(16), AppScale::w(80));
}

QRectF AdminTabBar::thumbRect() const
{
    const double inset = AppScale::h(6);
    return {m_thumbX, inset, thumbWidth(), height() - 2 * inset};
}

void AdminTabBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A running slide aims at a position worked out from the old width, so it is stopped and the
    // thumb is placed anew.
    m_slide->stop();
    m_thumbX = entryRect(m_current).center().x() - thumbWidth() / 2;
}

void AdminTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = height() / 2.0;
    const QRectF bar = m_entries.size() <= 1 ? entryRect(0) : QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBarColor);
    painter.drawRoundedRect(bar, radius, radius);
    if (m_entries.empty()) {
        return;
    }
    // A single entry ignores m_thumbX and simply insets the bar by 4 on each side.
    const QRectF thumb = m_entries.size() <= 1 ? bar.adjusted(4, 4, -4, -4) : thumbRect();
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(thumb, thumb.height() / 2, thumb.height() / 2);
    // Names are drawn after the thumb, otherwise it would cover the selected one.
    for (int i = 0; i < static_cast<int>(m_entries.size()); ++i) {
        const bool selected = i == m_current;
        painter.setFont(AppTheme::font(AppScale::font(22, 14), selected ? QFont::Bold : QFont::Normal));
        painter.setPen(selected ? kSelectedText : kOtherText);
        painter.drawText(entryRect(i), Qt::AlignCenter, m_entries[static_cast<std::size_t>(i)].name);
    }
}

void AdminTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    for (int i = 0; i < static_cast<int>(m_entries.size()); ++i) {
        // QRectF::contains() includes the edges, so a release exactly on a shared border goes to
        // the left entry. A release outside the entries does nothing.
        if (entryRect(i).contains(event->position())) {
            const int index = i;
            // The guard throttles taps with a 200 ms interval. The index is captured by value, so
            // the action does not depend on this loop.
            m_guard->press([this, index] {
                if (m_onTap) {
                    m_onTap(index);
                }
            });
            return;
        }
    }
}

PageListWidget::PageListWidget(SettingMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("pageListWidget"));
    auto* column = new QVBoxLayout(this);
    const int gap = static_cast<int>(std::lround(AppScale::gap(20, 10)));
    column->setContentsMargins(0, gap, 0, 0);
    column->setSpacing(gap);
    m_tabBar = new AdminTabBar([this](int index) { m_controller.changePage(index); });
    // Decided once from the menus present now; later menu changes do not alter the bar's width.
    const bool single = controller.state.menus.get().size() == 1;
    column->addWidget(m_tabBar, 0, single ? Qt::AlignHCenter : Qt::Alignment());
    if (single) {
        m_tabBar->setFixedWidth(static_cast<int>(std::lround(AppScale::w(260))));
    } else {
        m_tabBar->setFixedWidth(static_cast<int>(std::lround(AppScale::w(1200))));
        column->setAlignment(m_tabBar, Qt::AlignHCenter);
    }
    m_tabBar->setFixedHeight(m_tabBar->sizeHint().height());

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("adminPages"));
    // Pages are added in state order, so a stack index equals a tab index, which sync relies on.
    for (const AdminPage page : controller.state.pages.get()) {
        m_pages->addWidget(buildAdminPage(page));
    }
    column->addWidget(m_pages, 1);

    const auto sync = [this] {
        const int index = m_controller.currentIndex.get();
        m_tabBar->setEntries(m_controller.state.menus.get(), index);
        // An index without a page still reaches the bar, while the stack stays on its present
        // page.
        if (index >= 0 && index < m_pages->count()) {
            m_pages->setCurrentIndex(index);
        }
    };
    m_subscriptions.push_back(controller.state.menus.listen([sync](const auto&) { sync(); }));
    m_subscriptions.push_back(controller.currentIndex.listen([sync](const auto&) { sync(); }));
    // Shows the initial menus and index, since the listeners above are there for later changes.
    sync();
}

SettingMainPage::SettingMainPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingMainPage"));
    auto* layout = new QVBoxLayout(this);
    const int margin = static_cast<int>(std::lround(AppScale::gap(24, 12)));
    layout->setContentsMargins(margin, margin, margin, margin);
    // The controller is taken by reference from the registry, so it has to be registered before
    // this page is built.
    m_pageList = new PageListWidget(registry().find<SettingMainController>());
    layout->addWidget(m_pageList);
}

void SettingMainPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The inset values are half those of the layout margin, 12 against 24 and 6 against 12, so the
    // content stays clear of the white card's edge.
    const double inset = AppScale::gap(12, 6);
    const double radius = AppScale::r(24);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}

} // namespace qv
