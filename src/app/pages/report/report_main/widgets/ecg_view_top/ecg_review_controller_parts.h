#pragma once

// What the files of EcgReviewController share: small helpers of the cache files and the working
// values of one build.
#include "common/utils/list_util.h"
#include "common/utils/unit_share.h"
#include "ecg_review_controller.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_work.h"
#include "pages/report/report_main/widgets/util/rpeak_cache.h"
#include "pages/report/report_main/widgets/util/session_folder_work.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/first_within.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qv {

namespace review_detail {

using replay_detail::runFileWork;

// Thrown inside a build when its epoch is no longer current: the build leaves its guarded section.
struct StaleBuild
{
};

inline QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

inline QString optionalFixed(const std::optional<double>& v, int decimals)
{
    return v ? fixed(*v, decimals) : QString();
}

inline QString fileIn(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

inline QString afeNameOf(std::int64_t index)
{
    return QStringLiteral("AFE8_ECGData_%1.bin").arg(index);
}

inline QString channelNameOf(int channel)
{
    return QStringLiteral("AFE8_CH%1.bin").arg(channel);
}

inline std::vector<LocalSessionFileInfo> sortedByIndex(std::vector<LocalSessionFileInfo> files)
{
    std::stable_sort(
        files.begin(), files.end(), [](const auto& a, const auto& b) { return a.fileIndex < b.fileIndex; });
    return files;
}

inline std::int64_t fileLength(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// Removes the file when it is there; a file that stays is a failure, never a silent success.
inline void removeIfPresent(const QString& path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw Exception(QStringLiteral("Cannot delete %1").arg(QFileInfo(path).fileName()));
    }
}

inline QCoro::Task<> deleteFile(QString path)
{
    auto work = [path] { removeIfPresent(path); };
    co_await runFileWork(std::move(work));
}

// Several files in one trip to the worker. Failing: stops at the first file that stays; otherwise
// every file is tried and the ones that stay are left.
inline QCoro::Task<> deleteFiles(QStringList paths, bool failing)
{
    auto work = [paths, failing] {
        for (const QString& path : paths) {
            try {
                removeIfPresent(path);
            } catch (...) {
                if (failing) {
                    throw;
                }
            }
        }
    };
    co_await runFileWork(std::move(work));
}

// The final file is replaced by the temporary one when that exists; gives the final file's length
// afterwards (-1 when there is none).
inline QCoro::Task<std::int64_t> replaceWithTemporary(QString temporary, QString final)
{
    auto work = [temporary, final] {
        removeIfPresent(final);
        if (QFileInfo::exists(temporary) && !QFile::rename(temporary, final)) {
            throw Exception(QStringLiteral("Cannot rename %1").arg(QFileInfo(temporary).fileName()));
        }
        return fileLength(final);
    };
    co_return co_await runFileWork(std::move(work));
}

// Sum of the AFE cache lengths / 8: the bytes each complete channel file must hold.
inline QCoro::Task<std::int64_t> expectedChannelBytesOf(QStringList afePaths)
{
    // A missing cache fails the task: counted as 0 bytes it would let shorter channel files pass
    // as complete.
    auto work = [afePaths] {
        std::int64_t sum = 0;
        for (const QString& path : afePaths) {
            const std::int64_t length = fileLength(path);
            if (length < 0) {
                throw StateError(QStringLiteral("AFE cache missing: ") + QFileInfo(path).fileName());
            }
            sum += length / 8;
        }
        return sum;
    };
    co_return co_await runFileWork(std::move(work));
}

inline bool hasIssue(const AfeFrameIssueStats& s)
{
    return s.hasIssue();
}

inline std::int64_t clampToI64(double v)
{
    constexpr double limit = 4.0e18;
    return static_cast<std::int64_t>(std::clamp(v, -limit, limit));
}

} // namespace review_detail

struct EcgReviewController::BuildContext
{
    std::int64_t epoch = 0;
    QString sid;
    QElapsedTimer elapsed;
    QPointer<EcgReviewController> self;
    std::optional<PlainWorkDirLease> buildLease;
    // This build's turn on the session folder's files.
    SessionFolderWork::Hold folderWork;
};

} // namespace qv
