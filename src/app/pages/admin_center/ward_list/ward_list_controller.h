#pragma once

#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/delete_failure_message.h"
#include "toolkit/controller.h"
#include "ward_list_state.h"

#include <QPointer>

#include <QCoroTask>

#include <optional>

class QWidget;

namespace qv {

// The ward tab ("SuperAdmin" only): list, add, rename and delete wards, and open a ward's alarm
// limits.
class WardListController : public Controller
{
    Q_OBJECT

public:
    WardListController();

    void onReady() override;

    WardListState state;

    void setContext(QWidget* context);

    QCoro::Task<> onSearch();
    // The list is not paged: every move only searches again.
    QCoro::Task<> handlePageChange(int code);
    void setChecked(std::int64_t wardId, bool checked);

    void onAdd(QWidget* context);
    void onEdit(const WardModel& ward, QWidget* context);
    // Saves the name; true when the server took it. The row shows the new name only then.
    QCoro::Task<bool> saveEdit(WardModel ward);
    QCoro::Task<> deleteItem();
    void onAlarmThresholds(const WardModel& ward, QWidget* context);

    [[nodiscard]] static QString formatDeleteFailureMessage(const std::optional<QString>& message)
    {
        return qv::formatDeleteFailureMessage(message, DeleteFailureLabels::wards);
    }

    admin::LoadingMinimum loadingMinimum;
    admin::ConfirmQuestion confirm = admin::defaultConfirmQuestion();

private:
    void openEditor(const WardModel& ward, QWidget* context);

    QPointer<QWidget> m_context;
};

} // namespace qv
