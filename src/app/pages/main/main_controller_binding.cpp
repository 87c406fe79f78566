/*
 * Carries device bindings from the user's action to the server and back into the shown lists:
 * putting a device into a room, changing its patient or bed, and taking it out. Binding runs
 * through a dialog, a patient save where needed, and the server call; removal runs through a
 * confirmation and the closing of an open preview. The room and unassigned lists change only after
 * the server accepted the request, followed by repaints, the sync of the device record and the
 * broadcast to other stations. The controller may be destroyed during a wait, so the flows recheck
 * a QPointer to it before touching its members again.
 */
#include "common/apis/main_api.h"
#include "common/apis/patient_api.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/toast_service.h"
#include "device_set_widget.h"
#include "global/global.h"
#include "main_controller.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Only an integer code equal to 0 counts as success; a missing code, or one sent as text such as
// "0", is treated as a refusal.
bool isAcceptedReply(const Json& reply)
{
    const Json* code = json::member(reply, "code");
    return code != nullptr && code->is_number_integer() && code->get<std::int64_t>() == 0;
}

// A missing, non-text or blank message gives the fallback, so an error toast is not left empty.
// Otherwise the text is returned untrimmed.
QString replyMessageOr(const Json& reply, const QString& fallback)
{
    const Json* message = json::member(reply, "message");
    if (message == nullptr || !message->is_string()) {
        return fallback;
    }
    const QString text = fromUtf8(message->get<std::string>());
    return text.trimmed().isEmpty() ? fallback : text;
}

// Returns a copy, so the result does not depend on the lifetime of the reply; a reply without data
// gives a JSON null.
Json replyData(const Json& reply)
{
    const Json* data = json::member(reply, "data");
    return data != nullptr ? *data : Json();
}

// The id a save reply carries as its bare "data": a whole number directly, anything else read from
// its text.
std::optional<std::int64_t> bareId(const Json& data)
{
    if (data.is_number_integer()) {
        return data.get<std::int64_t>();
    }
    // These have no single value to read as an id; resolveSavedPatient looks inside objects itself
    // before it asks for a bare id.
    if (data.is_null() || data.is_object() || data.is_array()) {
        return std::nullopt;
    }
    // The text "42" gives 42, while "A42" fails the conversion and gives none instead of a
    // misleading 0.
    bool isNumber = false;
    const std::int64_t value = json::textForm(&data).trimmed().toLongLong(&isNumber);
    return isNumber ? std::optional(value) : std::nullopt;
}

QCoro::Task<std::optional<DeviceSetResult>> openBindDialog(QWidget* context, RoomModel room, DeviceModel device)
{
    auto* content = new DeviceSetWidget(std::move(room), std::move(device));
    const QVariant value = co_await showMyDialog(context, content);
    co_return DeviceSetResult::fromVariant(value);
}

} // namespace

void MainController::setBindDialogOpener(BindDialogOpener opener)
{
    m_bindDialogOpener = std::move(opener);
}

void MainController::setPreviewStopper(PreviewStopper stopper)
{
    m_previewStopper = std::move(stopper);
}

bool MainController::ensureDeviceAndRoomInSameWard(QWidget* context, const DeviceModel& device, const RoomModel& room)
{
    if (canTransferToRoom(device, room)) {
        return true;
    }
    showDeviceRoomWardMismatchToast(context, device, room);
    return false;
}

// Fills gaps only: a meaningful patient and a positive patient id from the server stay as they
// are. The two are checked separately, since a record may carry one without the other.
void MainController::ensureDevicePatient(DeviceModel& device, const PatientModel& patient)
{
    if (!device.patient || !device.patient->isMeaningful()) {
        device.patient = patient;
    }
    if ((!device.patientId || *device.patientId < 1) && patient.id > 0) {
        device.patientId = patient.id;
    }
}

// Finds the id of a just saved patient, trying the most direct source first: a nested patient
// object, data that is itself a patient, a bare id, the id the patient already had, and last a
// search by number. When all fail, the patient comes back with its id still not positive, which
// the caller must check.
QCoro::Task<PatientModel> MainController::resolveSavedPatient(PatientModel patient, Json data)
{
    if (data.is_object()) {
        if (const Json* inner = json::member(data, "patient"); inner != nullptr && inner->is_object()) {
            co_return PatientModel::fromMap(*inner);
        }
        if (const Json* id = json::member(data, "id"); id != nullptr && !id->is_null()) {
            co_return PatientModel::fromMap(data);
        }
    }
    // Zero and negative ids are no valid result and fall through to the next source.
    if (const auto id = bareId(data); id && *id > 0) {
        co_return patient.copyWith({.id = *id});
    }
    if (patient.id > 0) {
        co_return patient;
    }
    // Without a number the search could not tell the new patient from others, so none is made.
    const QString number = patient.patientNumber.trimmed();
    if (number.isEmpty()) {
        co_return patient;
    }
    const QString name = patient.name.trimmed();
    const auto page = co_await PatientAPI::list(
        patient.wardId, number, name, patient.gender, 0, 20, {.birthDay = patient.birthDay.trimmed()});
    if (page.total <= 0 || page.list.empty()) {
        co_return patient;
    }
    // The search matches parts of numbers ("ZY1" finds "ZY10"), so only a patient with exactly the
    // saved number may be taken; binding another patient would give that patient this bed's data.
    const auto sameNumber = [&](const PatientModel& p) { return p.patientNumber.trimmed() == number; };
    // Number and name together win over the number alone. With the saved number ZY1, a ZY10 in the
    // results is passed over in both searches; a ZY1 under another name is taken only by the
    // second.
    const auto exact = std::ranges::find_if(
        page.list, [&](const PatientModel& p) { return sameNumber(p) && p.name.trimmed() == name; });
    if (exact != page.list.end()) {
        co_return *exact;
    }
    const auto numberOnly = std::ranges::find_if(page.list, sameNumber);
    if (numberOnly != page.list.end()) {
        co_return *numberOnly;
    }
    co_return patient;
}

QCoro::Task<std::optional<PatientModel>>
MainController::savePatientInfoForBinding(QWidget* context, PatientModel patient, bool shouldSave)
{
    // The save is skipped only for a patient that already has an id. A new patient is saved even
    // when no save was asked for, because the binding needs its id.
    if (!shouldSave && patient.id > 0) {
        co_return patient;
    }
    // The widget may be destroyed while the save runs; the guard then yields null instead of a
    // dangling pointer for the toast.
    const QPointer<QWidget> guard(context);
    const Json reply = co_await PatientAPI::save(patient);
    QWidget* toastContext = guard.data();
    if (!isAcceptedReply(reply)) {
        ToastService::error(replyMessageOr(reply, QStringLiteral("保存病人信息失败")), toastContext);
        co_return std::nullopt;
    }
    PatientModel resolved = co_await resolveSavedPatient(patient, replyData(reply));
    if (resolved.id > 0) {
        co_return resolved;
    }
    ToastService::error(QStringLiteral("病人信息已保存，但未获取到病人ID"), guard.data());
    co_return std::nullopt;
}

QCoro::Task<std::optional<DeviceModel>>
MainController::bindThroughDialog(QWidget* context, RoomModel room, DeviceModel device)
{
    const QPointer<MainController> self(this);
    // The opener is copied into the coroutine, so the callable outlives the wait even if the
    // member is replaced or the controller destroyed meanwhile.
    auto opener = m_bindDialogOpener ? m_bindDialogOpener : BindDialogOpener(openBindDialog);
    const std::optional<DeviceSetResult> result = co_await opener(context, room, device);
    if (!self || !result) {
        co_return std::nullopt;
    }
    co_return co_await bindOnServer(context, std::move(room), std::move(device), *result);
}

// The patient comes first because the binding request carries its id. If the binding is then
// refused, the patient stays saved. Room and device are taken by value, as the coroutine must own
// them across its waits.
QCoro::Task<std::optional<DeviceModel>>
MainController::bindOnServer(QWidget* context, RoomModel room, DeviceModel device, DeviceSetResult result)
{
    const QPointer<QWidget> guard(context);
    const QPointer<MainController> self(this);
    const std::optional<PatientModel> patient =
        co_await savePatientInfoForBinding(context, result.patient, result.shouldSavePatientInfo);
    // A failed patient save has already shown its own toast, so nothing more is reported here.
    if (!self || !patient) {
        co_return std::nullopt;
    }
    const Json reply =
        co_await MainAPI::setDevicePatientToRoom(device.id, room.id, patient->id, result.bedNumber, result.remark);
    if (!self) {
        co_return std::nullopt;
    }
    if (!isAcceptedReply(reply)) {
        ToastService::error(replyMessageOr(reply, QStringLiteral("保存失败")), guard.data());
        co_return std::nullopt;
    }
    DeviceModel bound = DeviceModel::fromMap(replyData(reply));
    ensureDevicePatient(bound, *patient);
    co_return bound;
}

QCoro::Task<> MainController::transferToTarget(QWidget* context, RoomModel room, DeviceModel device)
{
    // An unassigned device has no room id, which never equals the target's, so it passes on to the
    // binding.
    if (device.roomId == room.id) {
        co_return;
    }
    if (!ensureDeviceAndRoomInSameWard(context, device, room)) {
        co_return;
    }
    const std::optional<std::int64_t> sourceRoomId = device.roomId;
    const QPointer<MainController> self(this);
    const std::optional<DeviceModel> bound = co_await bindThroughDialog(context, room, device);
    if (!self || !bound) {
        co_return;
    }
    const std::int64_t id = device.id;
    std::optional<RoomModel> targetRoom;
    // The device leaves its source room before it is added to the target.
    m_state.rooms.update([&](std::vector<RoomModel>& rooms) {
        for (RoomModel& candidate : rooms) {
            if (sourceRoomId && candidate.id == *sourceRoomId) {
                std::erase_if(candidate.devices, [id](const DeviceModel& d) { return d.id == id; });
            }
        }
        for (RoomModel& candidate : rooms) {
            if (candidate.id == room.id) {
                candidate.devices.push_back(*bound);
                // Copied after the insertion, so the preview identity is synced with a room that
                // already contains the device. If the room has left the list meanwhile, the room
                // passed in is used instead.
                targetRoom = candidate;
            }
        }
    });
    m_state.emptyDevices.update([id](std::vector<DeviceModel>& devices) {
        std::erase_if(devices, [id](const DeviceModel& d) { return d.id == id; });
    });
    if (sourceRoomId) {
        updateRoomUI(*sourceRoomId);
    }
    updateRoomUI(room.id);
    syncActivePreviewIdentity(*bound, targetRoom.value_or(room));
    syncUploadMainDevice(*bound);
    // Code 1 announces the move into a room; the source stays empty for a device that was
    // unassigned.
    broadcastMainDelta(*bound, sourceRoomId, 1, room.id);
}

QCoro::Task<> MainController::changePatient(QWidget* context, RoomModel room, DeviceModel device)
{
    const QPointer<MainController> self(this);
    // Checked before the dialog opens, so a recording device cannot have its patient exchanged
    // halfway through a recording.
    if (isDeviceRecording(device.deviceNumber, device.deviceInfoMqtt)) {
        co_await showInfoDialog(context,
                                QStringLiteral("暂不允许操作"),
                                {.subTitle = QStringLiteral("设备正在记录中，不允许操作，请先停止记录")});
        co_return;
    }
    const std::optional<DeviceModel> bound = co_await bindThroughDialog(context, room, device);
    if (!self || !bound) {
        co_return;
    }
    const std::int64_t id = bound->id;
    std::optional<RoomModel> shownRoom;
    m_state.rooms.update([&](std::vector<RoomModel>& rooms) {
        for (RoomModel& candidate : rooms) {
            if (candidate.id != room.id) {
                continue;
            }
            for (DeviceModel& shown : candidate.devices) {
                if (shown.id == id) {
                    // Replaced in place, so the device keeps its position in the room.
                    shown = *bound;
                }
            }
            shownRoom = candidate;
        }
    });
    const std::int64_t deviceId = device.id;
    m_state.emptyDevices.update([deviceId](std::vector<DeviceModel>& devices) {
        std::erase_if(devices, [deviceId](const DeviceModel& d) { return d.id == deviceId; });
    });
    updateRoomUI(room.id);
    updateDeviceUI(bound->deviceNumber);
    syncActivePreviewIdentity(*bound, shownRoom.value_or(room));
    syncUploadMainDevice(*bound);
    // Code 2 names the same room as source and target, since only the binding's details changed.
    broadcastMainDelta(*bound, room.id, 2, room.id);
}

QCoro::Task<> MainController::stopPreviewBeforeRemoval(RoomModel room, DeviceModel device)
{
    // With preview switched off no stop command is sent; only the local preview state is cleared.
    if (!Global::enablePreview()) {
        clearPreviewStateForDevice(room, device);
        co_return;
    }
    const QPointer<MainController> self(this);
    bool stopped = false;
    try {
        if (m_previewStopper) {
            co_await m_previewStopper(room, device);
        } else {
            co_await stopPreviewEcg(room, device);
        }
        // Reached only when the stop raised nothing; stopPreviewEcg throws if its command cannot
        // be sent and leaves the preview open, which the clearing below makes up for.
        stopped = true;
    } catch (const std::exception&) {
        stopped = false;
    }
    // A failed stop must not keep the device's preview open once it left its room.
    if (self && !stopped) {
        clearPreviewStateForDevice(room, device);
    }
}

QCoro::Task<> MainController::removeFromRoom(RoomModel room, DeviceModel device, QWidget* context)
{
    const QPointer<QWidget> guard(context);
    const QPointer<MainController> self(this);
    const bool confirmed =
        co_await showConfirmDialog(context,
                                   QStringLiteral("你确定要将设备「") + device.displayName
                                       + QStringLiteral("」移出房间「") + room.roomNumber + QStringLiteral("」吗？"),
                                   QStringLiteral("确认移除设备"));
    if (!self || !confirmed) {
        co_return;
    }
    // The preview is closed before the server is asked, so it stays closed even if the server then
    // refuses the removal and the device remains in the room.
    if (isPreviewingDevice(device)) {
        co_await stopPreviewBeforeRemoval(room, device);
        if (!self) {
            co_return;
        }
    }
    const Json reply = co_await MainAPI::removeFromRoom(room.id, device.id);
    if (!self) {
        co_return;
    }
    if (!isAcceptedReply(reply)) {
        ToastService::error(replyMessageOr(reply, QStringLiteral("移除失败")), guard.data());
        co_return;
    }
    const DeviceModel unbound = DeviceModel::fromMap(replyData(reply));
    const std::int64_t id = unbound.id;
    m_state.rooms.update([&](std::vector<RoomModel>& rooms) {
        for (RoomModel& candidate : rooms) {
            if (candidate.id == room.id) {
                std::erase_if(candidate.devices, [id](const DeviceModel& d) { return d.id == id; });
            }
        }
    });
    // The server's record of the device joins the unassigned list, which is sorted within the same
    // update because the device was appended at the end.
    m_state.emptyDevices.update([&](std::vector<DeviceModel>& devices) {
        devices.push_back(unbound);
        sortEmptyDevicesForDisplay(devices);
    });
    updateRoomUI(room.id);
    syncUploadMainDevice(unbound);
    // Code 3 announces a removal; 0 stands in for the target room, as there is none.
    broadcastMainDelta(unbound, room.id, 3, 0);
    ToastService::success(QStringLiteral("移除成功"), guard.data());
}

} // namespace qv
