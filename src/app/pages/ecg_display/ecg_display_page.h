#pragma once

#include "common/entities/org/org_records.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace qv {

class EcgDisplayController;
class EcgPreviewPanel;

// The home's live preview of one room device: it finds the preview controller registered under the
// device SN or creates and registers one (the registry starts it), shows its panel with device
// status, and on destruction releases the controller's data source without waiting and removes it
// from the registry, which closes it.
class EcgDisplayPage : public QWidget
{
    Q_OBJECT

public:
    EcgDisplayPage(RoomModel room, DeviceModel device, QWidget* parent = nullptr);
    ~EcgDisplayPage() override;

    [[nodiscard]] const RoomModel& room() const
    {
        return m_room;
    }

    [[nodiscard]] const DeviceModel& device() const
    {
        return m_device;
    }

    // The registry tag of the preview controller: the device SN as first given.
    [[nodiscard]] const QString& controllerTag() const
    {
        return m_tag;
    }

    [[nodiscard]] EcgPreviewPanel* panel() const
    {
        return m_panel;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RoomModel m_room;
    DeviceModel m_device;
    QString m_tag;
    std::shared_ptr<EcgDisplayController> m_controller;
    EcgPreviewPanel* m_panel = nullptr;
};

} // namespace qv
