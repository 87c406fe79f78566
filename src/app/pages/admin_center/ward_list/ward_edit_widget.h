#pragma once

#include "common/entities/org/org_records.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace qv {

class EditFrame;
class InputField;

// The modal shell of the ward dialogs: a 40 % black backdrop that a tap leaves open, the child
// centred on a white card (radius 12) kept 24 from the window's edges. Completes when it closes.
QCoro::Task<> showWardEditDialog(QWidget* context, QWidget* child);

// The add and rename dialog of a ward. It edits a copy of the ward; the save decides whether the
// name reaches the row.
class WardEditWidget : public QWidget
{
    Q_OBJECT

public:
    using SaveAction = std::function<QCoro::Task<bool>(WardModel ward)>;
    using ThresholdAction = std::function<void(const WardModel& ward, QWidget* context)>;

    WardEditWidget(WardModel ward, SaveAction onSave, ThresholdAction onThresholds, QWidget* parent = nullptr);

    [[nodiscard]] InputField* nameField() const
    {
        return m_name;
    }

    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    // "确认": the name's check, then the save; closes the dialog when the save succeeded.
    QCoro::Task<> confirm();

private:
    WardModel m_ward;
    SaveAction m_onSave;
    InputField* m_name;
    EditFrame* m_frame;
};

} // namespace qv
