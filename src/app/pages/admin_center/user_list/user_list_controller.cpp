/*
 * Runs the staff account list: loads wards, roles and users, and carries out adding, editing,
 * password reset, unlocking and deletion. Searches and successful saves end in getUserList(),
 * which takes a copy of the filters and refills the list from state.pager. Super admin accounts
 * are dropped here, so paging is worked out over the filtered whole and not taken from the
 * service. Callers that need roles share one running load, which has a time limit. The add, edit,
 * save, reset and unlock coroutines test a QPointer to the controller after waiting, because it
 * may be gone by then.
 */
#include "user_list_controller.h"

#include "common/apis/role_admin_api.h"
#include "common/apis/user_admin_api.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/user_role_policy.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "user_edit.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

namespace {

// The one-time password: shown once, selectable so it can be copied, never kept by the page.
QWidget* temporaryPasswordView(const QString& password)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("temporaryPasswordView"));
    auto* column = new QVBoxLayout(view);
    auto* heading = new QLabel(QStringLiteral("新密码（仅显示一次）："));
    heading->setFont(AppTheme::font(AppScale::font(20, 14), QFont::Bold));
    column->addWidget(heading);
    auto* box = new QLabel(password);
    box->setObjectName(QStringLiteral("temporaryPasswordLabel"));
    // Plain text keeps characters such as < and & in a password from being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAlignment(Qt::AlignCenter);
    box->setFont(AppTheme::font(AppScale::font(34, 22), QFont::Bold));
    box->setStyleSheet(QStringLiteral("border: 2px solid #007BC7; border-radius: 8px; padding: 12px;"));
    column->addWidget(box);
    auto* note = new QLabel(QStringLiteral("该用户首次使用此密码登录后，必须先修改密码。"));
    note->setWordWrap(true);
    note->setFont(AppTheme::font(AppScale::font(18, 13)));
    column->addWidget(note);
    return view;
}

} // namespace

UserListController::UserListController() = default;

void UserListController::setContext(QWidget* context)
{
    // Toasts and confirmations are shown on this widget, and onAdd() and startEdit() fall back to
    // it when called without one of their own.
    m_context = context;
}

void UserListController::onReady()
{
    detach(firstLoad());
}

void UserListController::onClose()
{
    // Running coroutines are not cancelled. The role load and the opening of the editor test this
    // flag after their waits and stop.
    m_closed = true;
}

QCoro::Task<> UserListController::firstLoad()
{
    // The roles load alongside and are not waited for: the list does not need them, and a slow
    // answer may take up to roleLoadTimeout. The wards do come first, because the search uses the
    // selected ward and fills in ward names from state.wards.
    detach(getRoleList());
    const bool open =
        co_await admin::loadWardsPinningOwnWard(state, admin::defaultWardSource(), QPointer<QObject>(this));
    if (!open) {
        co_return;
    }
    co_await onSearch();
}

// Refreshes wards and users when the page comes back. Unlike firstLoad() it calls getUserList()
// directly, so the page index is kept, and it leaves the roles alone.
QCoro::Task<> UserListController::onResume()
{
    const bool open =
        co_await admin::loadWardsPinningOwnWard(state, admin::defaultWardSource(), QPointer<QObject>(this));
    if (!open) {
        co_return;
    }
    co_await getUserList();
}

QCoro::Task<> UserListController::getWards()
{
    co_await admin::loadWardFilter(state, admin::defaultWardSource(), QPointer<QObject>(this));
}

QCoro::Task<> UserListController::onSearch()
{
    // Page indexes start at 0. A new filter can have fewer results than the old one, so staying on
    // page 3 with ten rows a page, which starts at row 30, would show nothing for a filter with
    // four hits.
    state.pager.update([](PagerModel& pager) { pager.pageIndex = 0; });
    co_await getUserList();
}

QCoro::Task<> UserListController::onResetSearch()
{
    state.userNameSearchController.set(QString());
    state.nickNameSearchController.set(QString());
    // All three filters are set before the search starts, because getUserList() reads them at its
    // beginning.
    state.selectedWardId.set(admin::ownWardFilterId());
    co_await onSearch();
}

QCoro::Task<> UserListController::handlePageChange(int code)
{
    QCoro::Task<> step = admin::pageChangeAndLoad(
        state.pager, code, [this] { return getUserList(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> UserListController::onPageJump(std::int64_t pageIndex)
{
    QCoro::Task<> step = admin::pageJumpAndLoad(
        state.pager, pageIndex, [this] { return getUserList(); }, m_context);
    co_await std::move(step);
}

void UserListController::onWardChanged(std::int64_t wardId)
{
    state.selectedWardId.set(wardId);
    // A newly chosen ward is searched at once from the first page. The search is detached because
    // this method is not a coroutine and cannot wait for it.
    detach(onSearch());
}

void UserListController::setChecked(std::int64_t userId, bool checked)
{
    // The mark lives in the list entry itself, where deleteItem() later collects it. An id that is
    // not in the current list changes nothing.
    state.list.update([userId, checked](std::vector<UserModel>& users) {
        for (UserModel& user : users) {
            if (user.id == userId) {
                user.isChecked = checked;
            }
        }
    });
}

// One super admin role among several is enough.
bool UserListController::isSuperAdminUser(const UserModel& user)
{
    return std::any_of(user.roles.begin(), user.roles.end(), [](const UserRoleModel& role) {
        return user_role_policy::isSuperAdminRoleName(role.roleName);
    });
}

QString UserListController::statusText(const UserModel& user)
{
    // The first match wins, so the order is the precedence: a deleted account that is also locked
    // reads as deleted, and a locked one with status 1 reads as locked, not disabled.
    if (user.deleteTime != 0 || user.status == 2) {
        return QStringLiteral("删除");
    }
    if (user.isLocked) {
        return QStringLiteral("锁定");
    }
    if (user.status == 0) {
        return QStringLiteral("正常");
    }
    if (user.status == 1) {
        return QStringLiteral("禁用");
    }
    return QStringLiteral("未知");
}

// Collects the service's pages from 0 on, drops the super admins and cuts the requested page out
// of what remains. Cutting before filtering would give pages of uneven length. The returned total
// counts the accounts kept, and pageSize need not equal the service's own page size.
QCoro::Task<std::pair<std::int64_t, std::vector<UserModel>>>
UserListController::getFilteredUserPage(QString userName,
                                        QString nickName,
                                        std::int64_t status,
                                        std::int64_t pageIndex,
                                        std::int64_t pageSize,
                                        std::int64_t wardId)
{
    std::vector<UserModel> kept;
    std::int64_t counted = 0;
    for (std::int64_t page = 0;; ++page) {
        PagerResponseModel<UserModel> reply = co_await UserAdminAPI::list(wardId, userName, nickName, status, page);
        if (reply.list.empty()) {
            break;
        }
        // Counts what arrived, including accounts dropped below, because it is compared with the
        // service's own total. Counting only the kept ones would fall short by each dropped
        // account and could cost a further request.
        counted += static_cast<std::int64_t>(reply.list.size());
        const bool shortPage = static_cast<std::int64_t>(reply.list.size()) < UserAdminAPI::pageSize;
        for (UserModel& user : reply.list) {
            if (!isSuperAdminUser(user)) {
                kept.push_back(std::move(user));
            }
        }
        // Reaching the total or receiving a page that is not full ends the loop without another
        // request. The empty-page test above still ends it when the total is too high and the last
        // page was exactly full.
        if (counted >= reply.total || shortPage) {
            break;
        }
    }
    const auto shown = static_cast<std::int64_t>(kept.size());
    // With 23 accounts kept and a page size of 10, page 2 runs from 20 to min(30, 23) = 23 and
    // holds three users. Page 3 would start at 30, so it returns an empty list with the total 23
    // before an iterator is formed past the end.
    const std::int64_t start = pageIndex * pageSize;
    if (start >= shown) {
        co_return std::pair<std::int64_t, std::vector<UserModel>>{shown, {}};
    }
    const std::int64_t end = std::min(start + pageSize, shown);
    std::vector<UserModel> slice(kept.begin() + start, kept.begin() + end);
    co_return std::pair<std::int64_t, std::vector<UserModel>>{shown, std::move(slice)};
}

QCoro::Task<> UserListController::getUserList()
{
    // The filters are copied before the first wait, so all requests of one search use the same
    // values even if the user types on meanwhile.
    const QString userName = state.userNameSearchController.get().trimmed();
    const QString nickName = state.nickNameSearchController.get().trimmed();
    const std::int64_t wardId = state.selectedWardId.get();
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. As a
    // named local, fetch lives until the awaited step has ended; a temporary could leave those
    // captures dangling.
    const auto fetch = [=, this](PagerModel pager) -> QCoro::Task<PagerResponseModel<UserModel>> {
        auto [shown, users] =
            co_await getFilteredUserPage(userName, nickName, 0, pager.pageIndex, pager.pageSize, wardId);
        co_return PagerResponseModel<UserModel>{shown, std::move(users)};
    };
    // The ward names are looked up when this is called, so it uses the wards held at that moment.
    const auto decorate = [this](std::vector<UserModel>& users) { admin::fillWardNames(users, state.wards.get()); };
    QCoro::Task<> step = admin::runListSearch(state, loadingMinimum, QPointer<QObject>(this), fetch, decorate);
    co_await std::move(step);
}

QCoro::Task<> UserListController::getRoleList()
{
    // One load serves all callers: whoever comes while it runs waits on the same completion and
    // sends no second request.
    if (m_roleLoad) {
        co_await m_roleLoad->wait();
        co_return;
    }
    const Completion<void> load;
    // Has to be set before runRoleLoad() starts, since that clears it when done. Set afterwards, a
    // load that ended at once would stay registered and block later ones.
    m_roleLoad = load;
    detach(runRoleLoad(load));
    const QPointer<UserListController> self(this);
    const std::chrono::milliseconds timeout = roleLoadTimeout;
    // With this as context, Qt drops the timer when the controller is destroyed. Callers still
    // waiting are then released by runRoleLoad() once the request answers or fails.
    QTimer::singleShot(timeout, this, [self, load] {
        // Too late: the load ends without roles, and its answer, should it come, is dropped.
        load.complete();
        // The timer also fires after a load that ended in time. By then a newer load may be
        // registered, and the comparison keeps this one from removing it.
        if (self && self->m_roleLoad && *self->m_roleLoad == load) {
            self->m_roleLoad.reset();
        }
    });
    co_await load.wait();
}

QCoro::Task<> UserListController::runRoleLoad(Completion<void> load)
{
    const QPointer<UserListController> self(this);
    std::vector<RoleModel> roles;
    // A failed request is treated like an empty answer: the roles already in the state stay, and
    // the waiting callers are still released below.
    try {
        roles = co_await RoleAdminAPI::list();
    } catch (...) {
        roles.clear();
    }
    // Tested before anything is stored, so that a late answer cannot overwrite the result of a
    // newer load.
    if (load.isDone()) {
        co_return; // timed out meanwhile
    }
    if (self && !self->m_closed && !roles.empty()) {
        std::vector<RoleModel> offered;
        // SuperAdmin is left out of the stored list, so the editor does not receive it as a role
        // to offer.
        for (RoleModel& role : roles) {
            if (role.name != QStringLiteral("SuperAdmin")) {
                offered.push_back(std::move(role));
            }
        }
        admin::assign(self->state.roleList, std::move(offered));
    }
    // Cleared before complete(), so a caller resumed by it that asks for roles again starts a new
    // load and does not wait on the finished one.
    if (self && self->m_roleLoad && *self->m_roleLoad == load) {
        self->m_roleLoad.reset();
    }
    load.complete();
}

QCoro::Task<bool> UserListController::prepareUserEditor(QPointer<QWidget> context)
{
    // A second request to open the editor while the roles are still loading is refused, which
    // keeps two taps from opening two dialogs.
    if (m_preparingEditor || m_closed) {
        co_return false;
    }
    m_preparingEditor = true;
    const QPointer<UserListController> self(this);
    // Roles are fetched only if none are held, which also gives an earlier failed or timed-out
    // load another try.
    if (state.roleList.get().empty()) {
        try {
            co_await getRoleList();
        } catch (...) {
        }
    }
    // Has to come before any member is touched. The flag is then cleared ahead of the other exits,
    // or a refusal there would block every later attempt.
    if (!self) {
        co_return false;
    }
    m_preparingEditor = false;
    if (!context || m_closed) {
        co_return false;
    }
    const bool superAdmin = admin::isSuperAdmin();
    const std::vector<RoleModel> shown = user_role_policy::getDisplayRolesForEditor(state.roleList.get(), superAdmin);
    // Shown roles may still be barred to the signed-in user. Unless at least one can be chosen,
    // the editor is not opened.
    const bool selectable = std::any_of(shown.begin(), shown.end(), [superAdmin](const RoleModel& role) {
        return user_role_policy::isRoleSelectableForEditor(superAdmin, role);
    });
    if (!selectable) {
        ToastService::error(QStringLiteral("未能加载可用角色，请重试"), m_context);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> UserListController::onAdd(QWidget* context)
{
    // Held as a guarded pointer because the widget can be destroyed while the roles load.
    const QPointer<QWidget> view(context ? context : m_context.data());
    const QPointer<UserListController> self(this);
    const bool ready = co_await prepareUserEditor(view);
    // The controller is tested first: m_closed may be read only if it still exists.
    if (!self || !ready || !view || m_closed) {
        co_return;
    }
    UserModel user;
    // A new account starts in the signed-in user's own ward.
    user.wardId = admin::profileWardId();
    user.wardName = admin::profileWardName();
    openEditor(user, true, view);
}

QCoro::Task<> UserListController::startEdit(UserModel user, QWidget* context)
{
    const std::vector<WardModel>& wards = state.wards.get();
    // The ward and permission checks need no request, so they come before the role load and refuse
    // at once.
    if (wards.empty()) {
        ToastService::error(QStringLiteral("请先添加科室信息"), m_context);
        co_return;
    }
    if (!user_role_policy::canEditUser(admin::isSuperAdmin(), user)) {
        ToastService::error(QStringLiteral("普通管理员不能编辑管理员账号"), m_context);
        co_return;
    }
    const QPointer<QWidget> view(context ? context : m_context.data());
    const QPointer<UserListController> self(this);
    const bool ready = co_await prepareUserEditor(view);
    if (!self || !ready || !view || m_closed) {
        co_return;
    }
    UserModel copy = user.copyWith();
    // Read again after the wait, as the wards may have been reloaded meanwhile.
    const std::vector<WardModel>& loaded = state.wards.get();
    const bool known =
        std::any_of(loaded.begin(), loaded.end(), [&copy](const WardModel& ward) { return ward.id == copy.wardId; });
    // An account without a ward, or with one not in the list, is given the first loaded ward: with
    // wards 2 and 5, ward id 7 becomes 2. Only the copy changes, so the list entry stays as it is
    // until the account is saved and reloaded.
    if ((copy.wardId == 0 || !known) && !loaded.empty()) {
        copy.wardId = loaded.front().id;
        copy.wardName = loaded.front().name;
    }
    openEditor(copy, false, view);
}

void UserListController::openEditor(const UserModel& user, bool isAdd, QWidget* context)
{
    // The submit action keeps this guarded pointer because the dialog may outlive the controller.
    // Confirming then sends nothing.
    const QPointer<UserListController> self(this);
    auto* editor = new UserEdit(
        state.roleList.get(),
        isAdd,
        [self, isAdd](UserModel account, QPointer<QWidget> dialog) -> QCoro::Task<> {
            if (self) {
                co_await self->saveUser(std::move(account), isAdd, dialog);
            }
        },
        user,
        state.editWardOptions.get());
    showMyCustomDialog(context, editor->frame());
}

QCoro::Task<> UserListController::saveUser(UserModel user, bool isAdd, QPointer<QWidget> dialog)
{
    const QPointer<UserListController> self(this);
    const auto answer = co_await admin::replyOrShownFailure(UserAdminAPI::saveUser(std::move(user)));
    if (!self || !answer) {
        co_return;
    }
    const QString message = admin::replyMessage(*answer).value_or(QString());
    if (!admin::isReplySuccess(*answer)) {
        ToastService::error(message, m_context);
        co_return;
    }
    // Closed only after a successful reply, so a refused account stays open with its input for
    // correction.
    if (dialog) {
        AppModalDialog::closeEnclosing(dialog);
    }
    // After adding, the list goes back to the first page; after editing it stays on the current
    // one.
    if (isAdd) {
        state.pager.update([](PagerModel& pager) { pager.pageIndex = 0; });
    }
    co_await getUserList();
    // Tested again because the reload waits too. The success message comes after it, when the
    // reload has ended.
    if (self) {
        ToastService::success(message, m_context);
    }
}

QCoro::Task<> UserListController::resetPassword(UserModel user)
{
    const QPointer<UserListController> self(this);
    const bool confirmed =
        co_await confirm(m_context,
                         QStringLiteral("确定要重置用户「") + user.userName + QStringLiteral("」的密码吗？"),
                         QStringLiteral("确认重置密码"));
    if (!self || !confirmed) {
        co_return;
    }
    const auto answer = co_await admin::replyOrShownFailure(UserAdminAPI::resetPassword(user.id));
    if (!self || !answer) {
        co_return;
    }
    if (!admin::isReplySuccess(*answer)) {
        ToastService::error(admin::replyMessage(*answer).value_or(QStringLiteral("重置失败")), m_context);
        co_return;
    }
    const json::Json* data = json::member(*answer, "data");
    const QString password = data != nullptr ? json::textForm(json::member(*data, "tempPassword")) : QString();
    // The password has already been reset at this point, so the message says so and reports only
    // that no temporary password came back.
    if (password.isEmpty()) {
        ToastService::error(QStringLiteral("重置成功，但未返回临时密码"), m_context);
        co_return;
    }
    InfoDialogOptions options;
    options.content = temporaryPasswordView(password);
    co_await showInfoDialog(m_context, QStringLiteral("重置密码成功"), options);
}

QCoro::Task<> UserListController::unlockUser(UserModel user)
{
    const QPointer<UserListController> self(this);
    const bool confirmed =
        co_await confirm(m_context,
                         QStringLiteral("确定要解锁用户「") + user.userName + QStringLiteral("」吗？"),
                         QStringLiteral("确认解锁"));
    if (!self || !confirmed) {
        co_return;
    }
    const auto answer = co_await admin::replyOrShownFailure(UserAdminAPI::unlock(user.id));
    if (!self || !answer) {
        co_return;
    }
    if (!admin::isReplySuccess(*answer)) {
        ToastService::error(admin::replyMessage(*answer).value_or(QStringLiteral("解锁失败")), m_context);
        co_return;
    }
    // The list is reloaded before the message, so the row can show the new lock state by then.
    co_await getUserList();
    if (self) {
        ToastService::success(admin::replyMessage(*answer).value_or(QStringLiteral("解锁成功")), m_context);
    }
}

QCoro::Task<> UserListController::deleteItem()
{
    admin::DeleteFlow flow;
    // Takes the ticked accounts of the current list. With none ticked the ids stay empty, and the
    // noSelection text goes along for that case.
    for (const UserModel& user : state.list.get()) {
        if (user.isChecked) {
            flow.ids.push_back(user.id);
        }
    }
    flow.noSelection = QStringLiteral("请先选择要删除的用户");
    flow.question = QStringLiteral("你确定要删除选中的用户吗？");
    flow.request = [](std::vector<std::int64_t> ids) { return UserAdminAPI::delete_(std::move(ids)); };
    flow.reload = [this] { return getUserList(); };
    flow.formatFailure = [](const std::optional<QString>& message) { return formatDeleteFailureMessage(message); };
    // The flow is moved into the helper with the confirmation, a guarded pointer to the controller
    // and the widget for messages, so the steps of the deletion run there and not in this method.
    QCoro::Task<> step = admin::deleteChecked(std::move(flow), confirm, QPointer<QObject>(this), m_context);
    co_await std::move(step);
}

} // namespace qv
