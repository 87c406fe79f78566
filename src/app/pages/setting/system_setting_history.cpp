/*
 * Turns audit records into readable entries of a setting's change history and does the page
 * arithmetic for showing them. An entry is built from two JSON texts of the record: the details
 * must supply a reason, while the change list may be unusable and then simply gives no changes.
 * The paging object only calculates and stores: pageToLoad and pageForAction name the page to
 * request, and the caller reports back through applyTotal and setPageIndex.
 */
#include "system_setting_history.h"

#include "toolkit/json.h"

#include <algorithm>

namespace qv {

namespace {

std::optional<json::Json> decodeJson(const QString& text)
{
    try {
        return json::parse(text.toStdString());
    } catch (const Exception&) {
        // Text that does not parse is treated as absent, so one bad record does not stop the
        // history from being read.
        return std::nullopt;
    }
}

QString valueOrDash(const json::Json& object, std::string_view key)
{
    const json::Json* value = json::member(object, key);
    // A missing value and a JSON null both show as "-".
    if (value == nullptr || value->is_null()) {
        return QStringLiteral("-");
    }
    return json::textForm(value);
}

} // namespace

std::optional<SystemSettingHistoryEntry> SystemSettingHistoryEntry::tryParse(const AuditLogListItemDto& record,
                                                                             const SystemSettingFieldLabels& labels)
{
    const std::optional<json::Json> details = decodeJson(record.detailsJson);
    if (!details || !details->is_object()) {
        return std::nullopt;
    }
    const QString reason = json::textForm(json::member(*details, "reason")).trimmed();
    if (reason.isEmpty()) {
        return std::nullopt;
    }
    SystemSettingHistoryEntry entry;
    entry.occurredAt = record.occurredAt;
    entry.reason = reason;
    // The operator is shown by name if there is one, otherwise by id, as in "用户 7", and as unknown
    // when the id is 0 too.
    const QString name = record.operatorUserName.trimmed();
    if (!name.isEmpty()) {
        entry.operatorName = name;
    } else if (record.operatorUserId != 0) {
        entry.operatorName = QStringLiteral("用户 ") + QString::number(record.operatorUserId);
    } else {
        entry.operatorName = QStringLiteral("未知用户");
    }
    entry.changes = decodeChanges(record.changeSetJson, labels);
    return entry;
}

std::vector<SystemSettingHistoryChange> SystemSettingHistoryEntry::decodeChanges(const QString& text,
                                                                                 const SystemSettingFieldLabels& labels)
{
    std::vector<SystemSettingHistoryChange> changes;
    const std::optional<json::Json> list = decodeJson(text);
    if (!list || !list->is_array()) {
        return changes;
    }
    for (const json::Json& item : *list) {
        if (!item.is_object()) {
            continue;
        }
        const QString key = json::textForm(json::member(item, "field"));
        const auto label = labels.find(key);
        SystemSettingHistoryChange change{
            label != labels.end() ? label->second : key, valueOrDash(item, "before"), valueOrDash(item, "after")};
        // The check is on the text to be shown, so an item is dropped when its key is blank and
        // has no label, and also when its label is blank.
        if (!change.field.trimmed().isEmpty()) {
            changes.push_back(std::move(change));
        }
    }
    return changes;
}

QString SystemSettingHistoryEntry::changeText(const SystemSettingHistoryChange& change)
{
    return change.field + QStringLiteral("  ") + change.before + QStringLiteral(" → ") + change.after;
}

QString SystemSettingHistoryEntry::timeText(const std::optional<DateTime>& time)
{
    if (!time) {
        return QStringLiteral("-");
    }
    return time->toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void SystemSettingHistoryPaging::applyTotal(std::int64_t total)
{
    m_pager.total = total;
    // Adding size - 1 before the integer division rounds up: with size 10, a total of 20 gives 29
    // / 10 = 2 pages and 21 gives 30 / 10 = 3. The current page index is left alone, even if it
    // now lies beyond the last page.
    m_pager.pageCount = total > 0 ? (total + m_pager.pageSize - 1) / m_pager.pageSize : 1;
}

std::optional<std::int64_t> SystemSettingHistoryPaging::pageToLoad(std::int64_t index) const
{
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. On the
    // last of 3 pages, asking for index 3 gives 2, the current page, so nothing is loaded.
    const std::int64_t clamped = std::clamp<std::int64_t>(index, 0, std::max<std::int64_t>(m_pager.pageCount - 1, 0));
    if (clamped == m_pager.pageIndex) {
        return std::nullopt;
    }
    return clamped;
}

std::optional<std::int64_t> SystemSettingHistoryPaging::pageForAction(int action) const
{
    switch (action) {
    case 0:
        return pageToLoad(0);
    case 1:
        // No bounds check is needed here: on the first page this asks for -1, which pageToLoad
        // clamps to 0 and reports as nothing to load.
        return pageToLoad(m_pager.pageIndex - 1);
    case 2:
        return pageToLoad(m_pager.pageIndex + 1);
    case 3:
        return pageToLoad(m_pager.pageCount - 1);
    default:
        return std::nullopt;
    }
}

void SystemSettingHistoryPaging::setPageIndex(std::int64_t index)
{
    // Stored without clamping, so the caller should pass an index obtained from pageToLoad or
    // pageForAction.
    m_pager.pageIndex = index;
}

} // namespace qv
