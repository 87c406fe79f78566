#pragma once

#include "common/apis/http_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace qv {

class AppSm4Interceptor;
class HttpDownloadSink;

// Where the transfer runs. By default on the thread of the client that made it, the file
// written by a thread of its own. A transfer on a thread given to downloads writes its file
// there too, and hands the reply to the interceptor on the thread the interceptor lives on.
struct HttpTransferPlacement
{
    // Set on a download thread: an object on the interceptor's thread.
    QObject* interceptorContext = nullptr;
    // Gets every byte of a download's file as it is written.
    std::shared_ptr<HttpDownloadSink> sink;
};

// One exchange with the back-end: sends a sealed request, keeps the connect, send and receive
// limits, streams a download into its file (moved into place only when complete) and opens the
// reply. Accepted are 2xx, 404 and 409; anything else, a transport failure, a time-out, a
// cancellation, a reply cut short or one past its size limit throws HttpFailure. The size limit
// holds while the reply arrives: a reply that announces more, or sends more, is aborted at once.
// The client that made it outlives it.
class HttpTransfer
{
public:
    struct Limits
    {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds receive;
        // A reply held in memory (JSON, an error page) and a download's file.
        qint64 replyBytes;
        qint64 downloadBytes;
    };

    using Placement = HttpTransferPlacement;

    HttpTransfer(QNetworkAccessManager& network,
                 AppSm4Interceptor& interceptor,
                 QList<QByteArray> extraCaPem,
                 Limits limits,
                 Placement placement = {});

    QCoro::Task<HttpResponse> run(AppSm4Request request,
                                  HttpRequestOptions options,
                                  HttpCancelToken* cancelToken,
                                  QString savePath,
                                  HttpProgressCallback onProgress);

private:
    QNetworkAccessManager& m_network;
    AppSm4Interceptor& m_interceptor;
    QList<QByteArray> m_extraCaPem;
    Limits m_limits;
    Placement m_placement;
};

// Opens a reply through the interceptor, on the interceptor's own thread when a context there is
// given (a transfer on a download thread).
QCoro::Task<AppSm4Reply> openAppSm4Reply(AppSm4Interceptor& interceptor,
                                         QObject* interceptorContext,
                                         bool isError,
                                         AppSm4Reply reply,
                                         std::optional<AppSm4RequestContext> context);

// The end of an exchange whose reply arrived whole. An accepted one opens into the caller's
// response; any other is thrown as the failure of its status (badResponse, the reply kept), after
// the error interceptor has opened what it can.
QCoro::Task<HttpResponse> openArrivedReply(AppSm4Interceptor& interceptor,
                                           QObject* interceptorContext,
                                           HttpResponse response,
                                           bool accepted,
                                           AppSm4Request request,
                                           HttpRequestOptions options);

// A download's file that cannot be written is the station's failure, not the server's: the user
// reads the station's text ("磁盘空间不足" for a full disk), the log keeps the file system's.
[[nodiscard]] QString savedFileFailureText(const QString& original);

} // namespace qv
