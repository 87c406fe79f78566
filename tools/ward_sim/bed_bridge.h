#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace ward_sim {

// A broker of a bed process's own on a free loopback port, bridged to the ward's broker: the beds'
// reports go out on "client/broadcast" and the commands of "bio/#" come in. It lets a ward whose
// broker may not hold a connection per bed (a low open-file limit) run its beds all the same: the
// ward's broker then holds one connection per bed process. It takes the ward's CA and server
// certificate, so the beds connect to it as they would to the ward's broker, and it ends with the
// process that started it.
class BedBridge
{
public:
    struct Files
    {
        QString ca;
        QString serverCertificate;
        QString serverKey;
        QString clientCertificate; // the bridge's own, towards the ward's broker
        QString clientKey;
    };

    // Throws std::runtime_error when the broker does not come up.
    BedBridge(const QString& wardHost, int wardPort, const Files& files, const QString& name);
    ~BedBridge();
    BedBridge(const BedBridge&) = delete;
    BedBridge& operator=(const BedBridge&) = delete;

    [[nodiscard]] int port() const
    {
        return m_port;
    }

private:
    void stop();

    QTemporaryDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace ward_sim
