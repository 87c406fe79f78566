#pragma once

#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/delete_failure_message.h"
#include "room_list_state.h"
#include "toolkit/controller.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace qv {

// The room tab: rooms of a page filtered by ward and room number; add, edit and delete.
class RoomListController : public Controller
{
    Q_OBJECT

public:
    RoomListController();

    void onReady() override;

    RoomListState state;
    // The room-number search text.
    Observable<QString> searchController;

    // Where dialogs and toasts go (the page sets itself).
    void setContext(QWidget* context);

    QCoro::Task<> onResume();
    QCoro::Task<> getWards();
    QCoro::Task<> onSearch();
    QCoro::Task<> handlePageChange(int code);
    // A page chip or the jump section: the page counted from 0.
    QCoro::Task<> onPageJump(std::int64_t pageIndex);
    QCoro::Task<> onResetSearch();
    // A ward chosen in the filter.
    void onWardChanged(std::int64_t wardId);
    void setChecked(std::int64_t roomId, bool checked);

    void onAdd(QWidget* context);
    void startEdit(const RoomModel& room, QWidget* context);
    // The save flow of the edit dialog; closes the dialog `dialog` is shown in on success.
    QCoro::Task<> saveRoom(RoomModel record, QPointer<QWidget> dialog);
    QCoro::Task<> deleteItem();

    [[nodiscard]] static QString formatDeleteFailureMessage(const std::optional<QString>& message)
    {
        return qv::formatDeleteFailureMessage(message, DeleteFailureLabels::rooms);
    }

    // Tests shorten or watch these.
    admin::LoadingMinimum loadingMinimum;
    admin::ConfirmQuestion confirm = admin::defaultConfirmQuestion();
    admin::WardSource wardSource = admin::defaultWardSource();

private:
    QCoro::Task<> firstLoad();
    void openEditor(const RoomModel& room, QWidget* context);

    QPointer<QWidget> m_context;
};

} // namespace qv
