// The updater with a file-system wrapper that fails or kills it on cue, and short delays:
//   QV_KILL_AT_MUTATION=N   SIGKILL itself at its Nth move or delete, before it acts
//   QV_FAIL_MOVE_AT=N       the Nth move fails, and every retry of the same source too
//   QV_OLD_PROCESS_WAIT_MS  the wait for the old process
#include "core/updater.h"
#include "posix/posix_platform.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qv::updater;

long environmentNumber(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : fallback;
}

class FaultingFileSystem : public PosixFileSystem
{
public:
    std::optional<std::string> removeTree(const std::string& path) override
    {
        count();
        return PosixFileSystem::removeTree(path);
    }

    std::optional<std::string> removeEntry(const std::string& path) override
    {
        count();
        return PosixFileSystem::removeEntry(path);
    }

    std::optional<std::string> move(const std::string& source, const std::string& target) override
    {
        count();
        ++m_moves;
        if (m_moves == m_failMoveAt) {
            m_failingSource = source;
        }
        if (!m_failingSource.empty() && source == m_failingSource) {
            return "rename failed: injected failure";
        }
        return PosixFileSystem::move(source, target);
    }

private:
    void count()
    {
        if (++m_mutations == m_killAt) {
            ::kill(::getpid(), SIGKILL);
        }
    }

    long m_killAt = environmentNumber("QV_KILL_AT_MUTATION", 0);
    long m_failMoveAt = environmentNumber("QV_FAIL_MOVE_AT", 0);
    long m_mutations = 0;
    long m_moves = 0;
    std::string m_failingSource;
};

} // namespace

int main(int argc, char** argv)
{
    FaultingFileSystem fs;
    PosixProcessApi processes;
    PosixClock clock;
    PosixUi ui;
    const UpdaterPlatform platform{fs, processes, clock, ui, PathRules::native(), QV_UPDATER_ENGINE_LIBRARY_FILE};
    UpdaterTimings timings;
    timings.retryPause = std::chrono::milliseconds(5);
    timings.readyPoll = std::chrono::milliseconds(20);
    timings.oldProcessWait = std::chrono::milliseconds(environmentNumber("QV_OLD_PROCESS_WAIT_MS", 10000));
    return UpdaterMain([&] { return std::vector<std::string>(argv, argv + argc); }, platform, timings);
}
