#pragma once

#include "core/bluetooth/ble_helper_client.h"
#include "core/bluetooth/helper_ble_transport.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace qv::test {

using Json = nlohmann::ordered_json;

inline constexpr char previewAddress[] = "C0:FF:EE:00:00:01";
inline constexpr char previewSn[] = "QV30000001";

// A peripheral on the preview station's service, with a device SN.
inline Json peripheral(const char* address = previewAddress, const char* sn = previewSn)
{
    return Json{{"address", address}, {"sn", sn}, {"gatt", "previewStation"}, {"previewable", true}};
}

inline Json scenarioWith(Json peripheral, Json extra = Json::object())
{
    Json scenario = Json{{"radio", "on"}, {"peripherals", Json::array({std::move(peripheral)})}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        scenario[it.key()] = it.value();
    }
    return scenario;
}

// Starts every test with a fresh helper process playing the scenario (the simulated helper the
// build installs under data/assets), shortened limits, and a clean transport state.
class ScopedBleHelper
{
public:
    explicit ScopedBleHelper(const Json& scenario)
    {
        const QString path = m_folder.filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(scenario.dump())) < 0) {
            throw std::runtime_error("cannot write the scenario");
        }
        file.close();
        qputenv("QV_BLE_HELPER_SCENARIO", path.toUtf8());
        auto& runtime = BleHelperRuntime::instance();
        runtime.reset();
        runtime.limits.scanStopToConnect = std::chrono::milliseconds(0);
        runtime.limits.afterChunk = std::chrono::milliseconds(1);
    }

    ~ScopedBleHelper()
    {
        BleHelperRuntime::instance().reset();
        qunsetenv("QV_BLE_HELPER_SCENARIO");
    }

    ScopedBleHelper(const ScopedBleHelper&) = delete;
    ScopedBleHelper& operator=(const ScopedBleHelper&) = delete;

    static BleTransportLimits& limits()
    {
        return BleHelperRuntime::instance().limits;
    }

    // A test-only request to the simulated helper (the helper must have been started).
    static Json sim(const char* op, Json arguments = Json::object())
    {
        return await(BleHelperRuntime::instance().client().call(QString::fromLatin1(op), std::move(arguments)));
    }

    static Json writes()
    {
        return sim("sim.writes")["writes"];
    }

    static int calls(const char* op)
    {
        return sim("sim.calls").value(op, 0);
    }

private:
    QTemporaryDir m_folder;
};

} // namespace qv::test
