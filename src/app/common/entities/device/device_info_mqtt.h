#pragma once

#include "toolkit/date_time.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace qv {

// A device's description of itself (packet type 128, 343 or 344 bytes).
struct DeviceInfoMqtt
{
    static constexpr std::size_t baseLength = 343;
    static constexpr std::size_t lengthWithWifiSignal = 344;
    // Bits of curAcqStatus.
    static constexpr std::int64_t curAcqPreviewBit = 1;
    static constexpr std::int64_t curAcqRecordingBit = 2;
    // Bit of protectionModeStatus: protection mode is on.
    static constexpr std::int64_t protectionActiveBit = 0x01;

    QString deviceSn;
    std::int64_t curAcqStatus = 0; // value 1 = live preview running, value 2 = recording
    std::int64_t boxAttached = 0;
    QString mainSerial;
    QString sigSerial;
    QString mainFw;
    QString sigFw;
    QString serialNumberHex;
    std::int64_t sdRemainMB = 0;
    std::int64_t sdTotalMB = 0;
    std::int64_t sdPercent = 0; // free share of the card, whole percent
    std::int64_t voltageMv = 0;
    std::int64_t currentMa = 0;
    std::int64_t temperatureC = 0;
    std::int64_t batteryPercent = 0;
    std::int64_t sigAcqStatus = 0;
    std::int64_t impStatus = 0;
    std::int64_t mainRtcSynced = 0;
    std::int64_t sigRtcSynced = 0;
    std::int64_t sdCardStatus = 0;
    QString updateVersion;
    std::int64_t protectionModeStatus = 0;
    std::int64_t recordStartTimestamp = 0;
    QByteArray reserved6;
    QString cfgDeviceSn;
    std::int64_t cfgSampleRate = 0;
    std::int64_t cfgChannelMask = 0;
    std::int64_t cfgWorkMode = 0;
    std::int64_t cfgReserved = 0;
    QString cfgExperimentId;
    QString cfgRemark;
    QString wifiDeviceSn;
    QString wifiSsid;
    QString wifiPassword;
    QString wifiServerIp;
    std::int64_t wifiServerPort = 0;

    // Throws PacketError for a payload of another length than 343 or 344 bytes.
    [[nodiscard]] static DeviceInfoMqtt fromPayload(std::span<const std::uint8_t> payload);

    // The 37-key map form; "reserved6" as a list of byte values, "wifiSignal" a number or null.
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    // Missing keys and nulls give empty texts and zeros; a value of the wrong kind throws
    // JsonTypeError. mainFw and sdPercent are taken as given, wifiSignal is derived again.
    [[nodiscard]] static DeviceInfoMqtt fromMap(const nlohmann::ordered_json& map);

    void setPreview(bool on);
    void setRecording(bool on); // clearing also clears recordStartTimestamp

    [[nodiscard]] std::optional<int> wifiSignal() const;
    [[nodiscard]] std::optional<DateTime> recordStartedAtUtc() const;
    [[nodiscard]] bool protectionTriggeredByLowBattery() const;
    [[nodiscard]] bool protectionTriggeredByHighTemperature() const;

    // One line for diagnostics; the Wi-Fi password stays out.
    [[nodiscard]] QString toString() const;

    friend bool operator==(const DeviceInfoMqtt&, const DeviceInfoMqtt&) = default;
};

} // namespace qv
