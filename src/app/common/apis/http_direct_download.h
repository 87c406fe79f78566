#pragma once

#include "common/apis/http_transfer.h"
#include "common/apis/http_types.h"

#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class QSslSocket;

namespace qv {

// The one HTTPS connection a download thread keeps of its own, for one file after another: a plain
// HTTP/1.1 exchange over it costs no hop to another thread, and the bytes go from the TLS layer
// straight into large blocks. Made, used and destroyed on that thread.
class HttpDirectConnection
{
public:
    HttpDirectConnection();
    ~HttpDirectConnection();
    HttpDirectConnection(const HttpDirectConnection&) = delete;
    HttpDirectConnection& operator=(const HttpDirectConnection&) = delete;

    // The kept connection when it goes to that peer with that configuration, is still open and has
    // nothing unread (an idle connection on which bytes arrived cannot be trusted for a reply);
    // otherwise none, and whatever was kept is closed.
    [[nodiscard]] QSslSocket* reusable(const QString& host, quint16 port, const QSslConfiguration& ssl);
    // A new socket for that peer, replacing the kept one; not yet connected.
    [[nodiscard]] QSslSocket& fresh(const QString& host, quint16 port, const QSslConfiguration& ssl);
    // Closes the connection; the next exchange opens a new one.
    void drop();

    // An exchange runs on it; a download that finds it so takes a connection of its own.
    [[nodiscard]] bool isBusy() const
    {
        return m_busy;
    }

    void setBusy(bool busy)
    {
        m_busy = busy;
    }

private:
    std::unique_ptr<QSslSocket> m_socket;
    QString m_host;
    quint16 m_port = 0;
    QSslConfiguration m_ssl;
    bool m_busy = false;
};

// Downloads one https URL into the file at savePath over the connection, with the same outcome and
// failures as a transfer through Qt's stack (HttpTransfer): the file's bytes, its digest and the
// placement's sink get blocks of at least a MiB; redirects are followed; a body cut short, longer
// than announced or past the limit fails and leaves no file. None when the reply comes in an
// encoding this client does not read (compressed): nothing was written, the sink is untouched and
// the caller takes the download through Qt's stack instead.
QCoro::Task<std::optional<HttpResponse>> runDirectDownload(HttpDirectConnection& connection,
                                                           AppSm4Interceptor& interceptor,
                                                           QList<QByteArray> extraCaPem,
                                                           HttpTransfer::Limits limits,
                                                           HttpTransfer::Placement placement,
                                                           AppSm4Request request,
                                                           HttpRequestOptions options,
                                                           HttpCancelToken* cancelToken,
                                                           QString savePath,
                                                           HttpProgressCallback onProgress);

// The largest head (status line and headers) and chunk-size line a reply may bring; past them the
// reply is refused, whatever it says.
inline constexpr qint64 directReplyHeadLimitBytes = 64 * 1024;
inline constexpr qint64 directChunkLineLimitBytes = 1024;

} // namespace qv
