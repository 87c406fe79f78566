#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// The Wi-Fi configuration a bedside device takes over Bluetooth LE: frame 0x42 with a 102-byte
// payload, answered by 0x8042 with one status byte.
class BluetoothProvisioningProtocol
{
public:
    static constexpr std::uint16_t configType = 0x42;
    static constexpr std::uint16_t replyType = 0x8042;
    static constexpr std::size_t payloadLength = 102;
    static constexpr std::size_t fieldLength = 32;

    // Throws ArgumentError with the failed check's text; the checks run SSID characters, SSID
    // length, password characters, password length, SN, server address.
    [[nodiscard]] static std::array<std::uint8_t, payloadLength> buildWifiConfigPayload(const QString& sn,
                                                                                        const QString& password,
                                                                                        std::span<const int> serverIp,
                                                                                        const QString& ssid);
    // The whole frame with sequence 0: 136 bytes.
    [[nodiscard]] static std::vector<std::uint8_t> buildWifiConfigFrame(const QString& sn,
                                                                        const QString& password,
                                                                        std::span<const int> serverIp,
                                                                        const QString& ssid);

    // The status byte of a reply payload: the only byte, or the byte after the 32-byte SN; -1 for
    // any other length.
    [[nodiscard]] static int statusCodeOf(std::span<const std::uint8_t> replyPayload);
    [[nodiscard]] static QString statusText(int code);

    [[nodiscard]] static bool isAllowedSsidCharacter(char32_t codePoint);
};

} // namespace qv
