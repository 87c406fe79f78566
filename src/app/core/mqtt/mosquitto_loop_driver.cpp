#include "mosquitto_loop_driver.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace qv {
namespace {

// The write filter's state: the driver's holding flag and the records it holds back.
struct HeldWrites
{
    const bool* holding = nullptr;
    QByteArray bytes;
};

// A read step answers at most a few hundred messages, with records of a few dozen bytes each;
// beyond this much the filter sends what it holds rather than grow.
constexpr qsizetype kHeldLimit = 64 * 1024;

HeldWrites* heldOf(BIO* filter)
{
    return static_cast<HeldWrites*>(BIO_get_data(filter));
}

// Sends what the filter holds. False when the socket takes no more for now (the retry flags are
// the socket's); a socket that failed outright drops the rest, the read side reports the loss.
bool sendHeld(BIO* filter)
{
    HeldWrites* held = heldOf(filter);
    BIO* next = BIO_next(filter);
    while (held && next && !held->bytes.isEmpty()) {
        const int written = BIO_write(next, held->bytes.constData(), static_cast<int>(held->bytes.size()));
        if (written <= 0) {
            BIO_copy_next_retry(filter);
            if (BIO_should_retry(next)) {
                return false;
            }
            held->bytes.clear();
            return true;
        }
        held->bytes.remove(0, written);
    }
    return true;
}

int heldWrite(BIO* filter, const char* data, int length)
{
    HeldWrites* held = heldOf(filter);
    BIO* next = BIO_next(filter);
    if (!held || !next) {
        return -1;
    }
    BIO_clear_retry_flags(filter);
    if (length <= 0) {
        return 0;
    }
    if (held->bytes.isEmpty() && !*held->holding) {
        const int written = BIO_write(next, data, length);
        BIO_copy_next_retry(filter);
        return written;
    }
    // Behind held records a write waits its turn, so the records keep their order.
    if (held->bytes.size() + length > kHeldLimit && !sendHeld(filter)) {
        return -1;
    }
    held->bytes.append(data, length);
    return length;
}

int heldRead(BIO* filter, char* data, int length)
{
    BIO* next = BIO_next(filter);
    if (!next) {
        return 0;
    }
    BIO_clear_retry_flags(filter);
    const int read = BIO_read(next, data, length);
    BIO_copy_next_retry(filter);
    return read;
}

long heldControl(BIO* filter, int command, long number, void* pointer)
{
    BIO* next = BIO_next(filter);
    if (!next) {
        return 0;
    }
    switch (command) {
    case BIO_CTRL_WPENDING: {
        const HeldWrites* held = heldOf(filter);
        return (held ? static_cast<long>(held->bytes.size()) : 0) + BIO_ctrl(next, command, number, pointer);
    }
    case BIO_CTRL_FLUSH: {
        // TLS flushes after an alert (the close at a disconnect among them): held records go first.
        BIO_clear_retry_flags(filter);
        if (!sendHeld(filter)) {
            return 0;
        }
        const long flushed = BIO_ctrl(next, command, number, pointer);
        BIO_copy_next_retry(filter);
        return flushed;
    }
    case BIO_CTRL_DUP:
        return 0;
    default:
        return BIO_ctrl(next, command, number, pointer);
    }
}

int heldCreate(BIO* filter)
{
    BIO_set_data(filter, new HeldWrites);
    BIO_set_init(filter, 1);
    return 1;
}

int heldDestroy(BIO* filter)
{
    delete heldOf(filter);
    BIO_set_data(filter, nullptr);
    BIO_set_init(filter, 0);
    return 1;
}

int heldWritesType()
{
    static const int type = BIO_get_new_index() | BIO_TYPE_FILTER;
    return type;
}

const BIO_METHOD* heldWritesMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* created = BIO_meth_new(heldWritesType(), "qv held writes");
        if (created) {
            BIO_meth_set_write(created, heldWrite);
            BIO_meth_set_read(created, heldRead);
            BIO_meth_set_ctrl(created, heldControl);
            BIO_meth_set_create(created, heldCreate);
            BIO_meth_set_destroy(created, heldDestroy);
        }
        return created;
    }();
    return method;
}

// The filter under a session's TLS layer, if it has one.
BIO* heldWritesOf(SSL* ssl)
{
    return ssl ? BIO_find_type(SSL_get_wbio(ssl), heldWritesType()) : nullptr;
}

} // namespace

void MosquittoLoopDriver::MosquittoDeleter::operator()(mosquitto* client) const
{
    mosquitto_destroy(client);
}

MosquittoLoopDriver::MosquittoLoopDriver(QObject* context, StepObserver afterStep, std::function<void()> readEnded)
    : m_context(context)
    , m_afterStep(std::move(afterStep))
    , m_readEnded(std::move(readEnded))
{
    initLibrary();
    m_housekeeping.setInterval(std::chrono::seconds(1));
    QObject::connect(&m_housekeeping, &QTimer::timeout, m_context, [this] {
        mosquitto_loop_misc(m_client.get());
        sync();
    });
    m_readResume.setSingleShot(true);
    QObject::connect(&m_readResume, &engine::PhasedTimer::timeout, m_context, [this] { resumeReading(); });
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
    const bool heldBack = !m_holdingWrites && !flushHeldWrites();
    m_writeNotifier->setEnabled(heldBack || mosquitto_want_write(m_client.get()));
}

SSL* MosquittoLoopDriver::establishedSession() const
{
    auto* ssl = m_client ? static_cast<SSL*>(mosquitto_ssl_get(m_client.get())) : nullptr;
    return ssl && SSL_is_init_finished(ssl) ? ssl : nullptr;
}

BIO* MosquittoLoopDriver::heldWrites()
{
    SSL* ssl = establishedSession();
    if (!ssl) {
        return nullptr;
    }
    if (BIO* filter = heldWritesOf(ssl)) {
        return filter;
    }
    // Only the library's own set-up is wrapped: one socket BIO for reading and writing.
    BIO* socket = SSL_get_wbio(ssl);
    const BIO_METHOD* method = heldWritesMethod();
    if (!socket || socket != SSL_get_rbio(ssl) || !method) {
        return nullptr;
    }
    BIO* filter = BIO_new(method);
    if (!filter) {
        return nullptr;
    }
    heldOf(filter)->holding = &m_holdingWrites;
    BIO_up_ref(socket); // the reading side keeps its own reference
    BIO_push(filter, socket);
    SSL_set0_wbio(ssl, filter);
    return filter;
}

bool MosquittoLoopDriver::flushHeldWrites()
{
    BIO* filter = m_client ? heldWritesOf(static_cast<SSL*>(mosquitto_ssl_get(m_client.get()))) : nullptr;
    return !filter || heldOf(filter)->bytes.isEmpty() || sendHeld(filter);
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
    m_readResume.stop();
}

bool MosquittoLoopDriver::reading() const
{
    return m_reading;
}

void MosquittoLoopDriver::resumeReading()
{
    if (!m_readNotifier) {
        return;
    }
    // Asking the socket costs less than a turn of the event loop to hear the same from it, and
    // watching it again costs two: the event loop is woken for every change of what it watches.
    // So while messages keep coming the socket stays unwatched and is read after each rest. A read
    // step leaves no whole record in the TLS layer, only the start of one whose rest the socket
    // brings.
    int waiting = 0;
    if (::ioctl(m_readNotifier->socket(), FIONREAD, &waiting) == 0 && waiting > 0) {
        onReadable();
        // A step that does not rest (a busy one reads on, a closed connection is dropped) must not
        // leave the socket unwatched.
        if (m_readNotifier && !m_readResume.isActive()) {
            m_readNotifier->setEnabled(true);
        }
        return;
    }
    m_readNotifier->setEnabled(true);
}

void MosquittoLoopDriver::onReadable()
{
    heldWrites();
    m_holdingWrites = true;
    m_reading = true;
    int rc = mosquitto_loop_read(m_client.get(), 1);
    int error = errno;
    // The TLS layer reads ahead: records already taken off the socket do not wake the socket
    // notifier again, so they are read here. A round needs a whole record: a partial one waits for
    // the rest to arrive on the socket.
    bool more = false;
    int rounds = 0;
    for (; mosquitto_socket(m_client.get()) >= 0; ++rounds) {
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
    // The answers to the step's messages leave together; a socket that is full takes them later.
    m_holdingWrites = false;
    m_reading = false;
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
    } else if (!more && rounds + 1 < kBusyStepRecords && m_readNotifier && establishedSession()) {
        m_readNotifier->setEnabled(false);
        m_readResume.start(kReadPause);
    }
    if (m_readEnded) {
        m_readEnded();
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
    flushHeldWrites();
    const int rc = mosquitto_loop_write(m_client.get(), 1);
    const int error = errno;
    if (m_afterStep) {
        m_afterStep(rc, error);
    }
    sync();
}

} // namespace qv
