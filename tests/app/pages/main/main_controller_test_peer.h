/*
 * Static pass-throughs that call or read private members of MainController, so that tests can
 * check single steps without the whole page flow. The controller has to grant this struct access,
 * and a renamed member must be renamed here too.
 */
#pragma once

#include "pages/main/main_controller.h"

namespace qv {

// Reaches the controller's private steps from the tests.
struct MainControllerTestPeer
{
    static DateTime normalizeToSecond(const DateTime& time)
    {
        return MainController::normalizeToSecond(time);
    }

    static QString mismatchText(const MainController& controller, const DeviceModel& device, const RoomModel& room)
    {
        return controller.deviceRoomWardMismatchText(device, room);
    }

    static void broadcast(MainController& controller,
                          const DeviceModel& device,
                          std::optional<std::int64_t> fromRoomId,
                          int opCode,
                          std::int64_t toRoomId)
    {
        controller.broadcastMainDelta(device, fromRoomId, opCode, toRoomId);
    }

    // A temporary controller shows the given list as its unassigned devices, so the snapshot of
    // known patients comes from that list alone. The devices are then changed in place.
    static void restorePatients(std::vector<DeviceModel>& devices, const std::vector<DeviceModel>& shown)
    {
        MainController holder;
        holder.state().emptyDevices.update([&](std::vector<DeviceModel>& list) { list = shown; });
        MainController::restoreKnownDevicePatients(devices, holder.snapshotKnownDevicePatients(), {301});
    }

    // Polled by the home tests to see when the reloads set off by broadcasts have ended.
    static bool broadcastReloadRunning(const MainController& controller)
    {
        return controller.m_broadcastRefreshRunning;
    }

    static std::size_t countedDeviceInfoSns(const MainController& controller)
    {
        return controller.m_deviceInfoCounts.size();
    }
};

} // namespace qv
