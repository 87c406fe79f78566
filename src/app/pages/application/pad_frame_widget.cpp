/*
 * Shows one page of a prebuilt stack beside the sidebar and keeps it in step with the controller's
 * selected index. The constructor builds a page for every sidebar menu item from the frame hooks,
 * then listens to the index; each change runs showSelected, which sets the two activity flags
 * before it switches the stack. A resize lays both children out again, and the first paint queues
 * a single onFrameDrawn call.
 */
#include "pad_frame_widget.h"

#include "application_controller.h"
#include "application_frame_hooks.h"
#include "application_sidebar.h"
#include "application_sidebar_rules.h"
#include "common/utils/app_scale.h"
#include "toolkit/exception.h"

#include <QPainter>
#include <QStackedWidget>
#include <QTimer>

#include <cmath>

namespace qv::application {

PadFrameWidget::PadFrameWidget(ApplicationController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sidebar(new ApplicationSidebar(controller, this))
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("pad-frame"));
    m_pages->setObjectName(QStringLiteral("application-page-stack"));
    const auto& builders = applicationFrameHooks().pages;
    const int count = static_cast<int>(buildApplicationSidebarMenuItems().size());
    for (int i = 0; i < count; ++i) {
        // Entry 4 gets the Bluetooth flag; every other builder is handed the help flag, whatever
        // page it makes.
        const Observable<bool>& active = i == 4 ? m_bluetoothActive : m_helpActive;
        const std::size_t index = static_cast<std::size_t>(i);
        // A hook list shorter than the menu, an empty builder and a builder that returns null all
        // end in the throw below.
        QWidget* page = index < builders.size() && builders[index] ? builders[index](active) : nullptr;
        if (page == nullptr) {
            // The route shows its error page and records this; an empty page would hide a dead entry.
            throw StateError(QStringLiteral("the application frame has no page for entry %1").arg(i));
        }
        m_pages->addWidget(page);
    }
    m_selectedSub = m_controller.state().selectedIndex.listen([this](const int&) { showSelected(); });
    showSelected();
    m_sidebar->raise();
}

PadFrameWidget::~PadFrameWidget() = default;

void PadFrameWidget::showSelected()
{
    const int selected = m_controller.state().selectedIndex.get();
    const int count = m_pages->count();
    m_bluetoothActive.set(selected == 4);
    // The help page is the last entry's.
    m_helpActive.set(count == selected + 1);
    m_pages->setCurrentIndex(selected);
}

void PadFrameWidget::resizeEvent(QResizeEvent*)
{
    relayout();
}

void PadFrameWidget::relayout()
{
    // The sidebar width follows the window, the page width this widget: at 1280 for both and a
    // margin of 20, the sidebar takes 64 and the pages 1176 from x = 84.
    const int sidebar = static_cast<int>(std::round(window()->width() * 0.05));
    const int margin = static_cast<int>(AppScale::w(20));
    // The shadow band is capped at the margin, so the raised sidebar does not cover the pages.
    m_sidebar->setGeometry(0, 0, sidebar + std::min(ApplicationSidebar::kShadowBand, margin), height());
    m_pages->setGeometry(sidebar + margin, 0, std::max(0, width() - sidebar - 2 * margin), height());
}

void PadFrameWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF5, 0xF7, 0xFA));
    if (!m_drawn) {
        m_drawn = true;
        // The trace wants the end of the first frame, so it is told once this paint is done.
        QTimer::singleShot(0, &m_controller, [controller = &m_controller] { controller->onFrameDrawn(); });
    }
}

} // namespace qv::application
