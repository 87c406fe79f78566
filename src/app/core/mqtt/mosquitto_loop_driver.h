#pragma once

#include "engine/phase_clock.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;
struct bio_st;
struct mosquitto;
struct ssl_st;

namespace qv {

// Owns one libmosquitto client and drives it from the Qt event loop instead of a thread of its
// own: socket notifiers call its read and write steps when the socket is ready, and a one-second
// timer runs its housekeeping (keep-alive pings, closing a connection whose broker stopped
// answering). Every libmosquitto callback therefore runs on the thread of the context object.
//
// A busy ward sends thousands of messages a second, which would wake the loop once per message:
// after a read step of an established connection the socket is left alone until the next 40 ms
// tick of the thread's PhaseClock, so that the messages are read (and answered) in batches, and a
// window paced on the same ticks shows them in the frame that comes in the same wake-up; each step
// costs a few system calls and wakes the broker for its answers. A step that read many records
// reads on at once, as the broker may be holding further messages until it has the answers.
//
// Every QoS 1 message the broker sends is answered with a PUBACK, which libmosquitto writes at
// once: one TLS record and one socket write per message. Once the TLS session is up, a write
// filter of our own sits between TLS and the socket and holds what a read step writes until the
// step ends, so the answers to every message of that step leave in one socket write, in order.
class MosquittoLoopDriver
{
public:
    // Told after each read or write step, with libmosquitto's result and the errno the step left,
    // before the notifiers follow the socket again; it may reset() the client.
    using StepObserver = std::function<void(int rc, int callError)>;

    // The notifiers and the timer deliver to context, which must outlive the driver. readEnded is
    // called last in every read step, outside libmosquitto, for what the step received.
    MosquittoLoopDriver(QObject* context, StepObserver afterStep, std::function<void()> readEnded = {});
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

    // Whether libmosquitto is inside a read step of this driver (its message callback runs there).
    [[nodiscard]] bool reading() const;

private:
    struct MosquittoDeleter
    {
        void operator()(mosquitto* client) const;
    };

    // Read steps per readiness of the socket before other events get their turn.
    static constexpr int kReadRounds = 256;
    // The period of the rest after a quiet read step, and the records of a step that reads on at once
    // (the broker holds back QoS 1 messages beyond its in-flight window, 20 by default).
    static constexpr std::chrono::milliseconds kReadPause{40};
    static constexpr int kBusyStepRecords = 16;

    void onReadable();
    void onWritable();
    // After a rest: reads at once what arrived meanwhile, or waits for the socket again.
    void resumeReading();
    // Whether the TLS layer holds a whole record not yet read, decrypting it if need be.
    static bool hasWholeRecord(ssl_st* ssl);
    // The client's TLS session once its handshake is done (nullptr before, and without TLS).
    [[nodiscard]] ssl_st* establishedSession() const;
    // Puts the write filter under an established session that has none yet; returns it.
    bio_st* heldWrites();
    // Sends what the filter holds; false when the socket could not take all of it yet.
    bool flushHeldWrites();

    QObject* m_context;
    StepObserver m_afterStep;
    std::function<void()> m_readEnded;
    bool m_reading = false;
    // Set during a read step: the filter holds the step's writes. Declared before the client, whose
    // TLS session's filter reads it until the session is gone.
    bool m_holdingWrites = false;
    // Declared before the notifiers so that it is destroyed after them.
    std::unique_ptr<mosquitto, MosquittoDeleter> m_client;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping;
    engine::PhasedTimer m_readResume{engine::PhasedTimer::kDataRank};
    bool m_readAgainPosted = false;
};

} // namespace qv
