#pragma once

#include "common/entities/ops/audit_records.h"
#include "setting_card.h"

#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace qv {

class AppDropdown;
class LitePager;
class TapSearchField;
class UserSettingController;

// The card "审计日志": the filter bar above the paged table of the server's audit entries.
class SettingAuditLogsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAuditLogsWidget(UserSettingController& controller, QWidget* parent = nullptr);

    [[nodiscard]] static QString categoryZh(const QString& category);
    [[nodiscard]] static QString notEmpty(const QString& value, const QString& fallback);
    // Two blanks per level, members in their order; text that is not JSON comes back as it is.
    [[nodiscard]] static QString prettyJson(const QString& json);
    // The detail dialog of one entry.
    static void
    showAuditDetail(QWidget* context, const UserSettingController& controller, const AuditLogListItemDto& entry);

private:
    QWidget* buildFilterBar();
    void refreshFilters();
    void rebuildTable();
    void rebuildPager();

    UserSettingController& m_controller;
    QWidget* m_startDate = nullptr;
    QWidget* m_endDate = nullptr;
    AppDropdown* m_actionDropdown = nullptr;
    AppDropdown* m_categoryDropdown = nullptr;
    QLineEdit* m_userInput = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_pagerRow = nullptr;
    LitePager* m_pager = nullptr;
    SubscriptionBag m_subscriptions;
};

} // namespace qv
