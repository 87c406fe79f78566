#pragma once

#include "patient_session_picker_state.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace qv {

// The patient-then-session picker: searches the ward's patients page by page, loads the days on
// which the chosen patient has sessions and the sessions of a range of days, groups them by local
// day, keeps the selection and closes the dialog with {"patient", "sessions"}.
//
// Every load remembers the page entry (patient) it was started for. A load of an earlier entry
// neither blocks a new one nor lands on the new patient's page, and it leaves the loading flag to
// the newer load.
class PatientSessionPickerController : public Controller
{
    Q_OBJECT

public:
    // How the controller reaches the dialog and the user; the page sets them.
    struct Hooks
    {
        // Closes the dialog; an invalid value closes it without a result.
        std::function<void(const QVariant&)> close;
        std::function<void(const QString&)> warning;
        std::function<void(const QString&)> error;
    };

    PatientSessionPickerController();
    ~PatientSessionPickerController() override;

    [[nodiscard]] PatientSessionPickerState& state()
    {
        return m_state;
    }

    [[nodiscard]] const PatientSessionPickerState& state() const
    {
        return m_state;
    }

    void setHooks(Hooks hooks);

    // The search inputs: patient number, then patient name.
    Observable<QString> patientNumberInput;
    Observable<QString> patientNameInput;

    // A load that shows a loading display keeps it at least this long.
    std::chrono::milliseconds minLoadingDuration{300};

    void onInit() override;
    void onReady() override;

    // ---- patients ----

    // One page of patients for the inputs and the current page index; dropped while one runs.
    QCoro::Task<> onSearch();
    // Empties both inputs and searches from the first page.
    QCoro::Task<> onResetSearch();
    // 0 first, 1 previous, 2 next, 3 last page; then a search ("加载失败" when it throws).
    QCoro::Task<> handlePageChange(int action);
    // A page chosen on the pager (counted from 0); then a search.
    QCoro::Task<> jumpToPage(std::int64_t pageIndex);
    // Checks exactly that patient of the page (by id), or none when checked is false.
    void checkPatient(std::int64_t patientId, bool checked);
    // To the session page for the checked patient, or "请选择病人！".
    void confirmSelectedPatient();
    // The session page for the patient, afresh; loads its active days and today's sessions.
    void showSessionPage(const PatientModel& patient);
    void showPatientPage();

    // ---- sessions ----

    QCoro::Task<> getPatientActiveDates();
    // The sessions of the local days from start's to end's (start not after end).
    QCoro::Task<> getPatientSessions(DateTime start, DateTime end);
    void setSessions(std::vector<StorageSessionModel> sessions);

    // By local day of startTime (above 0), else of createTime; sessions with neither are in no
    // group. Oldest day first, by time within a day.
    [[nodiscard]] static std::vector<StorageSessionGroup>
    groupSessionsByCreateDate(const std::vector<StorageSessionModel>& sessions);
    // "2025-03-07": the local calendar day of the time.
    [[nodiscard]] static QString sessionGroupKey(const DateTime& date);

    void toggleSessionGroupExpanded(const DateTime& date);
    [[nodiscard]] bool isSessionGroupExpanded(const DateTime& date) const;

    // The non-empty ids of the sessions in the groups.
    [[nodiscard]] std::set<QString> visibleSessionIds() const;
    [[nodiscard]] int visibleSessionCount() const;
    [[nodiscard]] int selectedVisibleSessionCount() const;
    [[nodiscard]] bool areAllVisibleSessionsSelected() const;

    void toggleSession(const StorageSessionModel& session);
    void selectAllSessions();
    void clearSelectedSessions();
    // The selected sessions in display order, each id once.
    [[nodiscard]] std::vector<StorageSessionModel> getSelectedSessions();
    // Closes the dialog with the result, or "请先选择数据".
    void confirmSelectedSessions();

private:
    QCoro::Task<> waitForMinLoadingDuration(std::chrono::microseconds startedAt);
    void setSessionRange(const DateTime& start, const DateTime& end);
    void resetSessionSelectionState();
    void rebuildSessionGroups();
    void syncExpandedSessionGroups(const std::vector<StorageSessionGroup>& groups);
    void retainVisibleSelectedSessions();
    void warn(const QString& text) const;

    // A session page entry holds the loading flag of the active days or of the sessions while a
    // load it started runs.
    [[nodiscard]] bool isCurrentEntry(std::uint64_t entry) const
    {
        return entry == m_sessionPageEntry;
    }

    PatientSessionPickerState m_state;
    Hooks m_hooks;
    std::uint64_t m_sessionPageEntry = 1;
    // The entry whose load holds each flag; 0: none.
    std::uint64_t m_activeDatesOwner = 0;
    std::uint64_t m_sessionsOwner = 0;
};

} // namespace qv
