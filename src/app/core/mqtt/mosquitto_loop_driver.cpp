#include "mosquitto_loop_driver.h"

#include <QObject>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace qv {

void MosquittoLoopDriver::MosquittoDeleter::operator()(mosquitto* client) const
{
    mosquitto_destroy(client);
}

MosquittoLoopDriver::MosquittoLoopDriver(QObject* context, StepObserver afterStep)
    : m_context(context)
    , m_afterStep(std::move(afterStep))
{
    initLibrary();
    m_housekeeping.setInterval(std::chrono::seconds(1));
    QObject::connect(&m_housekeeping, &QTimer::timeout, m_context, [this] {
        mosquitto_loop_misc(m_client.get());
        sync();
    });
}

MosquittoLoopDriver::~MosquittoLoopDriver()
{
    // Deleted at once: no event of this socket may reach a driver that is gone.
    m_readNotifier.reset();
    m_writeNotifier.reset();
}

void MosquittoLoopDriver::initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

void MosquittoLoopDriver::reset(mosquitto* client)
{
    unwatch();
    m_client.reset(client);
}

mosquitto* MosquittoLoopDriver::client() const
{
    return m_client.get();
}

void MosquittoLoopDriver::sync()
{
    const int fd = m_client ? mosquitto_socket(m_client.get()) : -1;
    if (fd < 0) {
        unwatch();
        return;
    }
    if (!m_readNotifier || m_readNotifier->socket() != fd) {
        unwatch();
        m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_context, [this] { onReadable(); });
        m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_context, [this] { onWritable(); });
        m_housekeeping.start();
    }
    m_writeNotifier->setEnabled(mosquitto_want_write(m_client.get()));
}

void MosquittoLoopDriver::unwatch()
{
    // A notifier may be the sender of the signal being handled: it is deleted later.
    for (auto* notifier : {m_readNotifier.release(), m_writeNotifier.release()}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_housekeeping.stop();
}

void MosquittoLoopDriver::onReadable()
{
    int rc = mosquitto_loop_read(m_client.get(), 1);
    int error = errno;
    // Records already decrypted by TLS do not wake the socket notifier again.
    for (int rounds = 0; rounds < 64 && mosquitto_socket(m_client.get()) >= 0; ++rounds) {
        auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(m_client.get()));
        if (!ssl || SSL_pending(ssl) <= 0) {
            break;
        }
        rc = mosquitto_loop_read(m_client.get(), 1);
        error = errno;
    }
    if (m_afterStep) {
        m_afterStep(rc, error);
    }
    sync();
}

void MosquittoLoopDriver::onWritable()
{
    const int rc = mosquitto_loop_write(m_client.get(), 1);
    const int error = errno;
    if (m_afterStep) {
        m_afterStep(rc, error);
    }
    sync();
}

} // namespace qv
