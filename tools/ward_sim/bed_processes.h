#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv::test {
class MosquittoBroker;
struct SimulatedDeviceState;
} // namespace qv::test

namespace ward_sim {

// How a group of beds comes to life in its own process: the SN and the vitals of each index.
struct BedGroupRecipe
{
    std::function<QString(int)> sn;
    std::function<qv::test::SimulatedDeviceState(int)> state;
};

// Simulated bedside devices in child processes of this program, each holding at most
// bedsPerProcess of them. Every device keeps a broker connection and its wake-up handles open, and
// libmosquitto's loop waits with select(), which cannot watch a handle numbered past 1,023: so one
// process must never hold more than a few hundred, whatever the open-file limit allows. The
// children end with this process, however it ends: their input closes and the kernel sends them
// SIGTERM when it goes.
class BedProcesses
{
public:
    static constexpr int bedsPerProcess = 250;
    static constexpr const char* childOption = "--simulate-beds";

    // Starts beds [0, count) in groups and waits until every group reports; throws
    // std::runtime_error with the child's words when one ends or does not report in time.
    BedProcesses(const qv::test::MosquittoBroker& broker,
                 int count,
                 std::chrono::milliseconds reportPeriod,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Closes every child's input first, so they stop side by side, then waits for them.
    ~BedProcesses();
    BedProcesses(const BedProcesses&) = delete;
    BedProcesses& operator=(const BedProcesses&) = delete;

    [[nodiscard]] std::vector<pid_t> pids() const;

private:
    struct Child;
    std::vector<std::unique_ptr<Child>> m_children;
};

// Whether this process's open-file limit, which the ward's broker inherits, leaves room for a
// broker connection per bed besides the ward's own files. When it does not, each bed process
// brings a broker of its own, bridged to the ward's.
[[nodiscard]] bool brokerHoldsBeds(int beds);

// The child's side: ARGS as the parent passed them (program, childOption, ...). Returns the exit code.
int runBedProcess(const QStringList& args, const BedGroupRecipe& recipe);

} // namespace ward_sim
