#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "common/entities/session/storage_session_records.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"

#include <QDate>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace qv {

// The two pages of the picker dialog.
enum class PickerPage
{
    patient,
    session,
};

// How the next page change is animated; none for the dialog's first page.
enum class SlideDirection
{
    none,
    leftToRight,
    rightToLeft,
};

// What the picker dialog shows. Lists, sets and records change in place and then notify, so the
// views rebuild from a refresh as well as from a change.
struct PatientSessionPickerState
{
    PatientSessionPickerState();

    Observable<QString> title{QStringLiteral("病人数据选择")};
    // The current page of patients; a record's isChecked marks the checked patient.
    Observable<std::vector<PatientModel>> patientList;
    Observable<bool> patientLoading{false};
    // Local calendar days on which the chosen patient has sessions, each once, in the server's order.
    Observable<std::vector<QDate>> activeDates;
    Observable<bool> activeDatesLoading{false};
    // The sessions of the loaded range, as the server sent them.
    Observable<std::vector<StorageSessionModel>> sessionList;
    Observable<bool> sessionLoading{false};
    // The shown sessions by local day, oldest day first.
    Observable<std::vector<StorageSessionGroup>> sessionGroups;
    Observable<std::set<QString>> selectedSessionIds;
    // Day keys ("2025-03-07") of the expanded days.
    Observable<std::set<QString>> expandedGroupKeys;
    Observable<std::optional<QDate>> rangeStart;
    // Inclusive.
    Observable<std::optional<QDate>> rangeEnd;
    Observable<PatientModel> selectedPatient;
    Observable<PagerModel> pager;
    Observable<PickerPage> currentPage{PickerPage::patient};
    // The month the calendar opens on: the moment the state was made.
    Observable<DateTime> focusedDay;
    Observable<SlideDirection> slideDirection{SlideDirection::none};
};

} // namespace qv
