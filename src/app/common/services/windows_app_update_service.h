#pragma once

#include "common/services/app_update_service_base.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace qv {

// The updater copy to start and its command line.
struct WindowsUpdaterLaunchPlan
{
    QString updaterPath;
    QStringList arguments;
};

// What the hand-over asks of the process and the platform. Defaults: the folder of the running
// executable, the system temporary folder, this process's id, a detached start, and an exit that
// first writes every queued log line and waits for pending secure-storage writes, then leaves the
// event loop with the code.
struct UpdateProcessHooks
{
    std::function<QString()> installDir;
    std::function<QString()> tempDir;
    std::function<qint64()> processId;
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    std::function<QCoro::Task<>(int code)> exit;
};

// Update folders below the installation and the hand-over to the updater, which installs the
// package while this process is gone and restarts the station.
class WindowsAppUpdateService : public AppUpdateServiceBase
{
public:
    explicit WindowsAppUpdateService(UpdateProcessHooks hooks = {});

    // "QuorvinUpdater.exe" and "Tavrin.exe" on Windows; without ".exe" elsewhere.
    [[nodiscard]] static QString updaterProgramName();
    [[nodiscard]] static QString appProgramName();

    // "updates" in the installation folder (not created here).
    [[nodiscard]] QString updateRootDir() const override;
    // "app_windows_" + version + ".zip".
    [[nodiscard]] QString fallbackDownloadFileName(const AppReleaseInfo& release) const override;

    // Copies the updater into a new owner-only folder of its own under the temporary folder,
    // creates the update folders and builds the ten options. Fails with "未找到更新程序：" + path,
    // before any folder exists, when the installation has no updater.
    QCoro::Task<WindowsUpdaterLaunchPlan> buildLaunchPlan(QString packagePath);
    // Starts the updater copy detached, waits 200 ms and ends the process with code 0; on return
    // the exit has been asked for. Any failure before the start propagates and nothing exits.
    QCoro::Task<> launchUpdaterAndExit(QString packagePath);

    // A new session id: UTC milliseconds since the epoch, "-", a random 0..2147483646 in hex.
    [[nodiscard]] static QString newSessionId();

    // 200 ms by default.
    void setExitDelay(std::chrono::milliseconds delay);
    // How long the updater waits for the new station's ready file: 60 s by default.
    void setReadyTimeout(std::chrono::seconds timeout);

private:
    QCoro::Task<QString> copyUpdaterForLaunch(QString installDir, QString sessionId);
    // Creates the folder owner-only (or takes an existing one when `mustBeNew` is false) and
    // refuses a link, another user's folder or one that others may write.
    static void ensureOwnerOnlyFolder(const QString& path, bool mustBeNew);

    UpdateProcessHooks m_hooks;
    std::chrono::milliseconds m_exitDelay{200};
    std::chrono::seconds m_readyTimeout{60};
};

} // namespace qv
