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
    // The TLS layer reads ahead: records already taken off the socket do not wake the socket
    // notifier again, so they are read here. A round needs a whole record: a partial one waits for
    // the rest to arrive on the socket.
    bool more = false;
    for (int rounds = 0; mosquitto_socket(m_client.get()) >= 0; ++rounds) {
        auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(m_client.get()));
        if (!ssl || !hasWholeRecord(ssl)) {
            break;
        }
        if (rounds == kReadRounds) {
            more = true; // the rest after other events
            break;
        }
        rc = mosquitto_loop_read(m_client.get(), 1);
        error = errno;
    }
    if (m_afterStep) {
        m_afterStep(rc, error);
    }
    sync();
    if (more && !m_readAgainPosted) {
        m_readAgainPosted = true;
        QTimer::singleShot(0, m_context, [this, client = m_client.get()] {
            m_readAgainPosted = false;
            if (m_client.get() == client && m_readNotifier && m_readNotifier->isEnabled()) {
                onReadable();
            }
        });
    }
}

bool MosquittoLoopDriver::hasWholeRecord(SSL* ssl)
{
    if (SSL_pending(ssl) > 0) {
        return true;
    }
    if (SSL_has_pending(ssl) != 1) {
        return false;
    }
    // Buffered bytes not yet decrypted: peeking decrypts the next record if it is complete and
    // otherwise asks the (non-blocking) socket for the rest, which is not there yet. A failure or
    // the peer's close is left for the library's next read, when the socket wakes it.
    char byte = 0;
    return SSL_peek(ssl, &byte, 1) > 0;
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
