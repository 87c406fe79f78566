#pragma once

#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

class QStackedWidget;

namespace qv {

class ApplicationController;
class ApplicationSidebar;

namespace application {

// The frame view: the sidebar and the page area, an indexed stack of the seven pages built once and
// kept alive while hidden.
class PadFrameWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PadFrameWidget(ApplicationController& controller, QWidget* parent = nullptr);
    ~PadFrameWidget() override;

    [[nodiscard]] ApplicationSidebar* sidebar() const
    {
        return m_sidebar;
    }

    [[nodiscard]] QStackedWidget* pageStack() const
    {
        return m_pages;
    }

    // True exactly while the Bluetooth preview page (index 4) or the help page (index 6) is shown.
    [[nodiscard]] const Observable<bool>& bluetoothActive() const
    {
        return m_bluetoothActive;
    }

    [[nodiscard]] const Observable<bool>& helpActive() const
    {
        return m_helpActive;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showSelected();
    void relayout();

    ApplicationController& m_controller;
    Observable<bool> m_bluetoothActive{false};
    Observable<bool> m_helpActive{false};
    ApplicationSidebar* m_sidebar;
    QStackedWidget* m_pages;
    Subscription m_selectedSub;
    bool m_drawn = false;
};

} // namespace application

} // namespace qv
