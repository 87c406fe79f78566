#include "http_transfer.h"

#include "common/apis/http_file_writer.h"
#include "common/utils/sm4/sm4_errors.h"
#include "common/utils/user_error_text.h"
#include "toolkit/detach.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslError>
#include <QTemporaryFile>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>

#include <chrono>
#include <memory>

namespace qv {

namespace {

// A download holds at most this much in the reply (the network thread stops reading the socket
// beyond it) and this much queued for its writer, however slowly the disk takes it.
constexpr qint64 downloadReadBufferBytes = qint64{2} << 20;
constexpr qint64 downloadQueueBytes = qint64{8} << 20;
// On a download thread the reply is read in blocks of at least this much: every read of a reply
// with a bounded buffer is a hand-off back to the network thread, and every block a write. The
// buffer there holds several blocks, so the network thread never waits for a block to fill.
constexpr qint64 downloadBlockBytes = qint64{1} << 20;
constexpr qint64 downloadThreadReadBufferBytes = qint64{4} << 20;

bool isAccepted(int status)
{
    return (status >= 200 && status <= 299) || status == 404 || status == 409;
}

// The client's failure texts carry the marker phrases the error mapping looks for.
QString transportMessage(QNetworkReply::NetworkError error, const QUrl& url, const QString& errorString)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Failed host lookup: '%1' (%2)").arg(url.host(), errorString);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused (%1)").arg(errorString);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("Network is unreachable (%1)").arg(errorString);
    default:
        return errorString;
    }
}

HttpFailureKind transportKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpFailureKind::connectionError;
    case QNetworkReply::TimeoutError:
        return HttpFailureKind::receiveTimeout;
    case QNetworkReply::OperationCanceledError:
        return HttpFailureKind::cancel;
    default:
        return HttpFailureKind::unknown;
    }
}

AppSm4Reply toAppSm4Reply(const HttpResponse& response)
{
    AppSm4Reply reply;
    reply.status = response.status;
    reply.headers = response.headers;
    reply.body = response.body;
    reply.isBodyDecodedJson = response.isJson;
    return reply;
}

HttpResponse withOpenedReply(HttpResponse response, const AppSm4Reply& opened)
{
    response.headers = opened.headers;
    response.body = opened.body;
    response.isJson = opened.isBodyDecodedJson;
    return response;
}

// The reply of an accepted file download goes to its file; anything else is held in memory.
bool goesToFile(bool hasWriter, int status)
{
    return hasWriter && status >= 200 && status <= 299;
}

// Network-layer and proxy errors; the ones Qt gives for an HTTP status (201 and up) are not about
// the transfer itself.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// A compressed body arrives longer than its announced length, so only a plain one is measured.
bool isPlainEncoding(const AppSm4Headers& headers)
{
    const QList<QByteArray> encodings = appSm4HeaderValues(headers, "content-encoding");
    return encodings.isEmpty() || encodings.last().trimmed().compare("identity", Qt::CaseInsensitive) == 0;
}

bool isJsonContentType(const AppSm4Headers& headers)
{
    const QList<QByteArray> types = appSm4HeaderValues(headers, "content-type");
    return !types.isEmpty() && types.last().toLower().contains("json");
}

struct TransferState
{
    enum class Phase
    {
        connecting,
        sending,
        receiving,
    };

    Phase phase = Phase::connecting;
    std::optional<HttpFailureKind> abortedAs;
    // The reason of the cancel token that stopped the transfer.
    QString cancelReason;
    QByteArray body;
    qint64 fileBytes = 0;
    bool fileFailed = false;
    bool tooLarge = false;
    qint64 sizeLimit = 0; // the limit the reply passed
    QStringList certificateErrors;
    bool ended = false; // the reply has finished; what it still signals is for nobody
    // When bytes last moved while receiving.
    std::chrono::steady_clock::time_point lastBytesAt;
};

// Runs the job on the thread of `context` and gives its outcome on the calling thread, whose event
// loop must run meanwhile.
QCoro::Task<AppSm4Reply> onThreadOf(QObject* context, std::function<QCoro::Task<AppSm4Reply>()> job)
{
    auto promise = std::make_shared<QPromise<AppSm4Reply>>();
    promise->start();
    QFuture<AppSm4Reply> outcome = promise->future();
    QMetaObject::invokeMethod(
        context, [promise, job = std::move(job)] { qv::detach(fulfilPromise(promise, job())); }, Qt::QueuedConnection);
    AppSm4Reply reply = co_await outcome;
    co_return reply;
}

} // namespace

QCoro::Task<AppSm4Reply> openAppSm4Reply(AppSm4Interceptor& interceptor,
                                         QObject* interceptorContext,
                                         bool isError,
                                         AppSm4Reply reply,
                                         std::optional<AppSm4RequestContext> context)
{
    if (interceptorContext == nullptr) {
        if (isError) {
            AppSm4Reply opened = co_await interceptor.onError(std::move(reply), std::move(context));
            co_return opened;
        }
        AppSm4Reply opened = co_await interceptor.onResponse(std::move(reply), std::move(context));
        co_return opened;
    }
    // The interceptor's queues belong to its own thread.
    AppSm4Interceptor* opener = &interceptor;
    std::function<QCoro::Task<AppSm4Reply>()> job = [opener, isError, reply, context] {
        if (isError) {
            return opener->onError(reply, context);
        }
        return opener->onResponse(reply, context);
    };
    AppSm4Reply opened = co_await onThreadOf(interceptorContext, std::move(job));
    co_return opened;
}

QCoro::Task<HttpResponse> openArrivedReply(AppSm4Interceptor& interceptor,
                                           QObject* interceptorContext,
                                           HttpResponse response,
                                           bool accepted,
                                           AppSm4Request request,
                                           HttpRequestOptions options)
{
    if (accepted) {
        // A normal reply that cannot be opened reaches the caller without the error interceptor. An
        // accepted error status in clear (a proxy's page, or a server from before the operation)
        // is a failure that keeps its status, so the caller can still tell a 404.
        std::optional<AppSm4Reply> opened;
        std::exception_ptr unopened;
        try {
            opened = co_await openAppSm4Reply(
                interceptor, interceptorContext, false, toAppSm4Reply(response), request.appSm4RequestContext);
        } catch (const AppSm4ResponseException& e) {
            if (response.status >= 200 && response.status <= 299) {
                // Without the reply: what did not open cannot be trusted to say anything.
                throw HttpFailure(HttpFailureKind::unknown,
                                  e.message(),
                                  request.url,
                                  options,
                                  std::nullopt,
                                  std::current_exception());
            }
            unopened = std::current_exception();
        }
        if (opened) {
            co_return withOpenedReply(std::move(response), *opened);
        }
        throw HttpFailure(HttpFailureKind::badResponse,
                          QStringLiteral("The request returned an invalid status code of %1.").arg(response.status),
                          request.url,
                          options,
                          response,
                          unopened);
    }
    std::exception_ptr underlying;
    try {
        const AppSm4Reply opened = co_await openAppSm4Reply(
            interceptor, interceptorContext, true, toAppSm4Reply(response), request.appSm4RequestContext);
        response = withOpenedReply(std::move(response), opened);
    } catch (const AppSm4ResponseException&) {
        underlying = std::current_exception();
    }
    throw HttpFailure(HttpFailureKind::badResponse,
                      QStringLiteral("The request returned an invalid status code of %1.").arg(response.status),
                      request.url,
                      options,
                      response,
                      underlying);
}

HttpTransfer::HttpTransfer(QNetworkAccessManager& network,
                           AppSm4Interceptor& interceptor,
                           QList<QByteArray> extraCaPem,
                           Limits limits,
                           Placement placement)
    : m_network(network)
    , m_interceptor(interceptor)
    , m_extraCaPem(std::move(extraCaPem))
    , m_limits(limits)
    , m_placement(std::move(placement))
{
}

QCoro::Task<HttpResponse> HttpTransfer::run(AppSm4Request request,
                                            HttpRequestOptions options,
                                            HttpCancelToken* cancelToken,
                                            QString savePath,
                                            HttpProgressCallback onProgress)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers) {
        if (options.omitRequestContentType && name.compare("content-type", Qt::CaseInsensitive) == 0) {
            continue;
        }
        networkRequest.setRawHeader(name, value);
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    for (const QByteArray& pem : m_extraCaPem) {
        ssl.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
    }
    networkRequest.setSslConfiguration(ssl);

    const QByteArray verb = request.method.toUtf8();
    QNetworkReply* reply = request.bodyKind == AppSm4BodyKind::None
                               ? m_network.sendCustomRequest(networkRequest, verb)
                               : m_network.sendCustomRequest(networkRequest, verb, request.body);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> replyOwner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    auto transfer = std::make_shared<TransferState>();
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<QTemporaryFile> scratchFile;
    if (!savePath.isEmpty()) {
        QFileDevice* opened = nullptr;
        bool isOpen = false;
        if (options.syncSavedFile) {
            file = std::make_unique<QSaveFile>(savePath);
            isOpen = file->open(QIODevice::WriteOnly);
            opened = file.get();
        } else {
            scratchFile = std::make_unique<QTemporaryFile>(savePath + QStringLiteral(".XXXXXX"));
            isOpen = scratchFile->open();
            opened = scratchFile.get();
        }
        if (!isOpen) {
            reply->abort();
            throw HttpFailure(
                HttpFailureKind::unknown, savedFileFailureText(opened->errorString()), request.url, options);
        }
    }
    // The network thread reads ahead of this loop only so far; the rest waits in the socket.
    const bool onDownloadThread = m_placement.interceptorContext != nullptr;
    reply->setReadBufferSize(onDownloadThread ? downloadThreadReadBufferBytes : downloadReadBufferBytes);

    QTimer phaseTimer;
    phaseTimer.setSingleShot(true);
    // Declared after the timer, so it has stopped (and its last room call is void) before the
    // timer it posts to goes.
    std::unique_ptr<HttpFileWriter> writer;
    const auto abortAs = [reply, transfer](HttpFailureKind kind) {
        if (!transfer->abortedAs) {
            transfer->abortedAs = kind;
        }
        reply->abort();
    };
    const std::chrono::milliseconds receiveLimit = options.receiveTimeout.value_or(m_limits.receive);
    QObject::connect(&phaseTimer, &QTimer::timeout, reply, [transfer, abortAs, &phaseTimer, receiveLimit] {
        switch (transfer->phase) {
        case TransferState::Phase::connecting:
            abortAs(HttpFailureKind::connectionTimeout);
            break;
        case TransferState::Phase::sending:
            abortAs(HttpFailureKind::sendTimeout);
            break;
        case TransferState::Phase::receiving: {
            // Bytes that moved since the timer was set push the limit on from when they moved.
            const auto quiet =
                std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer->lastBytesAt);
            if (quiet < receiveLimit) {
                phaseTimer.start(receiveLimit - quiet);
                break;
            }
            abortAs(HttpFailureKind::receiveTimeout);
            break;
        }
        }
    });
    const auto startReceiving = [transfer, &phaseTimer, receiveLimit] {
        transfer->phase = TransferState::Phase::receiving;
        transfer->lastBytesAt = std::chrono::steady_clock::now();
        phaseTimer.start(receiveLimit);
    };
    const auto connected = [transfer, &phaseTimer, &options] {
        if (transfer->phase != TransferState::Phase::connecting) {
            return;
        }
        transfer->phase = TransferState::Phase::sending;
        if (options.sendTimeout) {
            phaseTimer.start(*options.sendTimeout);
        } else {
            phaseTimer.stop();
        }
    };
    // The reply lives on until its deferred delete and may still signal after this transfer has
    // ended; whatever reaches this frame is tied to the timer, which ends with the frame.
    QObject::connect(reply, &QNetworkReply::encrypted, &phaseTimer, connected);
    QObject::connect(reply, &QNetworkReply::requestSent, &phaseTimer, [connected, startReceiving] {
        connected();
        startReceiving();
    });
    const Limits limits = m_limits;
    // A reply past its limit is stopped where it is, before it takes the memory or the disk.
    const auto refuseSize = [reply, transfer](qint64 limit) {
        if (transfer->tooLarge) {
            return;
        }
        transfer->tooLarge = true;
        transfer->sizeLimit = limit;
        transfer->body.clear();
        transfer->body.squeeze();
        if (!transfer->abortedAs) {
            transfer->abortedAs = HttpFailureKind::unknown;
        }
        reply->abort();
    };
    const auto limitFor = [limits, &writer](int status) {
        return goesToFile(writer != nullptr, status) ? limits.downloadBytes : limits.replyBytes;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &phaseTimer, [reply, transfer, refuseSize, limitFor] {
        if (transfer->ended) {
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > limitFor(status)) {
            refuseSize(limitFor(status));
        }
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, &phaseTimer, [transfer](const QList<QSslError>& errors) {
        for (const QSslError& error : errors) {
            transfer->certificateErrors << error.errorString();
        }
    });
    // A file's bytes go to its writer while it has room; the rest waits in the reply, whose bounded
    // buffer then holds the network thread back until the writer calls for more.
    const auto takeReceived = [reply, transfer, &writer, refuseSize, limits, onDownloadThread] {
        if (transfer->tooLarge) {
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!goesToFile(writer != nullptr, status)) {
            if (transfer->body.size() + reply->bytesAvailable() > limits.replyBytes) {
                refuseSize(limits.replyBytes);
                return;
            }
            transfer->body += reply->readAll();
            return;
        }
        if (writer->hasFailed()) {
            if (!transfer->fileFailed) {
                transfer->fileFailed = true;
                reply->abort();
            }
            return;
        }
        // The reply's end takes what is left, however little.
        if (onDownloadThread && reply->bytesAvailable() < downloadBlockBytes) {
            return;
        }
        while (writer->hasRoom()) {
            QByteArray chunk = reply->readAll();
            if (chunk.isEmpty()) {
                break;
            }
            transfer->fileBytes += chunk.size();
            if (transfer->fileBytes > limits.downloadBytes) {
                refuseSize(limits.downloadBytes);
                return;
            }
            writer->append(std::move(chunk));
            // A write that failed meanwhile: the rest of the reply is not worth taking.
            if (writer->hasFailed()) {
                transfer->fileFailed = true;
                reply->abort();
                return;
            }
        }
    };
    // Bytes moving on, from the socket or from the reply to the writer, keep the receive limit off.
    // A large file arrives in many small pieces: each only notes the time, and the timer, when it
    // fires, counts from the last of them.
    const auto onBytes = [transfer, takeReceived] {
        if (transfer->ended) {
            return;
        }
        if (transfer->phase == TransferState::Phase::receiving) {
            transfer->lastBytesAt = std::chrono::steady_clock::now();
        }
        takeReceived();
    };
    if (file || scratchFile) {
        QTimer* const owner = &phaseTimer;
        auto onRoom = [owner, onBytes] { QMetaObject::invokeMethod(owner, onBytes, Qt::QueuedConnection); };
        HttpFileWriter::Extras extras{m_placement.sink};
        writer = file ? std::make_unique<HttpFileWriter>(
                     std::move(file), downloadQueueBytes, std::move(onRoom), std::move(extras))
                      : std::make_unique<HttpFileWriter>(
                          std::move(scratchFile), savePath, downloadQueueBytes, std::move(onRoom), std::move(extras));
    }
    QObject::connect(reply, &QNetworkReply::readyRead, &phaseTimer, onBytes);
    if (onProgress) {
        QObject::connect(reply,
                         &QNetworkReply::downloadProgress,
                         &phaseTimer,
                         [onProgress](qint64 received, qint64 total) { onProgress(received, total); });
    }
    QPointer<HttpCancelToken> token(cancelToken);
    if (token) {
        const auto cancelFromToken = [token, transfer, abortAs] {
            if (!transfer->abortedAs && token) {
                transfer->cancelReason = token->reason();
            }
            abortAs(HttpFailureKind::cancel);
        };
        QObject::connect(token, &HttpCancelToken::cancelled, reply, cancelFromToken);
        if (token->isCancelled()) {
            cancelFromToken();
        }
    }
    phaseTimer.start(m_limits.connect);

    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    phaseTimer.stop();
    // The last bytes may still wait in the reply, for a writer that had no room or the last read.
    if (reply->isOpen() && !transfer->tooLarge && !transfer->fileFailed) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!goesToFile(writer != nullptr, status)) {
            takeReceived();
        } else {
            for (QByteArray chunk = reply->readAll(); !chunk.isEmpty() && !transfer->tooLarge;
                 chunk = reply->readAll()) {
                transfer->fileBytes += chunk.size();
                if (transfer->fileBytes > limits.downloadBytes) {
                    refuseSize(limits.downloadBytes);
                    break;
                }
                writer->append(std::move(chunk));
            }
        }
    }
    transfer->ended = true;
    if (transfer->tooLarge) {
        if (writer) {
            co_await writer->discard();
        }
        throw HttpFailure(HttpFailureKind::unknown, replyTooLargeMessage(transfer->sizeLimit), request.url, options);
    }

    HttpResponse response;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool hasResponse = statusAttribute.isValid() && !transfer->abortedAs;
    if (hasResponse) {
        response.status = statusAttribute.toInt();
        response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        response.body = transfer->body;
        response.isJson = !options.rawReply && isJsonContentType(response.headers);
    }

    // A reply held in memory that the connection cut short is a failed transfer, never a reply:
    // its half body must not read as an empty list or reach the envelope as a wrong one.
    if (hasResponse && !goesToFile(writer != nullptr, response.status)) {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool cutShort =
            announced.isValid() && isPlainEncoding(response.headers) && announced.toLongLong() != response.body.size();
        if (isTransportError(reply->error()) || cutShort) {
            if (writer) {
                co_await writer->discard();
            }
            throw HttpFailure(
                HttpFailureKind::connectionError,
                QStringLiteral("Connection closed before the full reply was received (%1)").arg(reply->errorString()),
                request.url,
                options);
        }
    }

    const bool downloadOk = !writer || (hasResponse && response.status >= 200 && response.status <= 299);
    if (hasResponse && isAccepted(response.status) && downloadOk) {
        if (writer) {
            // A file that could not be written stopped the transfer itself: that, not the missing
            // rest, is what the user must hear (a full disk, most often).
            if (transfer->fileFailed || writer->hasFailed()) {
                co_await writer->discard();
                throw HttpFailure(
                    HttpFailureKind::unknown, savedFileFailureText(writer->errorString()), request.url, options);
            }
            // A connection dropped early can end without an error: compare with the announced length.
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid() && announced.toLongLong() != transfer->fileBytes) {
                co_await writer->discard();
                throw HttpFailure(HttpFailureKind::connectionError,
                                  QStringLiteral("Connection closed before the full file was received"),
                                  request.url,
                                  options,
                                  response);
            }
            const bool committed = co_await writer->commit();
            if (!committed) {
                throw HttpFailure(
                    HttpFailureKind::unknown, savedFileFailureText(writer->errorString()), request.url, options);
            }
            response.savedFileSha256 = writer->sha256();
        }
        co_return co_await openArrivedReply(m_interceptor,
                                            m_placement.interceptorContext,
                                            std::move(response),
                                            true,
                                            std::move(request),
                                            std::move(options));
    }
    if (writer) {
        co_await writer->discard();
    }
    if (hasResponse) {
        co_return co_await openArrivedReply(m_interceptor,
                                            m_placement.interceptorContext,
                                            std::move(response),
                                            false,
                                            std::move(request),
                                            std::move(options));
    }
    const HttpFailureKind kind = transfer->abortedAs.value_or(transportKind(reply->error()));
    if (kind == HttpFailureKind::cancel && !transfer->cancelReason.isEmpty()) {
        throw HttpFailure(kind, transfer->cancelReason, request.url, options);
    }
    HttpFailure failure(
        kind, transportMessage(reply->error(), request.url, reply->errorString()), request.url, options);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        failure.setCertificateErrors(transfer->certificateErrors);
    }
    throw failure;
}

QString savedFileFailureText(const QString& original)
{
    return userErrorText(original, QStringLiteral("下载文件无法写入本地磁盘"), QStringLiteral("download file"));
}

} // namespace qv
