/*
 * Clamps a requested page and either writes the index directly or, with a view attached, animates
 * the view and lets its page changes write the index through onPageChanged.
 */
#include "help_controller.h"

#include "manual_reader.h"

#include <algorithm>

namespace qv {

HelpController::HelpController(const ManualDefinition& definition)
    : m_definition(definition)
{
}

void HelpController::onInit()
{
    m_pageControllerAlive = true;
}

void HelpController::onClose()
{
    m_closed = true;
    m_pageControllerAlive = false;
    m_pageView = nullptr;
}

QCoro::Task<> HelpController::goToPage(int index)
{
    if (m_closed) {
        co_return;
    }
    // With 46 pages, 46 becomes 45 and -1 becomes 0; the inner max keeps the bounds in order for
    // an empty manual.
    const int target = std::clamp(index, 0, std::max(0, m_definition.pageCount - 1));
    if (target == m_state.currentPageIndex.get()) {
        co_return;
    }
    if (!hasPageView()) {
        m_state.currentPageIndex.set(target);
        co_return;
    }
    const QPointer<ManualPageView> view = m_pageView;
    // The index follows through onPageChanged while the view animates.
    co_await view->animateToPage(target);
}

void HelpController::onPageChanged(int index)
{
    if (m_closed) {
        return;
    }
    m_state.currentPageIndex.set(index);
}

void HelpController::toggleContents()
{
    m_state.contentsVisible.set(!m_state.contentsVisible.get());
}

void HelpController::attachPageView(ManualPageView* view)
{
    m_pageView = view;
}

void HelpController::detachPageView(ManualPageView* view)
{
    // A detach from a reader whose view has since been replaced leaves the newer view in place.
    if (m_pageView == view) {
        m_pageView = nullptr;
    }
}

} // namespace qv
