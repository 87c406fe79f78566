#pragma once

#include "pages/report/upload_main/upload_main_state.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <chrono>
#include <map>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

namespace qv {
class AppDropdown;
class BusySpinner;
class InputSearchField;
class TapGuard;
} // namespace qv

namespace qv::upload {

class DeviceCard;
class DeviceWrapGrid;
class UploadDirectoryPanel;
class UploadMainController;

// Makes the upload page's pictures available (they are compiled into the static library).
void ensureUploadPageImages();

// A pressable control of the control bar or the mode switch: painted icon and text, and a guard
// that ignores further presses for a while after an accepted one.
class UploadBarButton : public QWidget
{
    Q_OBJECT

public:
    enum class Icon
    {
        none,
        upload,
        hourglass,
        remove,
        eye,
        down,
    };

    struct Look
    {
        QString text;
        Icon icon = Icon::none;
        QColor fill;
        QColor border;
        QColor foreground;
    };

    UploadBarButton(std::function<void()> onTap, std::chrono::milliseconds lock, QWidget* parent = nullptr);

    void setLook(const Look& look);
    void setActive(bool active);

    [[nodiscard]] bool isActive() const
    {
        return m_active;
    }

    [[nodiscard]] const Look& look() const
    {
        return m_look;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    TapGuard* m_guard;
    Look m_look;
    bool m_active = true;
};

// The two-option pill that groups the file tree by patient or by record.
class DisplayModeSwitch : public QWidget
{
    Q_OBJECT

public:
    explicit DisplayModeSwitch(Observable<UploadFileListDisplayMode>& mode, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QRectF optionRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Observable<UploadFileListDisplayMode>& m_mode;
    TapGuard* m_guard;
    QVariantAnimation* m_slide;
    double m_position = 0; // 0 patient, 1 session
    Subscription m_subscription;
};

// The "上传数据" tab: filter bar, device area, the display-mode strip and directory panel while
// the file list is open, the floating control bar and the search cover.
class UploadDataView : public QWidget
{
    Q_OBJECT

public:
    explicit UploadDataView(UploadMainController& controller, QWidget* parent = nullptr);
    ~UploadDataView() override;

    [[nodiscard]] UploadDirectoryPanel* directoryPanel() const
    {
        return m_panel;
    }

    // The card of a device in a section, if shown.
    [[nodiscard]] DeviceCard* card(const QString& sn, bool online) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildFilterBar();
    QWidget* buildDevices();
    QWidget* buildControlBar();
    QWidget* buildSearchCover();
    void bindField(InputSearchField* field, Observable<QString>& text);
    void syncWards();
    void syncRooms();
    void syncDevices();
    void syncDevicesNow();
    void
    syncSection(const DeviceList& devices, bool online, DeviceWrapGrid* grid, std::map<QString, DeviceCard*>& cards);
    void syncFileList();
    void syncControlBar();
    void placeFloating();
    void selectDevice(const DeviceRef& device);

    UploadMainController& m_controller;
    QWidget* m_wardFilter = nullptr;
    AppDropdown* m_wardDropdown = nullptr;
    QWidget* m_roomFilter = nullptr;
    AppDropdown* m_roomDropdown = nullptr;
    QStackedWidget* m_deviceStack = nullptr;
    QWidget* m_onlineHeader = nullptr;
    QWidget* m_offlineHeader = nullptr;
    QWidget* m_offlineGap = nullptr;
    DeviceWrapGrid* m_onlineGrid = nullptr;
    DeviceWrapGrid* m_offlineGrid = nullptr;
    std::map<QString, DeviceCard*> m_onlineCards;
    std::map<QString, DeviceCard*> m_offlineCards;
    bool m_devicesStale = false; // the device lists changed while the page was hidden
    QWidget* m_modeStrip = nullptr;
    UploadDirectoryPanel* m_panel = nullptr;
    QWidget* m_controlBar = nullptr;
    QLabel* m_countStat = nullptr;
    QLabel* m_sizeStat = nullptr;
    UploadBarButton* m_uploadButton = nullptr;
    UploadBarButton* m_deleteButton = nullptr;
    UploadBarButton* m_viewButton = nullptr;
    QWidget* m_searchCover = nullptr;
    BusySpinner* m_spinner = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv::upload
