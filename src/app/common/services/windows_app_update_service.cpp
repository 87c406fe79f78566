/*
 * Hands an update package over to a separate updater program and then ends this process.
 * launchUpdaterAndExit drives the run: buildLaunchPlan makes a session id, has the updater copied
 * under the temporary folder, creates the working folders and builds the command line; then the
 * copy is compared with the installed updater, started, and the exit hook is called. The session
 * id names the copy's folder and the backup, staging and ready paths, which ties one run together.
 * A failed step throws, so the exit hook is reached only after a successful start.
 */
#include "windows_app_update_service.h"

#include "common/services/storage_service.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <QCoroTimer>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qv {

namespace {

QString updaterFolderName()
{
    return QStringLiteral("quorvin_updater");
}

QCoro::Task<> settleAndExit(int code)
{
    LoggerFile::flush();
    // tryFind gives null when no storage service is registered; the exit then goes ahead without
    // this wait.
    if (auto* storage = registry().tryFind<StorageService>()) {
        co_await storage->waitForPendingWrites();
    }
    // Leaving the event loop lets the runner return normally, so nothing queued is cut off.
    QCoreApplication::exit(code);
}

// Fills only the empty hooks, so a caller can replace one and keep the rest. Afterwards each hook
// is callable, which is why the methods call them without a check.
UpdateProcessHooks withDefaults(UpdateProcessHooks hooks)
{
    if (!hooks.installDir) {
        hooks.installDir = [] { return QCoreApplication::applicationDirPath(); };
    }
    if (!hooks.tempDir) {
        hooks.tempDir = [] { return QDir::tempPath(); };
    }
    if (!hooks.processId) {
        hooks.processId = [] { return QCoreApplication::applicationPid(); };
    }
    if (!hooks.startDetached) {
        hooks.startDetached = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (!hooks.exit) {
        hooks.exit = settleAndExit;
    }
    return hooks;
}

QString absolute(const QString& folder, const QString& relative)
{
    return QDir::toNativeSeparators(QDir(folder).absoluteFilePath(relative));
}

} // namespace

WindowsAppUpdateService::WindowsAppUpdateService(UpdateProcessHooks hooks)
    : m_hooks(withDefaults(std::move(hooks)))
{
}

QString WindowsAppUpdateService::updaterProgramName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("QuorvinUpdater.exe");
#else
    return QStringLiteral("QuorvinUpdater");
#endif
}

QString WindowsAppUpdateService::appProgramName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Tavrin.exe");
#else
    return QStringLiteral("Tavrin");
#endif
}

QString WindowsAppUpdateService::updateRootDir() const
{
    return QDir(m_hooks.installDir()).absoluteFilePath(QStringLiteral("updates"));
}

QString WindowsAppUpdateService::fallbackDownloadFileName(const AppReleaseInfo& release) const
{
    return QStringLiteral("app_windows_") + release.version + QStringLiteral(".zip");
}

// The time is written in decimal and the random part in hex: 1700000000000 and 255 give
// "1700000000000-ff". The random part keeps two ids made in the same millisecond apart. bounded()
// excludes its limit, so the largest suffix is 7ffffffe. Digits, letters a to f and the dash are
// all valid in a folder name.
QString WindowsAppUpdateService::newSessionId()
{
    const qint64 now = clock().now().msecsSinceEpoch();
    const quint32 random = QRandomGenerator::system()->bounded(2147483647U);
    return QString::number(now) + QLatin1Char('-') + QString::number(random, 16);
}

void WindowsAppUpdateService::setExitDelay(std::chrono::milliseconds delay)
{
    m_exitDelay = delay;
}

void WindowsAppUpdateService::setReadyTimeout(std::chrono::seconds timeout)
{
    m_readyTimeout = timeout;
}

QCoro::Task<QString> WindowsAppUpdateService::copyUpdaterForLaunch(QString installDir, QString sessionId)
{
    const QString source = QDir(installDir).absoluteFilePath(updaterProgramName());
    if (!QFileInfo::exists(source)) {
        throw Exception(QStringLiteral("未找到更新程序：") + QDir::toNativeSeparators(source));
    }
    // The temporary folder is shared with other users: both folders must be only ours, so nobody
    // can place or swap the program between its check and its start.
    const QString parent = QDir(m_hooks.tempDir()).absoluteFilePath(updaterFolderName());
    // The parent comes first because mkdir creates a single level. It stays in place between
    // updates, so an existing one is accepted if it passes the checks.
    ensureOwnerOnlyFolder(parent, false);
    const QString folder = QDir(parent).absoluteFilePath(sessionId);
    // The session folder must be created by this very call; a folder already there under this id
    // ends the update.
    ensureOwnerOnlyFolder(folder, true);
    const QString copy = QDir(folder).absoluteFilePath(updaterProgramName());
    // QFile::copy does not overwrite, so a file of that name has to go first.
    if (QFileInfo::exists(copy)) {
        QFile::remove(copy);
    }
    if (!QFile::copy(source, copy)) {
        throw Exception(QStringLiteral("无法复制更新程序：") + QDir::toNativeSeparators(copy));
    }
    co_return copy;
}

void WindowsAppUpdateService::ensureOwnerOnlyFolder(const QString& path, bool mustBeNew)
{
    const QString shown = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    // The system temporary folder is per user here.
    if ((mustBeNew && QFileInfo::exists(path)) || (!QFileInfo(path).isDir() && !QDir().mkdir(path))) {
        throw Exception(QStringLiteral("无法创建更新程序目录：") + shown);
    }
#else
    const QByteArray native = QFile::encodeName(path);
    // Creating first and looking at the error afterwards leaves no gap between a test and the
    // creation. EEXIST is tolerated only when the folder may be an old one; a file or link of that
    // name also reports EEXIST and is sorted out by the checks below.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && (errno != EEXIST || mustBeNew)) {
        throw Exception(QStringLiteral("无法创建更新程序目录：") + shown);
    }
    const auto refuse = [&shown](const QString& reason) {
        return Exception(QStringLiteral("更新程序目录不安全（") + reason + QStringLiteral("），已停止更新：") + shown);
    };
    // Checked and tightened through one descriptor, so what is checked is what is changed; a link
    // is never followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the lstat call below can overwrite errno.
        const int error = errno;
        // Opening a link can fail with the same code as opening a plain file, so lstat, which
        // looks at the link itself, is asked before ENOTDIR is read as "not a folder".
        struct stat link = {};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            throw refuse(QStringLiteral("是符号链接"));
        }
        throw error == ENOTDIR ? refuse(QStringLiteral("不是文件夹"))
                               : refuse(QStringLiteral("无法打开：") + QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat info = {};
    const bool statted = ::fstat(fd, &info) == 0;
    // Problems are collected instead of thrown, so the descriptor is closed on every path. The
    // order matters: type and owner are settled before the mode is changed. Mode 0755 has no write
    // bit for others and is tightened to 0700, while 0775 is refused. The 07777 mask also covers
    // the setuid, setgid and sticky bits, so 02700 is reset as well.
    QString problem;
    if (!statted || !S_ISDIR(info.st_mode)) {
        problem = QStringLiteral("不是文件夹");
    } else if (info.st_uid != ::geteuid()) {
        problem = QStringLiteral("属于其他用户");
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Such a folder may already hold files of other users, and tightening its mode now would
        // not undo that.
        problem = QStringLiteral("其他用户可以写入");
    } else if ((info.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0) {
        problem = QStringLiteral("无法设为仅本人可用");
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        throw refuse(problem);
    }
#endif
}

QCoro::Task<WindowsUpdaterLaunchPlan> WindowsAppUpdateService::buildLaunchPlan(QString packagePath)
{
    const QString installDir = QDir(m_hooks.installDir()).absolutePath();
    const QString updateRoot = updateRootDir();
    const QString sessionId = newSessionId();
    const QString updaterCopy = co_await copyUpdaterForLaunch(installDir, sessionId);

    const QString sessions = QDir(updateRoot).absoluteFilePath(QStringLiteral("sessions"));
    const QString backups = QDir(installDir).absoluteFilePath(QStringLiteral("backups"));
    const QString staging = QDir(updateRoot).absoluteFilePath(QStringLiteral("staging"));
    const QString logs = QDir(updateRoot).absoluteFilePath(QStringLiteral("logs"));
    // mkpath also succeeds for folders that exist, so later updates pass here. Only the shared
    // parents are made; the backup and staging folders of the session are merely named in the
    // arguments.
    for (const QString& folder : {sessions, backups, staging, logs}) {
        if (!QDir().mkpath(folder)) {
            throw Exception(QStringLiteral("无法创建更新目录：") + QDir::toNativeSeparators(folder));
        }
    }
    WindowsUpdaterLaunchPlan plan;
    plan.updaterPath = QDir::toNativeSeparators(updaterCopy);
    // Each option travels as one name=value element, so a path with spaces remains a single
    // argument without quoting.
    plan.arguments = {
        QStringLiteral("--old-pid=") + QString::number(m_hooks.processId()),
        QStringLiteral("--install-dir=") + QDir::toNativeSeparators(installDir),
        QStringLiteral("--app-exe-name=") + appProgramName(),
        QStringLiteral("--zip-path=") + QDir::toNativeSeparators(QFileInfo(packagePath).absoluteFilePath()),
        QStringLiteral("--backup-dir=") + absolute(backups, sessionId),
        QStringLiteral("--staging-dir=") + absolute(staging, sessionId),
        QStringLiteral("--ready-path=") + absolute(sessions, sessionId + QStringLiteral(".ready.json")),
        QStringLiteral("--session-id=") + sessionId,
        QStringLiteral("--timeout-seconds=") + QString::number(m_readyTimeout.count()),
        QStringLiteral("--log-path=") + absolute(logs, QStringLiteral("updater.log")),
    };
    co_return plan;
}

QCoro::Task<> WindowsAppUpdateService::launchUpdaterAndExit(QString packagePath)
{
    const WindowsUpdaterLaunchPlan plan = co_await buildLaunchPlan(packagePath);
    // The copy runs with this user's rights: start it only when it is still the installed updater.
    const QString installed = QDir(m_hooks.installDir()).absoluteFilePath(updaterProgramName());
    const QString expected = co_await calculateSha256(installed);
    // The plan holds the path with native separators, while Qt's file functions expect forward
    // slashes, so it is converted back before hashing.
    const QString actual = co_await calculateSha256(QDir::fromNativeSeparators(plan.updaterPath));
    if (expected != actual) {
        throw Exception(QStringLiteral("更新程序副本校验失败：") + plan.updaterPath);
    }
    if (!m_hooks.startDetached(plan.updaterPath, plan.arguments)) {
        throw Exception(QStringLiteral("无法启动更新程序：") + plan.updaterPath);
    }
    LoggerFile::startup(LogRedaction::sanitizeText(QStringLiteral("update handed over to ") + plan.updaterPath));
    // This suspends the coroutine without blocking the thread, so the event loop keeps running
    // during the delay.
    co_await QCoro::sleepFor(m_exitDelay);
    co_await m_hooks.exit(0);
}

} // namespace qv
