/*
 * Loads the paged list of stored sessions and turns search, filter and page input into reloads.
 * The handlers write the filter and pager values into m_state first and then call
 * getStorageSessions(), which reads them at its start, so a value set after that call would miss
 * the request. Changes to the search or a filter return to page 0, because the old index may lie
 * past the end of the new result. A load suspends while its request runs, so the controller's
 * existence is checked again before its members are touched.
 */
#include "common/apis/storage_session_api.h"
#include "common/entities/org/page_change.h"
#include "common/utils/list_util.h"
#include "common/widgets/toast_service.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "upload_main_controller.h"

#include <QTimer>

#include <QCoroTimer>

#include <exception>
#include <optional>

namespace qv::upload {

QCoro::Task<> UploadMainController::getStorageSessions(bool showLoading)
{
    // A second busy load never starts while one runs; silent loads are never refused.
    if (showLoading && m_state.isStorageLoading.get()) {
        co_return;
    }
    // The controller may be destroyed while the coroutine is suspended. This pointer lives in the
    // coroutine frame and turns null then, so it can still be tested when the members are gone.
    const QPointer<UploadMainController> self(this);
    const auto startedAt = clock().monotonic();
    if (showLoading) {
        m_state.isStorageLoading.set(true);
    }

    const std::int64_t roomId = m_state.storageRoomId.get();
    std::optional<std::int64_t> ward;
    // A user held to one ward queries the profile's ward, whatever storageWardId holds. For the
    // others 0 means no ward filter and leaves the optional empty, just as roomId 0 does below.
    if (!canViewAllWards()) {
        ward = profileWardId();
    } else if (m_state.storageWardId.get() != 0) {
        ward = m_state.storageWardId.get();
    }
    const PagerModel pager = m_state.storagePager.get();

    // The failure is kept because co_await is not allowed inside a catch block, and the steps
    // below must still wait out the minimum and clear the busy flag.
    std::exception_ptr failure;
    try {
        StorageSessionPage page =
            co_await StorageSessionAPI::getStorageSessions(pager.pageIndex,
                                                           pager.pageSize,
                                                           storagePatientNameController.get().trimmed(),
                                                           storagePatientNumberController.get().trimmed(),
                                                           storageDeviceNumberController.get().trimmed(),
                                                           ward,
                                                           roomId != 0 ? std::optional(roomId) : std::nullopt);
        if (!self) {
            co_return;
        }
        m_state.storageSessions.update(
            [&page](std::vector<StorageSessionModel>& sessions) { sessions = std::move(page.list); });
        // The page index stays: a shorter list shows an empty page until the user moves.
        m_state.storagePager.update([total = page.total](PagerModel& shown) {
            shown.total = total;
            shown.pageCount = listPageCount(total, shown.pageSize);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // This also covers a request that failed after the controller was gone; its failure is
    // dropped.
    if (!self) {
        co_return;
    }

    // Keeps the busy display from flashing. With a minimum of 500 ms, for example, a load that
    // took 120 ms rests for another 380 ms.
    if (showLoading) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic() - startedAt);
        if (elapsed < storageLoadingMinimum) {
            // A precise timer: a coarse one may end the minimum a few per cent early.
            QTimer rest;
            rest.setTimerType(Qt::PreciseTimer);
            rest.setSingleShot(true);
            rest.start(storageLoadingMinimum - elapsed);
            co_await rest;
            if (!self) {
                co_return;
            }
        }
        m_state.isStorageLoading.set(false);
    }
    // Thrown only after the busy flag is cleared, so each caller can choose between a message and
    // silence.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> UploadMainController::handlePageChange(int action)
{
    const QPointer<UploadMainController> self(this);
    m_state.storagePager.update([action](PagerModel& pager) { applyPageChange(pager, action); });
    try {
        co_await getStorageSessions(true);
    } catch (const std::exception&) {
        if (self) {
            ToastService::error(QStringLiteral("加载失败"));
        }
    }
}

QCoro::Task<> UploadMainController::onStoragePageJump(std::int64_t pageIndex)
{
    m_state.storagePager.update([pageIndex](PagerModel& pager) { pager.pageIndex = pageIndex; });
    co_await ignoreFailure(getStorageSessions(true));
}

void UploadMainController::resetStoragePageToFirst()
{
    // update() notifies even when nothing changes, so the test spares observers a needless call on
    // page 0.
    if (m_state.storagePager.get().pageIndex != 0) {
        m_state.storagePager.update([](PagerModel& pager) { pager.pageIndex = 0; });
    }
}

void UploadMainController::reloadStorageWithBusyDisplay()
{
    // A failed search or filter change shows nothing; the list stays as it was.
    detach(ignoreFailure(getStorageSessions(true)));
}

void UploadMainController::onStorageSearch()
{
    resetStoragePageToFirst();
    reloadStorageWithBusyDisplay();
}

QCoro::Task<> UploadMainController::onResetStorageSearch()
{
    storageDeviceNumberController.set(QString());
    storagePatientNumberController.set(QString());
    storagePatientNameController.set(QString());
    // A user held to one ward goes back to that ward, not to 0, so the state agrees with the ward
    // the load sends.
    m_state.storageWardId.set(canViewAllWards() ? 0 : profileWardId());
    m_state.storageRoomId.set(0);
    applyStorageRoomFilter();
    resetStoragePageToFirst();
    co_await ignoreFailure(getStorageSessions(true));
}

void UploadMainController::onStorageWardChanged(std::int64_t wardId)
{
    if (!canViewAllWards()) {
        return;
    }
    m_state.storageWardId.set(wardId);
    applyStorageRoomFilter();
    resetStoragePageToFirst();
    reloadStorageWithBusyDisplay();
}

void UploadMainController::onStorageRoomChanged(std::int64_t roomId)
{
    m_state.storageRoomId.set(roomId);
    resetStoragePageToFirst();
    reloadStorageWithBusyDisplay();
}

} // namespace qv::upload
