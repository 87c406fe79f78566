#pragma once

#include "core/protocol/directory_parser.h"
#include "toolkit/observable.h"

#include <QString>

#include <vector>

namespace qv {

// The application frame's observable state: the selected page and the upload task tree.
struct ApplicationState
{
    Observable<int> selectedIndex{0};
    // "当前上传": devices with unfinished sessions.
    Observable<std::vector<DirectoryResult>> uploadingResults;
    // "已上传": devices whose reported sessions are all finished, newest first.
    Observable<std::vector<DirectoryResult>> finishedResults;
    // "异常": per device only its cancelled and failed sessions.
    Observable<std::vector<DirectoryResult>> exceptionResults;
    Observable<bool> uploadStalled{false};
    Observable<QString> uploadStalledMessage;
    Observable<bool> uploadControlBusy{false};
    Observable<QString> uploadControlStatusText;
};

} // namespace qv
