/*
 * Filters, pages and loads the audit log table, keeping its results in the controller's state
 * rather than in data of its own. A filter setter writes the state first and then starts
 * refreshAuditPanel, which checks access, fetches the action keys and runs loadAuditLogs; that
 * builds its query from the state. The answer goes back into the state, where its action keys and
 * names feed the filter's options and auditActionDisplayName. The auditLoading flag lets one page
 * load run at a time. The loads and the date picker check through a QPointer, after waiting, that
 * the controller owning this object still exists.
 */
#include "user_setting_audit.h"

#include "common/apis/audit_api.h"
#include "common/utils/date_util.h"
#include "common/widgets/dialogs/app_date_picker.h"
#include "toolkit/detach.h"
#include "user_setting_controller.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <map>
#include <set>

namespace qv {

namespace {

// These two days bound only the picker; applyAuditDate takes a date as given.
const QDate firstPickableDate(2020, 1, 1);
const QDate lastPickableDate(2100, 12, 31);

QCoro::Task<> sleepFor(std::chrono::milliseconds duration)
{
    // The timer lives in the coroutine's frame, so it survives the wait without blocking the event
    // loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

UserSettingAudit::UserSettingAudit(UserSettingController& controller)
    : m_controller(controller)
{
}

UserSettingState& UserSettingAudit::state() const
{
    return m_controller.state;
}

void UserSettingAudit::onReady() {}

// Cancels nothing: a load still running goes on, and stops at its QPointer check if the controller
// is gone by then.
void UserSettingAudit::onClose() {}

QCoro::Task<> UserSettingAudit::refreshAuditPanel()
{
    if (!m_controller.canAccessSection(UserSettingSection::audit)) {
        co_return;
    }
    // A QCoro task starts when it is called, not when it is awaited, so both requests are under
    // way before the first co_await. Awaiting each call directly would run them one after the
    // other.
    QCoro::Task<> keys = loadAuditActionKeys();
    QCoro::Task<> logs = loadAuditLogs(true);
    co_await std::move(keys);
    co_await std::move(logs);
}

QCoro::Task<> UserSettingAudit::loadAuditLogs(bool resetPage)
{
    if (state().auditLoading.get()) {
        co_return; // dropped, page reset included: the running load keeps the table
    }
    if (resetPage) {
        state().auditPageIndex.set(0);
    }
    // Set before the first co_await, so a call made while this one is suspended sees the flag and
    // returns.
    state().auditLoading.set(true);
    state().auditError.set(QString());
    QElapsedTimer started;
    started.start();

    AuditLogQuery query;
    query.actionKey = state().auditActionKey.get();
    const QString category = state().auditCategory.get();
    // The filter's "all" is a choice of the panel; the query expresses it as an empty category.
    query.category = category == QStringLiteral("all") ? QString() : category;
    // Rows before the wanted page: with 20 rows a page and index 2, the query skips 40 and takes
    // 20.
    query.skip = state().auditPageSize.get() * state().auditPageIndex.get();
    query.take = state().auditPageSize.get();
    query.operatorUserId = state().auditOperatorUserId.get();
    query.operatorUserName = state().auditOperatorUserName.get();
    query.start = auditRangeStart();
    query.end = auditRangeEndExclusive();

    // The controller owns this object, so once the pointer is null neither `this` nor state() may
    // be touched.
    const QPointer<UserSettingController> self(&m_controller);
    // Stays empty when the request throws, which is how the code below tells a failure from an
    // answer with no rows.
    std::optional<AuditLogQueryResultDto> result;
    QString failure;
    try {
        result = co_await AuditLogAPI::logs(std::move(query));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (result) {
        state().auditTotal.set(result->total);
        state().auditLogs.update([&](std::vector<AuditLogListItemDto>& logs) { logs = std::move(result->items); });
        // Reads the rows from the state, so it has to follow the update above to pick up their
        // keys and names.
        refreshAuditActionKeyOptions();
    } else {
        state().auditError.set(failure);
        state().auditLogs.update([](auto& logs) { logs.clear(); });
    }
    // An answer after 120 ms with the default 300 ms minimum waits 180 ms more. The rows are
    // already in the state by then, but auditLoading is still set, so a load requested during this
    // wait is dropped too.
    const auto elapsed = std::chrono::milliseconds(started.elapsed());
    if (elapsed < minimumLoadTime) {
        co_await sleepFor(minimumLoadTime - elapsed);
        // The sleep was another suspension, so the earlier check no longer holds.
        if (!self) {
            co_return;
        }
    }
    state().auditLoading.set(false);
}

QCoro::Task<> UserSettingAudit::loadAuditActionKeys()
{
    if (m_auditActionKeysLoaded) {
        co_return;
    }
    // Set before the request, so a second refresh started meanwhile does not ask for the keys
    // again.
    m_auditActionKeysLoaded = true;
    const QPointer<UserSettingController> self(&m_controller);
    std::vector<AuditActionKeyItemDto> items = co_await AuditLogAPI::actionKeys();
    if (!self) {
        co_return;
    }
    if (!items.empty()) {
        std::vector<std::pair<QString, QString>> names;
        for (const AuditActionKeyItemDto& item : items) {
            const QString zh = item.actionNameZh.trimmed();
            // The Chinese name wins; the English one stands in when it is blank.
            names.emplace_back(item.actionKey, zh.isEmpty() ? item.actionNameEn : zh);
        }
        // Moves the items away, so the names have to be collected before this.
        state().auditActionKeyItems.update([&](std::vector<AuditActionKeyItemDto>& list) { list = std::move(items); });
        rememberAuditActionNames(names);
    }
    refreshAuditActionKeyOptions();
}

std::int64_t UserSettingAudit::auditTotalPages() const
{
    const std::int64_t size = state().auditPageSize.get();
    const std::int64_t total = state().auditTotal.get();
    // At least one page even for an empty table, which also keeps the upper bound in auditJumpPage
    // from falling below 0.
    if (size <= 0 || total <= 0) {
        return 1;
    }
    // Rounds up: 41 rows at 20 a page give (41 + 19) / 20 = 3 pages.
    return (total + size - 1) / size;
}

QCoro::Task<> UserSettingAudit::auditJumpPage(std::int64_t index)
{
    // The index counts from 0: with 3 pages, a request for 9 becomes 2 and one for -1 becomes 0.
    const std::int64_t clamped = std::clamp<std::int64_t>(index, 0, auditTotalPages() - 1);
    if (clamped == state().auditPageIndex.get()) {
        co_return;
    }
    state().auditPageIndex.set(clamped);
    co_await loadAuditLogs();
}

QCoro::Task<> UserSettingAudit::auditNextPage()
{
    const std::int64_t index = state().auditPageIndex.get();
    // Stops when the next page would begin at or past the total: with 41 rows at 20 a page, index
    // 1 may advance (40 < 41), index 2 may not (60 ≥ 41).
    if ((index + 1) * state().auditPageSize.get() >= state().auditTotal.get()) {
        co_return;
    }
    state().auditPageIndex.set(index + 1);
    co_await loadAuditLogs();
}

QCoro::Task<> UserSettingAudit::auditPrevPage()
{
    const std::int64_t index = state().auditPageIndex.get();
    if (index <= 0) {
        co_return;
    }
    state().auditPageIndex.set(index - 1);
    co_await loadAuditLogs();
}

void UserSettingAudit::resetAuditFilters()
{
    auditUserInputController.set(QString());
    state().auditActionKey.set(QString());
    state().auditOperatorUserId.set(std::nullopt);
    state().auditOperatorUserName.set(QString());
    state().auditCategory.set(QStringLiteral("all"));
    state().auditStartDate.set(std::nullopt);
    state().auditEndDate.set(std::nullopt);
    // The refresh builds its query as soon as it starts, so the filters are stored first; storing
    // them together also means one load instead of one for each.
    detach(refreshAuditPanel());
}

void UserSettingAudit::onAuditSearch()
{
    // The typed name replaces an operator chosen by id; a leftover id would go into the same
    // query.
    state().auditOperatorUserId.set(std::nullopt);
    state().auditOperatorUserName.set(auditUserInputController.get().trimmed());
    detach(refreshAuditPanel());
}

void UserSettingAudit::setAuditCategory(const QString& category)
{
    state().auditCategory.set(category);
    detach(refreshAuditPanel());
}

void UserSettingAudit::setAuditActionKey(const QString& actionKey)
{
    state().auditActionKey.set(actionKey);
    detach(refreshAuditPanel());
}

void UserSettingAudit::clearAuditDate(bool isStart)
{
    (isStart ? state().auditStartDate : state().auditEndDate).set(std::nullopt);
    detach(refreshAuditPanel());
}

void UserSettingAudit::applyAuditDate(bool isStart, const QDate& date)
{
    if (isStart) {
        state().auditStartDate.set(date);
        const auto end = state().auditEndDate.get();
        // The day just picked wins and pulls the other bound along: with 10 to 12 May, picking 15
        // May as the start gives 15 to 15 May.
        if (end && date > *end) {
            state().auditEndDate.set(date);
        }
    } else {
        state().auditEndDate.set(date);
        const auto start = state().auditStartDate.get();
        if (start && date < *start) {
            state().auditStartDate.set(date);
        }
    }
    detach(refreshAuditPanel());
}

QCoro::Task<> UserSettingAudit::pickAuditDate(QWidget* context, bool isStart)
{
    const std::optional<QDate> current = isStart ? state().auditStartDate.get() : state().auditEndDate.get();
    const QPointer<UserSettingController> self(&m_controller);
    const std::optional<QDate> picked = co_await showAppDatePicker(
        context, current.value_or(QDate::currentDate()), firstPickableDate, lastPickableDate);
    // Leaves the filter and the table untouched when no day was picked.
    if (!self || !picked) {
        co_return;
    }
    applyAuditDate(isStart, *picked);
}

std::optional<DateTime> UserSettingAudit::auditRangeStart() const
{
    const auto date = state().auditStartDate.get();
    if (!date) {
        return std::nullopt;
    }
    return dateutil::localMidnightOf(*date);
}

std::optional<DateTime> UserSettingAudit::auditRangeEndExclusive() const
{
    const auto date = state().auditEndDate.get();
    if (!date) {
        return std::nullopt;
    }
    // The bound is exclusive: for an end day of 12 May it is midnight of 13 May, so records from
    // late on the 12th still count.
    return dateutil::localMidnightOf(date->addDays(1));
}

// Rebuilds the filter's choices from the earlier options, the loaded keys, the rows on display and
// the selected key. Starting from the earlier options keeps a key selectable after the page that
// brought it has been replaced.
void UserSettingAudit::refreshAuditActionKeyOptions()
{
    QStringList options;
    std::set<QString> seen;
    const auto add = [&](const QString& key) {
        // insert reports false in `second` for a key already present, so duplicates are left out.
        if (!key.isEmpty() && seen.insert(key).second) {
            options << key;
        }
    };
    for (const QString& key : state().auditActionKeyOptions.get()) {
        if (!key.trimmed().isEmpty()) {
            add(key);
        }
    }
    for (const AuditActionKeyItemDto& item : state().auditActionKeyItems.get()) {
        add(item.actionKey.trimmed());
    }
    bool learned = false;
    for (const AuditLogListItemDto& record : state().auditLogs.get()) {
        add(record.actionKey.trimmed());
        // The call stands left of || on purpose: the other way round, the first learned name would
        // short-circuit the rest and they would not be stored.
        learned = rememberAuditActionName(record.actionKey, record.actionName) || learned;
    }
    if (learned) {
        state().auditActionNames.refresh();
    }
    add(state().auditActionKey.get().trimmed());
    std::sort(options.begin(), options.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    state().auditActionKeyOptions.set(options);
    state().auditActionKeyOptions.refresh();
}

bool UserSettingAudit::rememberAuditActionName(const QString& actionKey, const QString& actionName)
{
    const QString key = actionKey.trimmed();
    const QString name = actionName.trimmed();
    if (key.isEmpty() || name.isEmpty()) {
        return false;
    }
    const auto& names = state().auditActionNames.get();
    if (const auto it = names.find(key); it != names.end() && it->second == name) {
        return false;
    }
    // Edits without announcing, so a caller storing several names can call refresh() once at the
    // end; whoever calls this directly has to do that when it returns true.
    state().auditActionNames.editQuietly([&](std::map<QString, QString>& map) { map[key] = name; });
    return true;
}

void UserSettingAudit::rememberAuditActionNames(const std::vector<std::pair<QString, QString>>& names)
{
    bool changed = false;
    for (const auto& [key, name] : names) {
        changed = rememberAuditActionName(key, name) || changed;
    }
    if (changed) {
        state().auditActionNames.refresh();
    }
}

// Takes the first name available: the record's own, the learned one, the built-in one, and last
// the key itself. Blank input for both gives an empty string.
QString UserSettingAudit::auditActionDisplayName(const QString& actionKey, const QString& actionName) const
{
    const QString name = actionName.trimmed();
    if (!name.isEmpty()) {
        return name;
    }
    const QString key = actionKey.trimmed();
    if (key.isEmpty()) {
        return {};
    }
    const auto& learned = state().auditActionNames.get();
    if (const auto it = learned.find(key); it != learned.end()) {
        return it->second;
    }
    const QString builtIn = builtInAuditActionName(key);
    return builtIn.isEmpty() ? key : builtIn;
}

} // namespace qv
