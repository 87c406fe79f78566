#pragma once

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

namespace qv {

// Receiver tokens for the live ECG stream of one device.
class LivekitAPI
{
public:
    LivekitAPI() = delete;

    // The reply unchanged ("data.token", "data.expireAtUnix"); a failed request reaches the caller.
    static QCoro::Task<nlohmann::ordered_json> getToken(QString deviceId);
};

} // namespace qv
