#pragma once

#include "setting_card.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace qv {

class AppDropdown;
class EditFrameActionButton;
class SettingHintBox;
class SettingMetricChip;
class SettingSwitch;
class UserSettingController;

// The cards of the system section. Each reads the controller's state and repaints when it changes;
// inputs and buttons forward to the controller.

// "性能诊断": the performance log switch.
class SettingPerformanceLogWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingPerformanceLogWidget(UserSettingController& controller, QWidget* parent = nullptr);

private:
    SubscriptionBag m_subscriptions;
};

// "波形显示": the ECG display mode and the automatic Y-axis scaling of the preview.
class SettingEcgDisplayModeWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingEcgDisplayModeWidget(QWidget* parent = nullptr);

private:
    void refresh();

    AppDropdown* m_mode;
    SettingSwitch* m_autoScale;
    SubscriptionBag m_subscriptions;
};

// "生命体征报警阈值" (ward view: "本科室生命体征报警阈值").
class SettingVitalSignAlarmThresholdWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingVitalSignAlarmThresholdWidget(UserSettingController& controller, QWidget* parent = nullptr);

private:
    void rebuild();

    UserSettingController& m_controller;
    QWidget* m_content = nullptr;
    SubscriptionBag m_subscriptions;
};

// "自动注销".
class SettingAutoLogoutWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAutoLogoutWidget(UserSettingController& controller, QWidget* parent = nullptr);

private:
    void rebuild();

    UserSettingController& m_controller;
    QWidget* m_content = nullptr;
    SubscriptionBag m_subscriptions;
};

// "密码生命周期".
class SettingPasswordLifecycleWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingPasswordLifecycleWidget(UserSettingController& controller, QWidget* parent = nullptr);

private:
    void rebuild();

    UserSettingController& m_controller;
    QWidget* m_content = nullptr;
    SubscriptionBag m_subscriptions;
};

// "缓存管理".
class SettingCacheWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingCacheWidget(UserSettingController& controller, QWidget* parent = nullptr);

private:
    void refresh();

    UserSettingController& m_controller;
    QProgressBar* m_loadingLine;
    SettingHintBox* m_error;
    SettingMetricChip* m_size;
    QProgressBar* m_clearingBar;
    EditFrameActionButton* m_clear;
    SubscriptionBag m_subscriptions;
};

} // namespace qv
