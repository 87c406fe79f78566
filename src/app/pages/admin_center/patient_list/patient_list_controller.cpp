/*
 * Drives the patient list: loads the wards, searches with the current filters, and runs add, edit,
 * delete and device unbinding against the server. Filters, pager and rows live in shared state,
 * and a changed filter or page, a save or a delete leads back to onSearch(), which reads them
 * afresh. Unbinding instead patches the affected row and tells the home screen. Since the
 * controller can go away during a wait, QPointers to it are checked afterwards or handed to the
 * helpers.
 */
#include "patient_list_controller.h"

#include "common/apis/device_api.h"
#include "common/apis/main_api.h"
#include "common/apis/patient_api.h"
#include "common/store/user_store.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/toast_service.h"
#include "pages/main/main_controller.h"
#include "patient_edit_widget.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

namespace {

// Rows asked for per request while scanning for a birth date. A shorter reply ends the scan, so
// this must not exceed the page size that the server is willing to return.
constexpr std::int64_t kBirthSearchPageSize = 200;

// Either trace counts: an id without a serial, or a serial without an id. ListWidget::syncRows()
// tests the same condition for its unbind button, so the two have to change together.
bool isBound(const PatientModel& patient)
{
    return patient.deviceId != 0 || !patient.deviceNumber.trimmed().isEmpty();
}

} // namespace

PatientListController::PatientListController() = default;

void PatientListController::setContext(QWidget* context)
{
    m_context = context;
}

bool PatientListController::canDeletePatients()
{
    return admin::isSuperAdmin() || admin::isAdmin();
}

void PatientListController::onReady()
{
    detach(loadAndSearch());
}

QCoro::Task<> PatientListController::onResume()
{
    co_await loadAndSearch();
}

// Wards come before patients: the search filters by the selected ward and fills ward names from
// state.wards. When the ward step answers false, no search is started.
QCoro::Task<> PatientListController::loadAndSearch()
{
    const bool open =
        co_await admin::loadWardsPinningOwnWard(state, admin::defaultWardSource(), QPointer<QObject>(this));
    if (!open) {
        co_return;
    }
    co_await onSearch();
}

QCoro::Task<> PatientListController::getWards()
{
    co_await admin::loadWardFilter(state, admin::defaultWardSource(), QPointer<QObject>(this));
}

// Keeps the ASCII digits and reads year, month and day by position. The result serves the search
// as a prefix. A bad day falls back to the month, "19900145" giving "1990-01"; a bad month such as
// in "19901345", or fewer than six digits, returns the trimmed text, so "1990" still finds the
// whole year.
QString PatientListController::normalizeBirthDay(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QString digits;
    for (const QChar c : trimmed) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        }
    }
    if (digits.size() >= 6) {
        const int month = digits.mid(4, 2).toInt();
        const bool monthValid = month >= 1 && month <= 12;
        if (digits.size() >= 8) {
            const int day = digits.mid(6, 2).toInt();
            if (monthValid && day >= 1 && day <= 31) {
                return digits.left(4) + QLatin1Char('-') + digits.mid(4, 2) + QLatin1Char('-') + digits.mid(6, 2);
            }
        }
        if (monthValid) {
            return digits.left(4) + QLatin1Char('-') + digits.mid(4, 2);
        }
    }
    return trimmed;
}

// Scans the server's pages with the other filters and compares birth dates here, so the returned
// total counts only matches. Each call starts the scan again from page 0, even when only the
// result page changes.
QCoro::Task<std::pair<std::int64_t, std::vector<PatientModel>>>
PatientListController::searchPatientsWithBirthDayFallback(QString birth,
                                                          std::int64_t gender,
                                                          std::int64_t pageIndex,
                                                          std::int64_t pageSize,
                                                          QString name,
                                                          QString number,
                                                          std::int64_t wardId)
{
    std::vector<PatientModel> matches;
    std::int64_t fetched = 0;
    for (std::int64_t page = 0;; ++page) {
        PagerResponseModel<PatientModel> reply =
            co_await PatientAPI::list(wardId, number, name, gender, page, kBirthSearchPageSize);
        if (reply.list.empty()) {
            break;
        }
        const auto received = static_cast<std::int64_t>(reply.list.size());
        for (PatientModel& patient : reply.list) {
            const QString day = patient.birthDay.trimmed();
            if (!day.isEmpty() && day.startsWith(birth)) {
                matches.push_back(std::move(patient));
            }
        }
        // Counts received rows, not matches, since it is compared with the server's total. With a
        // total of 450 the replies hold 200, 200 and 50 rows, and the scan stops after the third.
        fetched += received;
        if (fetched >= reply.total || received < kBirthSearchPageSize) {
            break;
        }
    }
    const auto count = static_cast<std::int64_t>(matches.size());
    // Page indexes start at 0. With 45 matches and 20 per page, index 2 gives start 40 and end
    // min(60, 45), so five rows; index 3 starts at 60 and returns no rows but still the count of
    // 45.
    const std::int64_t start = pageIndex * pageSize;
    if (start >= count) {
        co_return std::pair<std::int64_t, std::vector<PatientModel>>{count, {}};
    }
    std::vector<PatientModel> slice(matches.begin() + start, matches.begin() + std::min(start + pageSize, count));
    co_return std::pair<std::int64_t, std::vector<PatientModel>>{count, std::move(slice)};
}

// Takes the filters once, before the request, so edits made while it runs don't mix into it.
// runListSearch() gets one step to fetch a page and one to fill in ward names. A call during a
// running load returns at once and isn't queued.
QCoro::Task<> PatientListController::onSearch()
{
    if (state.isLoading.get()) {
        co_return;
    }
    const QString number = patientNumberController.get().trimmed();
    const QString name = patientNameController.get().trimmed();
    const std::int64_t gender = state.selectedGender.get();
    const QString birth = normalizeBirthDay(birthDayController.get());
    if (birth != birthDayController.get()) {
        birthDayController.set(birth); // the field shows what is searched
    }
    const std::int64_t wardId = state.selectedWardId.get();
    const auto fetch = [=, this](PagerModel pager) -> QCoro::Task<PagerResponseModel<PatientModel>> {
        if (birth.isEmpty()) {
            co_return co_await PatientAPI::list(wardId, number, name, gender, pager.pageIndex, pager.pageSize);
        }
        auto [matches, page] = co_await searchPatientsWithBirthDayFallback(
            birth, gender, pager.pageIndex, pager.pageSize, name, number, wardId);
        co_return PagerResponseModel<PatientModel>{matches, std::move(page)};
    };
    const auto decorate = [this](std::vector<PatientModel>& patients) {
        admin::fillWardNames(patients, state.wards.get());
    };
    QCoro::Task<> step = admin::runListSearch(state, loadingMinimum, QPointer<QObject>(this), fetch, decorate);
    co_await std::move(step);
}

QCoro::Task<> PatientListController::handlePageChange(int code)
{
    QCoro::Task<> step = admin::pageChangeAndLoad(
        state.pager, code, [this] { return onSearch(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> PatientListController::onPageJump(std::int64_t pageIndex)
{
    QCoro::Task<> step = admin::pageJumpAndLoad(
        state.pager, pageIndex, [this] { return onSearch(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> PatientListController::onResetSearch()
{
    patientNumberController.set(QString());
    patientNameController.set(QString());
    birthDayController.set(QString());
    state.selectedWardId.set(admin::ownWardFilterId());
    state.selectedGender.set(0);
    // The pager is reset before the search, which would otherwise ask for the old page under the
    // cleared filters.
    admin::returnToFirstPage(state.pager);
    co_await onSearch();
}

void PatientListController::onWardChanged(std::int64_t wardId)
{
    state.selectedWardId.set(wardId);
    detach(onSearch());
}

void PatientListController::onGenderChanged(std::int64_t gender)
{
    state.selectedGender.set(gender);
    detach(onSearch());
}

void PatientListController::setChecked(std::int64_t patientId, bool checked)
{
    state.list.update([patientId, checked](std::vector<PatientModel>& patients) {
        for (PatientModel& patient : patients) {
            if (patient.id == patientId) {
                patient.isChecked = checked;
            }
        }
    });
}

void PatientListController::onAdd(QWidget* context)
{
    PatientModel patient;
    patient.wardId = admin::profileWardId();
    patient.wardName = admin::profileWardName();
    openEditor(patient, state.editWardOptions.get(), context);
}

void PatientListController::startEdit(const PatientModel& patient, QWidget* context)
{
    openEditor(patient.copyWith(), state.wards.get(), context);
}

void PatientListController::openEditor(const PatientModel& patient,
                                       std::vector<WardModel> wardOptions,
                                       QWidget* context)
{
    // The dialog can outlive the controller, so the submit callback holds a QPointer; once the
    // controller is gone, a submit does nothing.
    const QPointer<PatientListController> self(this);
    auto* editor = new PatientEditWidget(
        [self](PatientModel record, QPointer<QWidget> dialog) -> QCoro::Task<> {
            if (self) {
                co_await self->savePatient(std::move(record), dialog);
            }
        },
        patient,
        state.editGenderOptions,
        std::move(wardOptions));
    showMyCustomDialog(context ? context : m_context.data(), editor->frame());
}

QCoro::Task<> PatientListController::savePatient(PatientModel patient, QPointer<QWidget> dialog)
{
    QCoro::Task<> step = admin::saveThenReload(
        PatientAPI::save(std::move(patient)),
        [this] { return onSearch(); },
        dialog,
        QPointer<QObject>(this),
        m_context);
    co_await std::move(step);
}

QCoro::Task<> PatientListController::deleteItem()
{
    // ListWidget already clears the delete action for such accounts; this guard also covers calls
    // that don't come from its search bar.
    if (!canDeletePatients()) {
        ToastService::error(QStringLiteral("当前账号无权删除病人"), m_context);
        co_return;
    }
    admin::DeleteFlow flow;
    for (const PatientModel& patient : state.list.get()) {
        if (patient.isChecked) {
            flow.ids.push_back(patient.id);
        }
    }
    flow.noSelection = QStringLiteral("请先选择要删除的病人");
    flow.question = QStringLiteral("你确定要删除所选病人吗？");
    flow.request = [](std::vector<std::int64_t> ids) { return PatientAPI::delete_(std::move(ids)); };
    flow.reload = [this] { return onSearch(); };
    flow.formatFailure = [](const std::optional<QString>& message) { return formatDeleteFailureMessage(message); };
    QCoro::Task<> step = admin::deleteChecked(std::move(flow), confirm, QPointer<QObject>(this), m_context);
    co_await std::move(step);
}

// With stored id 7 and serial "A1", a device with id 7 matches on the id alone, and one with id 12
// and serial "A1" matches on the serial. Only the stored serial is trimmed, and a blank one never
// matches, so id 0 without a serial finds nothing.
bool PatientListController::isSameDevice(const DeviceModel& device, std::int64_t deviceId, const QString& sn)
{
    // A stored id that no longer matches (the device was registered again) still finds the
    // device by its serial.
    if (deviceId > 0 && device.id == deviceId) {
        return true;
    }
    const QString serial = sn.trimmed();
    return !serial.isEmpty() && device.deviceNumber == serial;
}

// Returns a copy, so the result stays valid when the home state changes later. Rooms are searched
// before emptyDevices, and the first match wins.
std::optional<DeviceModel> PatientListController::findBoundDeviceInMainState(std::int64_t deviceId, const QString& sn)
{
    auto* home = registry().tryFind<MainController>();
    if (home == nullptr) {
        return std::nullopt;
    }
    for (const RoomModel& room : home->state().rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            if (isSameDevice(device, deviceId, sn)) {
                return device;
            }
        }
    }
    for (const DeviceModel& device : home->state().emptyDevices.get()) {
        if (isSameDevice(device, deviceId, sn)) {
            return device;
        }
    }
    return std::nullopt;
}

// Tries the home state first, which costs no request. Failing that, a serial leads to a device
// query whose answer is final; only without a serial are the rooms and devices fetched and
// searched by id. On nullopt, unbindDevice() goes on without a room.
QCoro::Task<std::optional<DeviceModel>>
PatientListController::resolveBoundDeviceSnapshot(std::int64_t deviceId, QString sn, std::int64_t wardId)
{
    if (auto device = findBoundDeviceInMainState(deviceId, sn)) {
        co_return device;
    }
    if (!sn.isEmpty()) {
        std::int64_t ward = 0;
        if (!admin::isSuperAdmin()) {
            ward = wardId >= 1 ? wardId : admin::profileWardId();
        }
        DeviceListFilter filter;
        filter.deviceNumber = sn;
        PagerResponseModel<DeviceModel> page = co_await DeviceAPI::list(0, 20, ward, filter);
        for (DeviceModel& device : page.list) {
            if (isSameDevice(device, deviceId, sn)) {
                co_return std::optional<DeviceModel>(std::move(device));
            }
        }
        co_return std::nullopt;
    }
    if (deviceId < 1) {
        co_return std::nullopt;
    }
    UserLoginResponseEntity profile;
    if (auto* store = registry().tryFind<UserStore>()) {
        profile = store->profile.get();
    }
    RoomsAndDevices home = co_await MainAPI::getRoomsAndDevices(profile);
    for (DeviceModel& device : home.devices) {
        if (device.id == deviceId) {
            co_return std::optional<DeviceModel>(std::move(device));
        }
    }
    co_return std::nullopt;
}

// The order is fixed: confirm, look up the device, unbind, take the device out of its room, clear
// the row, tell the home screen. The patient is a copy, so its row may change during the waits. A
// failed unbind stops all that follows; a failed room removal doesn't undo the unbind and leads to
// a warning.
QCoro::Task<> PatientListController::unbindDevice(PatientModel patient)
{
    if (!isBound(patient)) {
        ToastService::error(QStringLiteral("当前病人未绑定设备"), m_context);
        co_return;
    }
    const QPointer<PatientListController> self(this);
    std::int64_t deviceId = patient.deviceId;
    QString sn = patient.deviceNumber.trimmed();
    const bool confirmed =
        co_await confirm(m_context,
                         QStringLiteral("你确定要解绑「") + patient.name + QLatin1Char('(') + patient.patientNumber
                             + QStringLiteral(")」的设备「") + patient.deviceNumber + QStringLiteral("」吗？"),
                         QStringLiteral("确认解绑设备"));
    if (!self || !confirmed) {
        co_return;
    }
    // Looked up first: after the unbind the device no longer carries its room.
    const std::optional<DeviceModel> device = co_await resolveBoundDeviceSnapshot(deviceId, sn, patient.wardId);
    if (!self) {
        co_return;
    }
    const auto answer = co_await admin::replyOrShownFailure(PatientAPI::unbindDevice(patient.id));
    if (!self || !answer) {
        co_return;
    }
    if (!admin::isReplySuccess(*answer)) {
        ToastService::error(admin::replyMessage(*answer).value_or(QString()), m_context);
        co_return;
    }
    std::int64_t roomId = 0;
    if (device) {
        // The device found takes precedence over the patient's stored values. If the patient holds
        // id 7 but the serial matched device 12, the room removal and the home screen have to use
        // 12.
        deviceId = device->id;
        sn = device->deviceNumber.trimmed();
        roomId = device->roomId.value_or(0);
    }
    // Stays true when there is no room to leave, so the home screen is still told in that case.
    bool removed = true;
    std::optional<QString> warning;
    if (roomId >= 1 && deviceId >= 1) {
        const auto removal = co_await admin::replyOrShownFailure(MainAPI::removeFromRoom(roomId, deviceId));
        if (!self) {
            co_return;
        }
        removed = removal && admin::isReplySuccess(*removal);
        if (!removed) {
            const auto message = removal ? admin::replyMessage(*removal) : std::nullopt;
            warning =
                message && !message->isEmpty() ? *message : QStringLiteral("病人解绑成功，但设备未能移出首页房间");
        }
    }
    const std::int64_t patientId = patient.id;
    // The row is cleared even when the room removal failed, since the server has already accepted
    // the unbind; no new search is needed.
    state.list.update([patientId](std::vector<PatientModel>& patients) {
        for (PatientModel& row : patients) {
            if (row.id == patientId) {
                row.deviceId = 0;
                row.deviceNumber.clear();
            }
        }
    });
    // After a failed removal the device may still be in its room, so the home screen isn't told of
    // the unbind.
    if (removed) {
        if (auto* home = registry().tryFind<MainController>()) {
            home->handlePatientDeviceUnbound(deviceId, sn);
        }
    }
    if (warning) {
        ToastService::warning(*warning, m_context);
    } else {
        ToastService::success(admin::replyMessage(*answer).value_or(QString()), m_context);
    }
}

} // namespace qv
