#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace qv {

struct DeviceModel;

// How the station presents a device's answer to the firmware-update command (type 74).
struct FirmwareOtaAckPresentation
{
    QString ackText;
    QString tone; // "progress" or "failure"
    bool accepted = false;

    friend bool operator==(const FirmwareOtaAckPresentation&, const FirmwareOtaAckPresentation&) = default;
};

class FirmwareOtaAckPolicy
{
public:
    [[nodiscard]] static FirmwareOtaAckPresentation resolve(int ackCode);
};

// "0x" and the code in upper-case hexadecimal, at least two digits.
[[nodiscard]] QString formatOtaCodeHex(int code);

// The label of a progress code (0 to 9), empty for any other code.
[[nodiscard]] QString otaProgressLabel(int code);
// The status text of a progress report: its code's label combined with the device's own text.
[[nodiscard]] QString otaProgressStatusText(int code, const QString& reportedText);

struct FirmwareOtaBatchAckSummary
{
    int accepted = 0;
    int rejected = 0;
    int noResponse = 0;
    int sendFailed = 0;

    [[nodiscard]] QString message() const;

    // At least one device took the command and no other counter moved.
    [[nodiscard]] bool isClean() const
    {
        return accepted >= 1 && rejected == 0 && noResponse == 0 && sendFailed == 0;
    }
};

// The receipts of one dispatch to several devices: each device settles once, by its first answer,
// its process time-out or its failed send.
class FirmwareOtaBatchAckTracker
{
public:
    explicit FirmwareOtaBatchAckTracker(const QStringList& sns);

    bool recordAck(const QString& sn, bool accepted);
    bool recordNoResponse(const QString& sn);
    bool recordSendFailed(const QString& sn);

    [[nodiscard]] bool isComplete() const
    {
        return m_pendingSns.empty();
    }

    [[nodiscard]] FirmwareOtaBatchAckSummary summary() const
    {
        return m_summary;
    }

    [[nodiscard]] const std::set<QString>& pendingSns() const
    {
        return m_pendingSns;
    }

private:
    bool settle(const QString& sn);

    std::set<QString> m_pendingSns;
    FirmwareOtaBatchAckSummary m_summary;
};

enum class FirmwareOtaTimelineItemState
{
    completed,
    active,
    pending,
    failed,
    terminalFailure,
    plain,
};

[[nodiscard]] QString toString(FirmwareOtaTimelineItemState state);

struct FirmwareOtaTimelineItem
{
    QString text;
    FirmwareOtaTimelineItemState state = FirmwareOtaTimelineItemState::plain;

    friend bool operator==(const FirmwareOtaTimelineItem&, const FirmwareOtaTimelineItem&) = default;
};

// Turns a device's update log into the steps of a timeline. No state: every function depends only
// on its arguments.
class FirmwareOtaLogRoundPolicy
{
public:
    static constexpr int stepCount = 10;

    [[nodiscard]] static const std::array<QString, stepCount>& stepTexts();
    [[nodiscard]] static QString messageTextFromLogLine(const QString& line);
    [[nodiscard]] static QString timestampPrefixFromLogLine(const QString& line);
    [[nodiscard]] static int stepIndexForMessage(const QString& message);
    [[nodiscard]] static std::vector<FirmwareOtaTimelineItem> buildTimelineItems(const QStringList& logs,
                                                                                 const QString& tone);
    [[nodiscard]] static bool
    shouldResetForBroadcast(const QString& previousTone, const QStringList& logLines, const QString& incomingText);
};

// Whether a device tile shows its progress panel, and the hint under it.
[[nodiscard]] bool shouldShowFirmwareTimeline(const QStringList& logs, const QString& statusText, const QString& tone);
[[nodiscard]] QString firmwareStatusFooterText(const QStringList& logs, const QString& statusText, const QString& tone);

// Negative when a is older than b, 0 when equal, positive when newer; digit runs compared in turn.
[[nodiscard]] int compareFirmwareVersion(const QString& a, const QString& b);

// Major, minor and patch of a version text, each limited to 0..255; missing or unreadable parts 0.
[[nodiscard]] std::array<std::uint8_t, 3> encodeOtaVersion(const QString& version);
// The 33 bytes that follow the SN field in command 74.
[[nodiscard]] std::array<std::uint8_t, 33> buildOtaUpgradePayload(const QString& version);

// The warning shown when a dispatch finds devices busy with preview, recording or upload.
[[nodiscard]] QString firmwareAcquisitionBlockWarning(const QStringList& sns);

// A status text that is the device's refusal because it previews, records or uploads.
[[nodiscard]] bool isFirmwareAcquisitionStatusText(const QString& text);

class FirmwareDeviceOrderPolicy
{
public:
    [[nodiscard]] static std::vector<DeviceModel>
    sortForDisplay(const std::vector<DeviceModel>& devices, const std::function<bool(const DeviceModel&)>& isOnline);
};

// Columns of the offline device grid for an available width.
[[nodiscard]] int firmwareOfflineColumns(double width);

} // namespace qv
