#pragma once

#include "common/entities/ops/audit_records.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"

#include <QDate>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace qv {

class UserSettingController;
struct UserSettingState;

// The part of the settings controller for the audit log panel: its filters, the action keys and
// names, paging and the page load. It shares the controller's state and is made, made ready and
// closed by the controller.
class UserSettingAudit
{
public:
    explicit UserSettingAudit(UserSettingController& controller);

    // Privileged users only: the controller's ready hook calls it.
    void onReady();
    void onClose();

    // The loading indicator stays at least this long; tests shorten it.
    std::chrono::milliseconds minimumLoadTime{300};

    // The text of the user filter's input; it filters only once searched.
    Observable<QString> auditUserInputController;

    // Loads the action keys (once) and the first page with the current filters, both at once.
    QCoro::Task<> refreshAuditPanel();
    // One page with the current filters; dropped while another load runs. Never fails.
    QCoro::Task<> loadAuditLogs(bool resetPage = false);
    // Once per controller, also when it failed.
    QCoro::Task<> loadAuditActionKeys();

    // Paging ----------------------------------------------------------------------------------
    [[nodiscard]] std::int64_t auditTotalPages() const;
    QCoro::Task<> auditJumpPage(std::int64_t index);
    QCoro::Task<> auditNextPage();
    QCoro::Task<> auditPrevPage();

    // Filters (each refreshes the panel, not awaited) ----------------------------------------
    void resetAuditFilters();
    void onAuditSearch();
    void setAuditCategory(const QString& category);
    void setAuditActionKey(const QString& actionKey);
    void clearAuditDate(bool isStart);
    // Stores the picked day and keeps start ≤ end; what the date picker's choice does.
    void applyAuditDate(bool isStart, const QDate& date);
    QCoro::Task<> pickAuditDate(QWidget* context, bool isStart);

    // Range bounds in local time: midnight of the start day, midnight after the end day.
    [[nodiscard]] std::optional<DateTime> auditRangeStart() const;
    [[nodiscard]] std::optional<DateTime> auditRangeEndExclusive() const;

    // Action keys and names ------------------------------------------------------------------
    void refreshAuditActionKeyOptions();
    // True when it stored a new or changed name.
    bool rememberAuditActionName(const QString& actionKey, const QString& actionName);
    // Announces the learned names once when any changed.
    void rememberAuditActionNames(const std::vector<std::pair<QString, QString>>& names);
    [[nodiscard]] QString auditActionDisplayName(const QString& actionKey, const QString& actionName = {}) const;
    [[nodiscard]] static QString builtInAuditActionName(const QString& actionKey);

    [[nodiscard]] bool auditActionKeysLoaded() const
    {
        return m_auditActionKeysLoaded;
    }

private:
    [[nodiscard]] UserSettingState& state() const;

    UserSettingController& m_controller;
    bool m_auditActionKeysLoaded = false;
};

} // namespace qv
