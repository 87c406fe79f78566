/*
 * Turns a device's binary self-description into a record and moves that record to and from a JSON
 * map. fromPayload reads fixed offsets, the later ones shifted by one byte in the longer payload
 * form, and computes sdPercent at the end. toMap, toJson and fromMap share one field table, so the
 * written and the read keys stay in step. The setters change single bits of curAcqStatus, while
 * the getters work out the Wi-Fi level, the start time and the protection causes from the stored
 * fields on each call.
 */
#include "device_info_mqtt.h"

#include "common/entities/record_fields.h"
#include "core/protocol/packet_error.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"
#include "util.h"

namespace qv {

namespace {

using records::Json;

// A total of zero or less gives 0 and so never reaches the division. Sizes from a payload have 32
// bits, so the product with 100 fits easily into 64.
std::int64_t sdPercentOf(std::int64_t remainMB, std::int64_t totalMB)
{
    // In integers: a division first loses the last percent (29 of 100 must read 29, not 28).
    return totalMB > 0 ? remainMB * 100 / totalMB : 0;
}

// A text field whose bytes are no valid UTF-8 holds no text the device meant: it is left empty
// rather than shown as the spaces its odd bytes would become.
QString deviceInfoText(std::span<const std::uint8_t> bytes)
{
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) {
        --end;
    }
    // The check only decides whether the field is kept; the text itself still comes from
    // asciiTrim. The bytes 41 FF 42 would be "A B" from asciiTrim alone, but here they give an
    // empty text.
    if (!isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), end))) {
        return {};
    }
    return device_util::asciiTrim(bytes);
}

// The spare bytes as a list of byte values. A list is read element by element (each an integer, its
// low byte kept); anything else, absent included, gives the six zero bytes of a payload without them.
struct ReservedBytesRule
{
    void read(const Json& map, std::string_view key, QByteArray& out) const
    {
        const Json* reserved = json::member(map, key);
        if (!reserved || !reserved->is_array()) {
            out = QByteArray(6, '\0');
            return;
        }
        // Elements are appended, so out has to arrive empty. Of each number the low byte stays:
        // 300 is stored as 44 and -1 as 255.
        for (const Json& element : *reserved) {
            if (element.is_number_unsigned()) {
                out.append(static_cast<char>(element.get<std::uint64_t>() & 0xFF));
            } else if (element.is_number_integer()) {
                out.append(static_cast<char>(element.get<std::int64_t>() & 0xFF));
            } else {
                // A fraction, a text or a null inside the list throws, although a value that is no
                // list at all is accepted above.
                throw json::JsonTypeError(key, "int", element);
            }
        }
    }

    [[nodiscard]] Json write(const QByteArray& bytes) const
    {
        Json list = Json::array();
        for (const char b : bytes) {
            // The cast makes byte FF the number 255; a plain char may be signed and would then
            // give -1.
            list.push_back(static_cast<std::uint8_t>(b));
        }
        return list;
    }
};

// Derived from the spare bytes each time, so it is written but never read.
struct WifiSignalRule
{
    void read(const Json& /*map*/, std::string_view /*key*/, DeviceInfoMqtt& /*info*/) const {}

    [[nodiscard]] Json write(const DeviceInfoMqtt& info) const
    {
        return records::plainJson(info.wifiSignal());
    }
};

const auto& deviceInfoFields()
{
    using records::field, records::recordField, records::strict;
    using D = DeviceInfoMqtt;
    // Static, because a reference to it is returned. wifiSignal has no member behind it, so its
    // rule gets the whole record.
    static constexpr std::tuple fields{
        field<&D::deviceSn>("deviceSn", strict),
        field<&D::curAcqStatus>("curAcqStatus", strict),
        field<&D::boxAttached>("boxAttached", strict),
        field<&D::mainSerial>("mainSerial", strict),
        field<&D::sigSerial>("sigSerial", strict),
        field<&D::mainFw>("mainFw", strict),
        field<&D::sigFw>("sigFw", strict),
        field<&D::serialNumberHex>("serialNumberHex", strict),
        field<&D::sdRemainMB>("sdRemainMB", strict),
        field<&D::sdPercent>("sdPercent", strict),
        field<&D::sdTotalMB>("sdTotalMB", strict),
        field<&D::voltageMv>("voltageMv", strict),
        field<&D::currentMa>("currentMa", strict),
        field<&D::temperatureC>("temperatureC", strict),
        field<&D::batteryPercent>("batteryPercent", strict),
        field<&D::sigAcqStatus>("sigAcqStatus", strict),
        field<&D::impStatus>("impStatus", strict),
        field<&D::mainRtcSynced>("mainRtcSynced", strict),
        field<&D::sigRtcSynced>("sigRtcSynced", strict),
        field<&D::sdCardStatus>("sdCardStatus", strict),
        field<&D::updateVersion>("updateVersion", strict),
        field<&D::protectionModeStatus>("protectionModeStatus", strict),
        field<&D::recordStartTimestamp>("recordStartTimestamp", strict),
        field<&D::reserved6>("reserved6", ReservedBytesRule{}),
        recordField<D>("wifiSignal", WifiSignalRule{}),
        field<&D::cfgDeviceSn>("cfgDeviceSn", strict),
        field<&D::cfgSampleRate>("cfgSampleRate", strict),
        field<&D::cfgChannelMask>("cfgChannelMask", strict),
        field<&D::cfgWorkMode>("cfgWorkMode", strict),
        field<&D::cfgReserved>("cfgReserved", strict),
        field<&D::cfgExperimentId>("cfgExperimentId", strict),
        field<&D::cfgRemark>("cfgRemark", strict),
        field<&D::wifiDeviceSn>("wifiDeviceSn", strict),
        field<&D::wifiSsid>("wifiSsid", strict),
        field<&D::wifiPassword>("wifiPassword", strict),
        field<&D::wifiServerIp>("wifiServerIp", strict),
        field<&D::wifiServerPort>("wifiServerPort", strict),
    };
    return fields;
}

} // namespace

DeviceInfoMqtt DeviceInfoMqtt::fromPayload(std::span<const std::uint8_t> payload)
{
    using device_util::asciiTrim, device_util::fwTriplet, device_util::hexUpper, device_util::i16le, device_util::slice,
        device_util::u16le, device_util::u32le, device_util::u8;
    const std::size_t length = payload.size();
    // The fixed offsets below rely on this check: the part starting at c is 202 bytes long, and
    // 141 + 202 = 343, or 142 + 202 = 344 with the extra byte.
    if (length != baseLength && length != lengthWithWifiSignal) {
        throw PacketError(QStringLiteral("设备信息 payload 长度应为 %1/%2 字节，实际 %3")
                              .arg(baseLength)
                              .arg(lengthWithWifiSignal)
                              .arg(length));
    }
    DeviceInfoMqtt d;
    // deviceSn skips the UTF-8 check that the two serials below go through: its odd bytes become
    // spaces and the rest is kept.
    d.deviceSn = asciiTrim(slice(payload, 0, 32));
    d.curAcqStatus = u8(payload, 32);
    d.boxAttached = u8(payload, 33);
    d.mainSerial = deviceInfoText(slice(payload, 34, 32));
    d.sigSerial = deviceInfoText(slice(payload, 66, 32));
    const QString mainBoardFw = fwTriplet(slice(payload, 98, 4));
    d.sigFw = fwTriplet(slice(payload, 102, 4));
    d.serialNumberHex = hexUpper(slice(payload, 106, 6));
    d.sdRemainMB = u32le(payload, 112);
    d.sdTotalMB = u32le(payload, 116);
    d.voltageMv = u16le(payload, 120);
    d.currentMa = i16le(payload, 122);
    d.temperatureC = i16le(payload, 124);
    d.batteryPercent = u8(payload, 126);
    d.sigAcqStatus = u8(payload, 127);
    d.impStatus = u8(payload, 128);
    d.mainRtcSynced = u8(payload, 129);
    d.sigRtcSynced = u8(payload, 130);
    d.sdCardStatus = u8(payload, 131);
    d.updateVersion = fwTriplet(slice(payload, 132, 4));
    d.mainFw = d.updateVersion.isEmpty() ? mainBoardFw : d.updateVersion;
    d.protectionModeStatus = u8(payload, 136);
    d.recordStartTimestamp = u32le(payload, 137);

    // Either 0 or 1. Without the extra byte reserved6 stays empty, and wifiSignal then has no
    // value.
    const std::size_t reserved = length - baseLength;
    const auto reservedBytes = slice(payload, 141, reserved);
    d.reserved6 = QByteArray(reinterpret_cast<const char*>(reservedBytes.data()), static_cast<qsizetype>(reserved));

    // The configuration part follows directly, so cfgDeviceSn starts at 141 or 142 and
    // wifiServerPort at 341 or 342.
    const std::size_t c = 141 + reserved;
    d.cfgDeviceSn = deviceInfoText(slice(payload, c, 32));
    d.cfgSampleRate = u8(payload, c + 32);
    d.cfgChannelMask = u8(payload, c + 33);
    d.cfgWorkMode = u8(payload, c + 34);
    d.cfgReserved = u8(payload, c + 35);
    d.cfgExperimentId = deviceInfoText(slice(payload, c + 36, 32));
    d.cfgRemark = deviceInfoText(slice(payload, c + 68, 32));
    d.wifiDeviceSn = deviceInfoText(slice(payload, c + 100, 32));
    d.wifiSsid = deviceInfoText(slice(payload, c + 132, 32));
    d.wifiPassword = deviceInfoText(slice(payload, c + 164, 32));
    // The address bytes are written in payload order, whereas the multi-byte numbers are read low
    // byte first.
    const auto ip = slice(payload, c + 196, 4);
    d.wifiServerIp = QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
    d.wifiServerPort = u16le(payload, c + 200);

    d.sdPercent = sdPercentOf(d.sdRemainMB, d.sdTotalMB);
    return d;
}

Json DeviceInfoMqtt::toMap() const
{
    // The Wi-Fi password is part of this map and so of the toJson text, unlike in toString.
    return records::writeFields(*this, deviceInfoFields());
}

QString DeviceInfoMqtt::toJson() const
{
    return fromUtf8(json::dump(toMap()));
}

DeviceInfoMqtt DeviceInfoMqtt::fromMap(const Json& map)
{
    return records::fromFields<DeviceInfoMqtt>(map, deviceInfoFields());
}

void DeviceInfoMqtt::setPreview(bool on)
{
    // The other bits stay as they are: turning the preview off makes 3 into 2.
    curAcqStatus = on ? (curAcqStatus | 1) : (curAcqStatus & ~std::int64_t{1});
}

void DeviceInfoMqtt::setRecording(bool on)
{
    if (on) {
        curAcqStatus |= 2;
        return;
    }
    curAcqStatus &= ~std::int64_t{2};
    // recordStartedAtUtc looks at this field alone, not at the recording bit; a value left here
    // would still read as a start time after the recording ended.
    recordStartTimestamp = 0;
}

std::optional<int> DeviceInfoMqtt::wifiSignal() const
{
    // The six zero bytes that fromMap fills in for a missing list must not read as level 0, so
    // exactly one byte is required.
    if (reserved6.size() != 1) {
        return std::nullopt;
    }
    // Unsigned before the comparison: byte FF has to be 255 and be refused, while as a signed char
    // it would be -1 and pass the test.
    const auto level = static_cast<std::uint8_t>(reserved6[0]);
    return level <= 4 ? std::optional<int>(level) : std::nullopt;
}

std::optional<DateTime> DeviceInfoMqtt::recordStartedAtUtc() const
{
    // The field is unsigned 32-bit from a payload but any 64-bit value from a map; keep the
    // microsecond count inside its range.
    constexpr std::int64_t maxSeconds = 9'223'372'036'854LL;
    // Zero and negative values give no start time. At the upper limit the product below is
    // 9223372036854000000, still under the 64-bit maximum of 9223372036854775807; one second more
    // would overflow.
    if (recordStartTimestamp < 1 || recordStartTimestamp > maxSeconds) {
        return std::nullopt;
    }
    return DateTime::fromMicrosSinceEpoch(recordStartTimestamp * 1'000'000, true);
}

bool DeviceInfoMqtt::protectionTriggeredByLowBattery() const
{
    // The cause bit counts only together with bit 1: 5 gives true, 4 gives false. With 13 both
    // this and the high-temperature check hold.
    return (protectionModeStatus & 1) != 0 && (protectionModeStatus & 4) != 0;
}

bool DeviceInfoMqtt::protectionTriggeredByHighTemperature() const
{
    return (protectionModeStatus & 1) != 0 && (protectionModeStatus & 8) != 0;
}

QString DeviceInfoMqtt::toString() const
{
    const auto n = [](std::int64_t v) { return QString::number(v); };
    // Joined with + instead of placeholders, so a %1 inside a device's own text, such as its SSID,
    // is not replaced.
    return QStringLiteral("DeviceInfoMqtt(sn=") + deviceSn + QStringLiteral(", acq=") + n(curAcqStatus)
           + QStringLiteral(", box=") + n(boxAttached) + QStringLiteral(", fw=") + mainFw + QStringLiteral(", sigFw=")
           + sigFw + QStringLiteral(", sd=") + n(sdRemainMB) + QStringLiteral("/") + n(sdTotalMB)
           + QStringLiteral("MB, battery=") + n(batteryPercent) + QStringLiteral("%, voltage=") + n(voltageMv)
           + QStringLiteral("mV, ssid=") + wifiSsid + QStringLiteral(", server=") + wifiServerIp + QStringLiteral(":")
           + n(wifiServerPort) + QStringLiteral(")");
}

} // namespace qv
