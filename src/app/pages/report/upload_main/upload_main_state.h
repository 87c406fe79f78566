#pragma once

#include "common/entities/menu/menu_model.h"
#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "common/entities/session/storage_session_records.h"
#include "core/protocol/directory_parser.h"
#include "toolkit/observable.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::upload {

// How the upload tab's file tree groups the listings: by patient folder or by recorded session.
enum class UploadFileListDisplayMode
{
    patient,
    session,
};

// A device as the page holds it: the same object sits in deviceList and in one of the online or
// offline lists, so a flag set through one list is seen through the other.
using DeviceRef = std::shared_ptr<DeviceModel>;
using DeviceList = std::vector<DeviceRef>;
// The storage-card listings, one per checked device, as values: a listing, folder or session is
// named by SN, folder index and session index, never by a pointer kept across a refresh.
using DirectoryList = std::vector<DirectoryResult>;

inline const QString kDirectoryIdleText = QStringLiteral("正在等待目录返回...");

// Everything the upload page shows, for both of its tabs. Lists of records without a value
// comparison are changed with update() (which always notifies) rather than set().
struct UploadMainState
{
    Observable<DeviceList> deviceList;
    Observable<DeviceList> onlineDevices;
    Observable<DeviceList> offlineDevices;
    Observable<bool> showFileList{false};
    Observable<DirectoryList> directoryResults;
    Observable<std::vector<StorageSessionModel>> storageSessions;
    Observable<bool> isStorageLoading{false};
    Observable<PagerModel> storagePager;
    Observable<std::vector<WardModel>> wards;
    Observable<std::int64_t> storageWardId{0};
    Observable<std::vector<RoomModel>> rooms;
    Observable<std::vector<RoomModel>> storageRooms;
    Observable<std::int64_t> storageRoomId{0};
    Observable<std::int64_t> uploadWardId{0};
    Observable<std::vector<RoomModel>> uploadRooms;
    Observable<std::int64_t> uploadRoomId{0};
    Observable<std::vector<MenuModel>> tabs{std::vector<MenuModel>{
        {QStringLiteral("上传数据"), true},
        {QStringLiteral("已上传数据"), false},
    }};
    Observable<bool> canToggleDeleted{false};
    Observable<bool> isSearching{false};
    Observable<bool> isSubmitting{false};
    Observable<bool> isWaitingUploadAck{false};
    Observable<bool> isWaitingDirectory{false};
    Observable<QString> directoryWaitingText{kDirectoryIdleText};
    Observable<QSet<QString>> readingDeviceSns;
    Observable<UploadFileListDisplayMode> fileListDisplayMode{UploadFileListDisplayMode::patient};
};

} // namespace qv::upload
