/*
 * Runs a mosquitto process on a loopback port and bridges it to the ward's broker. The constructor
 * picks a port, writes the configuration to a temporary folder, forks, and returns only once the
 * port accepts a connection. The destructor ends the process and reaps it before the folder is
 * removed.
 */
#include "bed_bridge.h"

#include "mosquitto_broker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

namespace ward_sim {

namespace {

[[noreturn]] void failBridge(const std::string& why)
{
    throw std::runtime_error("the beds' own broker: " + why);
}

} // namespace

BedBridge::BedBridge(const QString& wardHost, int wardPort, const Files& files, const QString& name)
{
    if (!m_dir.isValid()) {
        failBridge("cannot create a temporary folder");
    }
    // Port 0 lets the kernel choose a free port; the probe closes again so that the broker can
    // bind that number.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        failBridge("no free loopback port");
    }
    m_port = probe.serverPort();
    probe.close();

    QByteArray config;
    config += "per_listener_settings false\nallow_anonymous true\npersistence false\nlog_dest none\n";
    if (::getuid() == 0) {
        config += "user root\n"; // the owner-only certificate files stay readable
    }
    config += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
    config += "cafile " + files.ca.toUtf8() + "\n";
    config += "certfile " + files.serverCertificate.toUtf8() + "\n";
    config += "keyfile " + files.serverKey.toUtf8() + "\n";
    config += "require_certificate true\n";
    config += "connection " + name.toUtf8() + "\n";
    config += "address " + wardHost.toUtf8() + ":" + QByteArray::number(wardPort) + "\n";
    config += "bridge_cafile " + files.ca.toUtf8() + "\n";
    config += "bridge_certfile " + files.clientCertificate.toUtf8() + "\n";
    config += "bridge_keyfile " + files.clientKey.toUtf8() + "\n";
    config += "bridge_protocol_version mqttv311\ntry_private false\nnotifications false\ncleansession true\n";
    config += "topic client/broadcast out 1\ntopic bio/# in 1\n";
    const QString path = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(path);
    // A short write counts as a failure too, and closing the file below flushes it before the
    // child reads it.
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        failBridge("cannot write its configuration");
    }
    file.close();

    const QByteArray program = qv::test::MosquittoBroker::program;
    const QByteArray configPath = path.toLocal8Bit();
    // Taken before the fork, for the child to compare with. The program and path are also
    // converted beforehand, so the child allocates nothing between fork and exec.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    // The death signal only covers a parent that dies after prctl; comparing getppid catches one
    // that died earlier. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::execl(program.constData(), program.constData(), "-c", configPath.constData(), nullptr);
        ::_exit(127);
    }
    if (m_pid < 0) {
        failBridge("cannot start " + program.toStdString());
    }
    const QDeadlineTimer deadline(10000);
    for (;;) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (socket.waitForConnected(200)) {
            socket.abort();
            return;
        }
        // A broker that has ended is reaped here, and the pid is cleared because the number may be
        // used again.
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            failBridge("it ended at once (port taken or configuration refused)");
        }
        if (deadline.hasExpired()) {
            // A throwing constructor runs no destructor, so the broker has to be stopped by hand
            // here.
            stop();
            failBridge("it did not accept connections within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

BedBridge::~BedBridge()
{
    stop();
}

void BedBridge::stop()
{
    // kill() with 0 or -1 would signal a whole group of processes, so only a real pid gets past
    // this line.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace ward_sim
