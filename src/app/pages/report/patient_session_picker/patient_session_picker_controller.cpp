/*
 * Runs the patient side of the picker and the switch between its two pages. A search copies the
 * inputs and the pager, asks the server for one page, waits out the minimum loading time and then
 * publishes the list; paging and reset change the pager first and then run the same search.
 * Confirming a checked patient starts a new session page entry, which clears the old session state
 * and starts two loads. After a wait the code checks that the controller still exists before it
 * touches the state again.
 */
#include "patient_session_picker_controller.h"

#include "common/apis/patient_api.h"
#include "common/entities/org/page_change.h"
#include "common/store/user_store.h"
#include "common/utils/list_util.h"
#include "common/widgets/toast_service.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QPointer>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>

namespace qv {

namespace {

// Gives 0 when no user store is registered, so a search can run without one.
std::int64_t profileWardId()
{
    const auto* users = registry().tryFind<UserStore>();
    return users != nullptr ? users->wardId() : 0;
}

} // namespace

PatientSessionPickerController::PatientSessionPickerController()
{
    m_hooks.warning = [](const QString& text) { ToastService::warning(text); };
    m_hooks.error = [](const QString& text) { ToastService::error(text); };
}

PatientSessionPickerController::~PatientSessionPickerController() = default;

void PatientSessionPickerController::setHooks(Hooks hooks)
{
    // An empty warning or error hook keeps the one already set, at first the toast of the
    // constructor. The close hook has no such fallback and is replaced as given.
    if (!hooks.warning) {
        hooks.warning = m_hooks.warning;
    }
    if (!hooks.error) {
        hooks.error = m_hooks.error;
    }
    m_hooks = std::move(hooks);
}

void PatientSessionPickerController::onInit()
{
    m_state.currentPage.set(PickerPage::patient);
    m_state.slideDirection.set(SlideDirection::none);
}

void PatientSessionPickerController::onReady()
{
    qv::detach(onSearch());
}

void PatientSessionPickerController::warn(const QString& text) const
{
    if (m_hooks.warning) {
        m_hooks.warning(text);
    }
}

QCoro::Task<> PatientSessionPickerController::waitForMinLoadingDuration(std::chrono::microseconds startedAt)
{
    // The cast cuts to whole milliseconds. With a minimum of 300, a load that took 120 ms rests
    // for 180 more, and one that took 300 or longer returns at once. No member is read after the
    // rest, so the callers check for themselves whether the controller is still there.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic() - startedAt);
    if (elapsed >= minLoadingDuration) {
        co_return;
    }
    // A precise timer: a coarse one may end the minimum a few per cent early.
    QTimer rest;
    rest.setTimerType(Qt::PreciseTimer);
    rest.setSingleShot(true);
    rest.start(minLoadingDuration - elapsed);
    co_await rest;
}

// ---- patients ----

QCoro::Task<> PatientSessionPickerController::onSearch()
{
    if (m_state.patientLoading.get()) {
        co_return; // one search at a time; a second is dropped, not queued
    }
    // Becomes null when the controller is destroyed during a wait. The inputs and the pager are
    // copied before the first wait, so typing meanwhile does not change the running request.
    const QPointer<PatientSessionPickerController> self(this);
    const QString number = patientNumberInput.get().trimmed();
    const QString name = patientNameInput.get().trimmed();
    m_state.patientLoading.set(true);
    const auto startedAt = clock().monotonic();
    const PagerModel pager = m_state.pager.get();

    std::vector<PatientModel> patients;
    try {
        PatientListOptions options;
        options.orderByLatestExperiment = true;
        QCoro::Task<PagerResponseModel<PatientModel>> search =
            PatientAPI::list(profileWardId(), number, name, 0, pager.pageIndex, pager.pageSize, options);
        PagerResponseModel<PatientModel> page = co_await std::move(search);
        if (!self || isClosed()) {
            co_return;
        }
        // The page index stays as it is. After a failed search this step is skipped, and the pager
        // keeps its former totals.
        m_state.pager.update([total = page.total](PagerModel& shown) {
            shown.total = total;
            shown.pageCount = listPageCount(total, shown.pageSize);
        });
        patients = std::move(page.list);
    } catch (const Exception&) {
        patients.clear(); // the table shows no patients; the client has reported the failure
    }
    if (!self || isClosed()) {
        co_return;
    }
    co_await waitForMinLoadingDuration(startedAt);
    if (!self || isClosed()) {
        co_return;
    }
    m_state.patientLoading.set(false);
    m_state.patientList.update([&patients](std::vector<PatientModel>& list) { list = std::move(patients); });
}

QCoro::Task<> PatientSessionPickerController::onResetSearch()
{
    patientNumberInput.set({});
    patientNameInput.set({});
    m_state.pager.update([](PagerModel& pager) { pager.pageIndex = 0; });
    co_await onSearch();
}

QCoro::Task<> PatientSessionPickerController::handlePageChange(int action)
{
    // The index must move before the search, because onSearch reads it from the pager.
    m_state.pager.update([action](PagerModel& pager) { applyPageChange(pager, action); });
    const QPointer<PatientSessionPickerController> self(this);
    bool failed = false;
    try {
        co_await onSearch();
    } catch (const Exception&) {
        failed = true;
    }
    if (failed && self && m_hooks.error) {
        m_hooks.error(QStringLiteral("加载失败"));
    }
}

QCoro::Task<> PatientSessionPickerController::jumpToPage(std::int64_t pageIndex)
{
    // A negative index becomes 0, the first page.
    m_state.pager.update([pageIndex](PagerModel& pager) { pager.pageIndex = std::max<std::int64_t>(0, pageIndex); });
    co_await onSearch();
}

void PatientSessionPickerController::checkPatient(std::int64_t patientId, bool checked)
{
    m_state.patientList.update([patientId, checked](std::vector<PatientModel>& list) {
        for (PatientModel& patient : list) {
            // Works like a radio button: checking id 7 clears the other rows, and unchecking any
            // id clears the whole page.
            patient.isChecked = checked && patient.id == patientId;
        }
    });
}

void PatientSessionPickerController::confirmSelectedPatient()
{
    const std::vector<PatientModel>& list = m_state.patientList.get();
    const auto checked = std::find_if(list.begin(), list.end(), [](const PatientModel& p) { return p.isChecked; });
    if (checked == list.end()) {
        warn(QStringLiteral("请选择病人！"));
        return;
    }
    // A copy, because the list is a reference into the state, which observers may change while the
    // session page is being set up.
    const PatientModel patient = *checked;
    showSessionPage(patient);
}

void PatientSessionPickerController::showSessionPage(const PatientModel& patient)
{
    // A new entry: loads still running for an earlier one land nowhere.
    ++m_sessionPageEntry;
    m_state.selectedPatient.editQuietly([&patient](PatientModel& selected) { selected = patient; });
    m_state.selectedPatient.refresh();
    // The old records and selection go before the page is switched, and the direction is set
    // before the page, so an observer of currentPage finds both ready.
    resetSessionSelectionState();
    m_state.slideDirection.set(SlideDirection::leftToRight);
    m_state.currentPage.set(PickerPage::session);
    // One moment serves as both ends of the range, so it covers a single day even when midnight
    // falls between the two calls. Both loads read the patient set above.
    const DateTime now = clock().now();
    qv::detach(getPatientActiveDates());
    qv::detach(getPatientSessions(now, now));
}

void PatientSessionPickerController::showPatientPage()
{
    // The session state and the entry number stay; the next showSessionPage renews them.
    m_state.slideDirection.set(SlideDirection::rightToLeft);
    m_state.currentPage.set(PickerPage::patient);
}

} // namespace qv
