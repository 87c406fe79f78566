#pragma once

#include "core/updater_platform.h"

namespace qv::updater {

// Moves by renameat2 without replacing; across file systems a copy under a temporary name is
// renamed into place before the source goes, so a target is whole or absent at every moment.
class PosixFileSystem : public IFileSystem
{
public:
    [[nodiscard]] EntryKind kind(const std::string& path) override;
    [[nodiscard]] bool isDirectory(const std::string& path) override;
    void createDirectories(const std::string& path) override;
    [[nodiscard]] std::vector<std::string> list(const std::string& folder) override;
    [[nodiscard]] std::optional<std::string> removeTree(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> removeEntry(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> move(const std::string& source, const std::string& target) override;
    [[nodiscard]] std::string readFile(const std::string& path) override;
    [[nodiscard]] bool appendFile(const std::string& path, std::string_view bytes, bool durable) override;
};

// Processes by pidfd: waiting needs no polling and a reused process id is never signalled.
class PosixProcessApi : public IProcessApi
{
public:
    [[nodiscard]] std::uint32_t currentProcessId() override;
    [[nodiscard]] std::unique_ptr<IProcess> open(std::uint32_t processId) override;
    [[nodiscard]] ProcessSnapshot snapshot() override;
    [[nodiscard]] std::unique_ptr<IProcess>
    start(const std::vector<std::string>& arguments, const std::string& workingFolder, bool windowless) override;
    [[nodiscard]] std::string systemTarPath() override;
};

class PosixClock : public IClock
{
public:
    [[nodiscard]] std::int64_t monotonicMs() override;
    void sleepFor(std::chrono::milliseconds duration) override;
    [[nodiscard]] LocalTime localNow() override;
};

// The box is shown by the desktop's dialog tool (zenity, kdialog or xmessage, the first found on
// PATH) when there is a display, and waited for; xmessage, which cannot draw Chinese, shows it in
// plain ASCII. Its caption and text always go to standard error and, once the run has a log, to
// the log.
class PosixUi : public IUi
{
public:
    void showError(const std::string& caption, const std::string& text) override;

    void useLog(UpdaterLog& log) override
    {
        m_log = &log;
    }

private:
    UpdaterLog* m_log = nullptr;
};

} // namespace qv::updater
