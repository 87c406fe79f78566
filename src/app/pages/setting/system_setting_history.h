#pragma once

#include "common/entities/ops/audit_records.h"
#include "common/entities/org/pager.h"
#include "toolkit/date_time.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qv {

// One page of a system setting's change history, asked for by page index (from 0) and size. A
// failure must reach the caller: the history shows it rather than an empty history.
using SystemSettingHistoryLoader =
    std::function<QCoro::Task<AuditLogQueryResultDto>(std::int64_t pageIndex, std::int64_t pageSize)>;

// Display labels of changed fields by their keys; a key without a label is shown as it is.
using SystemSettingFieldLabels = std::map<QString, QString>;

struct SystemSettingHistoryChange
{
    QString field;
    QString before;
    QString after;

    friend bool operator==(const SystemSettingHistoryChange&, const SystemSettingHistoryChange&) = default;
};

// One change of a system setting, read from its audit record.
struct SystemSettingHistoryEntry
{
    std::optional<DateTime> occurredAt;
    QString operatorName;
    QString reason; // never empty
    std::vector<SystemSettingHistoryChange> changes;

    // Nothing for a record without a reason (its details are no JSON object or have no "reason").
    [[nodiscard]] static std::optional<SystemSettingHistoryEntry> tryParse(const AuditLogListItemDto& record,
                                                                           const SystemSettingFieldLabels& labels);
    // The objects of a JSON list {"field", "before", "after"}, in order; anything else gives none.
    [[nodiscard]] static std::vector<SystemSettingHistoryChange> decodeChanges(const QString& text,
                                                                               const SystemSettingFieldLabels& labels);
    // "field  before → after".
    [[nodiscard]] static QString changeText(const SystemSettingHistoryChange& change);
    // Local "yyyy-MM-dd HH:mm:ss", "-" when absent.
    [[nodiscard]] static QString timeText(const std::optional<DateTime>& time);
};

// The paging of the history dialog: page index 0 of one page at first, page size 10.
class SystemSettingHistoryPaging
{
public:
    [[nodiscard]] const PagerModel& pager() const
    {
        return m_pager;
    }

    // Takes the total of a page's reply: ceil(total / size) pages, at least one.
    void applyTotal(std::int64_t total);
    // The page index a request must load for the asked index (clamped), or nothing when it is
    // the current page.
    [[nodiscard]] std::optional<std::int64_t> pageToLoad(std::int64_t index) const;
    // 0 first, 1 previous, 2 next, 3 last; nothing for any other action.
    [[nodiscard]] std::optional<std::int64_t> pageForAction(int action) const;
    void setPageIndex(std::int64_t index);

private:
    PagerModel m_pager{0, 1, 0, 10};
};

} // namespace qv
