#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "toolkit/clock.h"
#include "toolkit/observable.h"
#include "toolkit/service_registry.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

// What the administration tabs share: who is signed in, the pager moves, the ward filter, the
// minimum busy time of a search, and the dialogs and reply reading of the save and delete flows.
namespace qv::admin {

// Replaces a list observable's value and notifies (records have no equality to compare with).
template <typename T>
void assign(Observable<T>& observable, T value)
{
    observable.update([&value](T& current) { current = std::move(value); });
}

// A list page's controller; a page opened on its own route, without the centre's binding, registers
// it first rather than fail.
template <typename T>
T& findOrRegisterController()
{
    if (!registry().isRegistered<T>()) {
        registry().lazyPut<T>([] { return std::make_shared<T>(); });
    }
    return registry().find<T>();
}

// The signed-in profile's roles, read at the moment of use (empty without a user store).
[[nodiscard]] QStringList profileRoles();
// Exact membership: " Admin" or "admin" is neither.
[[nodiscard]] bool isSuperAdmin();
[[nodiscard]] bool isAdmin();
[[nodiscard]] std::int64_t profileWardId();
[[nodiscard]] QString profileWardName();

// The page count for a reported total: 1 when nothing, else the pages the total fills.
[[nodiscard]] std::int64_t pageCountFor(std::int64_t total, std::int64_t pageSize);

// "全部" and "未选择": a ward of id 0 with that name.
[[nodiscard]] WardModel placeholderWard(const QString& name);
// The wards sorted by name (UTF-16 order) behind the placeholder.
[[nodiscard]] std::vector<WardModel> wardOptionsWith(const std::vector<WardModel>& wards, const QString& placeholder);

// The ward filter of a list page.
struct WardFilterState
{
    Observable<std::int64_t> selectedWardId{0};
    Observable<std::vector<WardModel>> wardOptions;
    Observable<std::vector<WardModel>> wards;
    Observable<std::vector<WardModel>> editWardOptions;
};

// Where the list pages get their wards from; WardAPI::list by default.
using WardSource = std::function<QCoro::Task<std::vector<WardModel>>()>;
[[nodiscard]] WardSource defaultWardSource();

// Loads the wards the server lets this user see into the filter; the chosen ward stays when it is
// still offered, else the filter goes back to "全部". A throwing source empties the filter lists.
QCoro::Task<> loadWardFilter(WardFilterState& filter, WardSource source, QPointer<QObject> owner);

// The ward filter's own choice: every ward ("全部") for "SuperAdmin", else the user's own ward.
[[nodiscard]] std::int64_t ownWardFilterId();

// A tab's first step on opening and on resuming: the ward filter loads, then anyone but
// "SuperAdmin" is held on their own ward. False when `owner` went meanwhile.
QCoro::Task<bool> loadWardsPinningOwnWard(WardFilterState& filter, WardSource source, QPointer<QObject> owner);

// The busy view of a search stays at least `minimum`, so a quick reply does not flash it.
struct LoadingMinimum
{
    std::chrono::milliseconds minimum{300};
    // Waits the rest; a precise single-shot timer unless a test puts its own.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;

    // Waits for what is left of the minimum since `startedAt` (the process clock's monotonic time).
    QCoro::Task<> holdSince(std::chrono::microseconds startedAt) const;
};

// The search flow of a list tab: a search that starts while one runs does nothing; otherwise the
// busy flag is set, `fetch` asks for the pager's page, `decorate` completes the received rows, the
// pager takes the reported total and the list the rows. A failing fetch leaves an empty list and
// the pager as it was. The busy flag stays for at least the minimum, and the list is notified
// again when it drops. Nothing is touched once `owner` is gone.
template <typename State, typename Fetch, typename Decorate>
QCoro::Task<>
runListSearch(State& state, const LoadingMinimum& minimum, QPointer<QObject> owner, Fetch fetch, Decorate decorate)
{
    if (state.isLoading.get()) {
        co_return;
    }
    const PagerModel pager = state.pager.get();
    state.isLoading.set(true);
    const auto startedAt = clock().monotonic();
    try {
        auto page = co_await fetch(pager);
        if (!owner) {
            co_return;
        }
        decorate(page.list);
        state.pager.update([total = page.total](PagerModel& shown) {
            shown.total = total;
            shown.pageCount = pageCountFor(total, shown.pageSize);
        });
        assign(state.list, std::move(page.list));
    } catch (...) {
        if (owner) {
            assign(state.list, {});
        }
    }
    if (!owner) {
        co_return;
    }
    co_await minimum.holdSince(startedAt);
    if (!owner) {
        co_return;
    }
    state.isLoading.set(false);
    state.list.refresh();
}

// Each row's ward name from the wards as received; none when its ward is not among them.
template <typename Row>
void fillWardNames(std::vector<Row>& rows, const std::vector<WardModel>& wards)
{
    for (Row& row : rows) {
        const auto ward =
            std::find_if(wards.begin(), wards.end(), [&row](const WardModel& w) { return row.wardId == w.id; });
        row.wardName = ward != wards.end() ? decltype(row.wardName)(ward->name) : decltype(row.wardName){};
    }
}

// A pager action: moves the pager, notifies it and awaits the tab's load; a load that throws shows
// "加载失败".
QCoro::Task<> movePagerAndLoad(Observable<PagerModel>& pager,
                               std::function<void(PagerModel&)> move,
                               std::function<QCoro::Task<>()> load,
                               QPointer<QWidget> context);
// The same for a pager arrow (0 first, 1 previous, 2 next, 3 last) and for a chosen page.
QCoro::Task<> pageChangeAndLoad(Observable<PagerModel>& pager,
                                int code,
                                std::function<QCoro::Task<>()> load,
                                QPointer<QWidget> context);
QCoro::Task<> pageJumpAndLoad(Observable<PagerModel>& pager,
                              std::int64_t pageIndex,
                              std::function<QCoro::Task<>()> load,
                              QPointer<QWidget> context);
// Back to the first page, notified only when it moves (a reset).
void returnToFirstPage(Observable<PagerModel>& pager);

// The yes/no question of the delete flow; showConfirmDialog unless a test answers.
using ConfirmQuestion = std::function<QCoro::Task<bool>(QWidget* context, QString message, QString title)>;
[[nodiscard]] ConfirmQuestion defaultConfirmQuestion();

// A reply map's success ("code" the number 0) and its message ("message" as text; none when absent).
[[nodiscard]] bool isReplySuccess(const nlohmann::ordered_json& reply);
[[nodiscard]] std::optional<QString> replyMessage(const nlohmann::ordered_json& reply);

// The reply of a save or delete request; nothing when the request failed, which the HTTP client
// has already shown, so the caller shows nothing more.
QCoro::Task<std::optional<nlohmann::ordered_json>> replyOrShownFailure(QCoro::Task<nlohmann::ordered_json> request);

// What a tab gives the delete flow.
struct DeleteFlow
{
    // The checked rows' ids, in table order.
    std::vector<std::int64_t> ids;
    // The error toast when nothing is checked, and the question of "确认删除".
    QString noSelection;
    QString question;
    std::function<QCoro::Task<nlohmann::ordered_json>(std::vector<std::int64_t>)> request;
    // The tab's reload, awaited before the success toast (the page index is kept).
    std::function<QCoro::Task<>()> reload;
    // The tab's wording of a refusal's message.
    std::function<QString(const std::optional<QString>&)> formatFailure;
};

// The delete flow of a list tab: nothing checked gives its toast; otherwise the question, then the
// request, then on success the reload and the reply's message, on a refusal the formatted message.
// Nothing more once `owner` is gone.
QCoro::Task<>
deleteChecked(DeleteFlow flow, ConfirmQuestion confirm, QPointer<QObject> owner, QPointer<QWidget> context);

// The save flow of an add or edit dialog on the room, patient and device tabs: on success the
// reload starts without waiting, the dialog closes and the reply's message shows; a refusal shows
// its message and leaves the dialog open.
QCoro::Task<> saveThenReload(QCoro::Task<nlohmann::ordered_json> request,
                             std::function<QCoro::Task<>()> reload,
                             QPointer<QWidget> dialog,
                             QPointer<QObject> owner,
                             QPointer<QWidget> context);

} // namespace qv::admin
