#pragma once

#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/delete_failure_message.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "user_list_state.h"

#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

class QWidget;

namespace qv {

// The staff tab. Accounts holding a superadmin role are never listed: every load fetches the whole
// list in server pages of 100, drops them and pages the rest here. A search starts again at the
// first page.
class UserListController : public Controller
{
    Q_OBJECT

public:
    UserListController();

    void onReady() override;
    void onClose() override;

    UserListState state;

    void setContext(QWidget* context);

    QCoro::Task<> onResume();
    QCoro::Task<> getWards();
    QCoro::Task<> onSearch();
    QCoro::Task<> onResetSearch();
    QCoro::Task<> handlePageChange(int code);
    QCoro::Task<> onPageJump(std::int64_t pageIndex);
    QCoro::Task<> getUserList();
    void onWardChanged(std::int64_t wardId);
    void setChecked(std::int64_t userId, bool checked);

    // One load of the roles at a time; a late answer is dropped.
    QCoro::Task<> getRoleList();

    QCoro::Task<> onAdd(QWidget* context);
    QCoro::Task<> startEdit(UserModel user, QWidget* context);
    // The save of the editor; closes the dialog `dialog` is shown in on success.
    QCoro::Task<> saveUser(UserModel user, bool isAdd, QPointer<QWidget> dialog);
    QCoro::Task<> resetPassword(UserModel user);
    QCoro::Task<> unlockUser(UserModel user);
    QCoro::Task<> deleteItem();

    [[nodiscard]] static bool isSuperAdminUser(const UserModel& user);
    // "删除", "锁定", "正常", "禁用" or "未知".
    [[nodiscard]] static QString statusText(const UserModel& user);

    [[nodiscard]] static QString formatDeleteFailureMessage(const std::optional<QString>& message)
    {
        return qv::formatDeleteFailureMessage(message, DeleteFailureLabels::wards);
    }

    // Fetches every server page, drops the superadmins and cuts out one page: (shown count, page).
    static QCoro::Task<std::pair<std::int64_t, std::vector<UserModel>>> getFilteredUserPage(QString userName,
                                                                                            QString nickName,
                                                                                            std::int64_t status,
                                                                                            std::int64_t pageIndex,
                                                                                            std::int64_t pageSize,
                                                                                            std::int64_t wardId);

    admin::LoadingMinimum loadingMinimum;
    admin::ConfirmQuestion confirm = admin::defaultConfirmQuestion();
    std::chrono::milliseconds roleLoadTimeout{10000};

private:
    QCoro::Task<> firstLoad();
    QCoro::Task<bool> prepareUserEditor(QPointer<QWidget> context);
    QCoro::Task<> runRoleLoad(Completion<void> load);
    void openEditor(const UserModel& user, bool isAdd, QWidget* context);

    QPointer<QWidget> m_context;
    std::optional<Completion<void>> m_roleLoad;
    bool m_preparingEditor = false;
    bool m_closed = false;
};

} // namespace qv
