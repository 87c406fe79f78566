/*
 * Downloads a file over HTTPS with a small HTTP/1.1 client on a QSslSocket, so that received
 * blocks go straight to the file writer. runDirectDownload opens the target file, takes a kept or
 * new connection and runs one DirectExchange per request, looping over retries and redirects. The
 * exchange is a state machine driven by socket signals and timers: it sends the request, reads the
 * reply's head and then its body, hands full blocks to the writer and pauses when that has no
 * room. An empty result means that nothing was delivered and the request may go through Qt's
 * stack.
 */
#include "http_direct_download.h"

#include "common/apis/http_download_sink.h"
#include "common/apis/http_file_writer.h"

#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace qv {

namespace {

// Each block is one hand-off to the file's, the digest's and the sink's threads.
constexpr qint64 directBlockBytes = qint64{1} << 20;
// What those threads may hold queued before the socket is left unread.
constexpr qint64 directQueueBytes = qint64{8} << 20;
// Blocks kept for filling again once every lane is done with them: the queued ones, the one each
// lane works on and the one being filled.
constexpr std::size_t directPooledBlocks = directQueueBytes / directBlockBytes + 4;
// What the TLS layer decrypts ahead of the blocks; past it the rest waits in the kernel, and the
// server is held back by the connection itself.
constexpr qint64 directSocketBufferBytes = qint64{4} << 20;
// As many redirects as Qt's stack follows.
constexpr int directRedirectLimit = 50;
// A reply that says it ends its connection is whole only once the connection has ended without a
// byte more; a server that keeps it open past this is taken at its word.
constexpr std::chrono::milliseconds directCloseWait{1000};

// 304 is not among them: it names no new address and is handled as an ordinary reply without a
// body.
bool isDirectRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Of a repeated header the last value counts. A missing header gives an empty array, so callers
// cannot tell it from an empty value.
QByteArray lastHeaderValue(const AppSm4Headers& headers, QByteArrayView name)
{
    const QList<QByteArray> values = appSm4HeaderValues(headers, name);
    return values.isEmpty() ? QByteArray() : values.last().trimmed();
}

// The headers Qt's stack adds to a request, sent here the same way: the server sees one client,
// whichever way a download travels.
QByteArray directAcceptLanguage()
{
    // A system locale "de_DE" becomes "de-DE" and gives "de-DE,en,*"; "en_US" gives "en-US,*", as
    // English need not be added again.
    QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == QStringLiteral("C")) {
        return "en,*";
    }
    if (locale.startsWith(QStringLiteral("en-"))) {
        return (locale + QStringLiteral(",*")).toLatin1();
    }
    return (locale + QStringLiteral(",en,*")).toLatin1();
}

QByteArray directHostHeader(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: "::1" becomes "[::1]".
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int port = url.port(443);
    // The default port is left out; with port 8443 the value ends in ":8443".
    if (port != 443) {
        host += ':' + QByteArray::number(port);
    }
    return host;
}

QByteArray directRequestHead(const QUrl& url, const AppSm4Headers& headers, const HttpRequestOptions& options)
{
    // Only path and query go into the request line. A URL that has neither leaves this empty, and
    // the request line needs at least "/".
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) {
        target = "/";
    }
    QByteArray head =
        "GET " + target + " HTTP/1.1\r\nHost: " + directHostHeader(url) + "\r\nConnection: Keep-Alive\r\n";
    bool hasEncoding = false;
    bool hasLanguage = false;
    bool hasAgent = false;
    for (const auto& [name, value] : headers) {
        const QByteArray lower = name.toLower();
        // Host and Connection are already written above and must not appear twice. A line break
        // inside a name or value would end the header early and start another, so such a header is
        // dropped.
        if ((options.omitRequestContentType && lower == "content-type") || lower == "host" || lower == "connection"
            || name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
            continue;
        }
        hasEncoding = hasEncoding || lower == "accept-encoding";
        hasLanguage = hasLanguage || lower == "accept-language";
        hasAgent = hasAgent || lower == "user-agent";
        head += name + ": " + value + "\r\n";
    }
    // More is offered than this client reads: a reply that comes back encoded makes beginBody give
    // up, and the download goes to Qt's stack.
    if (!hasEncoding) {
        head += "Accept-Encoding: zstd, br, gzip, deflate\r\n";
    }
    if (!hasLanguage) {
        head += "Accept-Language: " + directAcceptLanguage() + "\r\n";
    }
    if (!hasAgent) {
        head += "User-Agent: Mozilla/5.0\r\n";
    }
    return head + "\r\n";
}

// The file a download goes to, opened before anything is sent, and its writer once a reply for the
// file has come.
struct DirectFileTarget
{
    // Where the writer's call for more lands; outlives the writer.
    std::unique_ptr<QObject> roomTarget = std::make_unique<QObject>();
    // One of synced and scratch is set, depending on syncSavedFile, until the writer takes the
    // open file over and both are null.
    std::unique_ptr<QSaveFile> synced;
    std::unique_ptr<QTemporaryFile> scratch;
    QString savePath;
    std::shared_ptr<HttpDownloadSink> sink;
    // Null until a reply for the file begins. The failure path uses this to tell whether the
    // writer must be discarded or only the sink.
    std::unique_ptr<HttpFileWriter> writer;
    // Blocks handed to the writer, still shared with its lanes or free again. A new block costs the
    // system a fresh page for each of its 256 pages, zeroed and mapped on the receiving thread;
    // refilling one the lanes let go of costs nothing of it.
    std::vector<QByteArray> blocks;

    // A block of directBlockBytes nobody else holds.
    QByteArray takeBlock()
    {
        // A detached block is one whose only reference is the pool's, so no lane reads it any more
        // and it may be overwritten.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].isDetached()) {
                // The lanes dropped their references on other threads; their use of the bytes
                // happened before.
                std::atomic_thread_fence(std::memory_order_acquire);
                // The block leaves the pool while it is filled. The last entry takes its place, as
                // the order of the pool does not matter.
                QByteArray block = std::move(blocks[i]);
                blocks[i] = std::move(blocks.back());
                blocks.pop_back();
                // The last block of a body may have been truncated, so the full size is restored.
                block.resize(directBlockBytes);
                return block;
            }
        }
        return QByteArray(directBlockBytes, Qt::Uninitialized);
    }

    // Keeps a reference to a block about to be handed to the writer.
    void keepBlock(const QByteArray& block)
    {
        // With the pool full the block is simply not remembered, and its memory goes when the last
        // lane lets go of it.
        if (blocks.size() < directPooledBlocks) {
            blocks.push_back(block);
        }
    }
};

// One request and its reply over one use of the connection. Driven by the socket's signals on the
// download thread; ended says how it ended.
class DirectExchange : public std::enable_shared_from_this<DirectExchange>
{
public:
    // What runDirectDownload has to do next. With failed, failure is set; with complete, the
    // writer must still be asked whether the file could be written.
    enum class End
    {
        complete,
        redirect,
        retry,   // a kept connection had closed before it answered: once more on a new one
        qtStack, // an encoding this client does not read
        failed,
    };

    // Socket, options and file target are held by reference and must outlive the exchange. The
    // headers are only used here, to build the request head.
    DirectExchange(QSslSocket& socket,
                   bool reused,
                   QUrl url,
                   const AppSm4Headers& headers,
                   const HttpRequestOptions& options,
                   const HttpTransfer::Limits& limits,
                   DirectFileTarget& file,
                   HttpProgressCallback onProgress,
                   HttpCancelToken* cancelToken)
        : m_socket(socket)
        , m_reused(reused)
        , m_url(std::move(url))
        , m_options(options)
        , m_limits(limits)
        , m_receiveLimit(options.receiveTimeout.value_or(limits.receive))
        , m_requestHead(directRequestHead(m_url, headers, options))
        , m_file(file)
        , m_onProgress(std::move(onProgress))
        , m_token(cancelToken)
    {
        m_phaseTimer.setSingleShot(true);
        m_endSignal.setSingleShot(true);
    }

    QCoro::Task<> run(const QSslConfiguration& ssl);

    End end = End::failed;
    std::optional<HttpFailure> failure;
    // Complete and redirect: the connection may serve the next exchange.
    bool keep = false;
    bool toFile = false;
    HttpResponse response;
    QUrl redirectTo;

private:
    // Stages run downwards, though closing may be skipped and any of them may jump to ended.
    // Nothing leaves ended, so the first outcome stands.
    enum class Stage
    {
        connecting,
        sending,
        head,
        body,
        closing, // the body is whole; waiting for the close the reply announced
        ended,
    };
    // How the end of the body is recognised: there is none, a count runs out, an empty chunk
    // arrives, or the connection closes.
    enum class Framing
    {
        none,
        length,
        chunked,
        untilClose,
    };
    // Kept between calls, since a chunk may arrive split at any byte and reading must go on where
    // it stopped.
    enum class ChunkStep
    {
        sizeLine,
        data,
        dataEnd,
        trailer,
    };

    void onEncrypted();
    void startReceiving();
    void onReadyRead();
    void pump();
    bool readHead();
    bool beginBody();
    bool readBody();
    bool readChunked();
    bool takeBytes(qint64 count, qint64& taken);
    bool handOff();
    void finishBody();
    void complete();
    void onClosed();
    void onSocketError(QAbstractSocket::SocketError error);
    void onTimer();
    void resume();
    void finishAs(End how);
    void fail(HttpFailureKind kind, const QString& message, bool withResponse = false);
    void failCutShort();
    void refuseSize(qint64 limit);
    void reportProgress();

    QSslSocket& m_socket;
    const bool m_reused;
    const QUrl m_url;
    const HttpRequestOptions& m_options;
    const HttpTransfer::Limits m_limits;
    const std::chrono::milliseconds m_receiveLimit;
    const QByteArray m_requestHead;
    DirectFileTarget& m_file;
    const HttpProgressCallback m_onProgress;
    const QPointer<HttpCancelToken> m_token;

    // Every connection to the socket and the token is tied to it, so none outlives the exchange.
    QObject m_room;
    // One timer serves the limits of all stages, and onTimer tells from the stage which one ran
    // out.
    QTimer m_phaseTimer;
    // Wakes run() from the event loop once the exchange has ended, and not from inside a socket's
    // signal.
    QTimer m_endSignal;
    Stage m_stage = Stage::connecting;
    std::chrono::steady_clock::time_point m_lastBytesAt;
    QStringList m_certificateErrors;

    // Set once a line of a reply has been read; until then a lost kept connection may be retried.
    bool m_anyReplyByte = false;
    bool m_statusSeen = false;
    // Counts interim replies, the final head and the chunk trailer together, so they share one
    // limit.
    qint64 m_headBytes = 0;
    bool m_http10 = false;
    bool m_keepAlive = true;
    Framing m_framing = Framing::none;
    ChunkStep m_chunkStep = ChunkStep::sizeLine;
    qint64 m_remaining = 0; // of the body (length) or of the current chunk
    // Stays -1 without a valid Content-Length to go by, which also lets the size check in
    // beginBody pass.
    qint64 m_announced = -1;
    qint64 m_received = 0;
    bool m_moved = false; // body bytes moved since the last progress report
    // Null between blocks; takeBytes fetches one only when there are bytes to put into it.
    QByteArray m_block;
    qint64 m_blockFill = 0;
    bool m_paused = false;            // the writer's queues are full
    bool m_closedWhilePaused = false; // the close came while bytes still waited to be taken
};

// Runs the exchange to its end and leaves the outcome in the public fields. A kept connection
// skips connecting and the handshake and starts with the request.
QCoro::Task<> DirectExchange::run(const QSslConfiguration& ssl)
{
    QObject::connect(&m_socket, &QSslSocket::encrypted, &m_room, [this] { onEncrypted(); });
    // The request has gone only when nothing is left to write; bytesWritten may come several times
    // before that.
    QObject::connect(&m_socket, &QSslSocket::bytesWritten, &m_room, [this] {
        if (m_stage == Stage::sending && m_socket.bytesToWrite() == 0) {
            startReceiving();
        }
    });
    QObject::connect(&m_socket, &QSslSocket::readyRead, &m_room, [this] { onReadyRead(); });
    QObject::connect(&m_socket, &QSslSocket::disconnected, &m_room, [this] { onClosed(); });
    QObject::connect(&m_socket, &QSslSocket::errorOccurred, &m_room, [this](QAbstractSocket::SocketError error) {
        onSocketError(error);
    });
    // The errors are only noted down for the failure report. They are not ignored, so the
    // handshake still fails.
    QObject::connect(&m_socket, &QSslSocket::sslErrors, &m_room, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors) {
            m_certificateErrors << error.errorString();
        }
    });
    QObject::connect(&m_phaseTimer, &QTimer::timeout, &m_room, [this] { onTimer(); });
    if (m_token) {
        QObject::connect(m_token, &HttpCancelToken::cancelled, &m_room, [this] {
            fail(HttpFailureKind::cancel,
                 m_token && !m_token->reason().isEmpty() ? m_token->reason() : QStringLiteral("Operation canceled"));
        });
    }

    // A token cancelled before the connection above was made sends no further signal, so its state
    // is asked once here.
    if (m_token && m_token->isCancelled()) {
        fail(HttpFailureKind::cancel,
             m_token->reason().isEmpty() ? QStringLiteral("Operation canceled") : m_token->reason());
    } else if (m_reused) {
        onEncrypted();
    } else {
        m_socket.setReadBufferSize(directSocketBufferBytes);
        m_socket.setSslConfiguration(ssl);
        m_phaseTimer.start(m_limits.connect);
        m_socket.connectToHostEncrypted(m_url.host(), static_cast<quint16>(m_url.port(443)));
    }
    // An exchange may already have ended in the calls above. Its end signal is then still pending
    // in the timer and is awaited like a later one.
    if (m_stage != Stage::ended || m_endSignal.isActive()) {
        co_await qCoro(&m_endSignal, &QTimer::timeout);
    }
    m_phaseTimer.stop();
    // A kept socket goes on to serve another exchange, which must not find this one's handlers
    // still attached.
    QObject::disconnect(&m_socket, nullptr, &m_room, nullptr);
}

void DirectExchange::onEncrypted()
{
    if (m_stage != Stage::connecting) {
        return;
    }
    m_stage = Stage::sending;
    // Without a send limit of its own, a request on a kept connection gets the connect limit, so a
    // dead connection is noticed. On a new connection sending then has no limit.
    if (m_options.sendTimeout) {
        m_phaseTimer.start(*m_options.sendTimeout);
    } else if (m_reused) {
        m_phaseTimer.start(m_limits.connect);
    } else {
        m_phaseTimer.stop();
    }
    if (m_socket.write(m_requestHead) != m_requestHead.size()) {
        if (m_reused) {
            finishAs(End::retry);
            return;
        }
        fail(HttpFailureKind::connectionError, m_socket.errorString());
        return;
    }
    // If everything has been written already there may be no bytesWritten to wait for.
    if (m_socket.bytesToWrite() == 0) {
        startReceiving();
    }
}

void DirectExchange::startReceiving()
{
    m_stage = Stage::head;
    // The receive limit counts from the moment the request is out, not from the start of the
    // exchange.
    m_lastBytesAt = std::chrono::steady_clock::now();
    m_phaseTimer.start(m_receiveLimit);
}

void DirectExchange::onReadyRead()
{
    if (m_stage == Stage::ended) {
        return;
    }
    if (m_stage == Stage::sending) {
        startReceiving(); // the reply came before the signal that the request had gone
    }
    if (m_stage == Stage::connecting) {
        return;
    }
    m_lastBytesAt = std::chrono::steady_clock::now();
    pump();
}

void DirectExchange::pump()
{
    // Only the step from head to body asks for another round, so that body bytes which came along
    // with the head are read at once. The body readers loop by themselves.
    for (;;) {
        bool goOn = false;
        switch (m_stage) {
        case Stage::head:
            goOn = readHead();
            break;
        case Stage::body:
            goOn = readBody();
            break;
        case Stage::closing:
            // In this stage the body is complete, so any further byte contradicts the reply's own
            // framing.
            if (m_socket.bytesAvailable() > 0) {
                fail(HttpFailureKind::connectionError,
                     QStringLiteral("The server sent more than the announced length of the reply"));
            }
            break;
        default:
            break;
        }
        if (!goOn) {
            break;
        }
    }
    // Reported once per pump and not per read, however many blocks were taken.
    reportProgress();
}

void DirectExchange::reportProgress()
{
    if (!m_moved || !toFile || !m_onProgress) {
        return;
    }
    m_moved = false;
    // A total of -1 tells the callback that the length is not known.
    m_onProgress(m_received, m_framing == Framing::length ? m_announced : -1);
}

bool DirectExchange::readHead()
{
    for (;;) {
        const qint64 room = directReplyHeadLimitBytes - m_headBytes;
        // Without a complete line there is nothing to parse yet. If more bytes wait than the head
        // may still take, the line would be too long anyway, so waiting for its end is pointless.
        if (!m_socket.canReadLine()) {
            if (m_socket.bytesAvailable() > room) {
                fail(HttpFailureKind::badResponse, QStringLiteral("The reply's head is too large"));
            }
            return false;
        }
        QByteArray line = m_socket.readLine(room + 1);
        m_anyReplyByte = true;
        m_headBytes += line.size();
        // A line without its newline was cut off by the read limit.
        if (!line.endsWith('\n')) {
            fail(HttpFailureKind::badResponse, QStringLiteral("The reply's head is too large"));
            return false;
        }
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (!m_statusSeen) {
            // "HTTP/1.1 200 OK"
            const QList<QByteArray> parts = line.split(' ');
            // For "HTTP/1.1 200 OK" the second part gives 200, and the text after the second
            // space, at index 12, gives "OK". A line that stops after the number leaves the reason
            // empty.
            bool isNumber = false;
            const int status = parts.size() >= 2 ? parts[1].toInt(&isNumber) : 0;
            if (!line.startsWith("HTTP/1.") || !isNumber || status < 100 || status > 999) {
                fail(HttpFailureKind::connectionError, QStringLiteral("Error parsing the reply's status line"));
                return false;
            }
            m_statusSeen = true;
            m_http10 = line.startsWith("HTTP/1.0");
            // Starts from an empty response, so headers of an interim reply before this one do not
            // mix with its own.
            response = HttpResponse();
            response.status = status;
            const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
            response.reasonPhrase = reasonAt < 0 ? QString() : QString::fromLatin1(line.mid(reasonAt + 1)).trimmed();
            continue;
        }
        if (line.isEmpty()) {
            if (response.status >= 100 && response.status < 200 && response.status != 101) {
                m_statusSeen = false; // an interim reply: the real one follows
                continue;
            }
            return beginBody();
        }
        // A line that begins with a blank continues the header before it and is joined to that
        // value with one space.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !response.headers.isEmpty()) {
            response.headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or without a name before it, is skipped and does not fail the
        // reply.
        if (colon > 0) {
            response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
}

bool DirectExchange::beginBody()
{
    const int status = response.status;
    if (status == 101) {
        fail(HttpFailureKind::connectionError, QStringLiteral("The server switched protocols"));
        return false;
    }
    const QByteArray encoding = lastHeaderValue(response.headers, "content-encoding").toLower();
    const QByteArray transfer = lastHeaderValue(response.headers, "transfer-encoding").toLower();
    // Decided before the writer exists, so the other way can start afresh. Only plain bodies and
    // the exact value "chunked" are read here; "gzip, chunked" is not.
    if ((!encoding.isEmpty() && encoding != "identity") || (!transfer.isEmpty() && transfer != "chunked")) {
        finishAs(End::qtStack);
        return false;
    }
    const QList<QByteArray> lengths = appSm4HeaderValues(response.headers, "content-length");
    // The order matters: 204 and 304 have no body whatever their headers say, and chunked framing
    // goes before a Content-Length, which is then not even parsed.
    if (status == 204 || status == 304) {
        m_framing = Framing::none;
    } else if (!transfer.isEmpty()) {
        m_framing = Framing::chunked;
    } else if (!lengths.isEmpty()) {
        bool isNumber = false;
        m_announced = lengths.first().trimmed().toLongLong(&isNumber);
        // A repeated length must agree with the first: 5 and 5 is accepted, 5 and 6 leaves the end
        // of the body unclear and is refused.
        for (const QByteArray& other : lengths) {
            isNumber = isNumber && other.trimmed().toLongLong() == m_announced;
        }
        if (!isNumber || m_announced < 0) {
            fail(HttpFailureKind::connectionError, QStringLiteral("The reply's Content-Length is not valid"));
            return false;
        }
        m_framing = m_announced == 0 ? Framing::none : Framing::length;
        m_remaining = m_announced;
    } else {
        m_framing = Framing::untilClose;
    }
    const QByteArray connection = lastHeaderValue(response.headers, "connection").toLower();
    // HTTP/1.0 closes unless the reply says keep-alive; later versions stay open unless it says
    // close.
    m_keepAlive = m_http10 ? connection.contains("keep-alive") : !connection.contains("close");
    if (m_framing == Framing::untilClose) {
        m_keepAlive = false;
    }

    // A relative Location is resolved against the current URL. A redirect status without a
    // Location is treated as the final reply.
    if (isDirectRedirect(status) && !lastHeaderValue(response.headers, "location").isEmpty()) {
        redirectTo = m_url.resolved(QUrl::fromEncoded(lastHeaderValue(response.headers, "location")));
    }
    // Only a 2xx reply reaches the file. Error texts and redirect bodies are collected in memory
    // under the smaller purpose-made replyBytes limit.
    toFile = redirectTo.isEmpty() && status >= 200 && status <= 299;
    const qint64 limit = toFile ? m_limits.downloadBytes : m_limits.replyBytes;
    // An announced size over the limit is refused before any of the body is read. Unannounced
    // sizes are checked in takeBytes as they grow.
    if (m_announced > limit) {
        refuseSize(limit);
        return false;
    }
    if (toFile) {
        // The writer's call for more comes from its threads; it reaches this exchange only while
        // the exchange lives.
        QObject* target = m_file.roomTarget.get();
        auto onRoom = [target, weak = weak_from_this()] {
            QMetaObject::invokeMethod(
                target,
                [weak] {
                    if (const std::shared_ptr<DirectExchange> exchange = weak.lock()) {
                        exchange->resume();
                    }
                },
                Qt::QueuedConnection);
        };
        HttpFileWriter::Extras extras{m_file.sink};
        // The open file moves into the writer, so this may happen once per download. It does,
        // because retries, redirects and the change to Qt's stack end before this point.
        m_file.writer =
            m_file.synced
                ? std::make_unique<HttpFileWriter>(
                    std::move(m_file.synced), directQueueBytes, std::move(onRoom), std::move(extras))
                : std::make_unique<HttpFileWriter>(
                    std::move(m_file.scratch), m_file.savePath, directQueueBytes, std::move(onRoom), std::move(extras));
    }
    // Set before finishBody, which may move on to closing or ended; setting it afterwards would
    // overwrite that.
    m_stage = Stage::body;
    if (m_framing == Framing::none) {
        finishBody();
        return false;
    }
    return true;
}

bool DirectExchange::readBody()
{
    if (m_framing == Framing::chunked) {
        return readChunked();
    }
    // A body of 2.5 MiB passes through here as two full blocks of 1 MiB, handed off by takeBytes,
    // and a half block that finishBody hands off. With untilClose the loop only empties the
    // socket; the end comes from onClosed.
    for (;;) {
        if (m_framing == Framing::length && m_remaining == 0) {
            finishBody();
            return false;
        }
        const qint64 available = m_socket.bytesAvailable();
        if (available <= 0) {
            return false;
        }
        qint64 taken = 0;
        const bool goOn = takeBytes(m_framing == Framing::length ? std::min(available, m_remaining) : available, taken);
        if (m_framing == Framing::length) {
            // Counted before goOn is looked at: takeBytes may take bytes and still say stop, when
            // they filled the block and the writer has no more room.
            m_remaining -= taken;
        }
        if (!goOn) {
            return false;
        }
    }
}

bool DirectExchange::readChunked()
{
    for (;;) {
        switch (m_chunkStep) {
        case ChunkStep::sizeLine: {
            if (!m_socket.canReadLine()) {
                if (m_socket.bytesAvailable() > directChunkLineLimitBytes) {
                    fail(HttpFailureKind::connectionError, QStringLiteral("The reply's chunk size line is too long"));
                }
                return false;
            }
            const QByteArray line = m_socket.readLine(directChunkLineLimitBytes + 1);
            if (!line.endsWith('\n')) {
                fail(HttpFailureKind::connectionError, QStringLiteral("The reply's chunk size line is too long"));
                return false;
            }
            // Anything after a semicolon is an extension and is ignored: "1a;x=1" gives the digits
            // "1a", a chunk of 26 bytes.
            const qsizetype extension = line.indexOf(';');
            const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
            bool isNumber = false;
            const qint64 size = digits.toLongLong(&isNumber, 16);
            // At most 15 hexadecimal digits are accepted, which keeps the size below 2^60 and the
            // sums made with it far from overflowing.
            if (!isNumber || size < 0 || digits.size() > 15) {
                fail(HttpFailureKind::connectionError, QStringLiteral("The reply's chunk size is not valid"));
                return false;
            }
            m_remaining = size;
            // The chunk of size 0 ends the data; what follows it is the trailer.
            m_chunkStep = size == 0 ? ChunkStep::trailer : ChunkStep::data;
            break;
        }
        case ChunkStep::data: {
            if (m_remaining == 0) {
                m_chunkStep = ChunkStep::dataEnd;
                break;
            }
            const qint64 available = m_socket.bytesAvailable();
            if (available <= 0) {
                return false;
            }
            qint64 taken = 0;
            const bool goOn = takeBytes(std::min(available, m_remaining), taken);
            m_remaining -= taken;
            if (!goOn) {
                return false;
            }
            break;
        }
        case ChunkStep::dataEnd: {
            if (!m_socket.canReadLine()) {
                // Two waiting bytes without a newline cannot be the line end due here. A single
                // byte may be the first half of it, so that case waits.
                if (m_socket.bytesAvailable() >= 2) {
                    fail(HttpFailureKind::connectionError,
                         QStringLiteral("A chunk of the reply is longer than its size"));
                }
                return false;
            }
            const QByteArray line = m_socket.readLine(3);
            if (line != "\r\n" && line != "\n") {
                fail(HttpFailureKind::connectionError, QStringLiteral("A chunk of the reply is longer than its size"));
                return false;
            }
            m_chunkStep = ChunkStep::sizeLine;
            break;
        }
        case ChunkStep::trailer: {
            // Trailer lines are read and dropped, but they count against the limit of the head, so
            // that they cannot go on without end.
            const qint64 room = directReplyHeadLimitBytes - m_headBytes;
            if (!m_socket.canReadLine()) {
                if (m_socket.bytesAvailable() > room) {
                    fail(HttpFailureKind::badResponse, QStringLiteral("The reply's trailer is too large"));
                }
                return false;
            }
            const QByteArray line = m_socket.readLine(room + 1);
            m_headBytes += line.size();
            if (!line.endsWith('\n')) {
                fail(HttpFailureKind::badResponse, QStringLiteral("The reply's trailer is too large"));
                return false;
            }
            if (line == "\r\n" || line == "\n") {
                finishBody();
                return false;
            }
            break;
        }
        }
    }
}

// Takes up to `count` bytes of the body from the socket; false when the pump is to stop (the
// writer is full, or the exchange failed).
bool DirectExchange::takeBytes(qint64 count, qint64& taken)
{
    taken = 0;
    if (!toFile) {
        // Checked before reading and on every call, as a chunked or close-ended body announces no
        // size beforehand.
        if (response.body.size() + count > m_limits.replyBytes) {
            refuseSize(m_limits.replyBytes);
            return false;
        }
        response.body += m_socket.read(count);
        taken = count;
        return true;
    }
    // Nothing is read while paused. The bytes stay in the socket, whose limited buffer then slows
    // the server down.
    if (m_paused) {
        return false;
    }
    if (m_received + count > m_limits.downloadBytes) {
        refuseSize(m_limits.downloadBytes);
        return false;
    }
    if (m_block.isNull()) {
        m_block = m_file.takeBlock();
    }
    // May take less than count, when the block has less space left or the socket gives less; taken
    // tells the caller the true number.
    const qint64 got = m_socket.read(m_block.data() + m_blockFill, std::min(count, directBlockBytes - m_blockFill));
    if (got <= 0) {
        return false;
    }
    taken = got;
    m_blockFill += got;
    m_received += got;
    m_moved = true;
    return m_blockFill < directBlockBytes || handOff();
}

bool DirectExchange::handOff()
{
    if (m_blockFill > 0) {
        // Cut to size while this is the only reference. Once the block is shared, changing it
        // would make a copy.
        m_block.truncate(m_blockFill);
        // The pool takes its reference before the block is moved away, and can later see when the
        // writer's lanes are done with it.
        m_file.keepBlock(m_block);
        m_file.writer->append(std::move(m_block));
        m_block = QByteArray();
        m_blockFill = 0;
    }
    // A file that cannot be written ends the transfer: the rest of the reply is not worth taking.
    if (m_file.writer->hasFailed()) {
        finishAs(End::complete);
        return false;
    }
    // The block just handed over was accepted all the same; only further reading stops, until the
    // writer calls for more and resume runs.
    if (!m_file.writer->hasRoom()) {
        m_paused = true;
        return false;
    }
    return true;
}

void DirectExchange::resume()
{
    if (!m_paused || m_stage == Stage::ended) {
        return;
    }
    m_paused = false;
    // Starts the quiet time anew, so the wait for the writer is not counted against the server
    // once reading goes on.
    m_lastBytesAt = std::chrono::steady_clock::now();
    pump();
    // The remembered close is handled only when the bytes before it have been taken. If the pump
    // paused again, the flag stays for the next resume.
    if (m_closedWhilePaused && !m_paused && m_stage != Stage::ended) {
        m_closedWhilePaused = false;
        onClosed();
    }
}

void DirectExchange::finishBody()
{
    // handOff also gives false when the queue is merely full. That does not matter here, as
    // nothing more is to be read, so only a real failure stops the finish.
    if (toFile && !handOff() && m_stage == Stage::ended) {
        return; // the file failed
    }
    m_paused = false;
    // Bytes beyond the body's end mean that the announced length was wrong, and they would
    // otherwise be taken for the start of the next reply. A body that runs until the close has no
    // such end.
    if (m_framing != Framing::untilClose && m_socket.bytesAvailable() > 0) {
        fail(HttpFailureKind::connectionError,
             QStringLiteral("The server sent more than the announced length of the reply"));
        return;
    }
    if (!m_keepAlive && m_framing != Framing::untilClose && m_socket.state() == QAbstractSocket::ConnectedState) {
        m_stage = Stage::closing;
        m_phaseTimer.start(directCloseWait);
        return;
    }
    complete();
}

void DirectExchange::complete()
{
    // Like Qt's stack: a body of no announced length ends with its length as the total.
    if (toFile && m_onProgress && (m_framing == Framing::chunked || m_framing == Framing::untilClose)) {
        // Cleared so that finishAs does not report the same bytes once more with an unknown total.
        m_moved = false;
        m_onProgress(m_received, m_received);
    }
    // Framing, headers and the socket's present state must all allow another request, as the
    // server may have closed in the meantime.
    keep = m_keepAlive && m_framing != Framing::untilClose && m_socket.state() == QAbstractSocket::ConnectedState;
    finishAs(redirectTo.isEmpty() ? End::complete : End::redirect);
}

// The single way to end an exchange. Later calls do nothing, so handlers may report an end without
// knowing whether another came first.
void DirectExchange::finishAs(End how)
{
    if (m_stage == Stage::ended) {
        return;
    }
    reportProgress();
    m_stage = Stage::ended;
    end = how;
    m_phaseTimer.stop();
    if (how != End::complete && how != End::redirect) {
        keep = false;
    }
    // A zero timer lets the current handler return before run() goes on, since the caller may then
    // drop the socket that is still sending its signal.
    m_endSignal.start(0);
    // The stage is already ended, so the signals that the abort causes find handlers that return
    // at once. After complete and redirect the caller decides from keep.
    if (!keep && how != End::complete && how != End::redirect) {
        m_socket.abort();
    }
}

void DirectExchange::fail(HttpFailureKind kind, const QString& message, bool withResponse)
{
    if (m_stage == Stage::ended) {
        return;
    }
    // With withResponse the reply's status and headers travel along, so the caller can see what
    // had begun to arrive.
    failure.emplace(kind, message, m_url, m_options, withResponse ? std::optional(response) : std::nullopt);
    if (!m_certificateErrors.isEmpty()) {
        failure->setCertificateErrors(m_certificateErrors);
    }
    finishAs(End::failed);
}

void DirectExchange::failCutShort()
{
    if (toFile) {
        fail(HttpFailureKind::connectionError,
             QStringLiteral("Connection closed before the full file was received"),
             true);
        return;
    }
    fail(HttpFailureKind::connectionError,
         QStringLiteral("Connection closed before the full reply was received (%1)").arg(m_socket.errorString()));
}

void DirectExchange::refuseSize(qint64 limit)
{
    // Clearing and squeezing gives the collected bytes back at once, so a refused reply does not
    // hold its memory.
    response.body.clear();
    response.body.squeeze();
    fail(HttpFailureKind::unknown, replyTooLargeMessage(limit));
}

void DirectExchange::onClosed()
{
    if (m_stage == Stage::ended) {
        return;
    }
    // May finish the exchange by itself, when the last bytes of the body came together with the
    // close.
    pump(); // what arrived before the close is still to be read
    if (m_stage == Stage::ended) {
        return;
    }
    // The writer has no room for what is still in the socket. Judging the body now would call it
    // cut short, so the close is put off until resume has read the rest.
    if (m_paused && m_socket.bytesAvailable() > 0) {
        m_closedWhilePaused = true;
        return;
    }
    switch (m_stage) {
    case Stage::closing:
        complete();
        return;
    case Stage::body:
        // For this framing the close is the regular end of the body; for the others it means that
        // bytes are missing.
        if (m_framing == Framing::untilClose) {
            finishBody();
            return;
        }
        failCutShort();
        return;
    case Stage::connecting:
    case Stage::sending:
    case Stage::head:
        if (m_reused && !m_anyReplyByte) {
            finishAs(End::retry);
            return;
        }
        fail(HttpFailureKind::connectionError,
             m_socket.error() == QAbstractSocket::RemoteHostClosedError ? m_socket.errorString()
                                                                        : QStringLiteral("Connection closed"));
        return;
    case Stage::ended:
        return;
    }
}

void DirectExchange::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_stage == Stage::ended) {
        return;
    }
    // An orderly close by the server is reported as an error too, and is handled like the
    // disconnected signal.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    const QString text = m_socket.errorString();
    // These three have fixed outcomes and never lead to a retry; the other errors are judged by
    // the stage.
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
        fail(HttpFailureKind::connectionError, text);
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(HttpFailureKind::connectionError, QStringLiteral("Connection refused (%1)").arg(text));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(HttpFailureKind::connectionError, QStringLiteral("Failed host lookup: '%1' (%2)").arg(m_url.host(), text));
        return;
    default:
        break;
    }
    // Before any line of a reply, an error on a kept connection says more about its age than about
    // the server, so a new one is tried.
    if (m_reused && !m_anyReplyByte && m_stage != Stage::body && m_stage != Stage::closing) {
        finishAs(End::retry);
        return;
    }
    if (m_stage == Stage::body || m_stage == Stage::closing) {
        // Bytes that arrived before the error may still complete the body. If the pump ends the
        // exchange, the failure further down has no effect.
        pump();
        // The body was already whole and only the announced close was awaited, so an error now
        // costs nothing.
        if (m_stage == Stage::closing) {
            complete();
            return;
        }
        if (m_stage == Stage::body && m_framing == Framing::untilClose) {
            finishBody();
            return;
        }
        failCutShort();
        return;
    }
    fail(HttpFailureKind::connectionError, text);
}

void DirectExchange::onTimer()
{
    switch (m_stage) {
    case Stage::connecting:
        fail(HttpFailureKind::connectionTimeout, QStringLiteral("Connecting timed out"));
        return;
    case Stage::sending:
        fail(HttpFailureKind::sendTimeout, QStringLiteral("Sending the request timed out"));
        return;
    case Stage::head:
    case Stage::body: {
        // Bytes that moved since the timer was set push the limit on from when they moved.
        const auto quiet =
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_lastBytesAt);
        // The timer is not restarted on every read but corrected when it fires. With a limit of 30
        // s and the last bytes at 20 s, it fires at 30 s, finds 10 s of quiet, runs 20 s more and
        // so ends at 50 s.
        if (quiet < m_receiveLimit) {
            m_phaseTimer.start(m_receiveLimit - quiet);
            return;
        }
        fail(HttpFailureKind::receiveTimeout, QStringLiteral("Receiving the reply timed out"));
        return;
    }
    case Stage::closing:
        m_keepAlive = false;
        m_socket.abort();
        complete();
        return;
    case Stage::ended:
        return;
    }
}

QSslConfiguration directSslConfiguration(const QList<QByteArray>& extraCaPem)
{
    // The configuration Qt's stack is given for the same download, with HTTP/1.1 as the only
    // protocol it offers.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The extra certificates are added to the default authorities and do not replace them.
    for (const QByteArray& pem : extraCaPem) {
        ssl.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
    }
    ssl.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    return ssl;
}

} // namespace

HttpDirectConnection::HttpDirectConnection() = default;

HttpDirectConnection::~HttpDirectConnection()
{
    if (m_socket) {
        m_socket->abort();
    }
}

// Gives the kept socket only for the same host, port and TLS settings, and only if no unread byte
// is left that would pass for the next reply. Otherwise the old socket is dropped, and null tells
// the caller to ask for a fresh one.
QSslSocket* HttpDirectConnection::reusable(const QString& host, quint16 port, const QSslConfiguration& ssl)
{
    if (m_socket && m_host == host && m_port == port && m_ssl == ssl
        && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->isEncrypted()
        && m_socket->bytesAvailable() == 0) {
        return m_socket.get();
    }
    drop();
    return nullptr;
}

// The socket is returned unconnected, with its address and settings remembered for later
// comparison. The reference holds until the next drop or fresh.
QSslSocket& HttpDirectConnection::fresh(const QString& host, quint16 port, const QSslConfiguration& ssl)
{
    drop();
    m_socket = std::make_unique<QSslSocket>();
    m_host = host;
    m_port = port;
    m_ssl = ssl;
    return *m_socket;
}

// Does nothing without a socket, so it may be called repeatedly. Deletion waits for the event
// loop, as the socket may still be in use further up the call stack.
void HttpDirectConnection::drop()
{
    if (m_socket) {
        m_socket->abort();
        // Signals it may still have queued find nobody: every exchange disconnects before it ends.
        m_socket.release()->deleteLater();
    }
}

QCoro::Task<std::optional<HttpResponse>> runDirectDownload(HttpDirectConnection& connection,
                                                           AppSm4Interceptor& interceptor,
                                                           QList<QByteArray> extraCaPem,
                                                           HttpTransfer::Limits limits,
                                                           HttpTransfer::Placement placement,
                                                           AppSm4Request request,
                                                           HttpRequestOptions options,
                                                           HttpCancelToken* cancelToken,
                                                           QString savePath,
                                                           HttpProgressCallback onProgress)
{
    // What this client does not speak goes the other way, whole.
    if (savePath.isEmpty() || request.method != QStringLiteral("GET") || request.bodyKind != AppSm4BodyKind::None
        || request.url.scheme().toLower() != QStringLiteral("https") || !request.url.userInfo().isEmpty()) {
        co_return std::nullopt;
    }
    DirectFileTarget file;
    file.savePath = savePath;
    file.sink = placement.sink;
    {
        QFileDevice* opened = nullptr;
        bool isOpen = false;
        // QSaveFile replaces the target only on commit. The scratch file gets a unique name beside
        // the target, made from the X characters. Either way an unfinished download leaves an
        // existing file at savePath untouched.
        if (options.syncSavedFile) {
            file.synced = std::make_unique<QSaveFile>(savePath);
            isOpen = file.synced->open(QIODevice::WriteOnly);
            opened = file.synced.get();
        } else {
            file.scratch = std::make_unique<QTemporaryFile>(savePath + QStringLiteral(".XXXXXX"));
            isOpen = file.scratch->open();
            opened = file.scratch.get();
        }
        // Nothing has been sent yet, so a path that cannot be written costs no transfer.
        if (!isOpen) {
            throw HttpFailure(
                HttpFailureKind::unknown, savedFileFailureText(opened->errorString()), request.url, options);
        }
    }
    const QSslConfiguration ssl = directSslConfiguration(extraCaPem);
    // Files go one at a time, but a cancelled download may still be ending as the next one starts:
    // the kept connection serves one of them, the other gets one of its own for its time.
    HttpDirectConnection ownConnection;
    HttpDirectConnection& used = connection.isBusy() ? ownConnection : connection;

    struct BusyMark
    {
        HttpDirectConnection& connection;

        ~BusyMark()
        {
            connection.setBusy(false);
        }
    };

    // Set before the first suspension, so a download starting meanwhile sees the connection as
    // taken. The mark clears it however this coroutine ends, by return or by exception.
    used.setBusy(true);
    const BusyMark busy{used};
    QUrl url = request.url;
    int redirects = 0;
    bool retried = false;
    // Each round is one request. Only retry and redirect come back here; every other outcome
    // returns or throws.
    for (;;) {
        const QString host = url.host();
        const auto port = static_cast<quint16>(url.port(443));
        QSslSocket* socket = used.reusable(host, port, ssl);
        const bool reused = socket != nullptr;
        if (!reused) {
            socket = &used.fresh(host, port, ssl);
        }
        // Held by a shared pointer because the writer's call for more keeps a weak one, which
        // needs shared ownership to exist.
        const auto exchange = std::make_shared<DirectExchange>(
            *socket, reused, url, request.headers, options, limits, file, onProgress, cancelToken);
        co_await exchange->run(ssl);

        switch (exchange->end) {
        // After the drop the next round opens a new connection, and an exchange on a new
        // connection does not end as retry, so one more attempt is enough.
        case DirectExchange::End::retry:
            used.drop();
            if (!retried) {
                retried = true;
                continue;
            }
            throw HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection closed"), url, options);
        // Neither the writer nor the sink has received anything, and the unfinished temporary file
        // goes away with the file target.
        case DirectExchange::End::qtStack:
            used.drop();
            co_return std::nullopt;
        case DirectExchange::End::failed: {
            used.drop();
            // Once the writer exists it also works with the sink, so its discard is awaited;
            // before that the sink is told directly.
            if (file.writer) {
                co_await file.writer->discard();
            } else if (file.sink) {
                file.sink->discard();
            }
            throw *exchange->failure;
        }
        case DirectExchange::End::redirect: {
            if (!exchange->keep) {
                used.drop();
            }
            // The next address gets a retry of its own, since its kept connection may be stale as
            // well.
            retried = false;
            // The count rises before the comparison: the 50th redirect is followed, the 51st
            // throws.
            if (++redirects > directRedirectLimit) {
                if (file.sink) {
                    file.sink->discard();
                }
                throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("Too many redirects"), request.url, options);
            }
            // Never from an authenticated channel to a plain one.
            if (exchange->redirectTo.scheme().toLower() != QStringLiteral("https")) {
                if (file.sink) {
                    file.sink->discard();
                }
                throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("Insecure redirect"), request.url, options);
            }
            url = exchange->redirectTo;
            continue;
        }
        case DirectExchange::End::complete:
            break;
        }

        if (!exchange->keep) {
            used.drop();
        }
        HttpResponse response = std::move(exchange->response);
        response.isJson = false;
        // The reply was final but not meant for the file, such as an error status. Its body is in
        // memory, the sink is discarded, and the opened file is removed without having been
        // written.
        if (!exchange->toFile) {
            if (file.sink) {
                file.sink->discard();
            }
            co_return co_await openArrivedReply(interceptor,
                                                placement.interceptorContext,
                                                std::move(response),
                                                false,
                                                std::move(request),
                                                std::move(options));
        }
        HttpFileWriter& writer = *file.writer;
        // A file that could not be written stopped the transfer itself: that, not the missing rest,
        // is what the user must hear (a full disk, most often).
        if (writer.hasFailed()) {
            co_await writer.discard();
            throw HttpFailure(
                HttpFailureKind::unknown, savedFileFailureText(writer.errorString()), request.url, options);
        }
        // Awaited before anything is reported, so the caller hears of success only after the
        // commit has succeeded.
        const bool committed = co_await writer.commit();
        if (!committed) {
            throw HttpFailure(
                HttpFailureKind::unknown, savedFileFailureText(writer.errorString()), request.url, options);
        }
        // The digest is taken from the writer, which saw every block on its way, so the saved file
        // need not be read again.
        response.savedFileSha256 = writer.sha256();
        co_return co_await openArrivedReply(interceptor,
                                            placement.interceptorContext,
                                            std::move(response),
                                            true,
                                            std::move(request),
                                            std::move(options));
    }
}

} // namespace qv
