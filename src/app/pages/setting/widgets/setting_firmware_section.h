#pragma once

#include "common/entities/org/org_records.h"
#include "setting_card.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv {

class AppCheckbox;
class BusySpinner;
class FirmwareProgressPanel;
class FirmwareStatusPill;
class UserSettingController;

// A tap surface that takes one tap and then ignores taps for the lock time.
class FirmwareTapButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FirmwareTapButton(std::chrono::milliseconds lock, QWidget* parent = nullptr);
    void setAction(std::function<void()> action);

private:
    std::chrono::milliseconds m_lock;
    QElapsedTimer m_lastTap;
    std::function<void()> m_action;
};

// The filled pill of the header: icon (or a spinner while busy) and bold label, 40 high.
class FirmwareActionButton : public FirmwareTapButton
{
    Q_OBJECT

public:
    enum class Icon
    {
        refresh,
        upload,
        retry,
    };

    FirmwareActionButton(Icon icon, QWidget* parent = nullptr);
    void setContent(const QString& label, bool busy);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
    bool m_busy = false;
    BusySpinner* m_spinner;
};

// The latest-release badge: version, loading, no release or failure; a tap loads it again.
class FirmwareVersionBadge : public FirmwareTapButton
{
    Q_OBJECT

public:
    explicit FirmwareVersionBadge(QWidget* parent = nullptr);
    void setState(const QString& version, bool hasDownloadUrl, bool loading, const QString& error, bool noRelease);

    [[nodiscard]] bool isError() const
    {
        return m_error;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_error = false;
};

// "更新": violet while the device may be updated, light grey otherwise.
class FirmwareUpdateIconButton : public FirmwareTapButton
{
    Q_OBJECT

public:
    explicit FirmwareUpdateIconButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The row of an online device with its timeline below while an update is followed.
class FirmwareDeviceTile : public QWidget
{
    Q_OBJECT

public:
    FirmwareDeviceTile(UserSettingController& controller, const QString& sn, QWidget* parent = nullptr);

    void setDevice(const DeviceModel& device, const QString& latestVersion);
    [[nodiscard]] bool isTimelineShown() const;

    [[nodiscard]] FirmwareProgressPanel* progressPanel() const
    {
        return m_panel;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    UserSettingController& m_controller;
    QString m_sn;
    DeviceModel m_device;
    bool m_boxUsable = false;
    bool m_marked = false;
    QElapsedTimer m_lastRowTap;
    AppCheckbox* m_checkbox;
    FirmwareStatusPill* m_pill;
    QLabel* m_number;
    QLabel* m_name;
    QLabel* m_versions;
    FirmwareUpdateIconButton* m_update;
    FirmwareProgressPanel* m_panel;
};

// A coloured dot, then the group's name and count.
class FirmwareDeviceGroupHeader : public QWidget
{
    Q_OBJECT

public:
    FirmwareDeviceGroupHeader(const QColor& dot, QWidget* parent = nullptr);
    void setLabel(const QString& label, int count);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_dot;
    QString m_text;
};

// Offline cards in rows of 2 to 6 columns by width, 16 apart.
class FirmwareOfflinePanel : public QWidget
{
    Q_OBJECT

public:
    explicit FirmwareOfflinePanel(QWidget* parent = nullptr);
    void setDevices(const std::vector<DeviceModel>& devices);
    [[nodiscard]] int columns() const;

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        return true;
    }

    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int width);

    std::vector<QWidget*> m_cards;
    QWidget* m_empty = nullptr;
};

// The firmware section: header with the release badge and the two actions, then the device groups.
class SettingFirmwareSection : public QWidget
{
    Q_OBJECT

public:
    explicit SettingFirmwareSection(UserSettingController& controller, QWidget* parent = nullptr);

    // Draws the current state now rather than on the next turn of the event loop.
    void refreshNow();

private:
    void scheduleRefresh();
    void refreshHeader();
    void refreshBody();

    UserSettingController& m_controller;
    FirmwareVersionBadge* m_badge;
    FirmwareActionButton* m_refresh;
    FirmwareActionButton* m_batch;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    QWidget* m_message = nullptr;
    QWidget* m_groups = nullptr;
    FirmwareDeviceGroupHeader* m_onlineHeader = nullptr;
    FirmwareDeviceGroupHeader* m_offlineHeader = nullptr;
    QVBoxLayout* m_onlineLayout = nullptr;
    QWidget* m_onlineEmpty = nullptr;
    FirmwareOfflinePanel* m_offlinePanel = nullptr;
    std::map<QString, QPointer<FirmwareDeviceTile>> m_tiles;
    bool m_refreshPending = false;
    SubscriptionBag m_subscriptions;
};

} // namespace qv
