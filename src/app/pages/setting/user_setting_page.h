#pragma once

#include "pages/setting/widgets/setting_card.h"
#include "user_setting_section.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QStackedLayout;
class QVBoxLayout;

namespace qv {

class UserSettingController;

// The left menu: one entry per visible section, the selected one highlighted, a red dot on
// "关于" while an update is available; each entry ignores a second tap within 200 ms.
class SettingLeftMenu : public QWidget
{
    Q_OBJECT

public:
    explicit SettingLeftMenu(UserSettingController& controller, QWidget* parent = nullptr);

private:
    void refresh();

    UserSettingController& m_controller;
    std::map<UserSettingSection, QWidget*> m_entries;
    QWidget* m_badge = nullptr;
    SubscriptionBag m_subscriptions;
};

// The right side: the view of the shown section in a boundary keyed by it, switched with a 180 ms
// cross-fade.
class SettingRightContent : public QWidget
{
    Q_OBJECT

public:
    explicit SettingRightContent(UserSettingController& controller, QWidget* parent = nullptr);

    [[nodiscard]] UserSettingSection shownSection() const
    {
        return m_shown;
    }

    // The section's view, or the account view for a section the user may not see.
    [[nodiscard]] static QWidget* buildSection(UserSettingController& controller, UserSettingSection section);

private:
    void showSection(UserSettingSection section, bool animate);

    UserSettingController& m_controller;
    UserSettingSection m_shown = UserSettingSection::account;
    QPointer<QWidget> m_current;
    QStackedLayout* m_stack;
    SubscriptionBag m_subscriptions;
};

// The settings page: makes its controller and registers it unless one is, and removes it (which
// closes it) when the page goes.
class UserSettingPage : public QWidget
{
    Q_OBJECT

public:
    explicit UserSettingPage(QWidget* parent = nullptr);
    ~UserSettingPage() override;

    [[nodiscard]] UserSettingController& controller() const
    {
        return *m_controller;
    }

private:
    UserSettingController* m_controller;
    bool m_registeredHere = false;
};

} // namespace qv
