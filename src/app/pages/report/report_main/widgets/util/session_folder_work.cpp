/*
 * Orders the work on each folder by a rising serial. begin() files a new serial under the folder's
 * cleaned path, and a hold that awaits olderWorkDone() parks a signal there until no smaller
 * serial is left. Releasing a hold, by call, destruction or move assignment, wakes the waiters
 * that have become the oldest. The map and the serial are shared without a lock, so everything
 * here must stay on one thread.
 */
#include "session_folder_work.h"

#include "toolkit/completion.h"

#include <QDir>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qv {

namespace {

struct FolderWork
{
    // Ordered, so the first element is the oldest work still running; the checks for older work
    // rely on it.
    std::set<std::uint64_t> running;
    // Serial of the waiting hold → its signal.
    std::vector<std::pair<std::uint64_t, Completion<void>>> waiters;
};

std::map<QString, FolderWork>& folders()
{
    static std::map<QString, FolderWork> all;
    return all;
}

std::uint64_t nextSerial()
{
    // The first serial handed out is 1, which leaves 0 free to mark a hold that holds nothing.
    static std::uint64_t serial = 0;
    return ++serial;
}

QString keyOf(const QString& folder)
{
    // Different spellings such as "a/b/../c" and "a/c" must meet in one entry; symbolic links are
    // not resolved.
    return QDir::cleanPath(QDir(folder).absolutePath());
}

bool olderRunning(const FolderWork& work, std::uint64_t serial)
{
    return !work.running.empty() && *work.running.begin() < serial;
}

} // namespace

SessionFolderWork::Hold SessionFolderWork::begin(const QString& folder)
{
    const QString key = keyOf(folder);
    const std::uint64_t serial = nextSerial();
    folders()[key].running.insert(serial);
    return Hold(key, serial);
}

SessionFolderWork::Hold::Hold(QString folder, std::uint64_t serial)
    : m_folder(std::move(folder))
    , m_serial(serial)
{
}

SessionFolderWork::Hold::~Hold()
{
    release();
}

SessionFolderWork::Hold::Hold(Hold&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_serial(std::exchange(other.m_serial, 0))
{
}

SessionFolderWork::Hold& SessionFolderWork::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        m_folder = std::move(other.m_folder);
        m_serial = std::exchange(other.m_serial, 0);
    }
    return *this;
}

void SessionFolderWork::Hold::release()
{
    if (m_serial == 0) {
        return;
    }
    // Zeroed first, so a second release or the later destructor does nothing.
    const std::uint64_t serial = std::exchange(m_serial, 0);
    auto found = folders().find(m_folder);
    if (found == folders().end()) {
        return;
    }
    FolderWork& work = found->second;
    work.running.erase(serial);
    // Signals are gathered now and completed last, so code they resume may change the map without
    // invalidating the references used here.
    std::vector<Completion<void>> ready;
    std::erase_if(work.waiters, [&](const auto& waiter) {
        // With 3, 5 and 8 running and 5 and 8 waiting, the release of 3 wakes 5, while 8 waits on
        // for 5.
        if (olderRunning(work, waiter.first)) {
            return false;
        }
        ready.push_back(waiter.second);
        return true;
    });
    if (work.running.empty() && work.waiters.empty()) {
        folders().erase(found);
    }
    for (const Completion<void>& signal : ready) {
        signal.complete();
    }
}

int SessionFolderWork::Hold::olderWorkCount() const
{
    const auto found = folders().find(m_folder);
    if (m_serial == 0 || found == folders().end()) {
        return 0;
    }
    const auto& running = found->second.running;
    // Counts the serials below this one: hold 8 among 3, 5 and 8 gives 2.
    return static_cast<int>(std::distance(running.begin(), running.lower_bound(m_serial)));
}

QCoro::Task<> SessionFolderWork::Hold::olderWorkDone() const
{
    auto found = folders().find(m_folder);
    if (m_serial == 0 || found == folders().end() || !olderRunning(found->second, m_serial)) {
        co_return;
    }
    const Completion<void> signal;
    found->second.waiters.emplace_back(m_serial, signal);
    co_await signal.wait();
}

} // namespace qv
