/*
 * Drives the ward table: it loads the wards into the observable state and runs the add, rename,
 * delete and alarm limit actions. A change accepted by the server is followed by a new onSearch,
 * so the rows come from the server's answer. Coroutines hold a QPointer to the controller and test
 * it after an await before touching members, because the tab may go away meanwhile. onSearch lets
 * one load run at a time through isLoading.
 */
#include "ward_list_controller.h"

#include "common/apis/ward_api.h"
#include "common/entities/org/page_change.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/ward_alarm_threshold/ward_alarm_threshold_dialog.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "ward_edit_widget.h"

#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace qv {

WardListController::WardListController() = default;

void WardListController::setContext(QWidget* context)
{
    m_context = context;
}

void WardListController::onReady()
{
    detach(onSearch());
}

QCoro::Task<> WardListController::onSearch()
{
    // A call during a running load returns at once without loading, so a caller that awaits it
    // cannot count on a fresh list.
    if (state.isLoading.get()) {
        co_return;
    }
    const QPointer<WardListController> self(this);
    state.isLoading.set(true);
    const auto startedAt = clock().monotonic();
    try {
        std::vector<WardModel> wards = co_await WardAPI::list(QString());
        if (!self) {
            co_return;
        }
        // The list is not paged: one page, and the footer's count is the number of wards.
        const auto count = static_cast<std::int64_t>(wards.size());
        // With 12 wards the total becomes 12, whatever page the pager stands on.
        state.pager.update([count](PagerModel& pager) { pager.total = count; });
        admin::assign(state.list, std::move(wards));
    } catch (...) {
        if (self) {
            // A failed load leaves an empty table rather than outdated rows, and the code below
            // still ends the loading state.
            admin::assign(state.list, {});
        }
    }
    if (!self) {
        co_return;
    }
    // Counted from startedAt, so the time the request itself took is part of the minimum.
    // isLoading stays set meanwhile and keeps a second search out.
    co_await loadingMinimum.holdSince(startedAt);
    if (!self) {
        co_return;
    }
    state.isLoading.set(false);
    state.list.refresh();
}

QCoro::Task<> WardListController::handlePageChange(int code)
{
    state.pager.update([code](PagerModel& pager) { applyPageChange(pager, code); });
    state.pager.refresh();
    try {
        co_await onSearch();
    } catch (...) {
        ToastService::error(QStringLiteral("加载失败"), m_context);
    }
}

void WardListController::setChecked(std::int64_t wardId, bool checked)
{
    state.list.update([wardId, checked](std::vector<WardModel>& wards) {
        for (WardModel& ward : wards) {
            if (ward.id == wardId) {
                ward.isChecked = checked;
            }
        }
    });
    state.list.refresh();
}

void WardListController::onAdd(QWidget* context)
{
    openEditor(WardModel{}, context);
}

void WardListController::onEdit(const WardModel& ward, QWidget* context)
{
    openEditor(ward, context);
}

void WardListController::openEditor(const WardModel& ward, QWidget* context)
{
    const QPointer<WardListController> self(this);
    // The dialog edits its own copy: a refused name must not show in the row.
    auto* editor = new WardEditWidget(
        ward,
        [self](WardModel edited) -> QCoro::Task<bool> {
            if (!self) {
                co_return false;
            }
            co_return co_await self->saveEdit(std::move(edited));
        },
        [self](const WardModel& saved, QWidget* dialogContext) {
            if (self) {
                self->onAlarmThresholds(saved, dialogContext);
            }
        });
    // The caller's widget is preferred as the place to open the dialog; the one given to
    // setContext stands in when it is null.
    detach(showWardEditDialog(context ? context : m_context.data(), editor));
}

QCoro::Task<bool> WardListController::saveEdit(WardModel ward)
{
    const QPointer<WardListController> self(this);
    const auto answer = co_await admin::replyOrShownFailure(WardAPI::save(ward.id, ward.name));
    // An absent answer ends the save as not done, which keeps the edit dialog open.
    if (!self || !answer) {
        co_return false;
    }
    const QString message = admin::replyMessage(*answer).value_or(QString());
    if (!admin::isReplySuccess(*answer)) {
        ToastService::error(message, m_context);
        co_return false;
    }
    co_await onSearch();
    if (!self) {
        // The server has already taken the name, so the result stays true even though the
        // controller is gone.
        co_return true;
    }
    ToastService::success(message, m_context);
    state.list.update([&ward](std::vector<WardModel>& wards) {
        for (WardModel& row : wards) {
            // Covers the case where onSearch returned early because another load was running,
            // whose list may still carry the old name. A new ward has id 0 and matches no row; it
            // appears through a search.
            if (ward.id != 0 && row.id == ward.id) {
                row.name = ward.name;
            }
        }
    });
    state.list.refresh();
    co_return true;
}

QCoro::Task<> WardListController::deleteItem()
{
    const QPointer<WardListController> self(this);
    // Ids and names are collected before the question is asked, so what gets deleted is what the
    // question names, even if ticks change while it is open.
    std::vector<std::int64_t> ids;
    QStringList names;
    for (const WardModel& ward : state.list.get()) {
        if (ward.isChecked) {
            ids.push_back(ward.id);
            names << ward.name;
        }
    }
    if (ids.empty()) {
        ToastService::error(QStringLiteral("请至少选择一个科室"), m_context);
        co_return;
    }
    const bool confirmed =
        co_await confirm(m_context,
                         QStringLiteral("你确定要删除「") + names.join(QStringLiteral(", ")) + QStringLiteral("」吗？"),
                         QStringLiteral("确认删除"));
    if (!self || !confirmed) {
        co_return;
    }
    const auto answer = co_await admin::replyOrShownFailure(WardAPI::delete_(std::move(ids)));
    if (!self || !answer) {
        co_return;
    }
    if (admin::isReplySuccess(*answer)) {
        co_await onSearch();
        if (self) {
            ToastService::success(admin::replyMessage(*answer).value_or(QString()), m_context);
        }
        co_return;
    }
    // The refused delete leaves the list and its ticks as they are, so the user can adjust the
    // selection and try again.
    ToastService::error(formatDeleteFailureMessage(admin::replyMessage(*answer)), m_context);
}

void WardListController::onAlarmThresholds(const WardModel& ward, QWidget* context)
{
    detach(showWardEditDialog(context ? context : m_context.data(), new WardAlarmThresholdDialog(ward)));
}

} // namespace qv
