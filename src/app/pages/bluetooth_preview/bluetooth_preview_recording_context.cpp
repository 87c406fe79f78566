// What a recording carries: a signed-in user's room, bed and patient from the home or the server,
// the ward choice of the emergency dialog; and leaving the emergency page.

#include "bluetooth_preview_controller.h"
#include "common/apis/main_api.h"
#include "common/store/user_store.h"
#include "common/utils/input_validators.h"
#include "global/global.h"
#include "pages/main/main_controller.h"
#include "toolkit/detach.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

namespace qv {

// Decides whether a signed-in user may record with a device and which room, bed and patient the
// recording carries, and also handles leaving the page. resolveAuthenticatedRecordingContext first
// asks the data already loaded on the home page and goes to the server only if that gives no
// usable context. Both sources go through resolveRecordingContextFromData, which answers with a
// context or a refusal text, and toMetadata flattens a context into the recording's fields.
// exitStandalonePage cleans up in a fixed order before it navigates, and can finish even if the
// controller goes away on the way.
EcgPreviewRecordingMetadata BluetoothAuthenticatedRecordingContext::toMetadata() const
{
    EcgPreviewRecordingMetadata metadata;
    metadata.roomNo = room.roomNumber;
    metadata.roomId = room.id;
    metadata.bedNumber = device.bedNumber.value_or(QString());
    metadata.wardId = room.wardId;
    // Without a patient the patient fields keep their defaults; a context from
    // resolveRecordingContextFromData has one.
    if (device.patient) {
        metadata.patientId = device.patient->id;
        metadata.patientNumber = device.patient->patientNumber;
        metadata.patientName = device.patient->name;
        metadata.gender = static_cast<int>(device.patient->gender);
        metadata.birthDay = device.patient->birthDay;
    }
    return metadata;
}

// Checks the device, then the room, then the patient and last the number formats; the first
// failure supplies the text for the user. The serial number must not be blank, since it would
// match a device without a number; resolveAuthenticatedRecordingContext refuses that case
// beforehand.
BluetoothRecordingContextResolution resolveRecordingContextFromData(const QString& sn,
                                                                    const std::vector<DeviceModel>& devices,
                                                                    const std::vector<RoomModel>& rooms)
{
    const QString wanted = sn.trimmed().toLower();
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const DeviceModel& candidate) {
        return candidate.deviceNumber.trimmed().toLower() == wanted;
    });
    if (device == devices.end()) {
        return BluetoothRecordingContextResolution::refused(QStringLiteral("当前设备不在账号可访问范围内"));
    }
    // A roomId that is present decides, and the embedded room's id is used only when it is absent.
    // 0 stands for no room and is refused with the other ids below 1.
    std::int64_t roomId = 0;
    if (device->roomId) {
        roomId = *device->roomId;
    } else if (device->room) {
        roomId = device->room->id;
    }
    if (roomId < 1) {
        return BluetoothRecordingContextResolution::refused(
            QStringLiteral("请先在主页为该设备绑定房间和病人后再开始记录"));
    }
    std::optional<RoomModel> room;
    // The room from the list is preferred to the copy embedded in the device. The copy serves only
    // if its id equals roomId, so a different room is not used by mistake.
    if (const auto found = std::find_if(
            rooms.begin(), rooms.end(), [&](const RoomModel& candidate) { return candidate.id == roomId; });
        found != rooms.end()) {
        room = *found;
    } else if (device->room && device->room->id == roomId) {
        room = *device->room;
    }
    if (!room) {
        return BluetoothRecordingContextResolution::refused(
            QStringLiteral("未获取到设备绑定的房间信息，请返回主页刷新后重试"));
    }
    std::int64_t patientId = 0;
    if (device->patient) {
        patientId = device->patient->id;
    } else if (device->patientId) {
        patientId = *device->patientId;
    }
    // A bare patientId is not enough, because the context needs the patient's number and name: id
    // 12 without a patient object is refused.
    if (patientId < 1 || !device->patient || device->patient->id < 1) {
        return BluetoothRecordingContextResolution::refused(
            QStringLiteral("请先在主页为该设备绑定有效病人后再开始记录"));
    }
    // The validators return a message only when they object. They see trimmed text, while the
    // context keeps the numbers as they were stored.
    if (const auto message = duValidatePatientNumber(device->patient->patientNumber.trimmed())) {
        return BluetoothRecordingContextResolution::refused(*message);
    }
    if (const auto message = duValidateRoomNumber(room->roomNumber.trimmed(), true)) {
        return BluetoothRecordingContextResolution::refused(*message);
    }
    return {BluetoothAuthenticatedRecordingContext{*room, *device}, QString()};
}

// nullopt means that there is no home page to ask. A refusal means that its data was searched and
// gave no usable context.
std::optional<BluetoothRecordingContextResolution>
BluetoothPreviewController::resolveRecordingContextFromMainState(const QString& sn) const
{
    auto* home = registry().tryFind<MainController>();
    if (home == nullptr) {
        return std::nullopt;
    }
    const MainState& state = home->state();
    // Unassigned devices are included, so a device without a room is told to bind one instead of
    // being reported as out of the account's reach.
    std::vector<DeviceModel> devices;
    for (const RoomModel& room : state.rooms.get()) {
        devices.insert(devices.end(), room.devices.begin(), room.devices.end());
    }
    const auto& unassigned = state.emptyDevices.get();
    devices.insert(devices.end(), unassigned.begin(), unassigned.end());
    return resolveRecordingContextFromData(sn, devices, state.rooms.get());
}

QCoro::Task<BluetoothRecordingContextResolution>
BluetoothPreviewController::resolveAuthenticatedRecordingContext(BluetoothProvisioningDevice device)
{
    if (m_entryMode != BluetoothPreviewEntryMode::authenticated) {
        co_return BluetoothRecordingContextResolution::refused(QStringLiteral("紧急访问模式不使用系统房间和病人信息"));
    }
    const QString address = device.address;
    // One resolution runs per address, and a second request meanwhile is refused at once. The
    // address is marked before the first suspension and unmarked at the end, also after an
    // exception, because the catch turns that into a refusal.
    if (m_state.resolvingContextAddresses.get().contains(address)) {
        co_return BluetoothRecordingContextResolution::refused(QStringLiteral("正在加载记录信息，请稍候"));
    }
    replaceWith(m_state.resolvingContextAddresses, address, true);
    const QPointer<BluetoothPreviewController> self(this);
    BluetoothRecordingContextResolution answer;
    try {
        const QString sn = deviceSnFor(device).trimmed();
        if (sn.isEmpty()) {
            answer =
                BluetoothRecordingContextResolution::refused(QStringLiteral("尚未读取到设备 SN，请等待设备信息后重试"));
        } else {
            const auto fromHome = resolveRecordingContextFromMainState(sn);
            // Only a usable context from home ends the search. A refusal is not final, as the
            // server may have newer data.
            if (fromHome && fromHome->context) {
                answer = *fromHome;
            } else {
                UserLoginResponseEntity profile;
                if (auto* users = registry().tryFind<UserStore>()) {
                    profile = users->profile.get();
                }
                const RoomsAndDevices loaded = co_await MainAPI::getRoomsAndDevices(profile);
                // An empty answer from the server says nothing about this device, so the more
                // specific refusal from home is kept.
                if (loaded.rooms.empty() && loaded.devices.empty() && fromHome) {
                    answer = *fromHome;
                } else {
                    answer = resolveRecordingContextFromData(sn, loaded.devices, loaded.rooms);
                }
            }
        }
    } catch (...) {
        answer = BluetoothRecordingContextResolution::refused(QStringLiteral("加载房间和病人信息失败，请稍后重试"));
    }
    if (self) {
        replaceWith(m_state.resolvingContextAddresses, address, false);
    }
    co_return answer;
}

QCoro::Task<BluetoothRecordingWardOptions> BluetoothPreviewController::resolveRecordingWardOptions()
{
    // Emergency mode refuses every server request, so the dialog records without a ward.
    co_return BluetoothRecordingWardOptions{};
}

QCoro::Task<> BluetoothPreviewController::exitEmergencySessionIfNeeded()
{
    if (!Global::isEmergencyMode()) {
        co_return;
    }
    if (auto* users = registry().tryFind<UserStore>()) {
        // A failed logout must not keep the application in emergency mode, so the failure is
        // dropped.
        co_await ignoreFailure(users->onLogout(false));
    }
    Global::exitEmergencyMode();
}

QCoro::Task<> BluetoothPreviewController::exitStandalonePage()
{
    const QPointer<BluetoothPreviewController> self(this);
    // Copied first: the page and this controller may go away while the cleanup runs.
    const NavigationHooks navigation = m_navigation;
    // A missing route and an empty one both lead to the sign-in page.
    const QString returnRoute =
        m_returnRoute.value_or(QString()).isEmpty() ? QStringLiteral("/sign_in") : *m_returnRoute;
    co_await cancelActiveScan();
    if (self) {
        co_await closePreviewAndDisposeCardTelemetry();
    }
    // Read before the exit below ends the mode, because it still decides the navigation
    // afterwards.
    const bool wasEmergency = Global::isEmergencyMode();
    if (self) {
        co_await exitEmergencySessionIfNeeded();
    } else if (wasEmergency) {
        // Without the controller the logout is skipped, but the application-wide mode still has to
        // end.
        Global::exitEmergencyMode();
    }
    const auto offAll = [&](const QString& route) {
        // A hook that was supplied takes the place of the router.
        if (navigation.offAllNamed) {
            navigation.offAllNamed(route);
        } else {
            router().offAllNamed(route);
        }
    };
    // After emergency mode the page is left by the return route and not by going back. Otherwise
    // going back is tried first, and sign-in is the last resort.
    if (wasEmergency) {
        offAll(returnRoute);
        co_return;
    }
    const bool canGoBack = navigation.canGoBack ? navigation.canGoBack() : router().canGoBack();
    if (canGoBack) {
        if (navigation.goBack) {
            navigation.goBack();
        } else {
            router().back();
        }
        co_return;
    }
    offAll(QStringLiteral("/sign_in"));
}

} // namespace qv
