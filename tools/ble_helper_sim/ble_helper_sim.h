#pragma once

#include "device_simulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv::test {

// A scenario for the simulated Bluetooth LE helper (JSON file):
// {
//   "failInit": "",                 // a code: init fails with it
//   "radio": "on",                  // "off": radioOn switches it on; "stuckOff": it stays off
//   "scanIntervalMs": 1000,
//   "peripherals": [{
//     "address": "C0:FF:EE:00:00:01", "name": "bio-QV24020001", "rssi": "-52", "sn": "QV24020001",
//     "gatt": "previewStation" | "default",  // the device's GATT service and characteristics
//     "advertised": ["…"],          // advertised service UUIDs (default: the GATT service)
//     "previewable": true,          // answers start preview and streams sample frames
//     "sampleIntervalMs": 200,      // 5 frames/s
//     "sampleTypes": [2],           // preview frame types streamed in turn: 2 (100 rows of floats
//                                   // at 500 Hz) and 10 (40 packed rows at 200 Hz)
//     "replyForm": "sn",            // command replies: "sn" (SN and code, 33 bytes) or "code" (1 byte)
//     "impedanceBytes": 64,         // after a good impedance command: 64 (SN and values), 32
//                                   // (values only), 0 (none)
//     "impedanceType": 129,         // 7 or 129
//     "notifyChunk": 20,            // notification size
//     "mtu": 185,                   // null: no reading
//     "maxWriteLength": 0,          // > 0: longer writes fail with write_too_long
//     "refuseConnects": 0,          // the next n connects fail
//     "dropAfterWrites": 0,         // > 0: the link drops after that many writes
//     "silent": false,              // takes writes, answers nothing
//     "writeDelayMs": 0,            // each write answered this late
//     "unansweredDiscoveries": 0,   // the next n discoveries go unanswered
//     "failWrites": [{"code": "write_failed", "message": "GATT status 133"}],
//     "ignoreTypes": [132],         // frame types the device does not answer
//     "heartbeatCode": 0, "commandReplyCode": 0,
//     "replyCodes": {"67": 2},      // per command type: the answer code instead of commandReplyCode
//     "boxAttached": true,          // the signal board as the device information reports it
//     "protectionModeStatus": 0,    // device information: 0x01 active, 0x04 low battery
//     "firstFrameDelayMs": 0,       // the first frame after a start preview comes this late
//     "silentStarts": 0,            // the next n start previews are answered, but stream nothing
//     "writeDelays": {"68": 0},     // writes of these frame types are answered this late
//     "disconnectDelayMs": 0,       // a disconnect is answered this late
//     "deviceInfoSnAfterReconnect": "", // from the next connect on, answers 128 with this SN
//     "rssiSeries": ["-60", "-70"],  // scan results cycle through these instead of "rssi"
//     "deviceInfoSn": "",           // answers 128 with this SN instead of its own
//     "answerClock": false,         // answers the clock setting (0x8003) with commandReplyCode
//     "heartRate": 72, "respiration": 16, "onBed": 1, "motion": 0,
//     "vitalsIntervalMs": 0,        // > 0: pushes its own heart rate (4) and respiration (5)
//     "dropEveryMs": 0,             // > 0: a connected link drops this often (the station reconnects)
//     "wifiKey": null               // text: the Wi-Fi configuration (0x42) is answered 0 for this
//                                   // key, 3 for another; null: answered with commandReplyCode
//   }]
// }
// Test-only requests beside the station's: "sim.writes" (every write with its time; a Wi-Fi configuration frame with
// its payload zeroed), "sim.calls" (how often each request was made), "sim.set" (any peripheral field above),
// "sim.drop" (the link drops), "sim.notify" (raw notification hex), "sim.foreign" (one packet of "type" 4, 5, 7, 68 to
// 71 or 129 naming the device "sn" instead of the peripheral's own), "sim.vitals" (its own heart rate and respiration
// once), "sim.say" (a raw line on stdout), "sim.exit". "sim.set" also takes "name", "rssi" and "advertised".
class BleHelperSim : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using LineSink = std::function<void(const QByteArray& line)>;

    BleHelperSim(Json scenario, LineSink output);
    ~BleHelperSim() override;

    // One request line from the station.
    void handleLine(const QByteArray& line);

    // The default scenario: two peripherals, one previewable on the preview station's service, one
    // for Wi-Fi provisioning on the default service.
    [[nodiscard]] static Json wardScenario();

    // A preview frame with the given counter (its sequence number and package index), as a
    // previewing device streams it: type 2 carries 100 float rows at 500 Hz, type 10 40 packed
    // rows at 200 Hz; both show the same synthetic ECG of about 1 mV.
    [[nodiscard]] static std::vector<std::uint8_t> sampleFrame(std::uint32_t counter);
    [[nodiscard]] static std::vector<std::uint8_t> type10Frame(std::uint32_t counter);
    // Raw channel value (the device's own units) of sample s at the given rate.
    [[nodiscard]] static double rawSample(std::int64_t sample, int sampleRate, int channel);

signals:
    void exitRequested();

private:
    struct Peripheral;

    void answer(const Json& request, Json result);
    void fail(const Json& request, const QString& code, const QString& message);
    void event(Json message);
    Peripheral* find(const Json& request);
    void handleRequest(const Json& request);
    void handleWrite(const Json& request, Peripheral& peripheral);
    void handleFrame(Peripheral& peripheral, std::uint16_t type, std::span<const std::uint8_t> payload);
    void sendForeign(Peripheral& peripheral, const Json& request);
    // Eight electrode impedances in ohms, after the SN field when withSn (64 bytes, else 32).
    [[nodiscard]] static std::vector<std::uint8_t> impedancePayload(const QString& sn, bool withSn);
    void notify(Peripheral& peripheral, const std::vector<std::uint8_t>& frame);
    void pushOwnVitals(Peripheral& peripheral);
    void drop(Peripheral& peripheral, const QString& message);
    void emitScanResults();
    void applySettings(Peripheral& peripheral, const Json& settings);

    Json m_scenario;
    LineSink m_output;
    bool m_isInitialized = false;
    bool m_isRadioOn = true;
    QTimer m_scanTimer;
    QElapsedTimer m_clock;
    std::vector<std::unique_ptr<Peripheral>> m_peripherals;
    Json m_writes = Json::array();
    Json m_calls = Json::object();
};

} // namespace qv::test
