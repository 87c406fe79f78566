#pragma once

#include "setting_card.h"

#include <QWidget>

class QLabel;

namespace qv {

class DeviceButton;
class UserSettingController;

// The update button's label: "启动中", the download progress in whole percent, "检查中", "更新"
// or "检查更新", first match wins.
[[nodiscard]] QString
appUpdateButtonLabel(bool installing, bool downloading, double progress, bool checking, bool hasUpdate);
// The version as the tile shows it: the part before the first "+".
[[nodiscard]] QString shownAppVersion(const QString& currentVersion);

// "App 版本" with the update button.
class SettingAppVersionTile : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAppVersionTile(UserSettingController& controller, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    UserSettingController& m_controller;
    QLabel* m_version;
    QLabel* m_newVersion;
    DeviceButton* m_button;
    SubscriptionBag m_subscriptions;
};

// "关于": version, client identification code, App SN and server IP.
class SettingAboutWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAboutWidget(UserSettingController& controller, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    UserSettingController& m_controller;
    SettingTile* m_clientKey;
    SettingTile* m_appSn;
    SettingTile* m_serverIp;
    QString m_clientKeyText;
    bool m_firstShown = false;
    SubscriptionBag m_subscriptions;
};

// "账号信息" and "安全".
class SettingAccountSecurityWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAccountSecurityWidget(UserSettingController& controller, QWidget* parent = nullptr);
};

// "异常日志": the three counts, the exception log entry and the HTTP request log switch.
class SettingDeviceLogsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingDeviceLogsWidget(UserSettingController& controller, QWidget* parent = nullptr);

private:
    void refresh();

    UserSettingController& m_controller;
    QLabel* m_today;
    QLabel* m_unhandled;
    QLabel* m_affected;
    SubscriptionBag m_subscriptions;
};

} // namespace qv
