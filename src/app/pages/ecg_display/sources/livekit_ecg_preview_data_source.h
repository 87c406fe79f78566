#pragma once

#include "core/livekit/hex_frame.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"
#include "toolkit/completion.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class HexDataReceiver;

// What the live-media source needs of a receiver.
class LivekitPreviewReceiver
{
public:
    virtual ~LivekitPreviewReceiver() = default;

    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> dispose() = 0;
    [[nodiscard]] virtual bool isConnected() const = 0;
};

// The default receiver: one HexDataReceiver, forwarded unchanged.
class HexDataReceiverPreviewAdapter : public LivekitPreviewReceiver
{
public:
    explicit HexDataReceiverPreviewAdapter(std::unique_ptr<HexDataReceiver> receiver);
    ~HexDataReceiverPreviewAdapter() override;

    QCoro::Task<> start() override;
    QCoro::Task<> dispose() override;
    [[nodiscard]] bool isConnected() const override;

private:
    std::unique_ptr<HexDataReceiver> m_receiver;
};

// The home page's preview source: joins the device's room on the live-media server through one
// receiver at a time and turns every reassembled frame into a raw frame. Events of a receiver that
// was stopped or replaced never reach the streams; stop is single-flight and dispose runs once.
class LivekitEcgPreviewDataSource : public QObject, public EcgPreviewDataSource
{
    Q_OBJECT

public:
    struct ReceiverCallbacks
    {
        std::function<void(const HexFrame&)> onFrame;
        std::function<void(const QString&)> onStatus;
        std::function<void(std::exception_ptr, const QString&)> onError;
    };

    using ReceiverFactory = std::function<std::shared_ptr<LivekitPreviewReceiver>(
        const QString& wsUrl, const QString& token, ReceiverCallbacks callbacks)>;

    // The server is the build's live-media address unless given.
    explicit LivekitEcgPreviewDataSource(std::function<QString()> tokenProvider,
                                         ReceiverFactory receiverFactory = {},
                                         std::optional<QString> serverUrl = std::nullopt,
                                         QObject* parent = nullptr);
    ~LivekitEcgPreviewDataSource() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    BroadcastStream<EcgPreviewRawFrame>& frames() override
    {
        return m_frames;
    }

    BroadcastStream<QString>& statuses() override
    {
        return m_statuses;
    }

    BroadcastStream<EcgPreviewSourceError>& errors() override
    {
        return m_errors;
    }

    [[nodiscard]] bool isConnected() const override;

    [[nodiscard]] const QString& serverUrl() const
    {
        return m_serverUrl;
    }

    [[nodiscard]] static ReceiverFactory defaultReceiverFactory();

private:
    QCoro::Task<> runStop(Completion<void> flight, quint64 id);
    QCoro::Task<> runDispose(Completion<void> flight);

    std::function<QString()> m_tokenProvider;
    ReceiverFactory m_receiverFactory;
    QString m_serverUrl;
    BroadcastStream<EcgPreviewRawFrame> m_frames;
    BroadcastStream<QString> m_statuses;
    BroadcastStream<EcgPreviewSourceError> m_errors;
    std::shared_ptr<LivekitPreviewReceiver> m_receiver;
    std::optional<Completion<void>> m_stopFuture;
    quint64 m_stopId = 0;
    std::optional<Completion<void>> m_disposeFuture;
    bool m_disposed = false;
};

} // namespace qv
