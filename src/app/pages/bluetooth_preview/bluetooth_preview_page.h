#pragma once

#include "bluetooth_preview_controller.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;

namespace qv {

class AppButton;
class DeviceButton;
class DraggableResizablePanel;

namespace bluetooth_preview {
class AvailableDeviceItem;
class CardGrid;
class DeviceListView;
} // namespace bluetooth_preview

// Reports the page's visibility and the application's lifecycle to a controller: created with the
// active flag, told of changes, and the controller's page disposal when it goes.
class BluetoothPreviewVisibilityBoundary : public QObject
{
    Q_OBJECT

public:
    BluetoothPreviewVisibilityBoundary(BluetoothPreviewController* controller, bool active, QObject* parent = nullptr);
    ~BluetoothPreviewVisibilityBoundary() override;

    void setInputs(BluetoothPreviewController* controller, bool active);
    // Active and inactive count as foreground; hidden and suspended do not.
    void applicationStateChanged(Qt::ApplicationState state);

private:
    QPointer<BluetoothPreviewController> m_controller;
    bool m_active;
};

// The Bluetooth preview station's screen: the header with the scan button, one live card per
// nearby previewable device, the floating device list and (full edition) the floating preview.
// Everything shown is read from the controller's state; every control calls the controller.
class BluetoothPreviewPage : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool standalone = false;
        QString returnRoute = QStringLiteral("/sign_in");
        BluetoothPreviewEntryMode entryMode = BluetoothPreviewEntryMode::authenticated;
    };

    // `active`: whether the page is on screen; null means always.
    explicit BluetoothPreviewPage(Options options, const Observable<bool>* active = nullptr, QWidget* parent = nullptr);
    ~BluetoothPreviewPage() override;

    // The registered controller, if any (every read goes through the registry).
    [[nodiscard]] BluetoothPreviewController* controller() const;

    [[nodiscard]] const Options& options() const
    {
        return m_options;
    }

    [[nodiscard]] BluetoothPreviewVisibilityBoundary* visibilityBoundary() const
    {
        return m_boundary.get();
    }

    // The record button of a card and the record start of the preview panel.
    QCoro::Task<> startBluetoothRecordingFromDevice(BluetoothProvisioningDevice device);
    QCoro::Task<> stopBluetoothRecordingFromDevice(BluetoothProvisioningDevice device);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> startPreviewRecording(QPointer<EcgDisplayController> preview, BluetoothProvisioningDevice device);
    QCoro::Task<std::optional<EcgPreviewRecordingMetadata>>
    requestRecordingMetadata(BluetoothProvisioningDevice device);
    [[nodiscard]] bool canAnswerRequest() const;
    void buildHeader(QWidget* workspace);
    void syncHeaderButtons();
    void syncBody();
    // List changes of one pass of the event loop (a batch of scan reports) make one body sync.
    void scheduleSyncBody();
    void syncDeviceList();
    void syncPreviewWindow();
    void openPreview(const BluetoothProvisioningDevice& device);

    Options m_options;
    bool m_createdController = false;
    bool m_bodySyncPending = false;
    std::unique_ptr<BluetoothPreviewVisibilityBoundary> m_boundary;
    std::vector<Subscription> m_subscriptions;
    QWidget* m_workspace = nullptr;
    QLabel* m_statusLine = nullptr;
    AppButton* m_closeButton = nullptr;
    DeviceButton* m_scanButton = nullptr;
    QWidget* m_body = nullptr;
    QLabel* m_notice = nullptr;
    QScrollArea* m_scroll = nullptr;
    bluetooth_preview::CardGrid* m_grid = nullptr;
    DraggableResizablePanel* m_deviceListPanel = nullptr;
    bluetooth_preview::DeviceListView* m_deviceList = nullptr;
    DraggableResizablePanel* m_previewPanel = nullptr;
    QString m_previewPanelTag;
    QString m_previewPanelAddress;
    QLabel* m_closingCover = nullptr;
    QWidget* m_previewContent = nullptr;
    Subscription m_closingSubscription;
};

// The page of route "/bluetooth_preview": the emergency station over the whole window.
class BluetoothPreviewStandalonePage : public QWidget
{
    Q_OBJECT

public:
    // The return route: the argument when it is a text, else "/sign_in".
    explicit BluetoothPreviewStandalonePage(const QVariantMap& arguments, QWidget* parent = nullptr);

    [[nodiscard]] BluetoothPreviewPage* page() const
    {
        return m_page;
    }

    [[nodiscard]] static QString returnRouteFrom(const QVariantMap& arguments);

private:
    BluetoothPreviewPage* m_page;
};

} // namespace qv
