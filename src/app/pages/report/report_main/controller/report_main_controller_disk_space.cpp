/*
 * Checks whether the disk can hold a session download and words the failures of such a download
 * for the user. The free space comes from a probe if one is set, otherwise from the nearest
 * existing folder's disk, and is compared with twice the size of the files. A shortfall is a ready
 * text that either goes into a refusal dialog before the download or is shown and thrown when the
 * transfer is about to start. The failure wording recognises that text again by its beginning and
 * passes it through unchanged.
 */
#include "common/apis/http_error_mapping.h"
#include "common/apis/http_types.h"
#include "common/utils/common_util.h"
#include "common/utils/storage_paths.h"
#include "common/utils/user_error_text.h"
#include "common/widgets/toast_service.h"
#include "pages/report/report_main/widgets/replay_confirm_dialog/replay_confirm_dialog.h"
#include "report_main_controller.h"
#include "session_file_validation.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace qv {

namespace {

// A folder about to be made has no disk of its own yet: the nearest folder that exists tells.
std::optional<std::int64_t> availableBytesOnDiskOf(const QString& path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // At the root the parent is the folder itself; stopping here keeps the walk from running
        // forever when nothing on the path exists.
        if (parent == info.absoluteFilePath()) {
            return std::nullopt;
        }
        info = QFileInfo(parent);
    }
    // The disk is asked about through a folder, so a path that names a file is replaced by the
    // folder around it.
    const QStorageInfo storage(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
    if (!storage.isValid() || !storage.isReady()) {
        return std::nullopt;
    }
    return storage.bytesAvailable();
}

// What the station's own failures of a session download read as.
QString knownDownloadFailureText(const QString& message)
{
    // The prefixes repeat the beginnings of messages thrown by downloadAll and have to change
    // together with them. What follows the prefix, usually the file name, is kept behind the
    // translated text.
    static const struct
    {
        const char* prefix;
        const char* text;
    } known[] = {
        {"Downloaded file validation failed: ", "下载的文件校验未通过："},
        {"Download entry has no usable file name: ", "下载列表中有无效的文件名："},
        {"Cannot move downloaded file into place: ", "无法保存下载的文件："},
    };

    for (const auto& entry : known) {
        const QString prefix = QString::fromUtf8(entry.prefix);
        if (message.startsWith(prefix)) {
            return QString::fromUtf8(entry.text) + message.mid(prefix.size()).trimmed();
        }
    }
    if (message.startsWith(QStringLiteral("External storage directory is null"))) {
        return QStringLiteral("找不到本地数据目录");
    }
    return {};
}

} // namespace

// A set probe replaces the measurement entirely, including its empty answer for unknown space.
std::optional<std::int64_t> ReportMainController::availableDiskBytes(const QString& path) const
{
    return m_diskSpaceProbe ? m_diskSpaceProbe(path) : availableBytesOnDiskOf(path);
}

std::optional<QString> ReportMainController::diskSpaceShortfall(const QString& folder, std::int64_t fileBytes) const
{
    if (fileBytes <= 0 || folder.isEmpty()) {
        return std::nullopt; // an unknown size cannot be checked before the transfer
    }
    const std::optional<std::int64_t> available = availableDiskBytes(folder);
    // Each file is kept twice: the working copy and its encrypted copy.
    const std::int64_t needed = fileBytes * 2;
    // Unknown free space does not block the download. For 3 GB of files 6 GB are needed: with 5 GB
    // free the text is returned, with exactly 6 GB nothing is.
    if (!available || *available >= needed) {
        return std::nullopt;
    }
    return diskFullText() + QStringLiteral("：下载需要约 ") + formatBytesToMBGBTB(needed, 1)
           + QStringLiteral("（含本地加密副本），当前可用 ") + formatBytesToMBGBTB(*available, 1)
           + QStringLiteral("。请清理磁盘空间后重试。");
}

// Counts the listed size of files that are absent or differ in length. With 100 and 200 bytes
// listed, a full first file and 150 bytes of the second, the result is 200, because a partial file
// is fetched from the start. Digests are not compared here.
std::int64_t ReportMainController::bytesStillToDownload(const std::vector<SessionDownloadUrlDto>& entries,
                                                        const QString& folder)
{
    const QDir dir(folder);
    std::int64_t bytes = 0;
    for (const SessionDownloadUrlDto& entry : entries) {
        const std::optional<QString> name = sessionFileSafeName(entry);
        // An entry without a usable size or name adds nothing, so the result can be lower than
        // what is really transferred.
        if (!entry.size || *entry.size <= 0 || !name) {
            continue;
        }
        const QFileInfo local(dir.filePath(*name));
        if (!local.isFile() || local.size() != *entry.size) {
            bytes += *entry.size;
        }
    }
    return bytes;
}

QCoro::Task<bool> ReportMainController::refuseDownloadForDiskSpace(QString text)
{
    QWidget* body = buildReplayDiskSpaceDialogBody(text);
    // The dialog only informs. Its answer is ignored, and the caller gets false whichever way it
    // was closed.
    co_await showReplayConfirmDialog(body, QStringLiteral("知道了"), diskFullText(), 0.56, 720);
    co_return false;
}

void ReportMainController::throwIfDiskCannotHold(const std::vector<SessionDownloadUrlDto>& entries,
                                                 const QString& folder) const
{
    if (const std::optional<QString> shortfall = diskSpaceShortfall(folder, bytesStillToDownload(entries, folder))) {
        // The thrown text is the one just shown; it begins with diskFullText(), by which
        // downloadFailureText knows it later.
        ToastService::error(*shortfall);
        throw StateError(*shortfall);
    }
}

// Takes the message out of the exception first, then tries the wordings from the most specific to
// the general one: the disk shortfall, the known download failures, and last the common fallback
// text.
QString ReportMainController::downloadFailureText(const std::exception_ptr& failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure& error) {
        // The client's own mapping speaks Chinese for transport failures; a file system's or Qt's
        // message underneath is taken apart below.
        message = createErrorEntity(error).entityMessage();
    } catch (const Exception& error) {
        message = error.message();
    } catch (...) {
        message = errorText(failure);
    }
    if (message.startsWith(diskFullText()) && isSystemUserText(message)) {
        return message; // the free-space check's own text, with the sizes
    }
    if (const QString known = knownDownloadFailureText(message); !known.isEmpty()) {
        // The user sees only the translated text, so the original message is kept in the log.
        writeUserErrorLog(QStringLiteral("session download"), message);
        return known;
    }
    return userErrorText(message, QStringLiteral("下载文件失败"), QStringLiteral("session download"));
}

} // namespace qv
