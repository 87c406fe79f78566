/*
 * Spreads simulated beds over child processes and holds both sides of the arrangement. The parent
 * starts one child per group with its settings as arguments, then polls their output pipes until
 * each has printed the agreed line. A child starts its devices, through a bridge of its own if
 * asked, prints that line and blocks on its input. Closing the input is the signal to stop, and a
 * child that lingers is killed.
 */
#include "bed_processes.h"

#include "bed_bridge.h"
#include "device_simulator.h"
#include "mosquitto_broker.h"
#include "spawn_self.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace ward_sim {

namespace {

// The child prints exactly this and the parent searches for it, so both sides must share the
// constant.
constexpr const char* bedsReportingLine = "beds reporting\n";
constexpr rlim_t filesOfTheWard = 256;

// Expects a status filled in by waitpid, so the child must have been reaped first.
std::string exitDescription(int status)
{
    if (WIFEXITED(status)) {
        return "exited with code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("ended by signal ") + ::strsignal(WTERMSIG(status));
    }
    return "ended";
}

} // namespace

// Compares the soft limit; an unlimited or unreadable one counts as enough. With a limit of 1,024,
// 768 beds still fit (256 + 768) and 769 do not.
bool brokerHoldsBeds(int beds)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    return limit.rlim_cur >= filesOfTheWard + static_cast<rlim_t>(beds);
}

// Owns one child process and the parent's ends of its two pipes. A pid of -1 means there is
// nothing left to wait for or signal.
struct BedProcesses::Child
{
    pid_t pid = -1;
    int input = -1;  // closing it tells the child to stop
    int output = -1; // read until the child reports its beds
    int first = 0;
    int count = 0;
    // Collected over all reads, since the reporting line may arrive in pieces.
    QByteArray printed;
    int status = 0;

    Child(const QStringList& arguments, int firstBed, int bedCount)
        : first(firstBed)
        , count(bedCount)
    {
        // Starting from -1 lets the error path close only the ends that were really opened.
        // O_CLOEXEC keeps these pipes out of the other children: a sibling holding a copy of the
        // writing end would stop the input from ever ending.
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            for (const int fd : {in[0], in[1], out[0], out[1]}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            throw std::runtime_error("cannot make the pipes of a bed process");
        }
        int spawned = 0;
        // The parent closes its copies of the child's ends after the spawn; with out[1] still open
        // here, the output would not end when the child does.
        pid = qv::test::spawnSelf(arguments, in[0], out[1], &spawned);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
        if (spawned != 0) {
            pid = -1;
            throw std::runtime_error(std::string("cannot start a bed process: ") + ::strerror(spawned));
        }
    }

    ~Child()
    {
        // The input goes first, as its end is what the child waits for; otherwise the wait would
        // run its full 20 s and finish with a kill.
        closeInput();
        waitForExit(std::chrono::seconds(20));
        if (output >= 0) {
            ::close(output);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void closeInput()
    {
        if (input >= 0) {
            ::close(input);
            input = -1;
        }
    }

    // Also reaps a child that has ended: its status is kept for the error message, and the pid is
    // cleared so that no later signal reaches a reused number.
    [[nodiscard]] bool running()
    {
        if (pid <= 0) {
            return false;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }

    // Checks every 10 ms up to the limit, then kills. Either way the child has been reaped on
    // return and its status is filled in.
    void waitForExit(std::chrono::milliseconds limit)
    {
        QElapsedTimer waited;
        waited.start();
        while (running() && waited.elapsed() < limit.count()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    }

    [[nodiscard]] bool reported() const
    {
        return printed.contains(bedsReportingLine);
    }

    // False once the output has ended.
    bool readOutput()
    {
        char buffer[256];
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got > 0) {
            printed.append(buffer, got);
            return true;
        }
        // An interrupted read is no end of output, so the caller simply polls again; 0 bytes or
        // another error is.
        return got < 0 && errno == EINTR;
    }

    // Counted from 1 for people: first 250 with count 250 gives "beds 251 to 500".
    [[nodiscard]] std::string name() const
    {
        return "beds " + std::to_string(first + 1) + " to " + std::to_string(first + count);
    }
};

BedProcesses::BedProcesses(const qv::test::MosquittoBroker& broker,
                           int count,
                           std::chrono::milliseconds reportPeriod,
                           std::chrono::milliseconds timeout)
{
    // Decided once from the whole ward's count, so either all groups bring a bridge or none does.
    const bool bridged = !brokerHoldsBeds(count);
    const QDir brokerFolder(broker.folder());
    // 600 beds become groups of 250, 250 and 100, starting at 0, 250 and 500.
    for (int first = 0; first < count; first += bedsPerProcess) {
        const int groupSize = std::min(bedsPerProcess, count - first);
        // One client certificate serves a whole group: the broker tells devices apart by client id.
        const qv::test::ClientCertificateFiles files =
            broker.issueClientCertificate(QStringLiteral("ward-beds-%1").arg(first + 1));
        // The order is a contract with runBedProcess, which reads by position: the option is
        // argument 1, the parent's pid 2, and the server certificate and key 11 and 12. Empty
        // strings in the last two mean no bridge.
        m_children.push_back(std::make_unique<Child>(
            QStringList{QString::fromLatin1(childOption),
                        QString::number(::getpid()),
                        QString::number(first),
                        QString::number(groupSize),
                        QString::number(reportPeriod.count()),
                        broker.host(),
                        QString::number(broker.port()),
                        broker.caPath(),
                        files.certificatePath,
                        files.privateKeyPath,
                        bridged ? brokerFolder.filePath(QStringLiteral("server.crt.pem")) : QString(),
                        bridged ? brokerFolder.filePath(QStringLiteral("server.key.pem")) : QString()},
            first,
            groupSize));
    }

    // One clock for all groups: the timeout covers the whole start, not each child.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<Child*> waitingFor;
        for (const auto& child : m_children) {
            if (!child->reported()) {
                watched.push_back({child->output, POLLIN, 0});
                waitingFor.push_back(child.get());
            }
        }
        if (watched.empty()) {
            return;
        }
        const qint64 left = timeout.count() - waited.elapsed();
        if (left <= 0) {
            throw std::runtime_error(waitingFor.front()->name() + " did not report within "
                                     + std::to_string(timeout.count() / 1000) + " s");
        }
        // Waits at most a second at a time, then looks at the clock again. After an interruption
        // the revents are still 0, so the loop below reads nothing.
        if (::poll(watched.data(), watched.size(), static_cast<int>(std::min<qint64>(left, 1000))) < 0
            && errno != EINTR) {
            throw std::runtime_error(std::string("cannot watch the bed processes: ") + ::strerror(errno));
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // poll also wakes when a child closes its end, so one that dies early is noticed here
            // rather than at the timeout.
            if (watched[i].revents != 0 && !waitingFor[i]->readOutput() && !waitingFor[i]->reported()) {
                Child& ended = *waitingFor[i];
                // The exit status is only known once the child is reaped, and the message needs
                // it.
                ended.waitForExit(std::chrono::seconds(5));
                throw std::runtime_error(ended.name() + " did not start: the process " + exitDescription(ended.status));
            }
        }
    }
}

BedProcesses::~BedProcesses()
{
    for (const auto& child : m_children) {
        child->closeInput();
    }
    m_children.clear();
}

// Nothing reaps a child between construction and destruction, so one that has died meanwhile still
// has its pid in the list.
std::vector<pid_t> BedProcesses::pids() const
{
    std::vector<pid_t> pids;
    for (const auto& child : m_children) {
        pids.push_back(child->pid);
    }
    return pids;
}

// Returns 1 if the parent is already gone, or the bridge or any device fails to start, and 0 after
// its input has ended.
int runBedProcess(const QStringList& args, const BedGroupRecipe& recipe)
{
    // A parent killed outright closes no pipe in time for a child busy starting its devices; the
    // kernel's signal ends it then. A parent gone before this line leaves the child to init.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != static_cast<pid_t>(args.value(2).toLongLong())) {
        return 1;
    }
    const int first = args.value(3).toInt();
    const int count = args.value(4).toInt();
    const std::chrono::milliseconds period(args.value(5).toLongLong());
    QString host = args.value(6);
    int port = args.value(7).toInt();
    std::optional<BedBridge> bridge; // outlives the devices
    if (!args.value(11).isEmpty()) {
        try {
            bridge.emplace(host,
                           port,
                           BedBridge::Files{.ca = args.value(8),
                                            .serverCertificate = args.value(11),
                                            .serverKey = args.value(12),
                                            .clientCertificate = args.value(9),
                                            .clientKey = args.value(10)},
                           QStringLiteral("ward-beds-%1").arg(first + 1));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ward_sim: %s\n", error.what());
            return 1;
        }
        // The devices now connect to the group's own broker, with the same CA and client
        // certificate as before.
        host = QStringLiteral("127.0.0.1");
        port = bridge->port();
    }
    std::vector<std::unique_ptr<qv::test::DeviceSimulator>> devices;
    devices.reserve(static_cast<std::size_t>(count));
    // The index runs over the whole ward, not the group, so the recipe can give each bed its own
    // SN and vitals.
    for (int i = first; i < first + count; ++i) {
        qv::test::DeviceSimulatorConfig config;
        config.sn = recipe.sn(i);
        config.host = host;
        config.port = port;
        config.caPath = args.value(8);
        config.certificatePath = args.value(9);
        config.privateKeyPath = args.value(10);
        auto device = std::make_unique<qv::test::DeviceSimulator>(config);
        device->setState(recipe.state(i));
        try {
            device->start(std::chrono::seconds(30));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ward_sim: bed %s: %s\n", qPrintable(config.sn), error.what());
            // One failing device ends the whole group; the parent sees the output end without the
            // reporting line and throws.
            return 1;
        }
        // Started one after the other, the beds' seconds spread over the second as a ward's do.
        device->setReportPeriod(period);
        devices.push_back(std::move(device));
    }
    // Printed only after every device has started. Output to a pipe is buffered, so without the
    // flush the parent would wait until its timeout.
    std::fputs(bedsReportingLine, stdout);
    std::fflush(stdout);
    char buffer[64];
    ssize_t got = 0;
    // Blocks until the parent closes the pipe; bytes that arrive are ignored and interrupted reads
    // repeated.
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    }
    // The broker still runs: each device says goodbye at once.
    devices.clear();
    return 0;
}

} // namespace ward_sim
