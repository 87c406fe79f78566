#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/session/storage_session_records.h"

#include <QWidget>

#include <QCoroTask>

#include <vector>

class QLabel;
class QListWidget;

namespace qv {

// A plain picker for the report page until the full patient-then-session picker takes its place:
// the signed-in ward's patients that have recorded sessions, and a patient's sessions to tick.
// "确认" closes the dialog with {"patient", "sessions"}; "取消" closes it without a choice.
class StandInPatientSessionPicker : public QWidget
{
    Q_OBJECT

public:
    explicit StandInPatientSessionPicker(QWidget* parent = nullptr);

    // Patients and their sessions as loaded; empty until the load ends.
    [[nodiscard]] bool isLoaded() const
    {
        return m_loaded;
    }

    [[nodiscard]] QSize sizeHint() const override;

private:
    struct Entry
    {
        PatientModel patient;
        std::vector<StorageSessionModel> sessions;
    };

    QCoro::Task<> load();
    void showSessionsOf(int row);
    void confirm();

    QLabel* m_status;
    QListWidget* m_patients;
    QListWidget* m_sessions;
    std::vector<Entry> m_entries;
    bool m_loaded = false;
};

} // namespace qv
