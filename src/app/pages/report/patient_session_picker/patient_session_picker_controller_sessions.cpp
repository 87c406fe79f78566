/*
 * Loads a patient's active days and sessions, groups the sessions by local day and keeps the
 * selection by session id. Each load notes the page entry it began in and takes ownership of its
 * loading flag; when it returns, it goes on only if it still owns the flag. Loaded sessions pass
 * through setSessions, which rebuilds the groups, expands their days and drops selected ids that
 * are no longer shown. Counting, selecting and confirming all read the groups, so a session that
 * belongs to no day cannot be selected or returned.
 */
#include "common/apis/storage_session_api.h"
#include "common/utils/date_util.h"
#include "pages/report/report_main/controller/patient_session_choice.h"
#include "patient_session_picker_controller.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"

#include <QPointer>
#include <QTime>

#include <algorithm>
#include <map>
#include <optional>

namespace qv {

namespace {

DateTime fromUnixSeconds(std::int64_t seconds)
{
    // DateTime counts in microseconds here: 1,700,000,000 seconds become 1,700,000,000,000,000.
    return DateTime::fromMicrosSinceEpoch(seconds * 1'000'000, false);
}

// When a session began, for ordering: its start when above 0, else its creation, else 1970.
DateTime sessionSortDate(const StorageSessionModel& session)
{
    // A start of 0 or below counts as not set. sessionGroupDate draws the same line, so the time
    // that orders a session also chooses its day.
    if (session.startTime && *session.startTime > 0) {
        return fromUnixSeconds(*session.startTime);
    }
    if (session.createTime) {
        return session.createTime->toLocal();
    }
    // Puts sessions without a time first in the sort; the grouping then leaves them out, as they
    // have no day.
    return fromUnixSeconds(0);
}

// The local day a session is shown under; none when it has neither a start nor a creation time.
std::optional<DateTime> sessionGroupDate(const StorageSessionModel& session)
{
    if (session.startTime && *session.startTime >= 1) {
        return dateutil::localDateOnly(fromUnixSeconds(*session.startTime));
    }
    if (session.createTime) {
        return dateutil::localDateOnly(*session.createTime);
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> PatientSessionPickerController::getPatientActiveDates()
{
    // The flag alone is not enough. Say patient A's load runs for entry 2 when patient B opens
    // entry 3: the flag is set, but the owner is 2, so B's load starts and becomes the owner. When
    // A's load returns, it finds owner 3 and leaves without touching the flag.
    if (m_state.activeDatesLoading.get() && m_activeDatesOwner == m_sessionPageEntry) {
        co_return; // this page's load still runs; a second is dropped
    }
    const QPointer<PatientSessionPickerController> self(this);
    const std::uint64_t entry = m_sessionPageEntry;
    m_activeDatesOwner = entry;
    m_state.activeDatesLoading.set(true);
    const auto startedAt = clock().monotonic();

    std::vector<QDate> dates;
    try {
        // The patient id is read before the first wait, so the request belongs to the entry noted
        // above.
        QCoro::Task<QStringList> load = StorageSessionAPI::getActiveDatesByPatient(m_state.selectedPatient.get().id);
        const QStringList texts = co_await std::move(load);
        for (const QString& text : texts) {
            const std::optional<DateTime> parsed = dateutil::parseApiDateTime(text);
            if (!parsed) {
                continue;
            }
            // Two times on one local day give one mark. The linear search keeps the order in which
            // the server sent the days, which a sorted set would lose.
            const QDate day = dateutil::localCalendarDate(*parsed);
            if (std::find(dates.begin(), dates.end(), day) == dates.end()) {
                dates.push_back(day);
            }
        }
    } catch (const Exception&) {
        dates.clear(); // no marks; the client has reported the failure
    }
    if (!self || isClosed()) {
        co_return;
    }
    co_await waitForMinLoadingDuration(startedAt);
    if (!self || isClosed() || m_activeDatesOwner != entry) {
        co_return; // a newer page entry owns the flag and loads its own days
    }
    m_activeDatesOwner = 0;
    // This load may still own the flag although a newer entry has begun. It then releases the flag
    // but discards its days.
    if (isCurrentEntry(entry)) {
        // The days are stored quietly before the flag falls and announced after it, so a view that
        // reacts to the end of loading already finds them.
        m_state.activeDates.editQuietly([&dates](std::vector<QDate>& shown) { shown = std::move(dates); });
    }
    m_state.activeDatesLoading.set(false);
    m_state.activeDates.refresh();
}

QCoro::Task<> PatientSessionPickerController::getPatientSessions(DateTime start, DateTime end)
{
    if (m_state.sessionLoading.get() && m_sessionsOwner == m_sessionPageEntry) {
        co_return; // the range stays the one being loaded
    }
    const QPointer<PatientSessionPickerController> self(this);
    const std::uint64_t entry = m_sessionPageEntry;
    // Set after the check above, so a dropped call cannot change the range shown for the running
    // load.
    setSessionRange(start, end);
    m_sessionsOwner = entry;
    m_state.sessionLoading.set(true);
    const auto startedAt = clock().monotonic();

    std::vector<StorageSessionModel> sessions;
    try {
        QCoro::Task<std::vector<StorageSessionModel>> load =
            StorageSessionAPI::getSessionsByPatient(m_state.selectedPatient.get().id, start, end);
        sessions = co_await std::move(load);
    } catch (const Exception&) {
        sessions.clear(); // no records; the client has reported the failure
    }
    if (!self || isClosed()) {
        co_return;
    }
    co_await waitForMinLoadingDuration(startedAt);
    if (!self || isClosed() || m_sessionsOwner != entry) {
        co_return; // another patient's sessions never reach this page
    }
    m_sessionsOwner = 0;
    if (isCurrentEntry(entry)) {
        // A failed load comes through here too, with an empty list: the groups, the expanded days
        // and the selection all end up empty.
        setSessions(std::move(sessions));
    }
    m_state.sessionLoading.set(false);
    m_state.sessionList.refresh();
    m_state.sessionGroups.refresh();
}

void PatientSessionPickerController::setSessionRange(const DateTime& start, const DateTime& end)
{
    // Reduces both ends to local days, so the time of day is lost; two times on one day give a
    // range of that day alone.
    m_state.rangeStart.set(dateutil::localCalendarDate(start));
    m_state.rangeEnd.set(dateutil::localCalendarDate(end));
}

void PatientSessionPickerController::resetSessionSelectionState()
{
    m_state.sessionList.update([](auto& list) { list.clear(); });
    m_state.sessionGroups.update([](auto& groups) { groups.clear(); });
    m_state.selectedSessionIds.update([](auto& ids) { ids.clear(); });
    m_state.expandedGroupKeys.update([](auto& keys) { keys.clear(); });
    m_state.rangeStart.set(std::nullopt);
    m_state.rangeEnd.set(std::nullopt);
}

void PatientSessionPickerController::setSessions(std::vector<StorageSessionModel> sessions)
{
    m_state.sessionList.editQuietly([&sessions](auto& list) { list = std::move(sessions); });
    // The groups must be rebuilt before the selection is trimmed, because the visible ids come
    // from the groups. With s1 and s2 selected and a new load of s2 and s3, s2 stays selected and
    // s1 goes.
    rebuildSessionGroups();
    retainVisibleSelectedSessions();
    m_state.selectedSessionIds.refresh();
}

void PatientSessionPickerController::rebuildSessionGroups()
{
    std::vector<StorageSessionGroup> groups = groupSessionsByCreateDate(m_state.sessionList.get());
    // Copied and not moved, because the next call still reads the groups.
    m_state.sessionGroups.editQuietly([&groups](auto& shown) { shown = groups; });
    syncExpandedSessionGroups(groups);
}

void PatientSessionPickerController::syncExpandedSessionGroups(const std::vector<StorageSessionGroup>& groups)
{
    // After each load every shown day is expanded; keys of days no longer shown go.
    std::set<QString> keys;
    for (const StorageSessionGroup& group : groups) {
        keys.insert(sessionGroupKey(group.date));
    }
    m_state.expandedGroupKeys.update([&keys](std::set<QString>& expanded) { expanded = std::move(keys); });
}

std::vector<StorageSessionGroup>
PatientSessionPickerController::groupSessionsByCreateDate(const std::vector<StorageSessionModel>& sessions)
{
    std::vector<StorageSessionModel> sorted = sessions;
    // The stable sort leaves sessions of equal time in the order they came. Sorting before
    // grouping is what puts the sessions within a day in order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return sessionSortDate(a) < sessionSortDate(b);
    });
    std::map<std::int64_t, StorageSessionGroup> byDay; // by the day's first microsecond: oldest first
    for (StorageSessionModel& session : sorted) {
        const std::optional<DateTime> day = sessionGroupDate(session);
        if (!day) {
            continue;
        }
        // The first session of a day creates its group and later ones join it. Starts at 9:00 on 7
        // March, 8:00 on 8 March and 7:00 on 7 March give 7 March with 7:00 and 9:00, then 8 March
        // with 8:00.
        StorageSessionGroup& group = byDay[day->microsSinceEpoch()];
        group.date = *day;
        group.sessions.push_back(std::move(session));
    }
    std::vector<StorageSessionGroup> groups;
    groups.reserve(byDay.size());
    for (auto& [key, group] : byDay) {
        groups.push_back(std::move(group));
    }
    return groups;
}

QString PatientSessionPickerController::sessionGroupKey(const DateTime& date)
{
    // Any time within a local day gives the same key, so a day can be toggled or looked up by any
    // of its moments.
    const QDate day = dateutil::localCalendarDate(date);
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

void PatientSessionPickerController::toggleSessionGroupExpanded(const DateTime& date)
{
    const QString key = sessionGroupKey(date);
    m_state.expandedGroupKeys.update([&key](std::set<QString>& keys) {
        // erase returns how many keys it removed; 0 means the day was collapsed, so it is
        // expanded.
        if (!keys.erase(key)) {
            keys.insert(key);
        }
    });
}

bool PatientSessionPickerController::isSessionGroupExpanded(const DateTime& date) const
{
    return m_state.expandedGroupKeys.get().contains(sessionGroupKey(date));
}

std::set<QString> PatientSessionPickerController::visibleSessionIds() const
{
    std::set<QString> ids;
    for (const StorageSessionGroup& group : m_state.sessionGroups.get()) {
        for (const StorageSessionModel& session : group.sessions) {
            // A session without an id is shown but cannot be selected. Sessions with the ids "a",
            // "a" and none count as one visible session.
            if (!session.sessionId.isEmpty()) {
                ids.insert(session.sessionId);
            }
        }
    }
    return ids;
}

int PatientSessionPickerController::visibleSessionCount() const
{
    return static_cast<int>(visibleSessionIds().size());
}

int PatientSessionPickerController::selectedVisibleSessionCount() const
{
    const std::set<QString> visible = visibleSessionIds();
    const std::set<QString>& selected = m_state.selectedSessionIds.get();
    return static_cast<int>(std::count_if(
        selected.begin(), selected.end(), [&visible](const QString& id) { return visible.contains(id); }));
}

bool PatientSessionPickerController::areAllVisibleSessionsSelected() const
{
    const int visible = visibleSessionCount();
    // With nothing shown the answer is false, although 0 equals 0.
    return visible > 0 && selectedVisibleSessionCount() == visible;
}

void PatientSessionPickerController::retainVisibleSelectedSessions()
{
    const std::set<QString> visible = visibleSessionIds();
    // Edits without notifying and leaves that to the caller: setSessions refreshes afterwards,
    // getSelectedSessions does not.
    m_state.selectedSessionIds.editQuietly([&visible](std::set<QString>& ids) {
        std::erase_if(ids, [&](const QString& id) { return !visible.contains(id); });
    });
}

void PatientSessionPickerController::toggleSession(const StorageSessionModel& session)
{
    const QString id = session.sessionId;
    // Ids that are not on show are ignored, so a toggle cannot bring a hidden session into the
    // selection.
    if (id.isEmpty() || !visibleSessionIds().contains(id)) {
        return;
    }
    m_state.selectedSessionIds.update([&id](std::set<QString>& ids) {
        if (!ids.erase(id)) {
            ids.insert(id);
        }
    });
}

void PatientSessionPickerController::selectAllSessions()
{
    std::set<QString> visible = visibleSessionIds();
    // Replaces the selection with the visible ids and does not merge the two.
    m_state.selectedSessionIds.update([&visible](std::set<QString>& ids) { ids = std::move(visible); });
}

void PatientSessionPickerController::clearSelectedSessions()
{
    m_state.selectedSessionIds.update([](std::set<QString>& ids) { ids.clear(); });
}

std::vector<StorageSessionModel> PatientSessionPickerController::getSelectedSessions()
{
    // Trims the selection first, which is why this getter is not const.
    retainVisibleSelectedSessions();
    const std::set<QString>& selected = m_state.selectedSessionIds.get();
    std::set<QString> taken;
    std::vector<StorageSessionModel> sessions;
    for (const StorageSessionGroup& group : m_state.sessionGroups.get()) {
        for (const StorageSessionModel& session : group.sessions) {
            // Two records of one id are one session: the report gets it once.
            if (selected.contains(session.sessionId) && taken.insert(session.sessionId).second) {
                sessions.push_back(session);
            }
        }
    }
    return sessions;
}

void PatientSessionPickerController::confirmSelectedSessions()
{
    const std::vector<StorageSessionModel> sessions = getSelectedSessions();
    // The dialog stays open after the warning, so the user can still choose.
    if (sessions.empty()) {
        warn(QStringLiteral("请先选择数据"));
        return;
    }
    if (m_hooks.close) {
        m_hooks.close(patientSessionPickerResult(m_state.selectedPatient.get(), sessions));
    }
}

} // namespace qv
