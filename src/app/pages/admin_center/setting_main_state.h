#pragma once

#include "common/entities/menu/menu_model.h"
#include "toolkit/observable.h"

#include <vector>

namespace qv {

// The administration tabs, in the order a role sees them.
enum class AdminPage
{
    ward,
    room,
    device,
    user,
    patient,
};

// The administration centre's tab entries and pages for each role, and the ones chosen for the
// signed-in user (empty until the controller starts).
struct SettingmainState
{
    Observable<std::vector<MenuModel>> superAdminMenus{std::vector<MenuModel>{
        {QStringLiteral("科室管理"), true},
        {QStringLiteral("房间管理"), false},
        {QStringLiteral("设备管理"), false},
        {QStringLiteral("人员管理"), false},
        {QStringLiteral("病人管理"), false},
    }};
    Observable<std::vector<MenuModel>> adminMenus{std::vector<MenuModel>{
        {QStringLiteral("房间管理"), true},
        {QStringLiteral("设备管理"), false},
        {QStringLiteral("人员管理"), false},
        {QStringLiteral("病人管理"), false},
    }};
    Observable<std::vector<MenuModel>> staffMenus{std::vector<MenuModel>{{QStringLiteral("病人管理"), true}}};
    Observable<std::vector<MenuModel>> menus;

    const std::vector<AdminPage> superAdminPages{
        AdminPage::ward, AdminPage::room, AdminPage::device, AdminPage::user, AdminPage::patient};
    const std::vector<AdminPage> adminPages{AdminPage::room, AdminPage::device, AdminPage::user, AdminPage::patient};
    const std::vector<AdminPage> staffPages{AdminPage::patient};
    Observable<std::vector<AdminPage>> pages;
};

} // namespace qv
