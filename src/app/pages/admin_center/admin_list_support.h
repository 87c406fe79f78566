#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "toolkit/observable.h"
#include "toolkit/service_registry.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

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

// 0 first page, 1 previous, 2 next, 3 last; any other code changes nothing.
void applyPageChange(PagerModel& pager, int code);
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

// The busy view of a search stays at least `minimum`, so a quick reply does not flash it.
struct LoadingMinimum
{
    std::chrono::milliseconds minimum{300};
    // Waits the rest; a precise single-shot timer unless a test puts its own.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;

    // Waits for what is left of the minimum since `startedAt` (the process clock's monotonic time).
    QCoro::Task<> holdSince(std::chrono::microseconds startedAt) const;
};

// The yes/no question of the delete flow; showConfirmDialog unless a test answers.
using ConfirmQuestion = std::function<QCoro::Task<bool>(QWidget* context, QString message, QString title)>;
[[nodiscard]] ConfirmQuestion defaultConfirmQuestion();

// A reply map's success ("code" the number 0) and its message ("message" as text; none when absent).
[[nodiscard]] bool isReplySuccess(const nlohmann::ordered_json& reply);
[[nodiscard]] std::optional<QString> replyMessage(const nlohmann::ordered_json& reply);

// The reply of a save or delete request; nothing when the request failed, which the HTTP client
// has already shown, so the caller shows nothing more.
QCoro::Task<std::optional<nlohmann::ordered_json>> replyOrShownFailure(QCoro::Task<nlohmann::ordered_json> request);

// Takes the keyboard focus from the field being typed in, so its text is final.
void dropKeyboardFocus();

} // namespace qv::admin
