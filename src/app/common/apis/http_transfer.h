#pragma once

#include "common/apis/http_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>

class QNetworkAccessManager;

namespace qv {

class AppSm4Interceptor;

// One exchange with the back-end: sends a sealed request, keeps the connect, send and receive
// limits, streams a download into its file (moved into place only when complete) and opens the
// reply. Accepted are 2xx, 404 and 409; anything else, a transport failure, a time-out or a
// cancellation throws HttpFailure. The client that made it outlives it.
class HttpTransfer
{
public:
    struct Limits
    {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds receive;
    };

    HttpTransfer(QNetworkAccessManager& network,
                 AppSm4Interceptor& interceptor,
                 QList<QByteArray> extraCaPem,
                 Limits limits);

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
};

} // namespace qv
