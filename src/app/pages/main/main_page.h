#pragma once

#include "common/entities/org/org_records.h"
#include "room_device_card.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace qv {

class DraggableResizablePanel;
class EmptyDeviceWidget;
class MainController;
class RoomsWidget;

struct EcgPreviewIdentityTitles
{
    QString compact;
    QString full;
};

// The titles of the floating preview window: device, patient and room, long and short.
[[nodiscard]] EcgPreviewIdentityTitles buildEcgPreviewIdentityTitles(const RoomModel& room, const DeviceModel& device);

// Builds the live preview page shown in the floating window (laid out at window size and scaled
// into the window); none: the edition has no preview page.
using HomePreviewPageFactory = std::function<QWidget*(const RoomModel& room, const DeviceModel& device)>;

// The ward home: the rooms above the strip of unassigned devices and, in the full edition, the
// floating live-preview window over both while a preview is open.
class MainPage : public QWidget
{
    Q_OBJECT

public:
    MainPage(MainController& controller,
             HomeCardActions actions,
             HomePreviewPageFactory previewPageFactory = {},
             QWidget* parent = nullptr);
    ~MainPage() override;

    [[nodiscard]] RoomsWidget* roomsWidget() const
    {
        return m_rooms;
    }

    [[nodiscard]] DraggableResizablePanel* previewPanel() const
    {
        return m_panel;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncPreviewPanel();

    QPointer<MainController> m_controller;
    HomePreviewPageFactory m_previewPageFactory;
    std::function<QCoro::Task<>(RoomModel, DeviceModel)> m_stopPreview;
    RoomsWidget* m_rooms = nullptr;
    EmptyDeviceWidget* m_emptyDevices = nullptr;
    DraggableResizablePanel* m_panel = nullptr;
    QString m_panelSn;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
