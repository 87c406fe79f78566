/*
 * Gives the administration tabs their common filter, paging, save and delete flows as coroutines
 * over state that the caller owns. A flow that takes an owner awaits a request, checks through the
 * QPointer that the owner still lives, and only then goes on. Save and delete read their replies
 * the same way: a failed request becomes an empty optional, and the reply's code decides between
 * success and refusal. The signed-in profile is fetched from the registry's user store at each
 * call and decides which ward a user is held on.
 */
#include "admin_list_support.h"

#include "common/apis/http_types.h"
#include "common/apis/ward_api.h"
#include "common/entities/org/page_change.h"
#include "common/store/user_store.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"

#include <QTimer>
#include <QWidget>

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv::admin {

namespace {

// Points into the store's own profile, so the callers here copy what they need at once and do not
// keep the pointer across a wait. Null when no user store is registered.
const UserLoginResponseEntity* profile()
{
    auto* store = registry().tryFind<UserStore>();
    return store != nullptr ? &store->profile.get() : nullptr;
}

} // namespace

QStringList profileRoles()
{
    const auto* signedIn = profile();
    return signedIn != nullptr ? signedIn->roles : QStringList();
}

bool isSuperAdmin()
{
    return profileRoles().contains(QStringLiteral("SuperAdmin"));
}

bool isAdmin()
{
    return profileRoles().contains(QStringLiteral("Admin"));
}

std::int64_t profileWardId()
{
    const auto* signedIn = profile();
    return signedIn != nullptr ? signedIn->wardId : 0;
}

QString profileWardName()
{
    const auto* signedIn = profile();
    return signedIn != nullptr ? signedIn->wardName : QString();
}

// Rounds up in whole numbers: 21 records at 10 a page give (21 + 9) / 10 = 3, while 20 give 29 /
// 10 = 2. The early return also keeps a page size of 0 out of the division.
std::int64_t pageCountFor(std::int64_t total, std::int64_t pageSize)
{
    if (total <= 0 || pageSize <= 0) {
        return 1;
    }
    return (total + pageSize - 1) / pageSize;
}

WardModel placeholderWard(const QString& name)
{
    WardModel ward;
    ward.id = 0;
    ward.name = name;
    return ward;
}

std::vector<WardModel> wardOptionsWith(const std::vector<WardModel>& wards, const QString& placeholder)
{
    std::vector<WardModel> options = wards;
    std::stable_sort(options.begin(), options.end(), [](const WardModel& a, const WardModel& b) {
        return QString::compare(a.name, b.name) < 0;
    });
    // Put in after the sort, so the placeholder leads wherever its own name would have sorted.
    options.insert(options.begin(), placeholderWard(placeholder));
    return options;
}

WardSource defaultWardSource()
{
    return [] { return WardAPI::list(QString()); };
}

QCoro::Task<> loadWardFilter(WardFilterState& filter, WardSource source, QPointer<QObject> owner)
{
    const std::int64_t remembered = filter.selectedWardId.get();
    std::optional<std::vector<WardModel>> wards;
    try {
        wards = co_await source();
    } catch (...) {
        // A failure stays an empty optional, distinct from a source that answers with no wards:
        // that answer still gets its placeholder option below.
        wards.reset();
    }
    // The filter is held by reference and may have gone with its owner during the wait, so nothing
    // touches it before this test.
    if (!owner) {
        co_return;
    }
    if (!wards) {
        assign(filter.wards, {});
        assign(filter.wardOptions, {});
        co_return;
    }
    std::vector<WardModel> options = wardOptionsWith(*wards, QStringLiteral("全部"));
    const bool kept = std::any_of(
        options.begin(), options.end(), [remembered](const WardModel& ward) { return ward.id == remembered; });
    // The options change without a notification until the selection is settled. A listener that
    // reads both, as the one in wardFilter does, would otherwise meet a selected id that the new
    // options lack. The refresh at the end tells the listeners.
    filter.wardOptions.editQuietly([&options](std::vector<WardModel>& current) { current = std::move(options); });
    if (!kept) {
        filter.selectedWardId.set(0);
    }
    filter.editWardOptions.editQuietly(
        [&wards](std::vector<WardModel>& current) { current = wardOptionsWith(*wards, QStringLiteral("未选择")); });
    assign(filter.wards, std::move(*wards));
    filter.wardOptions.refresh();
}

std::int64_t ownWardFilterId()
{
    return isSuperAdmin() ? 0 : profileWardId();
}

QCoro::Task<bool> loadWardsPinningOwnWard(WardFilterState& filter, WardSource source, QPointer<QObject> owner)
{
    co_await loadWardFilter(filter, std::move(source), owner);
    if (!owner) {
        co_return false;
    }
    // Has to follow the load, which may have put the selection back to 0 because the user's ward
    // was not offered.
    if (!isSuperAdmin()) {
        filter.selectedWardId.set(profileWardId());
    }
    co_return true;
}

QCoro::Task<> LoadingMinimum::holdSince(std::chrono::microseconds startedAt) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic() - startedAt);
    // With the default of 300 ms, a search that took 120 ms waits 180 ms more, and one that took
    // 300 ms or longer returns at once.
    if (elapsed >= minimum) {
        co_return;
    }
    const std::chrono::milliseconds rest = minimum - elapsed;
    if (wait) {
        co_await wait(rest);
        co_return;
    }
    // The timer lives in the coroutine's frame, so it exists until its timeout resumes the task.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(rest);
    co_await timer;
}

QCoro::Task<> movePagerAndLoad(Observable<PagerModel>& pager,
                               std::function<void(PagerModel&)> move,
                               std::function<QCoro::Task<>()> load,
                               QPointer<QWidget> context)
{
    // The move is notified before the load starts, and a load that throws does not take it back.
    pager.update(move);
    try {
        co_await load();
    } catch (...) {
        ToastService::error(QStringLiteral("加载失败"), context);
    }
}

QCoro::Task<> pageChangeAndLoad(Observable<PagerModel>& pager,
                                int code,
                                std::function<QCoro::Task<>()> load,
                                QPointer<QWidget> context)
{
    // Not a coroutine itself: it hands on the inner task, whose parameters own the callables. The
    // pager stays a reference and must outlive that task.
    return movePagerAndLoad(
        pager, [code](PagerModel& shown) { applyPageChange(shown, code); }, std::move(load), std::move(context));
}

QCoro::Task<> pageJumpAndLoad(Observable<PagerModel>& pager,
                              std::int64_t pageIndex,
                              std::function<QCoro::Task<>()> load,
                              QPointer<QWidget> context)
{
    return movePagerAndLoad(
        pager, [pageIndex](PagerModel& shown) { shown.pageIndex = pageIndex; }, std::move(load), std::move(context));
}

void returnToFirstPage(Observable<PagerModel>& pager)
{
    if (pager.get().pageIndex != 0) {
        pager.update([](PagerModel& shown) { shown.pageIndex = 0; });
    }
}

QCoro::Task<>
deleteChecked(DeleteFlow flow, ConfirmQuestion confirm, QPointer<QObject> owner, QPointer<QWidget> context)
{
    if (flow.ids.empty()) {
        ToastService::error(flow.noSelection, context);
        co_return;
    }
    const bool confirmed = co_await confirm(context, flow.question, QStringLiteral("确认删除"));
    if (!owner || !confirmed) {
        co_return;
    }
    // The ids are moved out here, so flow.ids is not to be read afterwards.
    const auto answer = co_await replyOrShownFailure(flow.request(std::move(flow.ids)));
    if (!owner || !answer) {
        co_return;
    }
    if (isReplySuccess(*answer)) {
        co_await flow.reload();
        // The reload suspends too, so the owner is tested once more before the toast.
        if (owner) {
            ToastService::success(replyMessage(*answer).value_or(QString()), context);
        }
        co_return;
    }
    ToastService::error(flow.formatFailure(replyMessage(*answer)), context);
}

QCoro::Task<> saveThenReload(QCoro::Task<nlohmann::ordered_json> request,
                             std::function<QCoro::Task<>()> reload,
                             QPointer<QWidget> dialog,
                             QPointer<QObject> owner,
                             QPointer<QWidget> context)
{
    const auto answer = co_await replyOrShownFailure(std::move(request));
    if (!owner || !answer) {
        co_return;
    }
    const QString message = replyMessage(*answer).value_or(QString());
    if (!isReplySuccess(*answer)) {
        ToastService::error(message, context);
        co_return;
    }
    detach(reload());
    // The dialog may have been closed while the request ran, so its pointer is tested before use.
    if (dialog) {
        AppModalDialog::closeEnclosing(dialog);
    }
    ToastService::success(message, context);
}

ConfirmQuestion defaultConfirmQuestion()
{
    return [](QWidget* context, QString message, QString title) {
        return showConfirmDialog(context, std::move(message), std::move(title));
    };
}

bool isReplySuccess(const nlohmann::ordered_json& reply)
{
    // Strict on the type: a code of "0" as text or 0.0 as a floating-point number is no success,
    // nor is a reply without the field.
    const auto* code = json::member(reply, "code");
    return code != nullptr && code->is_number_integer() && code->get<std::int64_t>() == 0;
}

std::optional<QString> replyMessage(const nlohmann::ordered_json& reply)
{
    const auto* message = json::member(reply, "message");
    // A null message counts as absent, while an empty text is still a message.
    if (message == nullptr || message->is_null()) {
        return std::nullopt;
    }
    return json::textForm(message);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> replyOrShownFailure(QCoro::Task<nlohmann::ordered_json> request)
{
    // Only these two failures turn into an empty result; any other exception passes through the
    // task to the caller.
    try {
        co_return co_await std::move(request);
    } catch (const ErrorEntity&) {
    } catch (const HttpFailure&) {
    }
    co_return std::nullopt;
}

} // namespace qv::admin
