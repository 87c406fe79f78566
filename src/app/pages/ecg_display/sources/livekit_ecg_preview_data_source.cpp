/*
 * Keeps a single live-media receiver behind the preview streams. start() first waits for stop(),
 * then has the factory build a receiver whose callbacks are bound to it, and waits for it to
 * start. m_receiver decides which receiver is current, so taking it out of the member is enough to
 * silence its callbacks. stop() and dispose() run their work detached and share one Completion
 * among concurrent callers. Since the object can be deleted during a wait, coroutines that use
 * members afterwards check a QPointer first.
 */
#include "livekit_ecg_preview_data_source.h"

#include "build_settings.h"
#include "core/livekit/hex_data_receiver.h"
#include "toolkit/detach.h"

#include <QPointer>

namespace qv {

HexDataReceiverPreviewAdapter::HexDataReceiverPreviewAdapter(std::unique_ptr<HexDataReceiver> receiver)
    : m_receiver(std::move(receiver))
{
}

// Defined here because the header merely declares HexDataReceiver, and the unique_ptr needs the
// full type to delete it.
HexDataReceiverPreviewAdapter::~HexDataReceiverPreviewAdapter() = default;

QCoro::Task<> HexDataReceiverPreviewAdapter::start()
{
    return m_receiver->start();
}

QCoro::Task<> HexDataReceiverPreviewAdapter::dispose()
{
    return m_receiver->dispose();
}

bool HexDataReceiverPreviewAdapter::isConnected() const
{
    return m_receiver->isConnected();
}

LivekitEcgPreviewDataSource::ReceiverFactory LivekitEcgPreviewDataSource::defaultReceiverFactory()
{
    return [](const QString& wsUrl, const QString& token, ReceiverCallbacks callbacks) {
        // The constructor takes the error callback first and the token before the address, unlike
        // the factory's own parameters. Both strings have the same type, so swapping them would
        // still compile.
        auto receiver = std::make_unique<HexDataReceiver>(
            std::move(callbacks.onError), std::move(callbacks.onFrame), std::move(callbacks.onStatus), token, wsUrl);
        return std::make_shared<HexDataReceiverPreviewAdapter>(std::move(receiver));
    };
}

LivekitEcgPreviewDataSource::LivekitEcgPreviewDataSource(std::function<QString()> tokenProvider,
                                                         ReceiverFactory receiverFactory,
                                                         std::optional<QString> serverUrl,
                                                         QObject* parent)
    : QObject(parent)
    , m_tokenProvider(std::move(tokenProvider))
    , m_receiverFactory(receiverFactory ? std::move(receiverFactory) : defaultReceiverFactory())
    , m_serverUrl(serverUrl.value_or(QString::fromUtf8(build::livekitServer)))
{
}

LivekitEcgPreviewDataSource::~LivekitEcgPreviewDataSource() = default;

bool LivekitEcgPreviewDataSource::isConnected() const
{
    return m_receiver && m_receiver->isConnected();
}

QCoro::Task<> LivekitEcgPreviewDataSource::start()
{
    if (m_disposed) {
        throw StateError(QStringLiteral("LiveKit 预览数据源已释放"));
    }
    const QPointer<LivekitEcgPreviewDataSource> self(this);
    // Makes start() a restart as well: the old receiver is disposed of before a new one is built.
    co_await stop();
    // A dispose() that came in during the wait ends this start quietly, without an exception.
    if (!self || m_disposed) {
        co_return;
    }
    // Asked for on each start, after the stop, so a restart does not reuse the earlier token.
    const QString token = m_tokenProvider ? m_tokenProvider() : QString();
    // Every callback checks that its receiver is still the current one and its stream still open,
    // so a stopped or replaced receiver reaches nothing.
    auto identity = std::make_shared<const LivekitPreviewReceiver*>(nullptr);
    // The callbacks must exist before the receiver does, so its address is filled in after the
    // factory returns; events raised during construction are dropped. The address is a raw pointer
    // on purpose: a shared one would make the receiver own itself through its callbacks.
    const auto isCurrent = [self, identity] {
        return self && *identity != nullptr && self->m_receiver.get() == *identity;
    };
    ReceiverCallbacks callbacks;
    callbacks.onFrame = [self, isCurrent](const HexFrame& frame) {
        if (isCurrent() && !self->m_frames.isClosed()) {
            self->m_frames.add(EcgPreviewRawFrame{frame.frameId, frame.bytes, frame.firstChunkMicros});
        }
    };
    callbacks.onStatus = [self, isCurrent](const QString& status) {
        if (isCurrent() && !self->m_statuses.isClosed()) {
            self->m_statuses.add(status);
        }
    };
    callbacks.onError = [self, isCurrent](std::exception_ptr error, const QString& trace) {
        if (isCurrent() && !self->m_errors.isClosed()) {
            self->m_errors.add(EcgPreviewSourceError{std::move(error), trace});
        }
    };
    const std::shared_ptr<LivekitPreviewReceiver> receiver = m_receiverFactory(m_serverUrl, token, callbacks);
    *identity = receiver.get();
    // Set before start(), so events raised while connecting already count as current.
    m_receiver = receiver;

    // A catch block may not contain co_await, so the error is kept until the receiver has been
    // disposed of.
    std::exception_ptr failure;
    try {
        co_await receiver->start();
    } catch (...) {
        failure = std::current_exception();
    }
    // During the wait a stop() may have taken the receiver out, or another start() may have put in
    // its own, which must not be cleared here.
    const bool stillCurrent = self && self->m_receiver == receiver;
    if (stillCurrent && (failure || m_disposed)) {
        m_receiver.reset();
    }
    // If stop() took the receiver, runStop() disposes of it too, so a receiver has to accept a
    // second dispose().
    if (failure || !stillCurrent || !self || m_disposed) {
        co_await receiver->dispose();
    }
    // A start that was merely overtaken, without an error, ends normally.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LivekitEcgPreviewDataSource::stop()
{
    // The flight is taken before the stop runs: without a receiver to dispose of, the stop ends
    // at once, inside detach(), and forgets its flight before this line would read it.
    Completion<void> flight;
    if (m_stopFuture) {
        flight = *m_stopFuture;
    } else {
        m_stopFuture = flight;
        // The number lets a run clear m_stopFuture only while it is the latest, so it cannot erase
        // a newer run's flight.
        qv::detach(runStop(flight, ++m_stopId));
    }
    co_await flight.wait();
}

QCoro::Task<> LivekitEcgPreviewDataSource::runStop(Completion<void> flight, quint64 id)
{
    const QPointer<LivekitEcgPreviewDataSource> self(this);
    // Taken out before the wait, so isConnected() turns false and the callbacks fall silent while
    // the receiver is still shutting down.
    const std::shared_ptr<LivekitPreviewReceiver> receiver = std::exchange(m_receiver, nullptr);
    std::exception_ptr failure;
    if (receiver) {
        try {
            co_await receiver->dispose();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Forgotten before the flight is resolved, so a waiter that wakes up and calls stop() again
    // gets a new run instead of the finished one.
    if (self && m_stopId == id) {
        m_stopFuture.reset();
    }
    // Resolved even when this object is gone, otherwise the waiters would hang. A failure reaches
    // all of them, including a start() waiting for this stop.
    if (failure) {
        flight.fail(failure);
    } else {
        flight.complete();
    }
}

QCoro::Task<> LivekitEcgPreviewDataSource::dispose()
{
    if (!m_disposeFuture) {
        if (m_disposed) {
            co_return;
        }
        // Set before the work begins, so a start() that is waiting for its stop sees it and gives
        // up. Unlike m_stopFuture, m_disposeFuture is not cleared, so later calls get the same
        // result, a failure included.
        m_disposed = true;
        m_disposeFuture = Completion<void>();
        qv::detach(runDispose(*m_disposeFuture));
    }
    const Completion<void> flight = *m_disposeFuture;
    co_await flight.wait();
}

QCoro::Task<> LivekitEcgPreviewDataSource::runDispose(Completion<void> flight)
{
    const QPointer<LivekitEcgPreviewDataSource> self(this);
    std::exception_ptr failure;
    try {
        co_await stop();
    } catch (...) {
        failure = std::current_exception(); // reported below, after the streams are closed anyway
    }
    // The streams stay open until the stop has ended.
    if (self) {
        m_frames.close();
        m_statuses.close();
        m_errors.close();
    }
    if (failure) {
        flight.fail(failure);
    } else {
        flight.complete();
    }
}

} // namespace qv
