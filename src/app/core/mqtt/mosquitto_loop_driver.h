#pragma once

#include <QTimer>

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;
struct mosquitto;
struct ssl_st;

namespace qv {

// Owns one libmosquitto client and drives it from the Qt event loop instead of a thread of its
// own: socket notifiers call its read and write steps when the socket is ready, and a one-second
// timer runs its housekeeping (keep-alive pings, closing a connection whose broker stopped
// answering). Every libmosquitto callback therefore runs on the thread of the context object.
class MosquittoLoopDriver
{
public:
    // Told after each read or write step, with libmosquitto's result and the errno the step left,
    // before the notifiers follow the socket again; it may reset() the client.
    using StepObserver = std::function<void(int rc, int callError)>;

    // The notifiers and the timer deliver to context, which must outlive the driver.
    MosquittoLoopDriver(QObject* context, StepObserver afterStep);
    ~MosquittoLoopDriver();

    MosquittoLoopDriver(const MosquittoLoopDriver&) = delete;
    MosquittoLoopDriver& operator=(const MosquittoLoopDriver&) = delete;

    // Initialises libmosquitto once per process; safe to call from every constructor.
    static void initLibrary();

    // Takes the client (nullptr: none), destroying the previous one after unwatching its socket.
    void reset(mosquitto* client = nullptr);
    [[nodiscard]] mosquitto* client() const;

    // Brings the notifiers in step with the client after each call into libmosquitto: a new socket
    // is watched, a closed one dropped, and writing is watched only while the client has output.
    void sync();

    // Stops watching the socket; the client stays.
    void unwatch();

private:
    struct MosquittoDeleter
    {
        void operator()(mosquitto* client) const;
    };

    // Read steps per readiness of the socket before other events get their turn.
    static constexpr int kReadRounds = 256;

    void onReadable();
    void onWritable();
    // Whether the TLS layer holds a whole record not yet read, decrypting it if need be.
    static bool hasWholeRecord(ssl_st* ssl);

    QObject* m_context;
    StepObserver m_afterStep;
    // Declared before the notifiers so that it is destroyed after them.
    std::unique_ptr<mosquitto, MosquittoDeleter> m_client;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping;
    bool m_readAgainPosted = false;
};

} // namespace qv
