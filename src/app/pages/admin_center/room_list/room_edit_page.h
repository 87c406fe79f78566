#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/observable.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <vector>

namespace qv {

class AppDropdown;
class EditFrame;
class InputField;

// The add and edit dialog of a room: its ward (a choice for "SuperAdmin" only) and its number.
// It keeps its own copy of the ward options taken when it opened.
class RoomEditPage : public QWidget
{
    Q_OBJECT

public:
    // Receives the record to save and a widget of the dialog, which the save closes on success.
    using SaveAction = std::function<QCoro::Task<>(RoomModel record, QPointer<QWidget> dialog)>;

    RoomEditPage(SaveAction onSave, RoomModel room, std::vector<WardModel> wardOptions, QWidget* parent = nullptr);

    // The edit frame holding this form: what the dialog shows.
    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] InputField* roomNumberField() const
    {
        return m_roomNumber;
    }

    [[nodiscard]] AppDropdown* wardDropdown() const
    {
        return m_ward;
    }

    Observable<std::int64_t> selectedWardId{0};
    Observable<QString> selectedWardName;

    // "确认": the form's checks, the ward, then the save.
    QCoro::Task<> confirm();

private:
    SaveAction m_onSave;
    RoomModel m_room;
    std::vector<WardModel> m_wardOptions;
    QString m_bedCountText;
    EditFrame* m_frame = nullptr;
    AppDropdown* m_ward = nullptr;
    InputField* m_roomNumber = nullptr;
};

} // namespace qv
