#pragma once

#include "manual_definition.h"
#include "toolkit/controller.h"
#include "toolkit/observable.h"

#include <QPointer>

#include <QCoroTask>

namespace qv {

class ManualPageView;

// The help page's state: the page shown (counted from 0) and whether the contents panel is shown.
struct HelpState
{
    Observable<int> currentPageIndex{0};
    Observable<bool> contentsVisible{true};
};

// The manual reader's controller: the edition's manual, its state and the page view it moves.
class HelpController : public Controller
{
    Q_OBJECT

public:
    explicit HelpController(const ManualDefinition& definition = ManualDefinition::current());

    [[nodiscard]] const ManualDefinition& definition() const
    {
        return m_definition;
    }

    [[nodiscard]] HelpState& state()
    {
        return m_state;
    }

    void onInit() override;
    void onClose() override;

    // Clamped to the manual; animated when a page view is attached, else set at once. Nothing once
    // closed.
    QCoro::Task<> goToPage(int index);
    void onPageChanged(int index);
    void toggleContents();

    // The reader's page view while it is mounted.
    void attachPageView(ManualPageView* view);
    void detachPageView(ManualPageView* view);

    [[nodiscard]] bool hasPageView() const
    {
        return m_pageControllerAlive && m_pageView != nullptr;
    }

private:
    const ManualDefinition& m_definition;
    HelpState m_state;
    QPointer<ManualPageView> m_pageView;
    bool m_pageControllerAlive = false;
    bool m_closed = false;
};

} // namespace qv
