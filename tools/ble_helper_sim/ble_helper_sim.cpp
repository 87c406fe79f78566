/*
 * Plays the part of a Bluetooth helper process and the bedside devices behind it, driven by a JSON
 * scenario. handleLine parses one request line, handleRequest answers it by id through the output
 * sink, and frames written to a device run through its stream decoder into handleFrame, whose
 * replies return as notification events cut into small pieces. Timers add what nobody asked for:
 * scan results, sample frames, vital signs and lost links. Requests must come in order, as with a
 * real helper: init first, then connect, then subscribe, without which notify discards the
 * device's frames. The "sim." requests change settings or provoke events while a test is running.
 */
#include "ble_helper_sim.h"

#include "core/bluetooth/ble_helper_protocol.h"
#include "core/bluetooth/ble_protocol_types.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_tool.h"
#include "core/protocol/stream_frame_decoder.h"

#include <QDateTime>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qv::test {

namespace {

using Json = BleHelperSim::Json;
namespace proto = qv::blehelper;

// Set in the type of a reply to tell it from its command: 70 (0x0046) is answered as 0x8046.
constexpr std::uint16_t replyBit = 0x8000;
// Already has the reply bit set, so the OR in handleFrame leaves it unchanged and the answer
// carries the same type as the request.
constexpr std::uint16_t clockSetType = 0x8003;
constexpr std::uint16_t wifiConfigType = 0x42;

// A missing key and a value that is not a string both give the fallback, so a badly typed setting
// does not throw here.
QString textOf(const Json& object, const char* key, const QString& fallback = {})
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return fallback;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Accepts JSON integers alone: 5.0 or "5" gives the fallback. applySettings passes the current
// value as fallback, which is how an absent key leaves a setting as it was.
int intOf(const Json& object, const char* key, int fallback)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<int>() : fallback;
}

// A Wi-Fi configuration carries the network key: its payload is kept out of the write record.
std::string recordedHex(const QByteArray& bytes)
{
    QByteArray kept = bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    if (const auto view = FrameCodec::tryParseWholeFrame(std::span(data, static_cast<std::size_t>(bytes.size())));
        view && view->type == wifiConfigType) {
        // Zeroing instead of cutting keeps the recorded length equal to the length written; the
        // first 20 bytes are then put back, so the record still shows which frame it was.
        kept.fill('\0');
        kept.replace(0, 20, bytes.left(20));
    }
    return kept.toHex().toStdString();
}

std::string hexOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex()
        .toStdString();
}

// The payload of a frame the device simulator built.
std::vector<std::uint8_t> payloadOf(const QByteArray& frame)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(frame.constData());
    const auto view = FrameCodec::tryParseWholeFrame(std::span(data, static_cast<std::size_t>(frame.size())));
    // A frame that does not parse yields an empty payload, and the caller then sends a frame with
    // nothing in it instead of failing.
    if (!view) {
        return {};
    }
    const auto payload = view->payload();
    return {payload.begin(), payload.end()};
}

} // namespace

// One simulated device: its settings (changed by applySettings), its timers and the state of its
// link. Objects live on the heap behind unique_ptr because the timer handlers keep a plain pointer
// to them, so an object must not move once the constructor has connected its timers.
struct BleHelperSim::Peripheral
{
    QString address;
    QString name;
    QString rssi;
    QString sn;
    BleUuidSet gatt;
    QStringList advertised;
    bool isPreviewable = false;
    int sampleIntervalMs = 200;
    // Frame types sent in turn, chosen by the sample counter modulo the size, so the list must not
    // become empty.
    std::vector<int> sampleTypes{2};
    bool repliesCodeOnly = false;
    // 0 sends no impedance frame after command 69, 32 selects the form without the serial number
    // field, and any other positive value the form with it. The number selects a form; it does not
    // set the length.
    int impedanceBytes = 64;
    int impedanceType = 129;
    // Largest number of bytes in one notification event; notify steps through a frame by this
    // amount, so it must be at least 1.
    int notifyChunk = 20;
    // Without a value the MTU request is still answered, with null.
    std::optional<int> mtu = 185;
    // 0 means no limit.
    int maxWriteLength = 0;
    // Counts down: with 2, the next two connects fail and the third succeeds.
    int refuseConnects = 0;
    // 0 keeps the link; otherwise it is lost after this many successful writes since the last
    // connect.
    int dropAfterWrites = 0;
    bool isSilent = false;
    // Holds back both the answer to a write and the handling of its bytes.
    int writeDelayMs = 0;
    // Counts down the discovery requests that get no answer at all, which lets a test reach the
    // caller's timeout.
    int unansweredDiscoveries = 0;
    // Queue of failures, each with a code and a message; every write takes one from the front
    // until the queue is empty.
    Json failWrites = Json::array();
    std::vector<int> ignoredTypes;
    std::vector<QString> rssiSeries;
    std::size_t rssiIndex = 0;
    QString deviceInfoSn; // empty: the device's own
    bool answersClock = false;
    QString deviceInfoSnAfterReconnect; // taken as deviceInfoSn at the next connect
    int firstFrameDelayMs = 0;
    int silentStarts = 0;
    // Delay by frame type; an entry here replaces writeDelayMs instead of adding to it.
    std::map<int, int> writeDelaysByType;
    int disconnectDelayMs = 0;
    // Set: the Wi-Fi configuration (0x42) is answered 0 for this key and 3 for any other.
    std::optional<QString> wifiKey;
    // Both timers run from the moment their interval is set, connected or not, and a lost link
    // does not stop them. They therefore take effect again by themselves after a reconnect.
    QTimer vitals;
    QTimer drops;

    bool isConnected = false;
    bool isSubscribed = false;
    int writesOnLink = 0;
    std::unique_ptr<DeviceSimulator> device; // never started: builds the device's payloads
    // Joins frames that arrive spread over several writes; reset at connect, so that half a frame
    // from the previous link cannot be glued to the first write of the next.
    StreamFrameDecoder decoder;
    QTimer samples;
    // Numbers the sample frames and also fixes their place in the signal. It is not reset between
    // previews, so a later preview carries on where the last one stopped.
    std::uint32_t sampleCounter = 0;
    // Shared by replies, impedance frames, vital signs and foreign frames; sample frames carry
    // sampleCounter instead.
    std::uint32_t replySequence = 0;
};

// Builds every peripheral up front from the scenario; no later request adds or removes one. A
// scenario without a peripherals array still gives a working helper whose scans find nothing.
BleHelperSim::BleHelperSim(Json scenario, LineSink output)
    : m_scenario(std::move(scenario))
    , m_output(std::move(output))
{
    // The atMs times in the write record count from here.
    m_clock.start();
    const QString radio = textOf(m_scenario, "radio", QStringLiteral("on"));
    // Any text other than "on" starts with the radio off; "stuckOff" additionally makes the
    // radio-on request leave it off.
    m_isRadioOn = radio == QLatin1String("on");
    m_scanTimer.setInterval(intOf(m_scenario, "scanIntervalMs", 1000));
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { emitScanResults(); });
    const auto list = m_scenario.find("peripherals");
    if (list == m_scenario.end() || !list->is_array()) {
        return;
    }
    for (const Json& entry : *list) {
        auto peripheral = std::make_unique<Peripheral>();
        peripheral->address = textOf(entry, "address");
        peripheral->sn = textOf(entry, "sn", QStringLiteral("QV00000000"));
        peripheral->name = textOf(entry, "name", QStringLiteral("bio-") + peripheral->sn);
        peripheral->rssi = textOf(entry, "rssi", QStringLiteral("-60"));
        peripheral->gatt = textOf(entry, "gatt") == QLatin1String("default") ? BleUuidSet::defaultSet()
                                                                             : BleUuidSet::previewStationSet();
        // By default the device advertises the service it really offers. An "advertised" array
        // replaces that list completely, so a device can announce something else or, with an empty
        // array, nothing.
        peripheral->advertised = {peripheral->gatt.service};
        if (const auto advertised = entry.find("advertised"); advertised != entry.end() && advertised->is_array()) {
            peripheral->advertised.clear();
            for (const Json& uuid : *advertised) {
                peripheral->advertised.append(QString::fromStdString(uuid.get<std::string>()));
            }
        }
        DeviceSimulatorConfig config;
        config.sn = peripheral->sn;
        // Must exist before applySettings, which reads the device's state and writes it back.
        peripheral->device = std::make_unique<DeviceSimulator>(config);
        applySettings(*peripheral, entry);
        // Stays valid after the push_back below, which moves the unique_ptr and not the object it
        // owns.
        Peripheral* raw = peripheral.get();
        connect(&raw->vitals, &QTimer::timeout, this, [this, raw] { pushOwnVitals(*raw); });
        connect(&raw->drops, &QTimer::timeout, this, [this, raw] {
            if (raw->isConnected) {
                drop(*raw, QStringLiteral("link lost for a while"));
            }
        });
        connect(&raw->samples, &QTimer::timeout, this, [this, raw] {
            if (raw->isConnected && !raw->isSilent) {
                // The counter advances for each frame built, even if notify then discards it for
                // want of a subscription, so the receiver would see a gap in the numbers. A silent
                // or disconnected device does not advance it.
                const std::uint32_t counter = raw->sampleCounter++;
                // With types {2, 10}, counter 0 sends type 2, counter 1 type 10, counter 2 type 2
                // again.
                const int type = raw->sampleTypes[counter % raw->sampleTypes.size()];
                notify(*raw, type == 10 ? type10Frame(counter) : sampleFrame(counter));
            }
        });
        m_peripherals.push_back(std::move(peripheral));
    }
}

// Defined here because destroying the unique_ptrs needs the complete Peripheral type, which this
// source file alone defines.
BleHelperSim::~BleHelperSim() = default;

// Serves both the scenario entry at start-up and the "sim.set" request. Keys that are absent leave
// their setting alone, so a test can change one thing in the middle of a connection. Lists and
// maps are replaced as a whole, not merged.
void BleHelperSim::applySettings(Peripheral& p, const Json& settings)
{
    p.isPreviewable = settings.value("previewable", p.isPreviewable);
    p.sampleIntervalMs = intOf(settings, "sampleIntervalMs", p.sampleIntervalMs);
    // A chunk of 0 would keep the loop in notify from ever advancing.
    p.notifyChunk = std::max(1, intOf(settings, "notifyChunk", p.notifyChunk));
    if (const auto types = settings.find("sampleTypes"); types != settings.end() && types->is_array()) {
        std::vector<int> chosen;
        for (const Json& type : *types) {
            // Other numbers are dropped, because the sample timer can build only these two types.
            if (type.is_number_integer() && (type.get<int>() == 2 || type.get<int>() == 10)) {
                chosen.push_back(type.get<int>());
            }
        }
        // A list with no usable type keeps the earlier choice; an empty one would make the timer
        // handler divide by zero.
        if (!chosen.empty()) {
            p.sampleTypes = std::move(chosen);
        }
    }
    if (settings.contains("replyForm")) {
        p.repliesCodeOnly = textOf(settings, "replyForm") == QLatin1String("code");
    }
    p.impedanceBytes = intOf(settings, "impedanceBytes", p.impedanceBytes);
    p.impedanceType = intOf(settings, "impedanceType", p.impedanceType);
    if (const auto mtu = settings.find("mtu"); mtu != settings.end()) {
        // Three cases: an absent key changes nothing, an integer sets the MTU, and null or
        // anything else clears it.
        p.mtu = mtu->is_number_integer() ? std::optional<int>(mtu->get<int>()) : std::nullopt;
    }
    p.maxWriteLength = intOf(settings, "maxWriteLength", p.maxWriteLength);
    p.refuseConnects = intOf(settings, "refuseConnects", p.refuseConnects);
    p.dropAfterWrites = intOf(settings, "dropAfterWrites", p.dropAfterWrites);
    p.isSilent = settings.value("silent", p.isSilent);
    // A value that is not a string, such as null, switches the key check off, and the Wi-Fi
    // command then gets the ordinary code reply.
    if (const auto key = settings.find("wifiKey"); key != settings.end()) {
        p.wifiKey =
            key->is_string() ? std::optional<QString>(QString::fromStdString(key->get<std::string>())) : std::nullopt;
    }
    p.writeDelayMs = intOf(settings, "writeDelayMs", p.writeDelayMs);
    p.unansweredDiscoveries = intOf(settings, "unansweredDiscoveries", p.unansweredDiscoveries);
    if (const auto failures = settings.find("failWrites"); failures != settings.end() && failures->is_array()) {
        p.failWrites = *failures;
    }
    if (const auto ignored = settings.find("ignoreTypes"); ignored != settings.end() && ignored->is_array()) {
        p.ignoredTypes.clear();
        for (const Json& type : *ignored) {
            p.ignoredTypes.push_back(type.get<int>());
        }
    }
    if (settings.contains("name")) {
        p.name = textOf(settings, "name");
    }
    if (settings.contains("rssi")) {
        p.rssi = textOf(settings, "rssi");
    }
    if (const auto series = settings.find("rssiSeries"); series != settings.end() && series->is_array()) {
        p.rssiSeries.clear();
        // A new series starts from its first value, wherever the old one had got to.
        p.rssiIndex = 0;
        for (const Json& value : *series) {
            // Numbers are accepted beside strings: -86 becomes the text "-86", the form in which
            // scan results report it.
            p.rssiSeries.push_back(value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                     : QString::fromStdString(value.dump()));
        }
    }
    if (const auto advertised = settings.find("advertised"); advertised != settings.end() && advertised->is_array()) {
        p.advertised.clear();
        for (const Json& uuid : *advertised) {
            p.advertised.append(QString::fromStdString(uuid.get<std::string>()));
        }
    }
    if (settings.contains("deviceInfoSn")) {
        p.deviceInfoSn = textOf(settings, "deviceInfoSn");
    }
    p.answersClock = settings.value("answerClock", p.answersClock);
    if (settings.contains("deviceInfoSnAfterReconnect")) {
        p.deviceInfoSnAfterReconnect = textOf(settings, "deviceInfoSnAfterReconnect");
    }
    p.firstFrameDelayMs = intOf(settings, "firstFrameDelayMs", p.firstFrameDelayMs);
    p.silentStarts = intOf(settings, "silentStarts", p.silentStarts);
    p.disconnectDelayMs = intOf(settings, "disconnectDelayMs", p.disconnectDelayMs);
    if (const auto delays = settings.find("writeDelays"); delays != settings.end() && delays->is_object()) {
        p.writeDelaysByType.clear();
        for (auto it = delays->begin(); it != delays->end(); ++it) {
            if (it.value().is_number_integer()) {
                // JSON object keys are text, so the frame type is written in decimal: "67" sets
                // the delay for type 67.
                p.writeDelaysByType[std::stoi(it.key())] = it.value().get<int>();
            }
        }
    }
    // Checked for presence first, so that an unrelated sim.set does not restart a running timer
    // and shift its phase. 0 or less stops it.
    if (settings.contains("vitalsIntervalMs")) {
        const int interval = intOf(settings, "vitalsIntervalMs", 0);
        interval > 0 ? p.vitals.start(interval) : p.vitals.stop();
    }
    if (settings.contains("dropEveryMs")) {
        const int interval = intOf(settings, "dropEveryMs", 0);
        interval > 0 ? p.drops.start(interval) : p.drops.stop();
    }
    // Works on a copy that is stored at the end; each value not named in the settings goes back
    // unchanged.
    SimulatedDeviceState state = p.device->state();
    state.heartRate = intOf(settings, "heartRate", state.heartRate);
    state.respiration = intOf(settings, "respiration", state.respiration);
    state.onBed = intOf(settings, "onBed", state.onBed);
    state.motion = intOf(settings, "motion", state.motion);
    state.heartbeatCode = intOf(settings, "heartbeatCode", state.heartbeatCode);
    state.commandReplyCode = intOf(settings, "commandReplyCode", state.commandReplyCode);
    if (const auto codes = settings.find("replyCodes"); codes != settings.end() && codes->is_object()) {
        // A type missing from the new object falls back to commandReplyCode, even if it had a code
        // of its own before.
        state.commandReplyCodes.clear();
        for (auto it = codes->begin(); it != codes->end(); ++it) {
            if (it.value().is_number_integer()) {
                state.commandReplyCodes[std::stoi(it.key())] = it.value().get<int>();
            }
        }
    }
    if (const auto box = settings.find("boxAttached"); box != settings.end()) {
        // Takes true or the integer 1 as attached; every other value counts as detached.
        state.boxAttached = box->is_boolean() ? box->get<bool>() : box->is_number_integer() && box->get<int>() == 1;
    }
    state.protectionModeStatus = intOf(settings, "protectionModeStatus", state.protectionModeStatus);
    p.device->setState(state);
}

Json BleHelperSim::wardScenario()
{
    // Cardiology devices of the ward data, so that a recording started over Bluetooth finds their
    // rooms and patients: one streams a preview, one is heard only faintly, one loses its link now
    // and then; a spare device takes the ward network's key over Wi-Fi provisioning; a wristband
    // is not the system's own.
    const auto bedside = [](const char* address, const char* sn, Json extra) {
        Json entry = Json{{"address", address},
                          {"name", std::string("bio_") + sn},
                          {"rssi", "-55"},
                          {"sn", sn},
                          {"gatt", "previewStation"},
                          {"previewable", true},
                          {"mtu", 185},
                          {"answerClock", true},
                          {"vitalsIntervalMs", 1000}};
        // Extras overwrite the common values: the first device's "-48" replaces "-55". Keys the
        // common part lacks, such as dropEveryMs, are added.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            entry[it.key()] = it.value();
        }
        return entry;
    };
    return Json{{"radio", "on"},
                {"scanIntervalMs", 1000},
                {"peripherals",
                 Json::array({bedside("C0:FF:EE:24:01:01", "QV2401000101", Json{{"rssi", "-48"}}),
                              bedside("C0:FF:EE:24:01:02",
                                      "QV2401000102",
                                      Json{{"rssiSeries", Json::array({"-86", "-91", "-83", "-95"})},
                                           {"heartRate", 64},
                                           {"respiration", 14}}),
                              bedside("C0:FF:EE:24:01:03",
                                      "QV2401000103",
                                      Json{{"rssi", "-62"}, {"dropEveryMs", 45000}, {"heartRate", 88}}),
                              Json{{"address", "C0:FF:EE:24:01:05"},
                                   {"name", "bio_QV2401000105"},
                                   {"rssi", "-67"},
                                   {"sn", "QV2401000105"},
                                   {"gatt", "default"},
                                   {"previewable", false},
                                   {"mtu", nullptr},
                                   {"wifiKey", "ward5g_secure"}},
                              Json{{"address", "D4:3B:04:7A:10:22"},
                                   {"name", "Mi Smart Band 7"},
                                   {"rssi", "-70"},
                                   {"sn", "MB7000000000"},
                                   {"gatt", "default"},
                                   {"advertised", Json::array({"0000fee0-0000-1000-8000-00805f9b34fb"})}}})}};
}

// Depends on nothing but its arguments, so consecutive frames join without a step and two runs
// give the same signal. Sample number divided by rate gives the time, which lets 500 Hz and 200 Hz
// frames sample the same curve.
double BleHelperSim::rawSample(std::int64_t sample, int sampleRate, int channel)
{
    const double t = static_cast<double>(sample) / sampleRate;
    if (channel < 8) {
        // PQRST at 72 beats a minute, R near 1 mV, leads a little apart; raw = mV × 8388607 / 2500.
        const double rr = 60.0 / 72.0;
        // Gives the distance to the nearest R peak, between -0.417 and +0.417 s for a beat of
        // 0.833 s. The first peak is at 0.3 s, the next at 1.133 s. Negative values put the P and
        // Q waves before the peak.
        const double x = std::remainder(t - 0.3, rr);
        // A bell curve around its centre; the five calls below draw P, Q, R, S and T in that
        // order, with heights in millivolts.
        const auto wave = [x](double centre, double width, double height) {
            return height * std::exp(-((x - centre) * (x - centre)) / (2 * width * width));
        };
        // The last term is a slow baseline drift of 0.05 mV with a period of 5 s.
        const double millivolts = wave(-0.2, 0.025, 0.15) + wave(-0.03, 0.008, -0.1) + wave(0.0, 0.01, 1.0)
                                  + wave(0.03, 0.008, -0.25) + wave(0.25, 0.04, 0.3)
                                  + 0.05 * std::sin(2 * M_PI * 0.2 * t);
        // 1 mV gives 3355 on channel 0. Each further channel adds 5 %, so channel 7 reaches 4530
        // for the same voltage.
        return std::round(millivolts * (1.0 + 0.05 * channel) * 8388607.0 / 2500.0);
    }
    if (channel < 11) {
        // 2 dps come out as about 457 counts; adding the channel to the phase keeps the three axes
        // from being identical.
        return std::round(2.0 * std::sin(2 * M_PI * 0.3 * t + channel) * 1000.0 / 4.375); // ±2 dps
    }
    if (channel < 14) {
        // Channel 13 carries gravity, 1 g or about 16393 counts, with a 2 % swing; channels 11 and
        // 12 stay within 0.05 g, about 820 counts.
        const double g = channel == 13 ? 1.0 + 0.02 * std::sin(2 * M_PI * 0.25 * t) : 0.05 * std::sin(t + channel);
        return std::round(g * 1000.0 / 0.061);
    }
    // Swings between 1.0 and 1.4 V, about 19859 to 27803 counts, so it stays well inside an
    // unsigned 16-bit field.
    const double volts = 1.2 + 0.2 * std::sin(2 * M_PI * 0.25 * t + (channel - 14)); // breathing on the film
    return std::round(volts * 65536.0 / 3.3);
}

namespace {

// Appends the lowest bytes of the value, least significant first. Negative numbers passed as
// unsigned keep their two's complement form: -2 in three bytes is FE FF FF.
void putLe(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
    }
}

// Adds 9 bytes, the same for both sample frame types: a 1, the current time in seconds and the
// frame counter.
void putTrailer(std::vector<std::uint8_t>& payload, std::uint32_t counter)
{
    payload.push_back(1);
    putLe(payload, static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch()), 4);
    putLe(payload, counter, 4);
}

} // namespace

// Type 2: 100 rows of 16 channels at 500 Hz, which is 200 ms of signal and matches the default
// sample interval. The counter serves as frame sequence and again in the trailer.
std::vector<std::uint8_t> BleHelperSim::sampleFrame(std::uint32_t counter)
{
    std::vector<std::uint8_t> payload;
    // 100 rows × 16 channels × 4 bytes, plus the 9 bytes of the trailer.
    payload.reserve(6409);
    for (int row = 0; row < 100; ++row) {
        for (int channel = 0; channel < 16; ++channel) {
            const auto value =
                static_cast<float>(rawSample(static_cast<std::int64_t>(counter) * 100 + row, 500, channel));
            // The float's bit pattern is sent, not its value converted to an integer.
            putLe(payload, std::bit_cast<std::uint32_t>(value), 4);
        }
    }
    putTrailer(payload, counter);
    return FrameCodec::buildFrame(counter, payload, 2);
}

// Type 10: 40 rows at 200 Hz, again 200 ms. Because both types cover the same time per frame, a
// device that alternates between them keeps one continuous signal: counter 5 starts at 1.0 s in
// either.
std::vector<std::uint8_t> BleHelperSim::type10Frame(std::uint32_t counter)
{
    std::vector<std::uint8_t> payload = {1, 100, 5, 20, 40, 16, 1, 0};
    // 8 leading bytes, 40 rows of 40 bytes (8 × 3 + 6 × 2 + 2 × 2) and the 9 bytes of the trailer.
    payload.reserve(1617);
    for (int row = 0; row < 40; ++row) {
        const std::int64_t sample = static_cast<std::int64_t>(counter) * 40 + row;
        for (int channel = 0; channel < 16; ++channel) {
            const auto value = static_cast<std::int32_t>(rawSample(sample, 200, channel));
            if (channel < 8) {
                // Limited to the signed 24-bit range before the top byte is cut off; a larger
                // value would otherwise wrap round and could change its sign.
                putLe(payload, static_cast<std::uint32_t>(std::clamp(value, -8388608, 8388607)), 3);
            } else if (channel < 14) {
                putLe(payload, static_cast<std::uint32_t>(std::clamp(value, -32768, 32767)), 2);
            } else {
                // The last two channels are unsigned, so their lower limit is 0.
                putLe(payload, static_cast<std::uint32_t>(std::clamp(value, 0, 65535)), 2);
            }
        }
    }
    putTrailer(payload, counter);
    return FrameCodec::buildFrame(counter, payload, 10);
}

// Sends the success line for a request. The id is copied from the request so that the caller can
// match answers that arrive late or out of order.
void BleHelperSim::answer(const Json& request, Json result)
{
    Json line = Json::object();
    line["id"] = request.value("id", Json());
    line["ok"] = true;
    line["result"] = std::move(result);
    m_output(QByteArray::fromStdString(line.dump()));
}

// The counterpart of answer: same id, but ok is false, and a code and message take the place of
// the result.
void BleHelperSim::fail(const Json& request, const QString& code, const QString& message)
{
    Json line = Json::object();
    line["id"] = request.value("id", Json());
    line["ok"] = false;
    line["code"] = code.toStdString();
    line["message"] = message.toStdString();
    m_output(QByteArray::fromStdString(line.dump()));
}

// Events carry no id, which sets them apart from answers on the same output.
void BleHelperSim::event(Json message)
{
    m_output(QByteArray::fromStdString(message.dump()));
}

// Addresses match without regard to case, and the first match wins. Returns null for an unknown
// address; the caller has to check.
BleHelperSim::Peripheral* BleHelperSim::find(const Json& request)
{
    const QString address = textOf(request, "address");
    for (const auto& peripheral : m_peripherals) {
        if (peripheral->address.compare(address, Qt::CaseInsensitive) == 0) {
            return peripheral.get();
        }
    }
    return nullptr;
}

void BleHelperSim::handleLine(const QByteArray& line)
{
    // Exceptions are switched off, so malformed text comes back as a discarded value that the next
    // line tests for.
    const Json request = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("id")) {
        // Without an id there is nothing to address an answer to, so the line is noted on stderr
        // alone and is not counted in m_calls.
        std::fprintf(stderr, "[ble_helper_sim] refused line\n");
        return;
    }
    handleRequest(request);
}

// Works through the operations in order of what they need: nothing, then an initialized helper,
// then a known address, then a connection. Each check guards everything below it, so a new
// operation belongs after the last check it depends on.
void BleHelperSim::handleRequest(const Json& request)
{
    const QString op = textOf(request, "op");
    const auto is = [&op](const char* name) { return op == QLatin1String(name); };

    // Counted before any check, so requests that fail are included, and "sim.calls" finds itself
    // in its own answer.
    m_calls[op.toStdString()] = m_calls.value(op.toStdString(), 0) + 1;
    if (is("sim.calls")) {
        answer(request, m_calls);
        return;
    }
    if (is("sim.writes")) {
        answer(request, Json{{"writes", m_writes}});
        return;
    }
    if (is("sim.say")) {
        // Sends the given text as it stands, without wrapping it in JSON, so a test can show the
        // caller a line that is not valid.
        m_output(textOf(request, "line").toUtf8());
        answer(request, nullptr);
        return;
    }
    if (is("sim.exit")) {
        // Leaves without an answer; whoever is connected to the signal decides how the program
        // ends.
        emit exitRequested();
        return;
    }
    if (is(proto::opInit)) {
        // The failure is permanent: m_isInitialized stays false, so each further init fails in the
        // same way and the other operations report not ready.
        const QString failure = textOf(m_scenario, "failInit");
        if (!failure.isEmpty()) {
            fail(request, failure, QStringLiteral("helper start-up failed"));
        } else if (m_isInitialized) {
            fail(request, QString::fromLatin1(proto::codeAlreadyInitialized), QStringLiteral("already initialized"));
        } else {
            m_isInitialized = true;
            answer(request, nullptr);
        }
        return;
    }
    if (!m_isInitialized) {
        fail(request, QString::fromLatin1(proto::codeNotReady), QStringLiteral("helper not initialized"));
        return;
    }
    if (is(proto::opRadioState) || is(proto::opRadioOn)) {
        // A radio that starts "off" can be switched on here. One that is "stuckOff" is still
        // answered with success, but with the state "off".
        if (is(proto::opRadioOn) && textOf(m_scenario, "radio") != QLatin1String("stuckOff")) {
            m_isRadioOn = true;
        }
        answer(request, Json{{"state", m_isRadioOn ? "on" : "off"}});
        return;
    }
    if (is(proto::opStartScan)) {
        m_scanTimer.start();
        answer(request, nullptr);
        // The first results go out at once, after the answer, instead of one scan interval later.
        emitScanResults();
        return;
    }
    if (is(proto::opStopScan)) {
        m_scanTimer.stop();
        answer(request, nullptr);
        return;
    }
    Peripheral* peripheral = find(request);
    // These act on a device from outside, so they need a known address but no connection.
    if (is("sim.set") || is("sim.drop") || is("sim.notify") || is("sim.foreign") || is("sim.vitals")) {
        if (!peripheral) {
            fail(request, QString::fromLatin1(proto::codeNotFound), QStringLiteral("unknown address"));
            return;
        }
        if (is("sim.set")) {
            applySettings(*peripheral, request);
        } else if (is("sim.drop")) {
            drop(*peripheral, QStringLiteral("link lost"));
        } else if (is("sim.foreign")) {
            sendForeign(*peripheral, request);
        } else if (is("sim.vitals")) {
            pushOwnVitals(*peripheral);
        } else {
            const QByteArray bytes = QByteArray::fromHex(textOf(request, "hex").toLatin1());
            // Goes round notify on purpose of raw control: the bytes leave in one piece, without
            // chunking and without a check for connection or subscription.
            event(Json{{"event", proto::eventNotification},
                       {"address", peripheral->address.toStdString()},
                       {"service", peripheral->gatt.service.toStdString()},
                       {"characteristic", peripheral->gatt.notifyCharacteristic.toStdString()},
                       {"hex", bytes.toHex().toStdString()}});
        }
        answer(request, nullptr);
        return;
    }
    if (!peripheral) {
        fail(request, QString::fromLatin1(proto::codeNotFound), QStringLiteral("unknown address"));
        return;
    }
    if (is(proto::opConnect)) {
        if (peripheral->refuseConnects > 0) {
            --peripheral->refuseConnects;
            fail(request, QString::fromLatin1(proto::codeConnectFailed), QStringLiteral("GATT status 133"));
            return;
        }
        peripheral->isConnected = true;
        peripheral->writesOnLink = 0;
        if (!peripheral->deviceInfoSnAfterReconnect.isEmpty()) {
            // Moves the pending number over and empties it, so the switch happens at one connect
            // and later connects keep the new number.
            peripheral->deviceInfoSn = std::exchange(peripheral->deviceInfoSnAfterReconnect, QString());
        }
        peripheral->decoder.reset();
        answer(request,
               Json{{"services",
                     Json::array({"00001800-0000-1000-8000-00805f9b34fb", peripheral->gatt.service.toStdString()})}});
        return;
    }
    // Handled above the connection check, so disconnecting a device that is not connected
    // succeeds.
    if (is(proto::opDisconnect)) {
        peripheral->isConnected = false;
        peripheral->isSubscribed = false;
        peripheral->samples.stop();
        if (peripheral->disconnectDelayMs > 0) {
            // The link is already down at this point; the delay holds back the answer alone. The
            // request is captured by value because the caller's object will be gone by then.
            QTimer::singleShot(peripheral->disconnectDelayMs, this, [this, request] { answer(request, nullptr); });
        } else {
            answer(request, nullptr);
        }
        return;
    }
    if (!peripheral->isConnected) {
        fail(request, QString::fromLatin1(proto::codeNotConnected), QStringLiteral("peripheral not connected"));
        return;
    }
    if (is(proto::opDiscover)) {
        if (peripheral->unansweredDiscoveries > 0) {
            --peripheral->unansweredDiscoveries;
            return;
        }
        if (textOf(request, "service") != peripheral->gatt.service) {
            // A service the device lacks gives an empty list, not an error.
            answer(request, Json{{"characteristics", Json::array()}});
            return;
        }
        answer(request,
               Json{{"characteristics",
                     Json::array({Json{{"uuid", peripheral->gatt.writeCharacteristic.toStdString()}},
                                  Json{{"uuid", peripheral->gatt.notifyCharacteristic.toStdString()}}})}});
        return;
    }
    if (is(proto::opMaxMtu)) {
        answer(request, peripheral->mtu ? Json{{"mtu", *peripheral->mtu}} : Json{{"mtu", nullptr}});
        return;
    }
    if (is(proto::opSubscribe) || is(proto::opUnsubscribe)) {
        peripheral->isSubscribed = is(proto::opSubscribe);
        answer(request, nullptr);
        return;
    }
    if (is(proto::opWrite)) {
        handleWrite(request, *peripheral);
        return;
    }
    fail(request, QString::fromLatin1(proto::codeBadRequest), QStringLiteral("unknown op"));
}

// Records the write, lets the configured failures take their turn, and otherwise hands the rest to
// finish, at once or after a delay. A write that fails here does not reach the decoder and does
// not count towards dropAfterWrites.
void BleHelperSim::handleWrite(const Json& request, Peripheral& p)
{
    const QByteArray bytes = QByteArray::fromHex(textOf(request, "hex").toLatin1());
    const qint64 at = m_clock.elapsed();
    // Recorded before anything can fail, so refused writes appear in "sim.writes" too.
    m_writes.push_back(Json{{"atMs", at},
                            {"address", p.address.toStdString()},
                            {"characteristic", textOf(request, "characteristic").toStdString()},
                            {"hex", recordedHex(bytes)}});
    std::fprintf(stderr,
                 "[ble_helper_sim] %lld ms write %s %lld bytes\n",
                 static_cast<long long>(at),
                 qPrintable(p.address),
                 static_cast<long long>(bytes.size()));
    // Queued failures come before the length check, so an overlong write also uses up an entry.
    if (!p.failWrites.empty()) {
        const Json failure = p.failWrites.front();
        p.failWrites.erase(p.failWrites.begin());
        fail(request, textOf(failure, "code"), textOf(failure, "message"));
        return;
    }
    if (p.maxWriteLength > 0 && bytes.size() > p.maxWriteLength) {
        fail(request,
             QString::fromLatin1(proto::codeWriteTooLong),
             QStringLiteral("value of %1 bytes exceeds %2").arg(bytes.size()).arg(p.maxWriteLength));
        return;
    }
    // Writes to another characteristic are answered but not decoded as frames.
    const bool isFrameWrite =
        textOf(request, "characteristic").compare(p.gatt.writeCharacteristic, Qt::CaseInsensitive) == 0;
    const QString address = p.address;
    // May run after this method has returned, so it owns copies of what it needs and looks the
    // peripheral up again by address.
    auto finish = [this, request, bytes, isFrameWrite, address] {
        Peripheral* peripheral = find(Json{{"address", address.toStdString()}});
        // The write is confirmed before its frames are handled, so the device's replies follow the
        // answer on the output.
        answer(request, nullptr);
        // The link may have gone during the delay; the write is then still confirmed, but its
        // bytes are discarded.
        if (!peripheral || !peripheral->isConnected) {
            return;
        }
        if (isFrameWrite) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
            std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> frames;
            // One write may complete no frame, one or several, depending on how the caller cut
            // them. Payloads are copied first and handled afterwards.
            for (const FrameView& view :
                 peripheral->decoder.feed(std::span(data, static_cast<std::size_t>(bytes.size())))) {
                const auto payload = view.payload();
                frames.emplace_back(view.type, std::vector<std::uint8_t>(payload.begin(), payload.end()));
            }
            for (const auto& [type, payload] : frames) {
                handleFrame(*peripheral, type, payload);
            }
        }
        // With 3, the third write is still answered and its frames handled before the link is
        // lost. The count starts again at each connect.
        if (peripheral->dropAfterWrites > 0 && ++peripheral->writesOnLink >= peripheral->dropAfterWrites) {
            drop(*peripheral, QStringLiteral("link lost after writes"));
        }
    };
    int delay = p.writeDelayMs;
    if (isFrameWrite && !p.writeDelaysByType.empty()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        // The type can be read only if this one write holds a whole frame; a piece of a longer
        // frame gets the general delay.
        if (const auto view = FrameCodec::tryParseWholeFrame(std::span(data, static_cast<std::size_t>(bytes.size())))) {
            if (const auto found = p.writeDelaysByType.find(view->type); found != p.writeDelaysByType.end()) {
                delay = found->second;
            }
        }
    }
    if (delay > 0) {
        // Every delayed write has a timer of its own, so a shorter delay can let a later write
        // finish first. Passing this as context cancels the call if the simulator is destroyed.
        QTimer::singleShot(delay, this, finish);
    } else {
        finish();
    }
}

// Acts as the device's firmware: picks the reply for a command and updates the simulated state.
// State changes are made on a copy and stored after the switch, so a case has to leave with break;
// a return would lose them.
void BleHelperSim::handleFrame(Peripheral& p, std::uint16_t type, std::span<const std::uint8_t> payload)
{
    // A silent device or an ignored type gets no reply and no change of state, although the write
    // itself was already confirmed.
    if (p.isSilent || std::find(p.ignoredTypes.begin(), p.ignoredTypes.end(), type) != p.ignoredTypes.end()) {
        return;
    }
    SimulatedDeviceState state = p.device->state();
    const auto reply = [&p, this, type](const std::vector<std::uint8_t>& body) {
        notify(p, FrameCodec::buildFrame(p.replySequence++, body, static_cast<std::uint16_t>(type | replyBit)));
    };
    // A code set for this type wins over the general one.
    const int replyCode = [&state, type] {
        const auto found = state.commandReplyCodes.find(type);
        return found == state.commandReplyCodes.end() ? state.commandReplyCode : found->second;
    }();
    // Builds the body of a plain reply: the code byte alone, or the serial number field followed
    // by the code, as "replyForm" selects.
    const auto codeReply = [&p, replyCode] {
        if (p.repliesCodeOnly) {
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(replyCode)};
        }
        const auto sn = PacketTool::snField(p.sn);
        std::vector<std::uint8_t> body(sn.begin(), sn.end());
        body.push_back(static_cast<std::uint8_t>(replyCode));
        return body;
    };
    switch (type) {
    case 128:
        if (p.deviceInfoSn.isEmpty()) {
            reply(payloadOf(p.device->publishDeviceInfo()));
        } else {
            DeviceSimulatorConfig config;
            config.sn = p.deviceInfoSn;
            DeviceSimulator other(config); // never started: another device's information
            reply(payloadOf(other.publishDeviceInfo()));
        }
        break;
    case clockSetType:
        if (p.answersClock) {
            reply(codeReply());
        }
        break;
    case 132:
        reply(payloadOf(p.device->publishHeartbeat()));
        break;
    case 67: {
        // Two reasons to refuse: a configured code other than 0, or a device that cannot preview.
        // A configured code is sent as it is; the second reason has to supply its own 1, since
        // replying 0 would mean success.
        const bool refused = replyCode != 0 || !p.isPreviewable;
        if (!p.isPreviewable && replyCode == 0) {
            // a device without the signal board refuses
            const auto sn = PacketTool::snField(p.sn);
            std::vector<std::uint8_t> body(sn.begin(), sn.end());
            body.push_back(1);
            reply(p.repliesCodeOnly ? std::vector<std::uint8_t>{1} : body);
        } else {
            reply(codeReply());
        }
        if (refused) {
            break;
        }
        state.previewing = true;
        if (p.silentStarts > 0) {
            --p.silentStarts; // answered, but no frame follows
            break;
        }
        if (p.firstFrameDelayMs > 0) {
            const QString address = p.address;
            QTimer::singleShot(p.firstFrameDelayMs, this, [this, address] {
                // Looked up again after the wait. If the link has gone or samples are already
                // flowing, nothing is started, because a second start would reset the running
                // timer.
                Peripheral* late = find(Json{{"address", address.toStdString()}});
                if (late && late->isConnected && !late->samples.isActive()) {
                    late->samples.start(late->sampleIntervalMs);
                }
            });
        } else {
            // The timer fires after a full interval, so the first frame follows the reply by
            // sampleIntervalMs.
            p.samples.start(p.sampleIntervalMs);
        }
        break;
    }
    case 68:
        reply(codeReply());
        state.previewing = false;
        p.samples.stop();
        break;
    case wifiConfigType: {
        if (!p.wifiKey) {
            reply(codeReply());
            break;
        }
        // The key field is zero-padded; a device compares the key as sent.
        constexpr std::size_t keyOffset = 64;
        constexpr std::size_t keyLength = 32;
        std::size_t length = 0;
        // Ends at the first zero byte, the end of the payload or 32 bytes, whichever comes first:
        // a key of 13 characters gives 13, and one that fills the field needs no zero.
        while (length < keyLength && keyOffset + length < payload.size() && payload[keyOffset + length] != 0) {
            ++length;
        }
        const QByteArray key =
            payload.size() >= keyOffset + keyLength
                ? QByteArray(reinterpret_cast<const char*>(payload.data() + keyOffset), static_cast<qsizetype>(length))
                : QByteArray();
        // With a key set, this comparison alone decides the answer; configured reply codes do not
        // apply.
        const std::uint8_t code = key == p.wifiKey->toLatin1() ? 0 : 3;
        if (p.repliesCodeOnly) {
            reply({code});
        } else {
            const auto sn = PacketTool::snField(p.sn);
            std::vector<std::uint8_t> body(sn.begin(), sn.end());
            body.push_back(code);
            reply(body);
        }
        break;
    }
    case 69:
        reply(codeReply());
        if (state.commandReplyCode == 0 && p.impedanceBytes > 0) {
            notify(p,
                   FrameCodec::buildFrame(p.replySequence++,
                                          impedancePayload(p.sn, p.impedanceBytes != 32),
                                          static_cast<std::uint16_t>(p.impedanceType)));
        }
        break;
    case 70:
    case 71:
        reply(codeReply());
        if (replyCode == 0) {
            // Type 70 starts a recording and 71 ends it. A refused command leaves both the flag
            // and the start time untouched.
            state.recording = type == 70;
            state.recordStartTimestamp =
                type == 70 ? static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch()) : 0;
        }
        break;
    default:
        break; // clock synchronisation and the rest go unanswered
    }
    const SimulatedDeviceState before = p.device->state();
    state.commandReplyCode = before.commandReplyCode;
    p.device->setState(state);
    (void)payload;
}

// Eight floats from 12000 to 22500 ohms in steps of 1500, 32 bytes in all, so each channel can be
// recognised by its value. The serial number field goes in front if asked for.
std::vector<std::uint8_t> BleHelperSim::impedancePayload(const QString& sn, bool withSn)
{
    std::vector<std::uint8_t> payload;
    if (withSn) {
        const auto field = PacketTool::snField(sn);
        payload.assign(field.begin(), field.end());
    }
    for (int channel = 0; channel < 8; ++channel) {
        const float ohms = 12000.0f + 1500.0f * static_cast<float>(channel);
        putLe(payload, std::bit_cast<std::uint32_t>(ohms), 4);
    }
    return payload;
}

// Sends over this peripheral's link a frame that names another device, so a test can check how the
// receiver treats it.
void BleHelperSim::sendForeign(Peripheral& p, const Json& request)
{
    const QString sn = textOf(request, "sn", QStringLiteral("QV99999999"));
    const int type = intOf(request, "type", 70);
    DeviceSimulatorConfig config;
    config.sn = sn;
    DeviceSimulator other(config); // never started: builds the other device's frames
    std::vector<std::uint8_t> payload;
    std::uint16_t frameType = static_cast<std::uint16_t>(type);
    if (type == 4) {
        payload = payloadOf(other.publishHeartRate());
    } else if (type == 5) {
        payload = payloadOf(other.publishRespiration());
    } else if (type == 7 || type == 129) {
        payload = impedancePayload(sn, true); // the 64-byte form: only it names a device
    } else {
        const auto field = PacketTool::snField(sn);
        payload.assign(field.begin(), field.end());
        payload.push_back(0);
        // Every other type is sent as that command's reply with code 0: the default 70 goes out as
        // 0x8046.
        frameType = static_cast<std::uint16_t>(type | replyBit);
    }
    notify(p, FrameCodec::buildFrame(p.replySequence++, payload, frameType));
}

// Sends heart rate as type 4 and respiration as type 5, both from the device's current state. The
// silent setting does not hold them back; a missing subscription does, in notify.
void BleHelperSim::pushOwnVitals(Peripheral& p)
{
    notify(p, FrameCodec::buildFrame(p.replySequence++, payloadOf(p.device->publishHeartRate()), 4));
    notify(p, FrameCodec::buildFrame(p.replySequence++, payloadOf(p.device->publishRespiration()), 5));
}

void BleHelperSim::notify(Peripheral& p, const std::vector<std::uint8_t>& frame)
{
    // Frames for a device without a link or subscription are dropped, not queued, so nothing old
    // arrives after a reconnect.
    if (!p.isConnected || !p.isSubscribed) {
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(p.notifyChunk);
    for (std::size_t offset = 0; offset < frame.size(); offset += chunk) {
        // The last piece is shorter: a frame of 50 bytes in chunks of 20 leaves as 20, 20 and 10.
        const auto piece = std::span(frame).subspan(offset, std::min(chunk, frame.size() - offset));
        event(Json{{"event", proto::eventNotification},
                   {"address", p.address.toStdString()},
                   {"service", p.gatt.service.toStdString()},
                   {"characteristic", p.gatt.notifyCharacteristic.toStdString()},
                   {"hex", hexOf(piece)}});
    }
}

void BleHelperSim::drop(Peripheral& p, const QString& message)
{
    // The state is cleared before the event goes out, so a request sent in response to it already
    // finds the link down.
    p.isConnected = false;
    p.isSubscribed = false;
    p.samples.stop();
    event(Json{{"event", proto::eventDisconnected},
               {"address", p.address.toStdString()},
               {"code", proto::codeNotConnected},
               {"message", message.toStdString()}});
}

void BleHelperSim::emitScanResults()
{
    for (const auto& p : m_peripherals) {
        Json uuids = Json::array();
        for (const QString& uuid : p->advertised) {
            uuids.push_back(uuid.toStdString());
        }
        // Each round takes the next value and starts over at the end: with four values, the fifth
        // result repeats the first. Without a series, the fixed value is reported.
        const QString rssi = p->rssiSeries.empty() ? p->rssi : p->rssiSeries[p->rssiIndex++ % p->rssiSeries.size()];
        event(Json{{"event", proto::eventScanResult},
                   {"address", p->address.toStdString()},
                   {"name", p->name.toStdString()},
                   {"rssi", rssi.toStdString()},
                   {"serviceUuids", uuids}});
    }
}

} // namespace qv::test
